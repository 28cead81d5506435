// The text and byte codecs: URLs, multiaddrs, hex, Base58, Base64, Bech32 and mnemonics.
#include <algorithm>
#include <cctype>
#include <string>

#include "fuzz/fuzz.hpp"
#include "keys/bip39.hpp"
#include "platform/encoding/base58.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/bech32.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/encoding/multiaddr.hpp"
#include "platform/url/url.hpp"

namespace fuzz {
namespace {

namespace u = platform::url;

bool same_url(const u::Url& a, const u::Url& b) {
  return a.href() == b.href() && a.scheme() == b.scheme() && a.username() == b.username() &&
         a.password() == b.password() && a.host_kind() == b.host_kind() && a.host() == b.host() &&
         a.hostname() == b.hostname() && a.port() == b.port() && a.path() == b.path() &&
         a.has_opaque_path() == b.has_opaque_path() && a.query() == b.query() && a.fragment() == b.fragment();
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

// [0] bit 0: the rest is "{base}\n{input}" and the input is parsed against the base.
// Property: parse(serialize(parse(x))) == parse(x), and serializing is idempotent.
void url(Input in) {
  if (in.empty()) return;
  std::string_view text = as_text(in.subspan(1));
  std::optional<u::Url> base;
  if (in[0] & 1) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) return;
    auto b = u::parse(text.substr(0, nl));
    if (!b) return;
    base = std::move(*b);
    text.remove_prefix(nl + 1);
  }
  auto parsed = u::parse(text, base ? &*base : nullptr);
  if (!parsed) {
    expect(!parsed.error().reason.empty(), "a refusal has a reason");
    return;
  }
  auto again = u::parse(parsed->href());
  expect(again.has_value(), "the serialization of a URL is a URL");
  expect(same_url(*again, *parsed), "the serialization parses to the same URL");
  expect(again->href() == parsed->href(), "serializing is idempotent");
}

// [0] bit 0: the rest is the byte form, otherwise the text form.
// Property: text and bytes convert into each other and back to the same value.
void multiaddr(Input in) {
  using platform::multiaddr::Multiaddr;
  if (in.empty()) return;
  auto m = (in[0] & 1) ? Multiaddr::from_bytes(in.subspan(1)) : Multiaddr::parse(as_text(in.subspan(1)));
  if (!m) {
    expect(!m.error().message.empty(), "a refusal has a text");
    return;
  }
  if (in[0] & 1) expect(std::equal(m->bytes().begin(), m->bytes().end(), in.begin() + 1, in.end()), "the bytes are kept");
  const std::string text = m->to_string();
  auto from_text = Multiaddr::parse(text);
  expect(from_text.has_value(), "the text of a multiaddr parses");
  expect(*from_text == *m, "the text parses to the same multiaddr");
  expect(from_text->to_string() == text, "the text is stable");
  auto from_bytes = Multiaddr::from_bytes(m->bytes());
  expect(from_bytes.has_value() && *from_bytes == *m, "the bytes read back to the same multiaddr");
}

// Property for each codec: an accepted text is the encoding of what it decodes to (up to the
// letter case or padding the decoder also accepts), and any bytes encode to a text that
// decodes back to them.
void hex(Input in) {
  namespace h = platform::hex;
  const std::string_view text = as_text(in);
  auto bytes = h::decode(text);
  if (bytes) {
    expect(h::encode(*bytes) == lower(text), "an accepted text is the encoding of its bytes");
    std::vector<std::uint8_t> into(bytes->size());
    expect(h::decode_into(text, into).has_value() && into == *bytes, "decode_into agrees with decode");
  }
  auto back = h::decode(h::encode(in));
  expect(back && std::equal(back->begin(), back->end(), in.begin(), in.end()), "bytes survive encoding");
}

void base58(Input in) {
  namespace b = platform::base58;
  // Decoding is quadratic in the length (base58.hpp); longer texts add nothing.
  if (in.size() > 512) return;
  const std::string_view text = as_text(in);
  auto bytes = b::decode(text);
  if (bytes) expect(b::encode(*bytes) == text, "an accepted text is the encoding of its bytes");
  auto back = b::decode(b::encode(in));
  expect(back && std::equal(back->begin(), back->end(), in.begin(), in.end()), "bytes survive encoding");
}

void base64(Input in) {
  namespace b = platform::base64;
  const std::string_view text = as_text(in);
  if (auto bytes = b::decode(text, b::Padding::Required)) {
    expect(b::encode(*bytes) == text, "an accepted padded text is the encoding of its bytes");
  }
  if (auto bytes = b::decode(text, b::Padding::Optional)) {
    std::string enc = b::encode(*bytes);
    std::string bare = enc.substr(0, enc.find('='));
    expect(text == enc || text == bare, "an accepted text is the encoding of its bytes, with or without padding");
    auto required = b::decode(text, b::Padding::Required);
    expect(!required || *required == *bytes, "both paddings read the same bytes");
  }
  const std::string enc = b::encode(in);
  auto back = b::decode(enc);
  expect(back && std::equal(back->begin(), back->end(), in.begin(), in.end()), "bytes survive encoding");
  auto bare = b::decode(enc.substr(0, enc.find('=')), b::Padding::Optional);
  expect(bare && *bare == *back, "bytes survive encoding without padding");
}

// Text form: the whole input. Byte form ([0] = 0xff): "{hrp}\0{data}" encoded then decoded.
void bech32(Input in) {
  namespace b = platform::bech32;
  const std::string_view text = as_text(in);
  if (auto d = b::decode(text)) {
    auto enc = b::encode(d->hrp, d->data);
    expect(enc.has_value() && *enc == lower(text), "an accepted text is the encoding of its hrp and data");
    std::uint8_t out[b::kMaxDataBytes];
    auto into = b::decode_into(text, out);
    expect(into && into->hrp == d->hrp && std::equal(out, out + into->size, d->data.begin(), d->data.end()),
           "decode_into agrees with decode");
  }
  const auto zero = text.find('\0');
  if (zero == std::string_view::npos) return;
  const std::string_view hrp = text.substr(0, zero);
  const Input data = in.subspan(zero + 1);
  if (auto enc = b::encode(hrp, data)) {
    auto back = b::decode(*enc);
    expect(back && back->hrp == lower(hrp) && std::equal(back->data.begin(), back->data.end(), data.begin(), data.end()),
           "hrp and data survive encoding");
  }
}

// Property: an accepted phrase normalises to a phrase with the same entropy that is its own
// normal form and the phrase of that entropy; 16-32 bytes of entropy make a phrase that
// parses back to them.
void mnemonic(Input in) {
  if (auto m = keys::parse_mnemonic(as_text(in))) {
    auto again = keys::parse_mnemonic(m->phrase.view());
    expect(again.has_value(), "a normalised phrase parses");
    expect(again->phrase.view() == m->phrase.view(), "the normal form is its own normal form");
    expect(std::ranges::equal(again->entropy.span(), m->entropy.span()), "the normal form keeps the entropy");
    auto from_entropy = keys::mnemonic_from_entropy(m->entropy.span());
    expect(from_entropy && from_entropy->phrase.view() == m->phrase.view(), "the phrase of the entropy is the normal form");
  }
  if (in.size() >= 16 && in.size() <= 32 && in.size() % 4 == 0) {
    auto m = keys::mnemonic_from_entropy(in);
    expect(m.has_value(), "16-32 bytes in steps of 4 make a phrase");
    auto back = keys::parse_mnemonic(m->phrase.view());
    expect(back && std::ranges::equal(back->entropy.span(), in), "the phrase parses back to the entropy");
  }
}

}  // namespace fuzz
