/*
 * Runs the calls of a channel over one connection, made on demand and replaced once it is no
 * longer usable. A call first waits for a place in the channel's queue, then goes to the
 * connection as a pending entry. Results arrive in state shared with the connection, and the
 * readers look at it under its mutex and wait for a notification between looks. Pending calls that
 * the connection hands back are moved to the channel's current connection, or ended if the channel
 * is closed or gone.
 */
#include "platform/grpc/channel.hpp"

#include <asio/co_spawn.hpp>

#include <future>

#include "platform/grpc/connection.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tls.hpp"

namespace platform::grpc {

namespace detail {

// Kept alive by the channel handle and by each ActiveCall. The connection refers back to it only
// weakly.
struct ChannelImpl {
  Endpoint endpoint;
  ConnectionOptions options;
  // Stays null for an endpoint without TLS.
  std::shared_ptr<asio::ssl::context> tls;
  // Places in the queue in front of the connection.
  runtime::AsyncSemaphore room{kMaxWaitingCalls};
  // Guards conn and closed. The endpoint, options and TLS context are filled in by build() before
  // the channel is handed out.
  std::mutex mutex;
  std::shared_ptr<Connection> conn;
  bool closed = false;

  // The channel's usable connection, made (on the calling worker) when there is none.
  std::shared_ptr<Connection> connection(const std::shared_ptr<ChannelImpl>& self) {
    // Check and replacement share one lock, so two callers that find no usable connection do not
    // each make one.
    std::lock_guard lk(mutex);
    if (!conn || !conn->usable()) {
      // The channel owns the connection, so a strong reference in the callback would form a cycle
      // and keep both alive.
      std::weak_ptr<ChannelImpl> weak = self;
      auto reroute_to = [weak](Connection::Pending p) { reroute(weak, std::move(p)); };
      conn = std::make_shared<Connection>(runtime::executor(), endpoint, options, tls, std::move(reroute_to));
      conn->start();
    }
    return conn;
  }

  bool is_closed() {
    std::lock_guard lk(mutex);
    return closed;
  }

  static void reroute(const std::weak_ptr<ChannelImpl>& weak, Connection::Pending p);

  // Nobody else holds a reference any more, so conn is read without the mutex.
  ~ChannelImpl() {
    if (conn) conn->shutdown();
  }
};

// The status of a call the caller gave up.
Status cancelled();
Status cancelled() { return Status(Code::Cancelled, "call cancelled"); }

Status not_ready();
Status not_ready() {
  auto src = std::make_shared<TransportError>(TransportError::Kind::Transport, "channel closed");
  return Status(Code::Unknown, "Service was not ready: " + src->to_string(), src);
}

// Moves a pending call to the channel's current connection, making one if needed. When the channel
// is closed or gone, the call is completed with an error so that its reader does not wait forever.
void ChannelImpl::reroute(const std::weak_ptr<ChannelImpl>& weak, Connection::Pending p) {
  auto channel = weak.lock();
  if (!channel || channel->is_closed()) {
    Connection::complete(p.call, not_ready());
    return;
  }
  auto conn = channel->connection(channel);
  {
    std::lock_guard lk(p.call->mutex);
    // abandon() sets the flag and reads conn under this same mutex. If it ran first, the call is
    // dropped here; if it runs later, it finds the new connection and cancels there.
    if (p.call->cancelled) return;
    p.call->conn = conn;
  }
  conn->open(std::move(p));
}

ActiveCall::ActiveCall(std::shared_ptr<ChannelImpl> ch, std::shared_ptr<CallShared> s)
    : channel(std::move(ch)), shared(std::move(s)) {}

// Dropping the last reference to a call cancels it, unless its end has already been delivered.
ActiveCall::~ActiveCall() { abandon(); }

void ActiveCall::abandon() {
  // Set here and by the readers when they return the final status, so a finished call is not
  // cancelled and a second abandon() does nothing.
  if (ended) return;
  ended = true;
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lk(shared->mutex);
    shared->cancelled = true;
    conn = shared->conn;
  }
  if (conn) conn->cancel(shared);
}

void ActiveCall::taken(std::size_t n) {
  std::shared_ptr<Connection> conn;
  {
    // reroute() can change conn while the call is running, so it is copied under the lock and used
    // after it.
    std::lock_guard lk(shared->mutex);
    conn = shared->conn;
  }
  if (conn) conn->taken(shared, n);
}

asio::awaitable<Result<CallPtr, Status>> start_call(std::shared_ptr<ChannelImpl> channel, std::string path,
                                                    Frame frame, CallOptions options) {
  if (!channel || channel->is_closed()) co_return unexpected(not_ready());
  // Suspends while the queue is full. An empty result means that the wait was cancelled.
  auto room = co_await channel->room.acquire();
  if (!room) co_return unexpected(cancelled());
  // The channel may have closed while the call waited for room.
  if (channel->is_closed()) co_return unexpected(not_ready());
  auto conn = channel->connection(channel);
  auto shared = std::make_shared<CallShared>();
  // No lock is needed yet, because nothing else knows this object.
  shared->conn = conn;
  if (options.send_within) {
    // The time starts here, after the wait for room. With a bound of 2 seconds and 5 seconds spent
    // waiting, the call still has its full 2 seconds.
    shared->send_bound = CallShared::SendBound{std::chrono::steady_clock::now() + *options.send_within, *options.send_within};
  }
  RequestHead head{channel->endpoint.scheme, channel->endpoint.authority, std::move(path),
                   std::move(options.metadata)};
  // Must come before the next statement, which moves shared away; the ActiveCall keeps its own
  // reference.
  auto call = std::make_shared<ActiveCall>(channel, shared);
  // The place in the queue travels with the pending entry, so it stays taken after this function
  // returns.
  conn->open(Connection::Pending{std::move(shared), std::move(head), std::move(frame), std::move(*room)});
  co_return call;
}

std::size_t calls_waiting_for_room(const Channel& channel) {
  return channel.impl() ? channel.impl()->room.waiting() : 0;
}

const asio::ssl::context* tls_context(const Channel& channel) {
  return channel.impl() ? channel.impl()->tls.get() : nullptr;
}

// Gives nothing when there is no connection, and does not make one. Otherwise it blocks the
// calling thread until the connection runs the callback, which refers to the promise on this
// stack. On the only thread that could run the callback, it would wait forever.
std::optional<ConnectionRecords> connection_records(const Channel& channel) {
  if (!channel.impl()) return std::nullopt;
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lk(channel.impl()->mutex);
    conn = channel.impl()->conn;
  }
  if (!conn) return std::nullopt;
  std::promise<ConnectionRecords> promise;
  auto records = promise.get_future();
  conn->records([&promise](ConnectionRecords r) { promise.set_value(r); });
  return records.get();
}

// Hands out queued messages in order and the final status only when the queue is empty, so
// messages that arrived before an error are not lost.
asio::awaitable<Item> next_item(CallPtr call) {
  auto& sh = *call->shared;
  for (;;) {
    {
      std::unique_lock lk(sh.mutex);
      auto& got = sh.received;
      if (!got.messages.empty()) {
        Item item{std::move(got.messages.front()), Status()};
        got.messages.pop_front();
        // Flow-control credit matters only while the stream goes on.
        const bool running = !got.final;
        // taken() locks the same mutex, so it has to be released first.
        lk.unlock();
        if (running) call->taken(1);
        co_return item;
      }
      if (got.final) {
        // Keeps the destructor of the call from cancelling a stream that is already over.
        call->ended = true;
        co_return Item{std::nullopt, *got.final};
      }
    }
    // The lock has been released by now, so the connection can store results during the wait. A
    // wake-up only says that something may have changed, hence the loop. False means that the wait
    // was cancelled, and the call is given up with it.
    if (!co_await sh.notify.wait()) {
      call->abandon();
      co_return Item{std::nullopt, cancelled()};
    }
  }
}

// Returns no status when the caller can go on to read messages, and a status when the call ended
// without any. A response of trailers only does not count as headers; its outcome is taken from
// the final status.
asio::awaitable<std::optional<Status>> wait_headers(CallPtr call) {
  auto& sh = *call->shared;
  for (;;) {
    {
      std::lock_guard lk(sh.mutex);
      const auto& got = sh.received;
      if (got.headers_ready && !got.trailers_only) co_return std::nullopt;
      if (got.final && got.messages.empty()) {
        call->ended = true;
        co_return *got.final;
      }
      // The call has ended but messages are still queued. next_item() will deliver them and then
      // the status.
      if (got.final) co_return std::nullopt;
    }
    if (!co_await sh.notify.wait()) {
      call->abandon();
      co_return cancelled();
    }
  }
}

// Looks without waiting. A status that was received takes precedence over a cancellation by the
// caller.
std::optional<Status> end_received(const CallPtr& call) {
  std::lock_guard lk(call->shared->mutex);
  if (call->shared->received.final) return *call->shared->received.final;
  if (call->shared->cancelled) return cancelled();
  return std::nullopt;
}

MetadataMap response_headers(const CallPtr& call) {
  // The headers are copied under the lock, so the caller's map does not change afterwards.
  std::lock_guard lk(call->shared->mutex);
  return call->shared->received.headers;
}

}  // namespace detail

ChannelOptions ChannelOptions::full_node() {
  ChannelOptions o;
  o.connect_timeout = std::chrono::seconds(5);
  o.keepalive_interval = std::chrono::seconds(5);
  o.accept_encodings = {"zstd", "identity"};
  return o;
}

namespace {

// The error is a kind with a text because the two callers turn it into different types: create()
// keeps only the text in a Status, connect() keeps both.
Result<std::shared_ptr<detail::ChannelImpl>, std::pair<TransportError::Kind, std::string>> build(
    std::string_view uri, const ChannelOptions& options) {
  auto ep = parse_endpoint(uri);
  if (!ep) return unexpected(std::make_pair(TransportError::Kind::InvalidUri, ep.error()));
  auto impl = std::make_shared<detail::ChannelImpl>();
  if (ep->tls) {
    // Every channel of the process shares one context; extra roots (tests) need their own.
    auto ctx = options.extra_roots_pem.empty() ? platform::tls::shared_client_context("h2")
                                               : platform::tls::make_client_context(options.extra_roots_pem, "h2");
    if (!ctx) return unexpected(std::make_pair(TransportError::Kind::Transport, ctx.error()));
    impl->tls = std::move(*ctx);
  }
  // Moved only now, because ep->tls is still needed above.
  impl->endpoint = std::move(*ep);
  impl->options.session.decode_limit = options.decode_limit.value_or(kDefaultDecodeLimit);
  impl->options.session.accept_encodings = options.accept_encodings;
  impl->options.connect_timeout = options.connect_timeout;
  impl->options.keepalive_interval = options.keepalive_interval;
  impl->options.keepalive_timeout = options.keepalive_timeout;
  return impl;
}

// Waits for the connection by means of a probe, a call state without a request. The connection
// ends it with an OK status once it is ready, or with the reason for its failure.
asio::awaitable<Result<Channel, TransportError>> connect_impl(
    std::shared_ptr<detail::ChannelImpl> impl, Channel channel) {
  auto conn = impl->connection(impl);
  auto probe = std::make_shared<detail::CallShared>();
  conn->wait_ready(probe);
  for (;;) {
    {
      std::lock_guard lk(probe->mutex);
      const auto& end = probe->received.final;
      if (end) {
        if (end->ok()) co_return channel;
        co_return unexpected(TransportError(TransportError::Kind::Transport, end->message));
      }
    }
    if (!co_await probe->notify.wait()) {
      co_return unexpected(TransportError(TransportError::Kind::Transport, "connect cancelled"));
    }
  }
}

}  // namespace

// Checks the URI and sets up TLS but does not connect; the connection is made by the first call.
Result<Channel, Status> Channel::create(std::string_view uri, ChannelOptions options) {
  auto impl = build(uri, options);
  if (!impl) return unexpected(Status(Code::Unknown, impl.error().second));
  return Channel(std::move(*impl));
}

// Takes the URI by value because a coroutine may start after the caller's expression has ended,
// when a view could dangle.
asio::awaitable<Result<Channel, TransportError>> Channel::connect(std::string uri,
                                                                  ChannelOptions options) {
  auto impl = build(uri, options);
  if (!impl) co_return unexpected(TransportError(impl.error().first, impl.error().second));
  Channel channel(*impl);
  co_return co_await connect_impl(*impl, std::move(channel));
}

// Tells only whether the channel is still open, not whether a connection exists or works.
Result<void, Status> Channel::ready() const {
  if (!impl_) return unexpected(detail::not_ready());
  std::lock_guard lk(impl_->mutex);
  if (impl_->closed) return unexpected(detail::not_ready());
  return {};
}

void Channel::close() {
  if (!impl_) return;
  std::shared_ptr<detail::Connection> conn;
  {
    std::lock_guard lk(impl_->mutex);
    impl_->closed = true;
    // Taken out under the lock and shut down after it, since reroute() locks the same mutex when
    // calls are handed back. A second close() finds no connection and does nothing more.
    conn = std::move(impl_->conn);
    impl_->conn.reset();
  }
  if (conn) conn->shutdown();
}

// Needs a channel that has an impl_. The reference is valid only as long as that object lives.
const Endpoint& Channel::endpoint() const { return impl_->endpoint; }

}  // namespace platform::grpc
