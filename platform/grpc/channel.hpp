#pragma once
// gRPC channels and calls. A Channel is a cheap shared handle to one HTTP/2 connection
// (over TLS for https) that dials on first use; calls carry bytes through a codec.
//
// A codec is a type with
//   using request_type = ...; using response_type = ...;
//   void encode(request_type request, Frame& frame);
//       or, when encoding can fail, Result<void, Status> encode(request_type, Frame&);
//   Result<std::optional<response_type>, Status> decode(std::string body);
// where encode appends the message to a frame that already holds the 5-byte prefix
// (framing.hpp), and decode's empty result means "no record in this message" (not an
// error).
//
// Calls are coroutines on the shared runtime (platform/runtime/runtime.hpp). A caller
// bounds a call by cancelling its awaiting operation (a bound races a timer against it):
// the call then ends with CANCELLED "call cancelled" and is given up. A call given up
// before the node ended it, whether cancelled while it waits for the response headers, a
// message or the end, or dropped (a Streaming, the coroutine of a call), is reset on the
// wire at once (RST_STREAM CANCEL), also when the caller keeps its Streaming. A call still
// queued in front of the connection, or held back by the node's
// SETTINGS_MAX_CONCURRENT_STREAMS, is withdrawn and never goes out. Only an end received from
// the node (or the connection's failure) ends a call without a reset.
//
// A connection opens one stream until the node's SETTINGS arrive, then as many at once as the
// node's SETTINGS_MAX_CONCURRENT_STREAMS allows (no limit when they name none); calls beyond
// wait in the connection, in order, each withdrawn at once when given up (or at its
// CallOptions::send_within), while the node keeps the connection: behind a limit of 0, for good.
// A call the node provably never processed goes out again without its caller seeing it,
// whatever its method (ExecuteTransaction and streaming calls included), as long as nothing of
// its answer arrived: its stream was refused with RST_STREAM REFUSED_STREAM, lay above the
// last-stream-id of a GOAWAY, or was still waiting to go out when a GOAWAY arrived or the
// connection was lost. It goes out on the same connection while that takes new streams, else on
// a new one, at most kResends times after growing pauses; after that it ends as it ended the last
// time. A call the node may have processed never goes out again: at or below the last-stream-id
// of a GOAWAY, reset with any other code (ENHANCE_YOUR_CALM included), sent on a connection lost
// without GOAWAY, or once its response headers arrived. Nor does a call still waiting on a
// connection lost before the node spoke HTTP/2 on it (sent its SETTINGS): it fails with the
// connection's error, as the one call sent there (a node that accepts TCP and says nothing fails
// that one after the keep-alive timeout; on new connections the others would each wait that out
// again). A call given up while it waits to go out again is withdrawn; closing the channel ends
// it as an open call. The calls waiting for a connection that cannot be made fail with its error.
//
// At most kMaxWaitingCalls calls of a channel wait for its connection at once (while it
// dials, say); a further call waits for room before it is queued, never fails for want of
// it, and can be cancelled while it waits.
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/grpc/framing.hpp"
#include "platform/grpc/status.hpp"
#include "platform/grpc/uri.hpp"

namespace asio::ssl {
class context;
}

namespace platform::grpc {

struct ChannelOptions {
  // Closing the TCP connection attempt (name resolution, TCP, TLS) after this long.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // HTTP/2 PING this often while a stream is open; no answer within keepalive_timeout
  // closes the connection and fails its streams with UNAVAILABLE.
  std::optional<std::chrono::milliseconds> keepalive_interval;
  std::chrono::milliseconds keepalive_timeout{20000};
  // Announced in "grpc-accept-encoding"; "zstd" enables decompression of responses.
  std::vector<std::string> accept_encodings;
  // Largest decoded response message; absent means 4 MiB.
  std::optional<std::uint32_t> decode_limit;
  // Trust anchors beyond the compiled-in web roots (PEM). For tests against a private CA.
  std::string extra_roots_pem;

  // The full node's settings: 5 s connect timeout, 5 s keep-alive, zstd accepted.
  static ChannelOptions full_node();
};

// Metadata sent with one call (extra request headers), and how long it may wait for a stream.
struct CallOptions {
  MetadataMap metadata;
  // A call that still waits for a stream of its connection this long after its start (the node's
  // SETTINGS_MAX_CONCURRENT_STREAMS reached) is withdrawn unsent: UNAVAILABLE "call not sent: no
  // stream of the connection came free within {send_within}" ("30s", "300ms", ...). Absent: it
  // waits as long as the node keeps the connection.
  std::optional<std::chrono::nanoseconds> send_within;
};

template <class T>
struct Response {
  MetadataMap metadata;  // response headers, then trailers
  T message;
};

// Passes message bodies through as bytes; an empty body is an empty message.
struct BytesCodec {
  using request_type = std::string;
  using response_type = std::string;
  void encode(const std::string& request, Frame& frame) { frame.insert(frame.end(), request.begin(), request.end()); }
  Result<std::optional<std::string>, Status> decode(std::string body) {
    return std::optional<std::string>(std::move(body));
  }
};

// How many calls of one channel may wait for its connection at once.
inline constexpr std::size_t kMaxWaitingCalls = 1024;

// A call the node provably never processed goes out again at most kResends times, the first
// time after kFirstResendPause, each later one after twice the pause before: 100 ms to 3.2 s,
// 6.3 s in all. A node that counts reset streams against its limit until their handlers
// end (grpcio) refuses new streams for as long as those handlers run; 2 s handlers are outlived
// by the fifth time, with one left.
inline constexpr int kResends = 6;
inline constexpr std::chrono::milliseconds kFirstResendPause{100};

namespace detail {
struct ChannelImpl;
class Connection;
struct CallShared;

// One call in flight; dropping it before the call ended resets the stream.
class ActiveCall {
 public:
  ActiveCall(std::shared_ptr<ChannelImpl> channel, std::shared_ptr<CallShared> shared);
  ~ActiveCall();
  ActiveCall(const ActiveCall&) = delete;
  ActiveCall& operator=(const ActiveCall&) = delete;
  // Gives the call up: resets the stream now, or withdraws the call when it has not gone out
  // (unless the call already ended).
  void abandon();
  // Gives flow-control credit back for `n` messages taken.
  void taken(std::size_t n);
  std::shared_ptr<ChannelImpl> channel;
  std::shared_ptr<CallShared> shared;
  // Nothing is left to reset: the end received from the node (or the connection's failure)
  // was taken, or the call was given up. Set by next_item, wait_headers and abandon only.
  bool ended = false;
};
using CallPtr = std::shared_ptr<ActiveCall>;

// The request frame of one message.
template <class C>
Result<Frame, Status> encode_request(C& codec, typename C::request_type request) {
  Frame frame = frame_prefix();
  if constexpr (std::is_void_v<decltype(codec.encode(std::move(request), frame))>) {
    codec.encode(std::move(request), frame);
  } else {
    if (auto r = codec.encode(std::move(request), frame); !r) return unexpected(std::move(r.error()));
  }
  if (auto err = finish_frame(frame)) return unexpected(std::move(*err));
  return frame;
}

// Waits for room in the queue in front of the connection (kMaxWaitingCalls), then hands the
// call to the connection. UNKNOWN "Service was not ready: transport error" on a closed
// channel; CANCELLED "call cancelled" when the caller gives up while waiting for room.
asio::awaitable<Result<CallPtr, Status>> start_call(std::shared_ptr<ChannelImpl> channel, std::string path,
                                                    Frame frame, CallOptions options);

struct Item {
  std::optional<std::string> message;  // a message, or
  Status final;                        // the end of the call
};
// The next message or the end; after the end, the end again. A cancelled wait gives the call
// up (abandon) and is CANCELLED "call cancelled".
asio::awaitable<Item> next_item(CallPtr call);
// Waits for the response headers; returns the call's end instead when it ended first or
// the answer was trailers-only. A cancelled wait gives the call up (abandon) and is
// CANCELLED "call cancelled".
asio::awaitable<std::optional<Status>> wait_headers(CallPtr call);
MetadataMap response_headers(const CallPtr& call);
// The call's end as received so far, without waiting: its final status once the peer ended
// it (messages may still be queued before that end), CANCELLED "call cancelled" once the
// caller gave it up; nullopt while it goes on.
std::optional<Status> end_received(const CallPtr& call);

}  // namespace detail

class Channel {
 public:
  // An empty handle (every call on it fails as on a closed channel); assign a created one.
  Channel() = default;
  // A lazily connecting channel: nothing is resolved or dialled until the first call.
  // Fails with UNKNOWN and the URI parser's text ("empty string", "invalid uri
  // character", ...) or the TLS set-up error.
  static Result<Channel, Status> create(std::string_view uri, ChannelOptions options);
  // Connects now and waits for the connection; "invalid URI" or "transport error".
  static asio::awaitable<Result<Channel, TransportError>> connect(std::string uri,
                                                                  ChannelOptions options);

  // OK unless the channel was closed: UNKNOWN "Service was not ready: transport error".
  Result<void, Status> ready() const;
  // Ends the channel: open calls fail with UNAVAILABLE, later calls are not sent.
  void close();
  const Endpoint& endpoint() const;
  const std::shared_ptr<detail::ChannelImpl>& impl() const { return impl_; }

 private:
  explicit Channel(std::shared_ptr<detail::ChannelImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<detail::ChannelImpl> impl_;
};

namespace detail {
// How many calls of the channel wait for room in the queue in front of its connection.
std::size_t calls_waiting_for_room(const Channel& channel);
// The TLS client context of the channel's connections (null for http).
const asio::ssl::context* tls_context(const Channel& channel);
// What the channel's connection holds for its calls (for tests): calls waiting for a stream of
// it, calls with a stream, and frames nghttp2 keeps unsent (request HEADERS beyond the node's
// limit among them); and whether the node's SETTINGS arrived. nullopt when the channel has no
// connection. It waits for the connection's worker: call it from a thread that is not a runtime
// worker.
struct ConnectionRecords {
  std::size_t waiting = 0;
  std::size_t streams = 0;
  std::size_t unsent_in_nghttp2 = 0;
  bool settings_received = false;
};
std::optional<ConnectionRecords> connection_records(const Channel& channel);
}  // namespace detail

// Sends one request and waits for the one response. A failure is the call's status as
// it stands: the node's or the transport's, the codec's own for a message that does not
// decode, INTERNAL "Missing response message." for an OK end without a message. The
// node's failing status carries the response headers too when it came before any message.
template <class C>
asio::awaitable<Result<Response<typename C::response_type>, Status>> unary(
    Channel channel, std::string path, typename C::request_type request, C codec = C{},
    CallOptions options = {}) {
  using Out = Result<Response<typename C::response_type>, Status>;
  auto frame = detail::encode_request(codec, std::move(request));
  if (!frame) co_return Out(unexpected(std::move(frame.error())));
  auto started = co_await detail::start_call(channel.impl(), std::move(path), std::move(*frame), std::move(options));
  if (!started) co_return Out(unexpected(std::move(started.error())));
  detail::CallPtr call = std::move(*started);
  std::optional<typename C::response_type> message;
  for (;;) {
    detail::Item item = co_await detail::next_item(call);
    if (item.message) {
      if (message) continue;  // later messages are ignored
      auto decoded = codec.decode(std::move(*item.message));
      if (!decoded) co_return Out(unexpected(std::move(decoded.error())));
      if (*decoded) message = std::move(**decoded);
      continue;
    }
    Status& end = item.final;
    if (!end.ok()) {
      // After the message, a failing status carries the trailers alone.
      if (!message) end.metadata.merge(detail::response_headers(call));
      co_return Out(unexpected(std::move(end)));
    }
    if (!message) co_return Out(unexpected(Status(Code::Internal, "Missing response message.")));
    Response<typename C::response_type> r;
    r.metadata = detail::response_headers(call);
    r.metadata.merge(end.metadata);
    r.message = std::move(*message);
    co_return Out(std::move(r));
  }
}

// The messages of a server-streaming call. Dropping it before the end cancels the call.
template <class C>
class Streaming {
 public:
  // An ended stream.
  Streaming() = default;
  Streaming(detail::CallPtr call, C codec, MetadataMap headers)
      : call_(std::move(call)), codec_(std::move(codec)), headers_(std::move(headers)) {}
  // The response headers.
  const MetadataMap& metadata() const { return headers_; }
  // Whether the call is already over, without waiting: its end status once the node ended it
  // (OK from the start for a trailers-only OK answer; a failing status as the node sent it,
  // even while messages before it are still to be taken), CANCELLED once given up by next()
  // (an undecodable message, or a cancelled next()); nullopt while the call goes on. next()
  // still yields what was received, then that end.
  std::optional<Status> ended() const {
    if (!call_) return Status();
    return detail::end_received(call_);
  }
  // The next message; a failure is one status item, then the end (nullopt). Cancelling the
  // awaiting operation gives the call up: it is reset at once, the item is CANCELLED "call
  // cancelled", then the end.
  asio::awaitable<std::optional<Result<typename C::response_type, Status>>> next() {
    return next_of(call_, codec_);
  }

 private:
  static asio::awaitable<std::optional<Result<typename C::response_type, Status>>> next_of(
      detail::CallPtr call, C codec) {
    using Out = std::optional<Result<typename C::response_type, Status>>;
    if (!call || call->ended) co_return Out();
    for (;;) {
      detail::Item item = co_await detail::next_item(call);
      if (item.message) {
        auto decoded = codec.decode(std::move(*item.message));
        if (!decoded) {
          call->abandon();
          co_return Out(unexpected(std::move(decoded.error())));
        }
        if (!*decoded) continue;
        co_return Out(std::move(**decoded));
      }
      if (item.final.ok()) co_return Out();
      co_return Out(unexpected(std::move(item.final)));
    }
  }
  detail::CallPtr call_;
  C codec_;
  MetadataMap headers_;
};

// Starts a server-streaming call; returns once the response headers arrived. Cancelled before
// that, the call is reset (or withdrawn when it has not gone out) and the result is CANCELLED
// "call cancelled".
template <class C>
asio::awaitable<Result<Streaming<C>, Status>> server_streaming(Channel channel, std::string path,
                                                               typename C::request_type request,
                                                               C codec = C{},
                                                               CallOptions options = {}) {
  using Out = Result<Streaming<C>, Status>;
  auto frame = detail::encode_request(codec, std::move(request));
  if (!frame) co_return Out(unexpected(std::move(frame.error())));
  auto started = co_await detail::start_call(channel.impl(), std::move(path), std::move(*frame), std::move(options));
  if (!started) co_return Out(unexpected(std::move(started.error())));
  detail::CallPtr call = std::move(*started);
  auto early_end = co_await detail::wait_headers(call);
  if (early_end) {
    if (!early_end->ok()) co_return Out(unexpected(std::move(*early_end)));
    // Trailers-only OK: an empty stream.
    co_return Out(Streaming<C>(nullptr, std::move(codec), detail::response_headers(call)));
  }
  auto headers = detail::response_headers(call);
  co_return Out(Streaming<C>(std::move(call), std::move(codec), std::move(headers)));
}

}  // namespace platform::grpc
