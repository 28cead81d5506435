#pragma once
// One HTTP/2 connection of a channel: the Asio shell around ClientSession. Everything
// here runs on the connection's strand; calls reach it by posting to the strand and
// are answered through their CallShared record.
#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

// What a call has received; written on the strand, read by the call.
struct CallShared {
  std::mutex mutex;
  bool headers_ready = false;
  bool trailers_only = false;
  MetadataMap headers;
  std::deque<std::string> messages;
  std::optional<Status> final;
  runtime::Notify notify;
  std::shared_ptr<Connection> conn;  // the connection that carries the call
  bool cancelled = false;            // the caller gave up
  int reroutes = 0;
  // Strand of `conn` only.
  std::int32_t stream_id = 0;
  bool probe = false;  // waits for the connection, opens no stream
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Socket = asio::ip::tcp::socket;
  Connection(asio::any_io_executor ex, Endpoint endpoint, ConnectionOptions options,
             std::shared_ptr<asio::ssl::context> tls);
  ~Connection();

  // Starts dialling.
  void start();
  // Queues the call until the connection is up, then opens its stream.
  void open(std::shared_ptr<CallShared> call, RequestHead head, std::string payload);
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

  // ---- strand side, used by the connection's coroutines
  void on_connected();
  void close(Status status);
  void dispatch();
  void kick_writer();
  void submit_now(const std::shared_ptr<CallShared>& call, RequestHead head, std::string payload);

  struct Pending {
    std::shared_ptr<CallShared> call;
    RequestHead head;
    std::string payload;
  };
  // Hands a call that this connection can no longer send (closed, or going away) to
  // another connection of the channel; returns false when it must fail instead.
  bool reroute_call(Pending p);
  static void complete(const std::shared_ptr<CallShared>& call, Status status);

  // Set by the channel before start(): opens `p` on a usable connection of the channel.
  std::function<void(Pending)> reroute;

  asio::strand<asio::any_io_executor> strand;
  Endpoint endpoint;
  ConnectionOptions options;
  std::shared_ptr<asio::ssl::context> tls_context;
  Socket socket;
  std::unique_ptr<asio::ssl::stream<Socket&>> tls;
  asio::steady_timer write_signal;
  std::optional<ClientSession> session;
  std::vector<Pending> pending;
  std::unordered_map<std::int32_t, std::shared_ptr<CallShared>> calls;
  bool closed = false;
  std::optional<Status> close_status;
  std::atomic<bool> usable_{true};
};

}  // namespace platform::grpc::detail
