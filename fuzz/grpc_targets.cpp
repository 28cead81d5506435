// The gRPC response path: the length-prefixed message reader (zstd included) and the HTTP/2
// client session that carries it.
//
// Neither has an encoder of its own answers, so the property is that the bytes' cutting does
// not matter: fed whole or in pieces, the same messages and the same end come out. A decoded
// message also never exceeds the limit, and framed again without compression it reads back
// unchanged.
#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "fuzz/fuzz.hpp"
#include "platform/grpc/framing.hpp"
#include "platform/grpc/session.hpp"

namespace fuzz {
namespace {

namespace g = platform::grpc;

bool same_status(const std::optional<g::Status>& a, const std::optional<g::Status>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->code == b->code && a->message == b->message && a->details == b->details && a->metadata == b->metadata;
}

// Piece sizes cycle through 1..`step`, so every cut position is reachable.
template <class Feed>
void in_pieces(std::string_view bytes, std::size_t step, Feed&& feed) {
  std::size_t n = 1;
  while (!bytes.empty()) {
    const std::size_t take = std::min(n, bytes.size());
    if (!feed(bytes.substr(0, take))) return;
    bytes.remove_prefix(take);
    n = n % step + 1;
  }
}

struct Read {
  std::deque<std::string> messages;
  std::optional<g::Status> error;
};

}  // namespace

// Header bytes: [0] the response's grpc-encoding (bits 0-1: none, "identity", "zstd", "gzip")
// and whether zstd was offered (bit 2), a small limit (bit 3) of [1] * 16 bytes; [2] the
// largest piece. The rest is the response body.
void grpc_messages(Input in) {
  if (in.size() < 3) return;
  static const std::optional<std::string> kEncodings[] = {std::nullopt, "identity", "zstd", "gzip"};
  const auto& encoding = kEncodings[in[0] & 3];
  const bool zstd_accepted = in[0] & 4;
  const std::uint32_t limit = (in[0] & 8) ? std::uint32_t{in[1]} * 16 : g::kDefaultDecodeLimit;
  const std::size_t step = std::size_t{in[2]} + 1;
  const std::string_view body = as_text(in.subspan(3));

  auto decoder = [&] {
    g::MessageDecoder d(limit, zstd_accepted);
    d.set_encoding(encoding);
    return d;
  };
  Read whole;
  auto d1 = decoder();
  whole.error = d1.feed(body, whole.messages);
  expect(!whole.error || same_status(d1.feed("x", whole.messages), whole.error), "a failed reader stays failed");

  Read cut;
  auto d2 = decoder();
  in_pieces(body, step, [&](std::string_view piece) {
    cut.error = d2.feed(piece, cut.messages);
    return !cut.error;
  });
  expect(cut.messages == whole.messages, "the same messages whatever the cutting");
  expect(same_status(cut.error, whole.error), "the same failure whatever the cutting");
  expect(d1.mid_message() == d2.mid_message() || whole.error, "the same state at the end");

  std::string reframed;
  for (const auto& m : whole.messages) {
    expect(m.size() <= limit, "no message beyond the limit");
    reframed += g::frame_message(m);
  }
  Read again;
  g::MessageDecoder plain(limit, false);
  again.error = plain.feed(reframed, again.messages);
  expect(!again.error && again.messages == whole.messages && !plain.mid_message(),
         "decoded messages framed again read back unchanged");
}

namespace {

// One call on a fresh session; `bytes` are the server's, fed as `feed` cuts them. Events are
// taken after every piece, as the channel does, and merged into the call's record.
struct Call {
  g::StreamEvents record;
  bool connection_failed = false;
};

template <class Cutter>
Call answer(std::string_view bytes, Cutter&& cutter) {
  g::SessionOptions options;
  options.accept_encodings = {"zstd", "identity"};
  options.decode_limit = 1u << 16;
  g::ClientSession session(options);
  const std::string message = g::frame_message("request");
  auto id = session.submit(g::RequestHead{"http", "node.example:9000", "/pkg.Svc/Call", {}},
                           g::Frame(message.begin(), message.end()));
  expect(id.has_value(), "a fresh session takes a stream");
  (void)session.take_output();
  Call call;
  cutter(bytes, [&](std::string_view piece) {
    const bool ok = session.receive(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    (void)session.take_output();
    (void)session.take_touched();
    if (auto ev = session.take_events(*id)) {
      expect(!call.record.final || (ev->messages.empty() && !ev->final), "nothing after the end");
      const std::size_t n = ev->messages.size();
      call.record.merge(std::move(*ev));
      if (n) session.message_taken(*id, n);
    }
    if (!ok) {
      call.connection_failed = true;
      expect(call.record.final.has_value(), "a connection error ends the open stream");
    }
    return ok;
  });
  for (const auto& m : call.record.messages) expect(m.size() <= options.decode_limit, "no message beyond the limit");
  return call;
}

}  // namespace

// [0] the largest piece; the rest is what the server sends after the client's preface and
// request (stream 1).
void h2_session(Input in) {
  if (in.empty()) return;
  const std::size_t step = std::size_t{in[0]} + 1;
  const std::string_view bytes = as_text(in.subspan(1));
  Call whole = answer(bytes, [](std::string_view b, auto&& feed) { feed(b); });
  Call cut = answer(bytes, [&](std::string_view b, auto&& feed) { in_pieces(b, step, feed); });
  expect(whole.connection_failed == cut.connection_failed, "the same connection fate whatever the cutting");
  expect(whole.record.headers_ready == cut.record.headers_ready && whole.record.headers == cut.record.headers &&
             whole.record.trailers_only == cut.record.trailers_only,
         "the same headers whatever the cutting");
  expect(whole.record.messages == cut.record.messages, "the same messages whatever the cutting");
  expect(same_status(whole.record.final, cut.record.final), "the same end whatever the cutting");
}

}  // namespace fuzz
