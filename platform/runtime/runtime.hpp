#pragma once
// The process-wide asynchronous runtime: worker threads started on first use and never
// shut down, plus a pool of on-demand threads for work that blocks.
//
// Each worker is one thread running its own io_context. A task stays on the worker it was
// started on, and so does everything it creates (timers, sockets, connections): handing
// work between coroutines of one worker wakes no other thread. executor() gives the
// calling worker's own context, or, from any other thread, the next worker in turn. A
// handler that throws is reported on standard error ("mirn_sdk: internal fault in a
// runtime worker: ...") and its worker goes on serving.
//
// Descriptors: a worker is made whole before its thread starts, with the descriptors its event
// loop polls with (epoll, a timer, a wake-up), so that no later socket, timer or task of it
// needs one of the runtime's own. When they cannot be had (a process at its descriptor limit),
// the runtime does not start: start() reports the system's error, nothing of the attempt stays
// behind, and the next use tries again.
//
// fork(): the runtime belongs to the process that started it. A child made by fork() has none
// of its threads and may find its locks held, so the child's first use starts a runtime of its
// own (fresh workers, a fresh blocking pool); the parent's is abandoned there, never joined nor
// destroyed. Whatever the parent's runtime drives (tasks, connections, timers) must not be used
// or destroyed in the child: process_generation() tells the processes apart.
//
// What holds at fork: no thread of the runtime is inside a library call (OpenSSL, libcurl),
// whose locks would stay held in the child where no thread releases them. In the forking
// thread, before the fork (pthread_atfork's prepare handler, so for every fork of the process,
// Python's or not), every worker is asked to park (a handler that waits, run between two
// others), long blocking tasks are woken to park at their ForkParking points, and the fork
// waits until every runtime thread is parked, idle in the pool or in a ParkedWait, and every
// other thread is out of its LibrarySection; work that reaches any of these meanwhile waits
// there. A thread counts as inside a library call only while it may be in one: never while it
// waits for the interpreter lock or holds it (a ParkedWait: the forking thread may be the
// lock's holder, and Python code may drop the lock and wait to take it back anywhere), and a
// long computation leaves its section between pieces (fork_point), so that a fork waits for a
// handler or a piece of a few milliseconds, whatever the process is doing. After the fork the
// parent's threads go on, its operations with them. The wait is bounded (kForkWait): a thread
// still busy then is forked where it is, as a fork without this would, so the parent never
// hangs. Threads of the libraries' own (asio's and libcurl's name resolvers) are not parked:
// they call no TLS.
//
// Coroutine rule: never build a temporary inside a co_await expression, neither a lambda
// (`co_await run_blocking([x] {...})`) nor a braced value (`co_await f(T{a, b})`): gcc 12
// destroys such a temporary twice, or copies it byte for byte so that a short string inside
// is later freed as heap memory. Nor put a co_await inside a conditional expression (`c ? co_await
// f() : x`): gcc 12 has returned a result with its first bytes overwritten there; use if/else.
// Bind a temporary to a named variable first and pass it with std::move.
#include <cxxabi.h>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/core/result.hpp"

namespace platform::runtime {

// Number of processors this process may run on: the CPU affinity mask, further
// bounded by the CPU quota of the process's cgroup; at least 1. The affinity is read
// at each call (one system call), the quota once in a process. The runtime's workers
// and the weights cipher's threads are counted by it.
unsigned available_parallelism();

// The CPU quota of the process's cgroup, from the texts of /proc/self/cgroup and
// /proc/self/mountinfo: the tightest quota ("cpu.max" of cgroup v2, "cpu.cfs_quota_us"
// over "cpu.cfs_period_us" of the v1 cpu controller) on the way from the process's
// cgroup up to the top of its mounted hierarchy, rounded up to whole processors; nullopt
// when there is none. `prefix` is put before every mount point (a fake tree in tests).
std::optional<unsigned> process_cpu_quota(std::string_view proc_cgroup, std::string_view mountinfo,
                                          const std::string& prefix = "");

// The largest worker count the environment may ask for.
inline constexpr unsigned kMaxWorkerThreads = 1024;
// The worker count asked for by MIRN_WORKER_THREADS's text: a positive decimal integer
// (digits only, at most kMaxWorkerThreads); nullopt for anything else, which is ignored.
std::optional<unsigned> worker_threads_setting(const char* text);
// The worker count the runtime starts with: MIRN_WORKER_THREADS when valid, else
// available_parallelism(). Read when the runtime starts.
unsigned configured_worker_count();

// Starts the runtime of this process unless it runs. Fails with the system's error when a
// worker cannot be made (no descriptor, no thread), leaving nothing of the attempt behind.
Result<void, std::error_code> start();
// The calling worker's own executor, or from any other thread the next worker in turn; starts
// the runtime first, and throws std::system_error when it cannot.
asio::any_io_executor executor();
unsigned worker_count();
// 0 in the process that loaded the library, one more in each child made by fork() (a child's
// child counts two). Objects bound to a runtime record it and are abandoned where it differs.
unsigned process_generation();

// How long a fork waits for the runtime's threads to park.
inline constexpr std::chrono::seconds kForkWait{5};

// For its lifetime, the calling thread may be inside library calls: a fork waits for it to end,
// and a fork being prepared makes it wait before it begins. The threads of the runtime are so
// while they serve (workers) or run a task (the blocking pool), but for their ParkedWaits;
// another thread needs it only where it calls a library without the interpreter lock (a thread
// holding that lock is never inside a call when Python forks, since the forking thread holds
// it). Nested: a no-op. Hold none across a wait for another thread that a fork parks.
class LibrarySection {
 public:
  LibrarySection();
  ~LibrarySection();
  LibrarySection(const LibrarySection&) = delete;
  LibrarySection& operator=(const LibrarySection&) = delete;

 private:
  bool entered_;
};

// For its lifetime, a thread inside a LibrarySection does not hold up a fork: for a stretch
// without a library call that a fork could break. Above all, waiting for the interpreter lock
// and holding it: the holder may be the very thread that forks, and Python code run under the
// lock may drop it and wait to take it back at any point (a socket write, the interpreter's
// switch between threads). At its end the thread waits for a fork being prepared to be done.
// Movable: the end goes along. A library call within it takes a LibrarySection of its own.
class ParkedWait {
 public:
  ParkedWait();
  ~ParkedWait();
  ParkedWait(ParkedWait&& o) noexcept : left_(std::exchange(o.left_, false)) {}
  ParkedWait& operator=(ParkedWait&&) = delete;
  ParkedWait(const ParkedWait&) = delete;
  ParkedWait& operator=(const ParkedWait&) = delete;

 private:
  bool left_;
};

// Between two library calls of a long computation inside a LibrarySection (a cipher over
// gigabytes, in pieces of a few MiB): when a fork is being prepared, the thread is counted out
// until it is done, so that the fork waits for one piece at most. Call it holding no lock; a
// no-op on a thread outside any LibrarySection.
void fork_point();

// A long task of the blocking pool (a loop that waits between its steps) lets a fork go ahead
// between steps: while a ForkParking lives, a fork being prepared calls `wake` from the forking
// thread (quick, thread-safe: it ends the task's wait), and the task's next point() waits until
// the fork is done. Call point() between steps, holding no lock.
class ForkParking {
 public:
  explicit ForkParking(std::function<void()> wake);
  ~ForkParking();
  ForkParking(const ForkParking&) = delete;
  ForkParking& operator=(const ForkParking&) = delete;
  void point();

 private:
  std::function<void()> wake_;
};

// Runs `fn` on each thread of the blocking pool as it ends, inside its LibrarySection: for a
// library's per-thread state, which the library's own thread-exit handler would free under the
// library's lock at a moment no fork waits for. One function per process; the last one set.
void on_blocking_thread_end(void (*fn)());

// The message of a fault: what() of a std::exception, else "unknown error".
std::string fault_message(std::exception_ptr fault);
// Writes "mirn_sdk: internal fault in {where}: {message}" to standard error.
void report_fault(std::string_view where, std::string_view message) noexcept;

// Runs `fn` on a thread of the blocking pool (started on demand, at most 512 threads,
// idle threads end after a while). A function that throws is reported ("mirn_sdk:
// internal fault in a blocking task: ...") and its thread serves on. Throws
// std::system_error when no thread can be started to run it.
void post_blocking(std::function<void()> fn);

// Awaits `fn()` run on the blocking pool; the coroutine resumes on its own executor.
// `fn` must return a value. An exception thrown by `fn` is rethrown in the coroutine.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<R>, "run_blocking needs a function returning a value");
  auto ex = co_await asio::this_coro::executor;
  auto init = [ex](auto handler, F f) {
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    post_blocking([h, ex, f = std::move(f)]() mutable {
      std::exception_ptr fault;
      std::optional<R> r;
      try {
        r.emplace(f());
      } catch (const abi::__forced_unwind&) {
        throw;
      } catch (...) {
        fault = std::current_exception();
      }
      // The fault moves along: this thread keeps no reference to drop after the hand-over, so
      // the exception is freed on the coroutine's worker, which reads it last.
      asio::post(ex, [h, fault = std::move(fault), r = std::move(r)]() mutable {
        std::move(*h)(std::move(fault), std::move(r));
      });
    });
  };
  std::optional<R> r = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, std::optional<R>)>(
      std::move(init), asio::use_awaitable, std::move(fn));
  co_return std::move(*r);
}

// Starts `aw` on the runtime as a detached task.
template <class T>
void spawn(asio::awaitable<T> aw) {
  asio::co_spawn(executor(), std::move(aw), asio::detached);
}

// Runs `aw` on the runtime and waits for its result in the calling thread. For tests
// and synchronous entry points; never call it from a runtime thread. The result is handed
// over on the worker itself (asio::use_future would hand it over on asio's own thread pool,
// which a forked child does not have).
template <class T>
T block_on(asio::awaitable<T> aw) {
  std::promise<T> done;
  auto result = done.get_future();
  if constexpr (std::is_void_v<T>) {
    auto finish = [&done](std::exception_ptr e) {
      if (e) {
        done.set_exception(std::move(e));
      } else {
        done.set_value();
      }
    };
    asio::co_spawn(executor(), std::move(aw), std::move(finish));
  } else {
    auto finish = [&done](std::exception_ptr e, T value) {
      if (e) {
        done.set_exception(std::move(e));
      } else {
        done.set_value(std::move(value));
      }
    };
    asio::co_spawn(executor(), std::move(aw), std::move(finish));
  }
  return result.get();
}

}  // namespace platform::runtime
