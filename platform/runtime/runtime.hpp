#pragma once
// The process-wide asynchronous runtime: one multi-threaded io_context started on
// first use and never shut down, plus a pool of on-demand threads for work that blocks.
//
// Coroutine rule: never write a lambda expression inside a co_await expression
// (`co_await run_blocking([x] {...})`): gcc 12 destroys such a closure temporary twice.
// Bind it to a named variable first and pass it with std::move.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace platform::runtime {

// Number of processors this process may run on: the CPU affinity mask, further
// bounded by the cgroup CPU quota; at least 1.
unsigned available_parallelism();

// The quota part of available_parallelism, from cgroup files under `root`
// ("cpu.max" of cgroup v2, else "cpu/cpu.cfs_quota_us" and "cpu/cpu.cfs_period_us"
// of cgroup v1); nullopt when there is no quota. Separate for testing.
std::optional<unsigned> cgroup_cpu_limit(const std::string& root);

// The shared runtime; the first call starts its worker threads.
asio::io_context& io_context();
asio::any_io_executor executor();
unsigned worker_count();

// Runs `fn` on a thread of the blocking pool (started on demand, at most 512 threads,
// idle threads end after a while).
void post_blocking(std::function<void()> fn);

// Awaits `fn()` run on the blocking pool; the coroutine resumes on its own executor.
// `fn` must return a value.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<R>, "run_blocking needs a function returning a value");
  auto ex = co_await asio::this_coro::executor;
  auto init = [ex](auto handler, F f) {
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    post_blocking([h, ex, f = std::move(f)]() mutable {
      R r = f();
      asio::post(ex, [h, r = std::move(r)]() mutable { std::move(*h)(std::move(r)); });
    });
  };
  R r = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(
      std::move(init), asio::use_awaitable, std::move(fn));
  co_return r;
}

// Starts `aw` on the runtime as a detached task.
template <class T>
void spawn(asio::awaitable<T> aw) {
  asio::co_spawn(executor(), std::move(aw), asio::detached);
}

// Runs `aw` on the runtime and waits for its result in the calling thread. For tests
// and synchronous entry points; never call it from a runtime thread.
template <class T>
T block_on(asio::awaitable<T> aw) {
  return asio::co_spawn(executor(), std::move(aw), asio::use_future).get();
}

}  // namespace platform::runtime
