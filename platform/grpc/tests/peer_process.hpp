/*
 * Runs the script as a child process whose stdin and stdout are pipes to the test. The constructor
 * blocks until the start-up lines have been read and takes the port from the first, so port() and
 * url() are usable once it returns. The destructor closes the pipes and reaps the child.
 */
#pragma once
// Starts a Python test peer from tests/peers and reads what it prints on start-up.
// The peer exits when its stdin is closed (on destruction).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/tests/paths.hpp"

namespace platform::grpc::testing {

class PeerProcess {
 public:
  // `lines`: how many lines the peer prints on start-up (the first is its port).
  PeerProcess(const std::string& script, std::vector<std::string> args = {}, int lines = 1) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    std::string path = std::string(platform::testing::source_dir()) + "/tests/peers/" + script;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // A copy of the write end left open in the child would keep its stdin from reaching end of
      // file.
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv;
      std::string py = platform::testing::test_python();
      argv.push_back(py.data());
      argv.push_back(path.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(py.c_str(), argv.data());
      // Reached only when execv() fails; _exit() skips the exit handlers and stdio buffers
      // inherited from the test.
      _exit(127);
    }
    close(in[0]);
    // With this end still open here, fgets() would block on a dead peer instead of returning null.
    close(out[1]);
    stdin_fd_ = in[1];
    out_ = fdopen(out[0], "r");
    for (int i = 0; i < lines; ++i) {
      char buf[4096];
      if (!fgets(buf, sizeof buf, out_)) throw std::runtime_error("peer " + script + " did not start");
      std::string line(buf);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      lines_.push_back(line);
    }
    // at(0) throws on an empty list, so `lines` must be at least 1.
    port_ = std::stoi(lines_.at(0));
  }
  ~PeerProcess() {
    close(stdin_fd_);
    if (out_) fclose(out_);
    int status = 0;
    // Polls 50 times, 100 ms apart, so a peer gets about 5 seconds to exit before SIGKILL.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) return;
      usleep(100000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int port() const { return port_; }
  const std::string& line(std::size_t i) const { return lines_.at(i); }
  std::string url(const std::string& scheme = "http", const std::string& host = "127.0.0.1") const {
    return scheme + "://" + host + ":" + std::to_string(port_);
  }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace platform::grpc::testing
