#include "platform/grpc/session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/core/utf8.hpp"

namespace platform::grpc {

struct ClientSession::Stream {
  std::int32_t id = 0;
  // The request's one message frame, kept until it has gone out whole and the node answered:
  // a stream the node never processed goes out again with it.
  Frame body;
  std::size_t body_off = 0;
  bool sent = false;      // nghttp2 took the HEADERS to send (they may have gone out)
  bool answered = false;  // a frame of the response arrived (headers, data or a bad block)
  bool refused = false;   // reset with REFUSED_STREAM, or above a GOAWAY's last-stream-id
  int header_blocks = 0;
  int http_status = 0;
  MetadataMap block;
  std::size_t header_bytes = 0;
  bool header_overflow = false;
  MessageDecoder decoder;
  StreamEvents ev;             // not handed over yet
  bool ended = false;          // the end is known (in ev.final until handed over)
  bool failed = false;         // stop decoding data
  bool rst_received = false;
  std::size_t pending_consume = 0;
  std::size_t untaken = 0;
};

namespace {

std::string_view h2_error_name(std::uint32_t code) {
  switch (code) {
    case NGHTTP2_NO_ERROR: return "NO_ERROR";
    case NGHTTP2_PROTOCOL_ERROR: return "PROTOCOL_ERROR";
    case NGHTTP2_INTERNAL_ERROR: return "INTERNAL_ERROR";
    case NGHTTP2_FLOW_CONTROL_ERROR: return "FLOW_CONTROL_ERROR";
    case NGHTTP2_SETTINGS_TIMEOUT: return "SETTINGS_TIMEOUT";
    case NGHTTP2_STREAM_CLOSED: return "STREAM_CLOSED";
    case NGHTTP2_FRAME_SIZE_ERROR: return "FRAME_SIZE_ERROR";
    case NGHTTP2_REFUSED_STREAM: return "REFUSED_STREAM";
    case NGHTTP2_CANCEL: return "CANCEL";
    case NGHTTP2_COMPRESSION_ERROR: return "COMPRESSION_ERROR";
    case NGHTTP2_CONNECT_ERROR: return "CONNECT_ERROR";
    case NGHTTP2_ENHANCE_YOUR_CALM: return "ENHANCE_YOUR_CALM";
    case NGHTTP2_INADEQUATE_SECURITY: return "INADEQUATE_SECURITY";
    case NGHTTP2_HTTP_1_1_REQUIRED: return "HTTP_1_1_REQUIRED";
    default: return "UNKNOWN_ERROR";
  }
}

Code code_from_reset(std::uint32_t code) {
  switch (code) {
    case NGHTTP2_CANCEL: return Code::Cancelled;
    case NGHTTP2_REFUSED_STREAM: return Code::Unavailable;
    case NGHTTP2_ENHANCE_YOUR_CALM: return Code::ResourceExhausted;
    case NGHTTP2_INADEQUATE_SECURITY: return Code::PermissionDenied;
    default: return Code::Internal;
  }
}

// Status messages are text: bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string bytes) {
  if (platform::utf8::valid(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    std::size_t n = platform::utf8::decode(bytes, i, cp);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

bool is_status_header(std::string_view n) {
  return n == "grpc-status" || n == "grpc-message" || n == "grpc-status-details-bin";
}

nghttp2_nv make_nv(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

Status status_from_trailers(const MetadataMap& trailers) {
  auto code_text = trailers.get("grpc-status");
  if (!code_text) {
    Status st(Code::Internal, "server closed the stream without sending a grpc-status");
    return st;
  }
  Code code = Code::Unknown;
  std::int64_t v = 0;
  const char* b = code_text->data();
  const char* e = b + code_text->size();
  auto [ptr, ec] = std::from_chars(b, e, v);
  if (ec == std::errc() && ptr == e && !code_text->empty() && (*code_text)[0] != '-') {
    code = code_from_i32(v);
  }
  Status st(code, lossy_utf8(percent_decode(trailers.get("grpc-message").value_or(""))));
  if (trailers.get("grpc-status-details-bin")) {
    st.details = trailers.get_bin("grpc-status-details-bin").value_or(std::string());
  }
  for (const auto& [k, val] : trailers) {
    if (k.empty() || k[0] == ':' || is_status_header(k)) continue;
    st.metadata.append(k, val);
  }
  return st;
}

struct ClientSession::Callbacks {
  static ClientSession& self(void* p) { return *static_cast<ClientSession*>(p); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (auto* s = self(user).find(frame->hd.stream_id)) {
      s->block = MetadataMap();
      s->header_bytes = 0;
      s->header_overflow = false;
      self(user).answered(*s);
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user) {
    auto& me = self(user);
    auto* s = me.find(frame->hd.stream_id);
    if (!s || s->header_overflow) return 0;
    s->header_bytes += namelen + valuelen + 32;
    if (s->header_bytes > me.options_.max_header_list) {
      s->header_overflow = true;
      return 0;
    }
    std::string n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":status") {
      int st = 0;
      std::from_chars(v.data(), v.data() + v.size(), st);
      s->http_status = st;
    }
    s->block.append(std::move(n), std::move(v));
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& me = self(user);
    switch (frame->hd.type) {
      case NGHTTP2_HEADERS:
        if (auto* s = me.find(frame->hd.stream_id)) {
          me.on_headers_complete(*s, (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0);
        }
        break;
      case NGHTTP2_DATA:
        if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
          if (auto* s = me.find(frame->hd.stream_id)) {
            if (!s->ended) {
              if (s->decoder.mid_message()) {
                me.finish(*s, Status(Code::Internal, "stream ended in the middle of a message"));
              } else {
                me.finish(*s, Status(Code::Internal,
                                     "server closed the stream without sending a grpc-status"));
              }
            }
          }
        }
        break;
      case NGHTTP2_RST_STREAM:
        if (auto* s = me.find(frame->hd.stream_id)) s->rst_received = true;
        break;
      case NGHTTP2_PING:
        if (frame->hd.flags & NGHTTP2_FLAG_ACK) ++me.ping_acks_;
        break;
      case NGHTTP2_SETTINGS:
        if (!(frame->hd.flags & NGHTTP2_FLAG_ACK)) me.settings_received_ = true;
        break;
      case NGHTTP2_GOAWAY:
        me.goaway_ = true;
        me.goaway_last_id_ = frame->goaway.last_stream_id;
        break;
      default:
        break;
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t len, void* user) {
    auto& me = self(user);
    me.connection_consume_ += len;
    auto* s = me.find(stream_id);
    if (!s) return 0;
    me.answered(*s);
    s->pending_consume += len;
    if (s->failed || s->ended) return 0;
    std::size_t before = s->ev.messages.size();
    auto err = s->decoder.feed(std::string_view(reinterpret_cast<const char*>(data), len),
                               s->ev.messages);
    s->untaken += s->ev.messages.size() - before;
    if (s->ev.messages.size() != before) me.touched_.push_back(stream_id);
    if (err) {
      s->failed = true;
      me.finish(*s, std::move(*err));
      me.to_reset_.push_back(stream_id);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                             void* user) {
    auto& me = self(user);
    --me.in_nghttp2_;
    auto* s = me.find(stream_id);
    if (!s || s->ended) return 0;
    // Neither a stream above the last-stream-id of a GOAWAY nor one refused with REFUSED_STREAM
    // was processed by the node; one that received part of an answer is still not sent again
    // (take_unprocessed).
    s->refused = (me.goaway_ && stream_id > me.goaway_last_id_) ||
                 (s->rst_received && error_code == NGHTTP2_REFUSED_STREAM);
    if (me.goaway_ && stream_id > me.goaway_last_id_) {
      me.finish(*s, Status(Code::Unavailable, "connection going away (GOAWAY)"));
    } else if (error_code == NGHTTP2_NO_ERROR) {
      me.finish(*s, Status(Code::Internal, "server closed the stream without sending a grpc-status"));
    } else {
      std::string msg = s->rst_received ? "stream reset by server: " : "stream error: ";
      msg += h2_error_name(error_code);
      me.finish(*s, Status(code_from_reset(error_code), std::move(msg)));
    }
    return 0;
  }

  // A frame nghttp2 refused. A header block or message that breaks HTTP's rules is a stream
  // error: nghttp2 queues RST_STREAM (PROTOCOL_ERROR) and closes the stream when the reset is
  // written. The stream ends here instead, with the same status: a connection error later in
  // the same bytes discards the queued reset, and the stream's end would then depend on where
  // the bytes were cut.
  static int on_invalid_frame(nghttp2_session*, const nghttp2_frame* frame, int lib_error, void* user) {
    if (lib_error != NGHTTP2_ERR_HTTP_HEADER && lib_error != NGHTTP2_ERR_HTTP_MESSAGING) return 0;
    auto& me = self(user);
    if (auto* s = me.find(frame->hd.stream_id)) {
      me.answered(*s);
      me.finish(*s, Status(code_from_reset(NGHTTP2_PROTOCOL_ERROR), "stream error: PROTOCOL_ERROR"));
    }
    return 0;
  }

  // Called before nghttp2 serializes a frame. From the HEADERS of a request on, the node may
  // see the stream; a stream whose HEADERS never got here never left the client.
  static int before_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (auto* s = self(user).find(frame->hd.stream_id)) s->sent = true;
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf,
                           std::size_t length, std::uint32_t* data_flags, nghttp2_data_source*,
                           void* user) {
    auto* s = self(user).find(stream_id);
    if (!s) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    std::size_t n = std::min(length, s->body.size() - s->body_off);
    std::memcpy(buf, s->body.data() + s->body_off, n);
    s->body_off += n;
    if (s->body_off == s->body.size()) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      self(user).drop_body(*s);
    }
    return static_cast<ssize_t>(n);
  }
};

ClientSession::ClientSession(SessionOptions options) : options_(std::move(options)) {
  for (const auto& e : options_.accept_encodings) {
    if (e == "zstd") zstd_accepted_ = true;
    if (!accept_header_.empty()) accept_header_ += ',';
    accept_header_ += e;
  }
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &Callbacks::on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &Callbacks::on_stream_close);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(cbs, &Callbacks::on_invalid_frame);
  nghttp2_session_callbacks_set_before_frame_send_callback(cbs, &Callbacks::before_frame_send);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  // One stream until the node's SETTINGS tell its SETTINGS_MAX_CONCURRENT_STREAMS: a node that
  // takes fewer than nghttp2's default of 100 resets the streams beyond its limit, with
  // ENHANCE_YOUR_CALM (grpcio), which does not say they went unprocessed. The node's first
  // SETTINGS replace the one, by the node's limit or, when they name none, by no limit.
  nghttp2_option_set_peer_max_concurrent_streams(opt, 1);
  // Flow-control credit is given back as the calls take their messages.
  nghttp2_option_set_no_auto_window_update(opt, 1);
  nghttp2_option_set_max_reserved_remote_streams(opt, 0);
  nghttp2_session_client_new2(&session_, cbs, this, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);

  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, options_.stream_window},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, options_.max_header_list},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                        static_cast<std::int32_t>(options_.connection_window));
}

ClientSession::~ClientSession() { nghttp2_session_del(session_); }

ClientSession::Stream* ClientSession::find(std::int32_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

StreamEvents* ClientSession::events(std::int32_t id) {
  auto* s = find(id);
  return s ? &s->ev : nullptr;
}

std::optional<StreamEvents> ClientSession::take_events(std::int32_t id) {
  auto* s = find(id);
  if (!s) return std::nullopt;
  return std::exchange(s->ev, StreamEvents());
}

void StreamEvents::merge(StreamEvents&& later) {
  if (later.headers_ready && !headers_ready) {
    headers_ready = true;
    trailers_only = later.trailers_only;
    headers = std::move(later.headers);
  }
  if (messages.empty()) {
    messages = std::move(later.messages);
  } else {
    for (auto& m : later.messages) messages.push_back(std::move(m));
  }
  if (later.final && !final) final = std::move(later.final);
}

void ClientSession::finish(Stream& s, Status st) {
  if (s.ended) return;
  s.ended = true;
  s.ev.final = std::move(st);
  touched_.push_back(s.id);
}

void ClientSession::answered(Stream& s) {
  s.answered = true;
  drop_body(s);
}

void ClientSession::drop_body(Stream& s) {
  if (s.answered && s.body_off == s.body.size()) {
    Frame().swap(s.body);
    s.body_off = 0;
  }
}

std::optional<Frame> ClientSession::take_unprocessed(std::int32_t id) {
  auto* s = find(id);
  if (!s || !s->ended || s->answered || !(s->refused || !s->sent)) return std::nullopt;
  Frame body = std::move(s->body);
  streams_.erase(id);
  return body;
}

void ClientSession::on_headers_complete(Stream& s, bool end_stream) {
  ++s.header_blocks;
  touched_.push_back(s.id);
  if (s.header_overflow) {
    s.failed = true;
    finish(s, Status(Code::Internal, "response header list too large"));
    to_reset_.push_back(s.id);
    return;
  }
  if (s.header_blocks == 1) {
    s.ev.headers_ready = true;
    // An answer that carries a grpc-status has that status, whatever its HTTP status; the
    // HTTP status decides only for answers without one (a proxy's error page).
    if (s.http_status != 200 && s.block.get("grpc-status")) {
      if (end_stream) {
        s.ev.trailers_only = true;
      } else {
        s.failed = true;
        to_reset_.push_back(s.id);
      }
      finish(s, status_from_trailers(s.block));
      return;
    }
    if (s.http_status != 200) {
      Status st(code_from_http_status(s.http_status),
                "unexpected HTTP status code " + std::to_string(s.http_status));
      for (const auto& [k, v] : s.block) {
        if (!k.empty() && k[0] != ':') st.metadata.append(k, v);
      }
      s.failed = true;
      finish(s, std::move(st));
      if (!end_stream) to_reset_.push_back(s.id);
      return;
    }
    if (end_stream) {
      s.ev.trailers_only = true;
      finish(s, status_from_trailers(s.block));
      return;
    }
    for (const auto& [k, v] : s.block) {
      if (!k.empty() && k[0] != ':') s.ev.headers.append(k, v);
    }
    auto enc = s.block.get("grpc-encoding");
    s.decoder.set_encoding(enc ? std::optional<std::string>(std::string(*enc)) : std::nullopt);
    return;
  }
  // Trailers.
  if (s.decoder.mid_message() && !s.failed) {
    finish(s, Status(Code::Internal, "stream ended in the middle of a message"));
    return;
  }
  finish(s, status_from_trailers(s.block));
}

Result<std::int32_t, Status> ClientSession::submit(const RequestHead& head, Frame frame) {
  if (goaway_) return unexpected(Status(Code::Unavailable, "connection going away (GOAWAY)"));
  std::vector<std::pair<std::string, std::string>> hdrs = {
      {":method", "POST"},
      {":scheme", head.scheme},
      {":path", head.path},
      {":authority", head.authority},
      {"content-type", "application/grpc"},
      {"te", "trailers"},
  };
  if (!accept_header_.empty()) hdrs.emplace_back("grpc-accept-encoding", accept_header_);
  for (const auto& [k, v] : head.metadata) hdrs.emplace_back(k, v);
  std::vector<nghttp2_nv> nva;
  nva.reserve(hdrs.size());
  for (const auto& [k, v] : hdrs) nva.push_back(make_nv(k, v));

  auto s = std::make_unique<Stream>();
  s->body = std::move(frame);
  s->decoder = MessageDecoder(options_.decode_limit, zstd_accepted_);
  nghttp2_data_provider prd{};
  prd.read_callback = &Callbacks::read_body;
  std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), &prd, nullptr);
  if (id < 0) {
    return unexpected(Status(Code::Unavailable,
                             std::string("cannot open a new stream: ") + nghttp2_strerror(id)));
  }
  ++in_nghttp2_;
  s->id = id;
  streams_.emplace(id, std::move(s));
  return id;
}

bool ClientSession::can_open() const {
  return !goaway_ &&
         in_nghttp2_ < nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
}

bool ClientSession::receive(const std::uint8_t* data, std::size_t size) {
  auto pass = [&](const std::uint8_t* p, std::size_t n) {
    auto rv = nghttp2_session_mem_recv(session_, p, n);
    if (rv >= 0) return true;
    fail_all(Status(Code::Unavailable,
                    std::string("HTTP/2 connection error: ") + nghttp2_strerror(static_cast<int>(rv))));
    return false;
  };
  while (size > 0) {
    if (payload_left_ == 0) {
      const std::size_t take = std::min(kFrameHeader - header_fill_, size);
      std::memcpy(header_ + header_fill_, data, take);
      header_fill_ += take;
      data += take;
      size -= take;
      if (header_fill_ < kFrameHeader) break;
      header_fill_ = 0;
      payload_left_ = (std::size_t{header_[0]} << 16) | (std::size_t{header_[1]} << 8) | header_[2];
      if (!pass(header_, kFrameHeader)) return false;
      continue;
    }
    const std::size_t take = std::min(payload_left_, size);
    if (!pass(data, take)) return false;
    data += take;
    size -= take;
    payload_left_ -= take;
  }
  after_receive();
  if (nghttp2_session_want_read(session_) == 0 && open_streams() > 0) {
    // The session ended itself (a connection error in what the peer sent).
    fail_all(Status(Code::Unavailable, kSessionEndedText));
    return false;
  }
  return true;
}

void ClientSession::after_receive() {
  if (connection_consume_ > 0) {
    nghttp2_session_consume_connection(session_, connection_consume_);
    connection_consume_ = 0;
  }
  for (auto id : to_reset_) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  }
  to_reset_.clear();
  if (goaway_) {
    // After a GOAWAY nghttp2 opens no stream: one it holds back for want of a slot would wait
    // for a slot (behind a stream that may never end), then fail. It ends now, withdrawn
    // (nothing goes out), free to go out on another connection.
    for (auto& [id, s] : streams_) {
      if (s->sent || s->ended) continue;
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
      finish(*s, Status(Code::Unavailable, "connection going away (GOAWAY)"));
    }
  }
  for (auto& [id, s] : streams_) {
    if (s->untaken == 0 && s->pending_consume > 0) {
      nghttp2_session_consume_stream(session_, id, s->pending_consume);
      s->pending_consume = 0;
    }
  }
}

std::string ClientSession::take_output() {
  std::string out;
  for (;;) {
    const std::uint8_t* p = nullptr;
    auto n = nghttp2_session_mem_send(session_, &p);
    if (n <= 0) break;
    out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  }
  if (!alive() && open_streams() > 0) {
    // The session has ended itself (a connection error in what the peer sent, or a
    // GOAWAY): nothing more will arrive for the streams still open.
    fail_all(Status(Code::Unavailable, kSessionEndedText));
  }
  return out;
}

void ClientSession::cancel(std::int32_t id) {
  auto* s = find(id);
  if (!s) return;
  // A stream that has not ended yet and that nghttp2 does not know is not open yet: its HEADERS
  // wait inside nghttp2 for a slot under the peer's SETTINGS_MAX_CONCURRENT_STREAMS. The reset
  // withdraws them there (nothing goes out); without it they would go out once a slot frees and
  // hold that slot on the peer with nobody listening.
  if (nghttp2_session_find_stream(session_, id) != nullptr || !s->ended) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  }
  streams_.erase(id);
}

void ClientSession::message_taken(std::int32_t id, std::size_t count) {
  auto* s = find(id);
  if (!s) return;
  s->untaken -= std::min(count, s->untaken);
  if (s->untaken == 0 && s->pending_consume > 0) {
    nghttp2_session_consume_stream(session_, id, s->pending_consume);
    s->pending_consume = 0;
  }
}

void ClientSession::release(std::int32_t id) { streams_.erase(id); }

void ClientSession::submit_ping() { nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr); }

bool ClientSession::alive() const {
  return nghttp2_session_want_read(session_) != 0 || nghttp2_session_want_write(session_) != 0;
}

std::size_t ClientSession::open_streams() const {
  std::size_t n = 0;
  for (const auto& [id, s] : streams_) n += s->ended ? 0 : 1;
  return n;
}

std::size_t ClientSession::unsent_frames() const { return nghttp2_session_get_outbound_queue_size(session_); }

std::vector<std::int32_t> ClientSession::take_touched() {
  std::vector<std::int32_t> out;
  out.swap(touched_);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void ClientSession::fail_all(const Status& status) {
  for (auto& [id, s] : streams_) finish(*s, status);
}

void ClientSession::terminate() { nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR); }

}  // namespace platform::grpc
