#pragma once
// Forks made while other threads of the test are busy, timed in the parent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace platform::runtime::testing {

// Forks `n` times, each child ending at once, and expects each fork to return in the parent
// within a second: well below kForkWait, which a fork held up by a busy thread takes whole.
inline void expect_quick_forks(int n) {
  for (int i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "fork " << i;
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
}

}  // namespace platform::runtime::testing
