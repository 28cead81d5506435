#pragma once
// One HTTP/2 connection of a channel: the Asio shell around ClientSession.
//
// A connection lives on the runtime worker it was made on (a single-threaded context, see
// platform/runtime/runtime.hpp): its socket, its timers and all of its state are used on
// that thread only. The public functions may be called from any thread; on the
// connection's own worker they act at once, elsewhere they are posted to it. Calls hear
// back through their CallShared record, whose Notify resumes the waiting coroutine on its
// own executor: when the caller runs on the connection's worker (the common case, since
// the first caller's worker is the one the connection is made on), a call goes out and
// comes back without waking any other thread.
//
// A call opens its stream when the session has a slot for it (ClientSession::can_open), else it
// waits in the connection's queue, in order, and leaves it at once when given up; nghttp2 holds
// no stream back. A call with a send bound (CallOptions::send_within) still waiting at its bound
// is withdrawn unsent.
//
// A call whose stream the node never processed (ClientSession::take_unprocessed), or that waited
// in the queue, goes out again after a pause when the connection can take it no more (GOAWAY,
// loss): on this connection while it takes new streams, else through the channel on another
// (Reroute). See channel.hpp for the bound. Not when the connection is lost before the node spoke
// HTTP/2 (its SETTINGS): those calls fail with the connection's error, as the one sent on it.
#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/grpc/channel.hpp"
#include "platform/grpc/framing.hpp"
#include "platform/grpc/session.hpp"
#include "platform/grpc/status.hpp"
#include "platform/grpc/uri.hpp"
#include "platform/runtime/lock.hpp"

namespace platform::grpc::detail {

struct ConnectionOptions {
  SessionOptions session;
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> keepalive_interval;
  std::chrono::milliseconds keepalive_timeout{20000};
};

class Connection;
struct CallShared;

// A call on its way to a stream. `room` is its place in the channel's queue of calls waiting
// for a connection, given back when the call is sent or ends.
struct PendingCall {
  std::shared_ptr<CallShared> call;
  RequestHead head;
  Frame frame;
  runtime::LockGuard room;
};

// A call in its connection's queue, waiting for a stream, with the timer of its send bound.
struct WaitingCall {
  PendingCall p;
  std::optional<asio::steady_timer> send_bound;
};
using WaitingCalls = std::list<WaitingCall>;

// One call as its connection and its caller share it.
struct CallShared {
  std::mutex mutex;
  StreamEvents received;             // handed over by the connection; guarded by mutex
  runtime::Notify notify;            // something was received
  std::shared_ptr<Connection> conn;  // the connection that carries the call; guarded by mutex
  bool cancelled = false;            // the caller gave up; guarded by mutex
  int resends = 0;                   // times it went out again, or was moved; guarded by mutex
  // The worker of the connection that carries the call only; 0 while it has no stream.
  std::int32_t stream_id = 0;
  // Likewise: its place in that connection's queue while it waits there for a stream.
  std::optional<WaitingCalls::iterator> waiting;
  bool probe = false;  // waits for the connection, opens no stream
  // Withdrawn unsent when it still waits for a stream at `by`, `within` after its start. Set
  // before the call is shared.
  struct SendBound {
    std::chrono::steady_clock::time_point by;
    std::chrono::nanoseconds within;
  };
  std::optional<SendBound> send_bound;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Pending = PendingCall;
  // Opens a call that this connection can no longer send on a usable connection of the
  // channel.
  using Reroute = std::function<void(Pending)>;

  Connection(asio::any_io_executor ex, Endpoint endpoint, ConnectionOptions options,
             std::shared_ptr<asio::ssl::context> tls, Reroute reroute);
  ~Connection();

  // Starts dialling.
  void start();
  // Queues the call until the connection is up, then opens its stream.
  void open(Pending p);
  // Completes `probe` (final OK or the dial's failure) once the connection is up or failed.
  void wait_ready(std::shared_ptr<CallShared> probe);
  // The call is abandoned: forget it if queued, else reset its stream.
  void cancel(std::shared_ptr<CallShared> call);
  // The call took `n` messages.
  void taken(std::shared_ptr<CallShared> call, std::size_t n);
  // Closes the connection; open calls end with UNAVAILABLE.
  void shutdown();
  // False once the connection failed, closed or received GOAWAY.
  bool usable() const { return usable_.load(); }
  // Hands what the connection holds for its calls to `done`, on the connection's worker.
  void records(std::function<void(ConnectionRecords)> done);

  // Ends the call with `status` unless it has ended, and wakes its caller.
  static void complete(const std::shared_ptr<CallShared>& call, Status status);

 private:
  using Socket = asio::ip::tcp::socket;

  // Runs `fn` on the connection's worker: now when already there, else posted.
  template <class F>
  void on_worker(F fn);
  // Starts `step` (a member coroutine) on the worker, keeping the connection alive.
  void spawn(asio::awaitable<void> (Connection::*step)());

  // The connection's life: dial, then read until it ends.
  asio::awaitable<void> run();
  // Name resolution, TCP connect and, for https, the TLS handshake. Returns the failure.
  asio::awaitable<std::optional<std::string>> dial();
  asio::awaitable<std::optional<std::string>> dial_deadline(std::chrono::milliseconds timeout);
  asio::awaitable<void> keepalive();

  // Reads or writes through TLS when the connection has it, else on the socket.
  template <class Buffers, class Token>
  auto read_some(const Buffers& buffers, Token&& token) {
    if (tls_) return tls_->async_read_some(buffers, std::forward<Token>(token));
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto write_all(const Buffers& buffers, Token&& token) {
    if (tls_) return asio::async_write(*tls_, buffers, std::forward<Token>(token));
    return asio::async_write(socket_, buffers, std::forward<Token>(token));
  }

  void on_connected();
  // Opens the call's stream when the session has a slot and no call waits before it, else queues
  // the call.
  void submit(Pending p);
  // Opens the streams of waiting calls, in order, while the session has slots; true when it
  // opened any.
  bool admit();
  void open_stream(Pending p);
  // The call's send bound passed: withdrawn unsent if it still waits here.
  void send_bound_passed(const std::shared_ptr<CallShared>& call);
  // Empties the queue: each call goes out again (send_again) where calls may, else ends with
  // `status`.
  void release_waiting(const Status& status);
  // Whether calls the node never processed may go out again: not once the channel is closed, nor
  // after the loss of a connection the node never spoke HTTP/2 on.
  bool may_send_again() const;
  // Sends a call that has not reached the node again after a pause (see channel.hpp), unless
  // the caller gave it up; ends it with `end` once the bound is reached.
  void send_again(Pending p, Status end);
  // The pause `key` is over: the call goes out here, or on another connection.
  void resend(std::uint64_t key);
  // Hands what the session received to the calls.
  void deliver();
  // Writes what the session has to send, unless a write is under way (it then goes next).
  void flush();
  void close(Status status);

  asio::any_io_executor ex_;
  Endpoint endpoint_;
  ConnectionOptions options_;
  std::shared_ptr<asio::ssl::context> tls_context_;
  Reroute reroute_;
  Socket socket_;
  std::unique_ptr<asio::ssl::stream<Socket&>> tls_;
  asio::steady_timer keepalive_timer_;
  std::optional<ClientSession> session_;
  std::vector<Pending> pending_;  // until the connection is up
  WaitingCalls waiting_;          // for a stream
  // A call with a stream, and its request head, should the stream come back unprocessed.
  struct Open {
    std::shared_ptr<CallShared> call;
    RequestHead head;
  };
  std::unordered_map<std::int32_t, Open> calls_;
  // Calls waiting out their pause before they go out again.
  struct Resending {
    Pending p;
    Status end;
    asio::steady_timer timer;
  };
  std::map<std::uint64_t, Resending> resending_;
  std::uint64_t next_resend_ = 0;
  bool shut_down_ = false;  // closed by the channel: nothing goes out again
  std::string out_;  // the bytes being written
  bool writing_ = false;
  bool closed_ = false;
  std::optional<Status> close_status_;
  std::atomic<bool> usable_{true};
};

}  // namespace platform::grpc::detail
