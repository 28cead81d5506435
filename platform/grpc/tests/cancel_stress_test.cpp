// Cancellation racing completion: thousands of unary calls against an in-process echo peer,
// each under a read-write lock and each cancelled at a random point, the way the Python
// layer cancels (on the coroutine's own worker, and only while the call is still running).
// Every call must end with its answer or as cancelled, none may hang, and afterwards the
// lock, the channel's queue and the connection must be as good as new. Run in the
// sanitizer builds too, where the races it provokes are checked.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/grpc/channel.hpp"
#include "platform/grpc/tests/h2_test_server.hpp"
#include "platform/runtime/lock.hpp"
#include "platform/runtime/runtime.hpp"

namespace g = platform::grpc;
namespace rt = platform::runtime;
using namespace std::chrono_literals;

namespace {

constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// A gRPC peer on a thread of its own: answers every request that ended with its own body
// (an echo: the request frame is a valid response frame) and status OK.
class EchoPeer {
 public:
  EchoPeer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoPeer() {
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(tuple_awaitable);
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    g::testing::TestServer server;
    std::vector<char> buf(16384);
    for (;;) {
      std::string out = server.take_output();
      if (!out.empty()) {
        auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(out), tuple_awaitable);
        if (wec) co_return;
      }
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), tuple_awaitable);
      if (ec) co_return;
      server.receive(std::string(buf.data(), n));
      for (auto it = server.requests.begin(); it != server.requests.end();) {
        auto& [id, req] = *it;
        if (!req.ended) {
          ++it;
          continue;
        }
        // A stream the client reset is closed already: nghttp2 drops what is submitted on it.
        server.headers(id, {{":status", "200"}, {"content-type", "application/grpc"}});
        server.data(id, req.body, 16384, g::testing::Headers{{"grpc-status", "0"}});
        it = server.requests.erase(it);
      }
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

// How one call ended.
enum class End { Answered, CancelledStatus, CancelledAtLock, CancelledAtAwait, Wrong };

struct Ended {
  End end = End::Wrong;
  std::string detail;
};

asio::awaitable<Ended> locked_call(g::Channel ch, std::shared_ptr<rt::AsyncRwLock> lock, bool exclusive,
                                   std::string request) {
  platform::Result<rt::LockGuard, std::error_code> guard;
  if (exclusive) {
    guard = co_await lock->write();
  } else {
    guard = co_await lock->read();
  }
  if (!guard) {
    if (guard.error() == asio::error::operation_aborted) co_return Ended{End::CancelledAtLock, ""};
    co_return Ended{End::Wrong, "lock: " + guard.error().message()};
  }
  auto r = co_await g::unary<g::BytesCodec>(ch, "/stress.Echo/Unary", request);
  if (r) {
    if (r->message == request) co_return Ended{End::Answered, ""};
    co_return Ended{End::Wrong, "answer " + r->message + " to " + request};
  }
  if (r.error().code == g::Code::Cancelled && r.error().message == "call cancelled") {
    co_return Ended{End::CancelledStatus, ""};
  }
  co_return Ended{End::Wrong, r.error().to_string()};
}

// One call in flight and what the test knows of it; touched on the call's worker only.
struct Flight {
  asio::any_io_executor ex;
  asio::cancellation_signal signal;
  bool finished = false;
  std::promise<Ended> ended;
  unsigned hops = 0;
};

// Emits the cancellation after `hops` more turns of the call's worker, unless the call
// finished first (a signal must not outlive its operation's completion).
void cancel_after(std::shared_ptr<Flight> f, unsigned hops) {
  asio::post(f->ex, [f, hops] {
    if (f->finished) return;
    if (hops > 0) return cancel_after(f, hops - 1);
    f->signal.emit(asio::cancellation_type::terminal);
  });
}

TEST(CancelStress, EveryCallEndsAnsweredOrCancelledAndNothingIsLeftHeld) {
  EchoPeer peer;
  auto ch = g::Channel::create(peer.url(), {});
  ASSERT_TRUE(ch) << ch.error().message;
  auto lock = std::make_shared<rt::AsyncRwLock>();
  std::mt19937 rng(20261213);
  constexpr int kCalls = 3000;
  constexpr int kWave = 12;
  std::map<End, int> seen;
  for (int first = 0; first < kCalls; first += kWave) {
    std::vector<std::shared_ptr<Flight>> wave;
    for (int i = first; i < first + kWave; ++i) {
      auto f = std::make_shared<Flight>();
      f->ex = rt::executor();
      // 0 to 4095 turns, spread evenly over the powers of two: from before the call starts
      // to after its answer came back, whatever the build's speed.
      f->hops = static_cast<unsigned>(rng() % (1u << (rng() % 13)));
      auto done = [f](std::exception_ptr e, Ended r) {
        f->finished = true;
        if (e) {
          try {
            std::rethrow_exception(e);
          } catch (const std::system_error& se) {
            // Cancelled, the next co_await of the coroutine throws.
            r = se.code() == asio::error::operation_aborted ? Ended{End::CancelledAtAwait, ""}
                                                            : Ended{End::Wrong, se.what()};
          } catch (const std::exception& x) {
            r = Ended{End::Wrong, x.what()};
          }
        }
        f->ended.set_value(std::move(r));
      };
      asio::co_spawn(f->ex, locked_call(*ch, lock, i % 4 == 0, "request-" + std::to_string(i)),
                     asio::bind_cancellation_slot(f->signal.slot(), std::move(done)));
      cancel_after(f, f->hops);
      wave.push_back(std::move(f));
    }
    for (int i = 0; i < kWave; ++i) {
      auto fut = wave[i]->ended.get_future();
      // Generous: a call that has not ended by then is lost, however slow the build.
      ASSERT_EQ(fut.wait_for(120s), std::future_status::ready)
          << "call " << first + i << " cancelled after " << wave[i]->hops << " turns never ended";
      auto r = fut.get();
      ASSERT_NE(r.end, End::Wrong) << "call " << first + i << ": " << r.detail;
      ++seen[r.end];
    }
  }
  // The random points reached every stage often enough to matter.
  for (End e : {End::Answered, End::CancelledStatus, End::CancelledAtLock}) {
    EXPECT_GT(seen[e], kCalls / 100) << static_cast<int>(e);
  }
  EXPECT_EQ(lock->waiting(), 0u);
  EXPECT_TRUE(lock->try_write()) << "a cancelled call kept the lock";
  EXPECT_EQ(g::detail::calls_waiting_for_room(*ch), 0u);
  auto after = rt::block_on(g::unary<g::BytesCodec>(*ch, "/stress.Echo/Unary", "after"));
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_EQ(after->message, "after");
}

}  // namespace
