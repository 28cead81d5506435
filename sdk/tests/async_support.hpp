#pragma once
// Running facade operations from a test thread: block_on for results that have no default
// value, and operations started on their own strand with a cancellation signal.
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "platform/runtime/runtime.hpp"

namespace sdk_test {

// block_on needs a default-constructible result; most results here have none.
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}

template <class T>
T run(asio::awaitable<T> op) {
  return *platform::runtime::block_on(boxed(std::move(op)));
}

template <class F>
void wait_until(F ready) {
  while (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// An operation started on its own strand with a cancellation signal.
template <class T>
class Started {
 public:
  explicit Started(asio::awaitable<T> op)
      : strand_(asio::make_strand(platform::runtime::executor())),
        done_(asio::co_spawn(strand_, boxed(std::move(op)),
                             asio::bind_cancellation_slot(signal_.slot(), asio::use_future))) {}
  void cancel() {
    asio::post(strand_, asio::use_future([this] { signal_.emit(asio::cancellation_type::terminal); })).get();
  }
  bool ready() { return done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  T get() { return *done_.get(); }
  // After a cancellation: the result, or nullopt when the operation ended by throwing
  // operation_aborted at a later suspension point (how a cancelled coroutine may end).
  std::optional<T> get_cancelled() {
    try {
      return *done_.get();
    } catch (const std::system_error&) {
      return std::nullopt;
    }
  }

 private:
  asio::strand<asio::any_io_executor> strand_;
  asio::cancellation_signal signal_;
  std::future<std::optional<T>> done_;
};

}  // namespace sdk_test
