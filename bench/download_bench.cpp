// The download client's side of the benchmark's download row: whole-body GETs through
// sdk::proxy_client::ProxyClient (the client fetch_model hands its proxy pass to), driven
// line by line so the benchmark can interleave it with the alternative client.
//
//   download_bench BASE_URL PATH [streamed]
//
// For every line read from standard input it fetches PATH from the proxy at BASE_URL with
// fetch_with_retry (each body received in one piece; fetch_with_retry_streaming when the
// third argument is "streamed") and prints one JSON line:
//   {"ok": true, "seconds": wall, "cpu_seconds": process CPU, "bytes": body length,
//    "checksum": sum of the body's bytes modulo 2^32}
// or {"ok": false, "error": text}. It stops at the end of its input.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/runtime/runtime.hpp"
#include "sdk/proxy_client.hpp"

namespace {

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// Error texts are ours (ASCII); quotes and backslashes are the only characters to escape.
std::string json_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool streamed = argc == 4 && std::string(argv[3]) == "streamed";
  if (argc != 3 && !streamed) {
    std::fprintf(stderr, "usage: %s BASE_URL PATH [streamed]\n", argv[0]);
    return 2;
  }
  auto client = sdk::proxy_client::ProxyClient::from_url(argv[1]);
  if (!client) {
    std::fprintf(stderr, "download_bench: %s\n", client.error().to_string().c_str());
    return 1;
  }
  const std::string path = argv[2];
  std::string line;
  while (std::getline(std::cin, line)) {
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto body = platform::runtime::block_on(streamed ? client->fetch_with_retry_streaming(path)
                                                     : client->fetch_with_retry(path));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    if (!body) {
      std::printf("{\"ok\": false, \"error\": \"%s\"}\n", json_text(body.error().to_string()).c_str());
    } else {
      std::uint32_t sum = 0;
      for (std::uint8_t b : *body) sum += b;
      std::printf("{\"ok\": true, \"seconds\": %.9f, \"cpu_seconds\": %.9f, \"bytes\": %zu, \"checksum\": %u}\n", wall,
                  cpu, body->size(), sum);
    }
    std::fflush(stdout);
  }
  return 0;
}
