#pragma once
// The sans-io core of a gRPC client connection: an HTTP/2 client session (nghttp2) with
// gRPC request framing and response decoding. It owns no socket: bytes go in through
// receive(), out through take_output(). Not thread-safe; the owner serializes calls.
// nghttp2 callbacks only record what happened; every submission to nghttp2 is made
// from the public functions, never from inside its callbacks.
//
// Streams go out within the peer's SETTINGS_MAX_CONCURRENT_STREAMS, and within one until the
// peer's first SETTINGS arrive. The owner submits a stream while can_open() says a slot is free
// and keeps the calls beyond in a queue of its own, from which a call given up leaves at once:
// nghttp2 keeps a request submitted beyond the limit queued (held back) until a slot frees, and
// one given up there stays queued, marked cancelled, found by a scan of the whole queue. Streams
// are still held back when the peer lowers its limit under the streams already submitted; they go
// out in order as slots free.
//
// A stream that ended without the peer having processed it hands its request back
// (take_unprocessed), so that the call can go out again: the peer never saw it (held back, or
// never taken to send, when the session ends), refused it with RST_STREAM REFUSED_STREAM, or it
// lay above the last-stream-id of a GOAWAY; and no frame of an answer arrived for it. Any other
// end may follow processing: a reset with another code (ENHANCE_YOUR_CALM included), a stream at
// or below the last-stream-id when the connection ends, a connection lost without GOAWAY after
// the stream went out.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/grpc/framing.hpp"
#include "platform/grpc/status.hpp"

struct nghttp2_session;

namespace platform::grpc {

// The error of every call a session that ended itself (a connection error in what the peer sent,
// or a GOAWAY) leaves without an answer, and of the connection it ran on: the calls sent and
// those still waiting read the same.
inline constexpr const char* kSessionEndedText = "HTTP/2 connection closed";

struct RequestHead {
  std::string scheme;     // "http" or "https"
  std::string authority;  // host[:port]
  std::string path;       // "/package.Service/Method"
  MetadataMap metadata;   // extra request headers
};

struct SessionOptions {
  std::uint32_t decode_limit = kDefaultDecodeLimit;
  // Announced in "grpc-accept-encoding" (comma-joined) when not empty; "zstd" enables
  // decompression.
  std::vector<std::string> accept_encodings;
  std::uint32_t stream_window = 1u << 20;
  std::uint32_t connection_window = 16u << 20;
  std::uint32_t max_header_list = 64u << 10;
};

// What a stream has produced: the session's record of what the call has not been handed
// yet, and the call's record of what it has received.
struct StreamEvents {
  bool headers_ready = false;  // response headers (or a trailers-only answer) arrived
  bool trailers_only = false;
  MetadataMap headers;         // response headers, pseudo-headers removed
  std::deque<std::string> messages;
  std::optional<Status> final; // the end of the stream, once known

  // Takes what a later record adds: its headers (once), its messages after these, its end.
  void merge(StreamEvents&& later);
};

class ClientSession {
 public:
  explicit ClientSession(SessionOptions options);
  ~ClientSession();
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Opens a stream carrying one message frame (prefix included, see framing.hpp); fails
  // (UNAVAILABLE) when the session takes no more streams. The frame is kept until it has gone
  // out and the peer answered.
  Result<std::int32_t, Status> submit(const RequestHead& head, Frame frame);
  // A stream submitted now goes out at once: no GOAWAY came, and the streams submitted and not
  // closed yet (a reset stream closes once its RST_STREAM is taken to send) are fewer than the
  // peer's SETTINGS_MAX_CONCURRENT_STREAMS (one until its first SETTINGS arrive).
  bool can_open() const;
  // The peer's first SETTINGS arrived: it speaks HTTP/2.
  bool settings_received() const { return settings_received_; }
  // Bytes from the peer. Returns false on a connection error: every open stream has
  // then ended with that error.
  bool receive(const std::uint8_t* data, std::size_t size);
  // Bytes to send to the peer now.
  std::string take_output();
  // Resets the stream (CANCEL) unless it has ended, and forgets it. A stream still held back
  // by the peer's SETTINGS_MAX_CONCURRENT_STREAMS is withdrawn and never goes out.
  void cancel(std::int32_t id);
  // Forgets an ended stream.
  void release(std::int32_t id);
  // The call took `count` messages: flow-control credit goes back once it has taken all.
  void message_taken(std::int32_t id, std::size_t count);
  void submit_ping();
  std::uint64_t ping_acks() const { return ping_acks_; }
  // GOAWAY received: no new streams.
  bool going_away() const { return goaway_; }
  // The session still wants to read or write.
  bool alive() const;
  std::size_t open_streams() const;
  // Frames nghttp2 keeps that take_output has not given (request HEADERS it holds back among
  // them).
  std::size_t unsent_frames() const;
  // Streams whose events changed since the last call.
  std::vector<std::int32_t> take_touched();
  // What the stream produced since the last take_events (all of it when never taken).
  StreamEvents* events(std::int32_t id);
  // Hands over what the stream produced since the last time; the session keeps only its
  // own state. nullopt for a stream it does not know.
  std::optional<StreamEvents> take_events(std::int32_t id);
  // The request frame of an ended stream that the peer never processed (see above), which
  // forgets the stream; nullopt for any other stream (it may have been processed).
  std::optional<Frame> take_unprocessed(std::int32_t id);
  // Ends every stream that has not ended with `status` (the connection is gone).
  void fail_all(const Status& status);
  // Sends GOAWAY.
  void terminate();

  struct Stream;
  struct Callbacks;

 private:
  void after_receive();
  Stream* find(std::int32_t id);
  void finish(Stream& s, Status st);
  // A frame of the stream's answer arrived: the peer processed it.
  void answered(Stream& s);
  // Frees the request frame once it went out whole and the peer answered.
  void drop_body(Stream& s);
  void on_headers_complete(Stream& s, bool end_stream);

  SessionOptions options_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
  std::vector<std::int32_t> touched_;
  std::vector<std::int32_t> to_reset_;
  std::size_t connection_consume_ = 0;
  std::uint64_t ping_acks_ = 0;
  // Streams submitted to nghttp2 that it has not closed: it counts them against the peer's limit
  // from their HEADERS on.
  std::size_t in_nghttp2_ = 0;
  bool settings_received_ = false;
  bool goaway_ = false;
  std::int32_t goaway_last_id_ = 0;
  bool zstd_accepted_ = false;
  std::string accept_header_;
  // nghttp2 is handed frame headers whole: given one in pieces, the header of a CONTINUATION
  // frame counts as several frames against nghttp2's limit of CONTINUATION frames (1.52 as
  // patched in Debian), and the connection failed with "Too many CONTINUATION frames
  // following a HEADER frame" on bytes that pass when they come at once.
  static constexpr std::size_t kFrameHeader = 9;
  std::uint8_t header_[kFrameHeader]{};
  std::size_t header_fill_ = 0;
  std::size_t payload_left_ = 0;  // of the frame whose header nghttp2 has
};

// Builds the status of a trailers block (or a trailers-only header block).
Status status_from_trailers(const MetadataMap& trailers);

}  // namespace platform::grpc
