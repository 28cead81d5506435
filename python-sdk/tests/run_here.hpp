#pragma once
// Runs one coroutine to its end on a private io_context in the calling thread: for the plain
// parts of the operations (fake clocks, scripted page sources), which need no runtime worker.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <utility>

namespace pysdk_test {

template <class T>
T run(asio::awaitable<T> aw) {
  asio::io_context ctx;
  auto f = asio::co_spawn(ctx, std::move(aw), asio::use_future);
  ctx.run();
  return f.get();
}

}  // namespace pysdk_test
