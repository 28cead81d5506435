// The HTTP client's own reading of a response: the body decoder and the head reader.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "platform/http/decoder.hpp"
#include "platform/http/head.hpp"

namespace fuzz {
namespace {

namespace h = platform::http;

// Decoding stops once this much is out: a bomb would otherwise take the time of a run.
constexpr std::size_t kEnough = std::size_t{4} << 20;

struct Run {
  std::vector<std::uint8_t> out;
  bool stopped = false;
  bool failed = false;
};

Run decode(h::Coding coding, Input body, std::size_t step) {
  Run run;
  auto d = h::BodyDecoder::make(coding);
  expect(d.has_value(), "a decoder can be made");
  for (std::size_t at = 0; at < body.size() && !run.stopped && !run.failed; at += step) {
    bool said_stop = false;
    auto fed = d->feed(body.subspan(at, std::min(step, body.size() - at)), [&](std::span<const std::uint8_t> p) {
      expect(!said_stop, "no piece after the sink stopped the decoding");
      expect(!p.empty() && p.size() <= h::BodyDecoder::kPiece, "pieces are of 1 to kPiece bytes");
      run.out.insert(run.out.end(), p.begin(), p.end());
      said_stop = run.out.size() > kEnough;
      return !said_stop;
    });
    run.failed = !fed;
    if (fed) {
      expect(*fed == !said_stop, "feed reports the stop, and only it");
      run.stopped = !*fed;
    } else {
      expect(!fed.error().empty(), "a failure has a reason");
      const auto window = d->refused_window();
      expect(!window || *window > h::BodyDecoder::kZstdWindowMax, "a window is refused past zstd's limit only");
    }
  }
  if (!run.stopped && !run.failed) run.failed = !d->finish();
  return run;
}

bool prefix_of(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// [0] bits 0-1: the coding (zstd, gzip, deflate, br), the other bits unused; [1]: the step,
// 1 + [1] bytes; the rest is the body. Property: the body fed whole and in steps decodes alike
// (the same bytes and outcome, or, where one run stopped or failed, the one's bytes a prefix of
// the other's), in pieces of at most kPiece bytes, none after the sink said stop; a zstd window
// is refused past zstd's limit only; a gzip body that decodes whole decodes alike followed by
// 1 + [1] % 64 zero bytes (padding).
void http_body(Input in) {
  if (in.size() < 2) return;
  constexpr h::Coding kCodings[] = {h::Coding::Zstd, h::Coding::Gzip, h::Coding::Deflate, h::Coding::Brotli};
  const auto coding = kCodings[in[0] & 3];
  const Input body = in.subspan(2);
  const Run whole = decode(coding, body, std::max<std::size_t>(body.size(), 1));
  const Run steps = decode(coding, body, std::size_t{in[1]} + 1);
  if (coding == h::Coding::Gzip && !body.empty() && !whole.failed && !whole.stopped) {
    std::vector<std::uint8_t> padded(body.begin(), body.end());
    padded.resize(padded.size() + 1 + in[1] % 64);
    const Run run = decode(coding, padded, std::size_t{in[1]} + 1);
    expect(!run.failed && run.out == whole.out, "zero bytes after a gzip body change nothing");
  }
  if (!whole.stopped && !steps.stopped && !whole.failed && !steps.failed) {
    expect(whole.out == steps.out, "the same bytes whole and in steps");
    return;
  }
  if (!whole.stopped && !steps.stopped) expect(whole.failed == steps.failed, "the same outcome whole and in steps");
  expect(prefix_of(whole.out, steps.out) || prefix_of(steps.out, whole.out), "one run's bytes begin the other's");
}

// [0]: seeds the statuses of the heads; the rest is lines, each ended by "\n". The status of
// each head, given at its blank line, is 100 + ([0] + 37 * heads so far) % 500. Property: a
// final head's status is 200 or more, and nothing after it changes what it said; a head whose
// lengths are faulty states none, and a length stated fits a signed 64-bit size.
void http_head(Input in) {
  if (in.empty()) return;
  h::ResponseHead head;
  std::string_view text = as_text(in.subspan(1));
  unsigned heads = 0;
  std::optional<std::string> said;
  auto what = [&] {
    return std::to_string(head.status()) + "|" + std::to_string(head.coding_count()) + "|" + head.coding() + "|" +
           std::to_string(head.content_length().value_or(~0ull)) + "|" + head.location().value_or("-") + "|" +
           std::to_string(static_cast<int>(head.length_fault()));
  };
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const auto line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
    text.remove_prefix(line.size());
    if (head.line(line)) head.ended(100 + static_cast<long>((in[0] + 37u * heads++) % 500));
    if (said) expect(what() == *said, "nothing after the final head changes it");
    expect(head.length_fault() == h::ResponseHead::LengthFault::None || !head.content_length(),
           "a faulty length states no length");
    constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    expect(head.content_length().value_or(0) <= kLongest, "a length stated fits a signed 64-bit size");
    if (head.final() && !said) {
      expect(head.status() >= 200, "a final head's status is 200 or more");
      said = what();
    }
  }
}

}  // namespace fuzz
