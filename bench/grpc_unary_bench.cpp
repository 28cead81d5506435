// Per-call cost of unary calls on the default runtime: N sequential calls against a local
// grpcio server (tests/peers/grpc_peer.py), each a small echo.
//
//   grpc_unary_bench [calls] [warm-up calls]
//
// Two ways of calling are measured, each after its own warm-up:
//   loop   one coroutine on the runtime makes the calls one after another (a C++ caller);
//   spawn  every call is a new task started from the main thread, which waits for it (the
//          shape of a hand-over from Python).
// For each it prints the wall time per call (p50, p99) and, from getrusage over the whole
// process, the CPU time and the voluntary and involuntary context switches per call. The
// server runs in another process and is not counted. The runtime's worker count follows
// the usual sizing (MIRN_WORKER_THREADS overrides it).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "platform/grpc/channel.hpp"
#include "platform/grpc/tests/peer_process.hpp"
#include "platform/runtime/runtime.hpp"

namespace g = platform::grpc;
namespace rt = platform::runtime;
using Clock = std::chrono::steady_clock;

namespace {

struct Usage {
  double cpu_us = 0;
  long voluntary = 0;
  long involuntary = 0;
};

Usage usage_now() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto us = [](timeval t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return Usage{us(ru.ru_utime) + us(ru.ru_stime), ru.ru_nvcsw, ru.ru_nivcsw};
}

const std::string kPath = "/test.Echo/Unary";
const std::string kPayload(64, 'p');

struct Run {
  std::vector<double> times;  // wall time of each measured call, microseconds
  Usage before, after;
  bool ok = true;
};

using Unary = platform::Result<g::Response<std::string>, g::Status>;

// Notes call `i` of a run that measures the calls after `warmup`; false when it failed.
bool note(Run& run, int i, int warmup, Clock::time_point start, const Unary& r) {
  if (i >= warmup) run.times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  if (!r) std::fprintf(stderr, "call failed: %s\n", r.error().to_string().c_str());
  run.ok = r.has_value();
  return run.ok;
}

// Makes `warmup` calls, then `n` measured ones, from one coroutine.
asio::awaitable<Run> call_loop(g::Channel channel, int warmup, int n) {
  Run run;
  for (int i = 0; i < warmup + n; ++i) {
    if (i == warmup) run.before = usage_now();
    auto start = Clock::now();
    if (!note(run, i, warmup, start, co_await g::unary<g::BytesCodec>(channel, kPath, kPayload))) co_return run;
  }
  run.after = usage_now();
  co_return run;
}

// Every call a task of its own, started from this thread, which waits for it.
Run spawn_each(const g::Channel& channel, int warmup, int n) {
  Run run;
  for (int i = 0; i < warmup + n; ++i) {
    if (i == warmup) run.before = usage_now();
    auto start = Clock::now();
    auto call = asio::co_spawn(rt::executor(), g::unary<g::BytesCodec>(channel, kPath, kPayload), asio::use_future);
    if (!note(run, i, warmup, start, call.get())) return run;
  }
  run.after = usage_now();
  return run;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

bool report(const char* name, const Run& run) {
  if (!run.ok) return false;
  double n = static_cast<double>(run.times.size());
  std::printf("%-6s p50 %7.1f us  p99 %7.1f us  cpu %6.1f us/call  context switches %5.2f voluntary + %5.2f involuntary per call\n",
              name, percentile(run.times, 0.5), percentile(run.times, 0.99), (run.after.cpu_us - run.before.cpu_us) / n,
              (run.after.voluntary - run.before.voluntary) / n, (run.after.involuntary - run.before.involuntary) / n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
  int warmup = argc > 2 ? std::atoi(argv[2]) : 500;
  if (calls <= 0 || warmup < 0) {
    std::fprintf(stderr, "usage: %s [calls] [warm-up calls]\n", argv[0]);
    return 2;
  }
  g::testing::PeerProcess peer("grpc_peer.py");
  auto channel = g::Channel::create(peer.url(), g::ChannelOptions::full_node());
  if (!channel) {
    std::fprintf(stderr, "channel: %s\n", channel.error().message.c_str());
    return 1;
  }
  std::printf("%d sequential unary calls of %zu bytes, %u runtime workers\n", calls, kPayload.size(),
              rt::worker_count());
  bool ok = report("loop", rt::block_on(call_loop(*channel, warmup, calls)));
  ok = report("spawn", spawn_each(*channel, warmup, calls)) && ok;
  return ok ? 0 : 1;
}
