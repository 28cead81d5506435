/*
 * Bytes pass as strings through receive() and take_output(), and pump() carries them between this
 * server and a ClientSession, with no socket involved. Incoming bytes make nghttp2 run the static
 * callbacks, which reach the object through the user pointer and fill `requests` and `pings`. The
 * answering methods only queue frames; nghttp2 serializes them when take_output() runs, pulling
 * DATA payload from `outgoing_` through read_data(). A test therefore scripts its answers first
 * and pumps afterwards.
 */
#pragma once
// An in-memory HTTP/2 server (nghttp2 server session) for back-to-back tests of the
// client session: it records requests and answers with scripted frames.
#include <nghttp2/nghttp2.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/grpc/session.hpp"

namespace platform::grpc::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

class TestServer {
 public:
  struct Request {
    Headers headers;
    std::string body;
    // Set by END_STREAM on a HEADERS or DATA frame; a reset does not set it.
    bool ended = false;
    std::optional<std::uint32_t> reset_code;  // RST_STREAM received from the client
  };

  // `max_streams`: the SETTINGS_MAX_CONCURRENT_STREAMS it announces (none: SETTINGS without it).
  explicit TestServer(std::optional<std::uint32_t> max_streams = 100) {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &on_frame);
    // The callbacks cast `this` back from the user pointer, so the object must keep its address
    // while the session lives.
    nghttp2_session_server_new(&session_, cbs, this);
    nghttp2_session_callbacks_del(cbs);
    nghttp2_settings_entry s[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, max_streams.value_or(0)}};
    // With a count of 0 the entry is ignored and an empty SETTINGS frame goes out, so the 0 from
    // value_or() is not announced as a limit.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, s, max_streams ? 1 : 0);
  }
  ~TestServer() { nghttp2_session_del(session_); }

  // Keyed by stream id. The callbacks create an entry on a stream's first event, so count(id)
  // shows whether the stream arrived; operator[] in a test creates one too.
  std::map<std::int32_t, Request> requests;
  std::uint32_t pings = 0;

  // Response headers; `end_stream` makes it a trailers-only answer.
  void headers(std::int32_t id, const Headers& h, bool end_stream = false) {
    auto nva = to_nv(h);
    nghttp2_submit_headers(session_, end_stream ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE, id,
                           nullptr, nva.data(), nva.size(), nullptr);
  }
  // DATA frames of at most `frame_size` bytes, then the trailers (or END_STREAM on the
  // last DATA frame when `trailers` is empty).
  void data(std::int32_t id, std::string bytes, std::size_t frame_size,
            std::optional<Headers> trailers) {
    // Kept in a member because read_data() runs after this call has returned.
    auto& o = outgoing_[id];
    o.bytes = std::move(bytes);
    o.off = 0;
    o.frame_size = frame_size;
    o.trailers = std::move(trailers);
    nghttp2_data_provider prd{};
    prd.read_callback = &read_data;
    // END_STREAM is asked for even with trailers; read_data() then holds it back from the last
    // DATA frame.
    nghttp2_submit_data(session_, NGHTTP2_FLAG_END_STREAM, id, &prd);
  }
  void trailers(std::int32_t id, const Headers& h) {
    auto nva = to_nv(h);
    nghttp2_submit_trailer(session_, id, nva.data(), nva.size());
  }
  void reset(std::int32_t id, std::uint32_t code) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, code);
  }
  void goaway(std::int32_t last_id) {
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, last_id, NGHTTP2_NO_ERROR, nullptr, 0);
  }
  std::uint32_t remote_setting(nghttp2_settings_id id) const {
    return nghttp2_session_get_remote_settings(session_, id);
  }
  void receive(const std::string& in) {
    nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
  }
  std::string take_output() {
    std::string out;
    for (;;) {
      const std::uint8_t* p = nullptr;
      auto n = nghttp2_session_mem_send(session_, &p);
      // 0 means nothing can be sent now, a negative value is an error; both end the loop.
      if (n <= 0) break;
      // Copied at once, since nghttp2 keeps the memory behind `p` valid only until the next send
      // call.
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  struct Outgoing {
    std::string bytes;
    std::size_t off = 0;
    std::size_t frame_size = 16384;
    std::optional<Headers> trailers;
  };
  // The entries point into the strings of `h`, which must outlive the submit call. With
  // NV_FLAG_NONE nghttp2 copies names and values on submit, so the array may go afterwards.
  static std::vector<nghttp2_nv> to_nv(const Headers& h) {
    std::vector<nghttp2_nv> nva;
    for (const auto& [k, v] : h) {
      nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(k.data())),
                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), k.size(),
                     v.size(), NGHTTP2_NV_FLAG_NONE});
    }
    return nva;
  }
  static int on_header(nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* n,
                       std::size_t nl, const std::uint8_t* v, std::size_t vl, std::uint8_t,
                       void* u) {
    static_cast<TestServer*>(u)->requests[f->hd.stream_id].headers.emplace_back(
        std::string(reinterpret_cast<const char*>(n), nl),
        std::string(reinterpret_cast<const char*>(v), vl));
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* d,
                     std::size_t len, void* u) {
    static_cast<TestServer*>(u)->requests[id].body.append(reinterpret_cast<const char*>(d), len);
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* f, void* u) {
    auto* self = static_cast<TestServer*>(u);
    // An ACK answers a PING of this side, so it is not counted.
    if (f->hd.type == NGHTTP2_PING && !(f->hd.flags & NGHTTP2_FLAG_ACK)) ++self->pings;
    if (f->hd.type == NGHTTP2_RST_STREAM) {
      self->requests[f->hd.stream_id].reset_code = f->rst_stream.error_code;
    }
    if ((f->hd.type == NGHTTP2_DATA || f->hd.type == NGHTTP2_HEADERS) &&
        (f->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      self->requests[f->hd.stream_id].ended = true;
    }
    return 0;
  }
  static ssize_t read_data(nghttp2_session* s, std::int32_t id, std::uint8_t* buf,
                           std::size_t len, std::uint32_t* flags, nghttp2_data_source*, void* u) {
    auto* self = static_cast<TestServer*>(u);
    auto& o = self->outgoing_[id];
    // `len` is what nghttp2 allows for this frame. A body of 21 bytes with a frame_size of 6 goes
    // out as 6, 6, 6 and 3 when `len` is no smaller. frame_size must be above 0, or a non-empty
    // body would not advance.
    std::size_t n = std::min({len, o.frame_size, o.bytes.size() - o.off});
    std::memcpy(buf, o.bytes.data() + o.off, n);
    o.off += n;
    // EOF is raised together with the last bytes, so no empty DATA frame has to follow them.
    if (o.off == o.bytes.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      // EOF alone would put END_STREAM on this DATA frame; NO_END_STREAM leaves the stream open
      // for the trailers, which end it.
      if (o.trailers) {
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        auto nva = to_nv(*o.trailers);
        nghttp2_submit_trailer(s, id, nva.data(), nva.size());
      }
    }
    return static_cast<ssize_t>(n);
  }
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Outgoing> outgoing_;
};

// Moves bytes both ways until neither side has anything to say.
inline void pump(ClientSession& client, TestServer& server, std::size_t chunk = 0) {
  // The count bounds the exchange, so two sides that keep answering each other cannot loop
  // forever.
  for (int i = 0; i < 10000; ++i) {
    auto out = client.take_output();
    if (!out.empty()) server.receive(out);
    auto back = server.take_output();
    // Both must be silent in the same round: bytes from the client alone may still lead to an
    // answer in the next one.
    if (back.empty() && out.empty()) return;
    if (chunk == 0) {
      client.receive(reinterpret_cast<const std::uint8_t*>(back.data()), back.size());
    } else {
      // With a chunk of 8, 20 bytes reach the client as 8, 8 and 4, which tests frames cut at
      // arbitrary places.
      for (std::size_t off = 0; off < back.size(); off += chunk) {
        auto n = std::min(chunk, back.size() - off);
        client.receive(reinterpret_cast<const std::uint8_t*>(back.data()) + off, n);
      }
    }
  }
}

}  // namespace platform::grpc::testing
