/*
 * Converts slash-separated address text to a packed byte form and back, driven by the kProtocols
 * table. parse cuts the text into names and values, and encode_value appends each value in the
 * layout its Kind prescribes. to_string walks the bytes with read_component and hands each piece
 * to print_value. from_bytes runs the same reader over its input before keeping a copy, so later
 * printing can rely on the stored bytes being well formed.
 */
#include "platform/encoding/multiaddr.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <optional>

#include "platform/encoding/base58.hpp"

namespace platform::multiaddr {
namespace {

// Decides both the byte layout and whether the text has a value segment after the name. A new kind
// needs a case in encode_value, read_component and print_value; in read_component a missing case
// would leave the size at 0.
enum class Kind : std::uint8_t {
  None,       // no value
  Ip4,        // 4 bytes
  Ip6,        // 16 bytes
  Port,       // 2 bytes, big-endian
  Text,       // varint length, then UTF-8 without "/"
  Multihash,  // varint length, then a multihash; Base58 in text
};

struct Protocol {
  std::uint32_t code;
  std::string_view name;
  Kind kind;
};

// Codes from the multicodec table.
constexpr std::array kProtocols{
    Protocol{4, "ip4", Kind::Ip4},
    Protocol{6, "tcp", Kind::Port},
    Protocol{33, "dccp", Kind::Port},
    Protocol{41, "ip6", Kind::Ip6},
    Protocol{42, "ip6zone", Kind::Text},
    Protocol{53, "dns", Kind::Text},
    Protocol{54, "dns4", Kind::Text},
    Protocol{55, "dns6", Kind::Text},
    Protocol{56, "dnsaddr", Kind::Text},
    Protocol{132, "sctp", Kind::Port},
    Protocol{273, "udp", Kind::Port},
    Protocol{280, "webrtc-direct", Kind::None},
    Protocol{281, "webrtc", Kind::None},
    Protocol{290, "p2p-circuit", Kind::None},
    Protocol{301, "udt", Kind::None},
    Protocol{302, "utp", Kind::None},
    Protocol{421, "p2p", Kind::Multihash},
    Protocol{443, "https", Kind::None},
    Protocol{448, "tls", Kind::None},
    Protocol{449, "sni", Kind::Text},
    Protocol{454, "noise", Kind::None},
    Protocol{460, "quic", Kind::None},
    Protocol{461, "quic-v1", Kind::None},
    Protocol{465, "webtransport", Kind::None},
    Protocol{477, "ws", Kind::None},
    Protocol{478, "wss", Kind::None},
    Protocol{480, "http", Kind::None},
};

// Exact, case-sensitive match. The pointer leads into the constant table, so it stays valid for
// the whole run; null means the name is unknown.
const Protocol* by_name(std::string_view name) {
  for (const auto& p : kProtocols)
    if (p.name == name) return &p;
  return nullptr;
}

// Takes the full 64 bits so that a large varint is not cut down to the code of a known protocol.
const Protocol* by_code(std::uint64_t code) {
  for (const auto& p : kProtocols)
    if (p.code == code) return &p;
  return nullptr;
}

unexpected<Error> fail(std::string what) { return unexpected(Error{"invalid multiaddr: " + what}); }

// Input echoed in an error: quoted, control and non-ASCII bytes escaped,
// long input cut.
std::string quoted(std::string_view s) {
  // Counts input bytes, not output: an escaped byte takes four characters, so the result can be
  // longer than this.
  constexpr std::size_t kMax = 64;
  std::string out = "'";
  for (std::size_t i = 0; i < s.size() && i < kMax; ++i) {
    const auto u = static_cast<unsigned char>(s[i]);
    // The quote and the backslash are escaped as well, so the end of the echoed input and its
    // escapes stay unambiguous.
    if (u >= 0x20 && u < 0x7f && u != '\\' && u != '\'') {
      out.push_back(s[i]);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    }
  }
  if (s.size() > kMax) out += "...";
  return out + "'";
}

std::string quoted_name(const Protocol& p) { return "'" + std::string(p.name) + "'"; }

// ---- unsigned varints (multiformats: at most 9 bytes, minimal)

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    // Sends the low 7 bits first, with the top bit saying that more follow; the cast drops the
    // higher bits. Code 421 becomes a5 03.
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// Reads a varint at `pos`, advancing it; nullopt if truncated, too long or
// not minimal.
std::optional<std::uint64_t> get_varint(std::span<const std::uint8_t> in, std::size_t& pos) {
  std::uint64_t v = 0;
  // Nine groups of 7 bits make 63, so the largest shift is 56 and the value fits in 64 bits. A
  // ninth byte that still announces more ends in the nullopt below.
  for (int i = 0; i < 9; ++i) {
    if (pos >= in.size()) return std::nullopt;
    const std::uint8_t b = in[pos++];
    v |= std::uint64_t{b & 0x7fu} << (7 * i);
    if ((b & 0x80) == 0) {
      // 81 00 would be a second spelling of 1. Addresses are compared by their raw bytes, so a
      // value may have just one form.
      if (b == 0 && i > 0) return std::nullopt;  // not minimal
      return v;
    }
  }
  return std::nullopt;
}

// ---- values

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    // The lead byte gives n, the number of continuation bytes, and the first bits of the code
    // point.
    if ((c & 0xe0) == 0xc0) { n = 1; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { n = 2; cp = c & 0x0f; }
    else if ((c & 0xf8) == 0xf0) { n = 3; cp = c & 0x07; }
    else return false;
    // The remaining size includes the lead byte, so n + 1 bytes are needed; this keeps the s[i +
    // k] reads in range.
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses forms longer than needed, values above the Unicode range and surrogates. C0 AF would
    // decode to 0x2f, a "/", but falls below the two-byte minimum 0x80.
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

bool valid_text_value(std::string_view s) {
  // A "/" inside a value would be taken for a separator when the printed text is parsed again.
  return !s.empty() && s.find('/') == std::string_view::npos && valid_utf8(s);
}

// A multihash: varint code, varint digest length, exactly that many bytes.
bool valid_multihash(std::span<const std::uint8_t> mh) {
  std::size_t pos = 0;
  if (!get_varint(mh, pos)) return false;
  const auto len = get_varint(mh, pos);
  // get_varint leaves pos no further than the end, so the subtraction cannot wrap. The hash code
  // and the digest length are not compared with each other.
  return len && *len == mh.size() - pos;
}

std::optional<std::array<std::uint8_t, 4>> parse_ip4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= s.size() || s[pos] != '.') return std::nullopt;
      ++pos;
    }
    // At most three digits are read, so v stays below 1000 and cannot overflow.
    const std::size_t start = pos;
    unsigned v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) v = v * 10 + (s[pos++] - '0');
    const std::size_t digits = pos - start;
    // "0" passes, "01" and "256" do not.
    if (digits == 0 || v > 255 || (digits > 1 && s[start] == '0')) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(v);
  }
  // Catches whatever follows the fourth octet, such as the last digit of "1.2.3.1234", where
  // reading stopped after 123.
  if (pos != s.size()) return std::nullopt;
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_ip6(std::string_view s) {
  char buf[INET6_ADDRSTRLEN];
  // INET6_ADDRSTRLEN counts the terminating zero, which inet_pton needs, so the text has to be
  // shorter than the buffer.
  if (s.size() >= sizeof buf) return std::nullopt;
  s.copy(buf, s.size());
  buf[s.size()] = '\0';
  std::array<std::uint8_t, 16> out{};
  if (inet_pton(AF_INET6, buf, out.data()) != 1) return std::nullopt;
  return out;
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps v under 655360, so even a very long run of digits cannot
    // overflow. Leading zeros are accepted: "0080" is port 80 and prints back as "80".
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

// Appends the byte form of `value` for protocol `p`; false if it is not valid.
bool encode_value(const Protocol& p, std::string_view value, std::vector<std::uint8_t>& out) {
  // Each case validates before it appends, so a false result leaves `out` as it was.
  switch (p.kind) {
    case Kind::None:
      return false;
    case Kind::Ip4: {
      auto ip = parse_ip4(value);
      if (!ip) return false;
      out.insert(out.end(), ip->begin(), ip->end());
      return true;
    }
    case Kind::Ip6: {
      auto ip = parse_ip6(value);
      if (!ip) return false;
      out.insert(out.end(), ip->begin(), ip->end());
      return true;
    }
    case Kind::Port: {
      auto port = parse_port(value);
      if (!port) return false;
      // High byte first: 8080 is stored as 1f 90.
      out.push_back(static_cast<std::uint8_t>(*port >> 8));
      out.push_back(static_cast<std::uint8_t>(*port));
      return true;
    }
    case Kind::Text:
      if (!valid_text_value(value)) return false;
      put_varint(out, value.size());
      out.insert(out.end(), value.begin(), value.end());
      return true;
    case Kind::Multihash: {
      auto mh = base58::decode(value);
      if (!mh || !valid_multihash(*mh)) return false;
      put_varint(out, mh->size());
      out.insert(out.end(), mh->begin(), mh->end());
      return true;
    }
  }
  return false;
}

// One component read from validated or unvalidated bytes.
struct Component {
  // Points into the protocol table, while value is a view of the bytes being read and must not
  // outlive them.
  const Protocol* protocol;
  std::span<const std::uint8_t> value;  // without its length prefix
};

// Reads the component at `pos`, advancing it, and checks its value.
Result<Component, Error> read_component(std::span<const std::uint8_t> in, std::size_t& pos) {
  const auto code = get_varint(in, pos);
  if (!code) return fail("bad protocol code");
  const Protocol* p = by_code(*code);
  if (!p) return fail("unknown protocol code " + std::to_string(*code));
  std::size_t size = 0;
  switch (p->kind) {
    case Kind::None: size = 0; break;
    case Kind::Ip4: size = 4; break;
    case Kind::Ip6: size = 16; break;
    case Kind::Port: size = 2; break;
    case Kind::Text:
    case Kind::Multihash: {
      const auto len = get_varint(in, pos);
      if (!len) return fail("bad value length for " + quoted_name(*p));
      // Compared as a 64-bit number against the bytes left, before the cast to size_t and without
      // a sum of pos and length that could overflow.
      if (*len > in.size() - pos) return fail("truncated value for " + quoted_name(*p));
      size = static_cast<std::size_t>(*len);
      break;
    }
  }
  // Covers the fixed-size kinds, whose sizes have not yet been held against the input.
  if (size > in.size() - pos) return fail("truncated value for " + quoted_name(*p));
  const auto value = in.subspan(pos, size);
  pos += size;
  if (p->kind == Kind::Text &&
      !valid_text_value({reinterpret_cast<const char*>(value.data()), value.size()}))
    return fail("invalid value for " + quoted_name(*p));
  if (p->kind == Kind::Multihash && !valid_multihash(value))
    return fail("invalid value for " + quoted_name(*p));
  return Component{p, value};
}

void print_value(const Component& c, std::string& out) {
  // Indexes value without checks, relying on read_component having cut it to the size its kind
  // requires.
  switch (c.protocol->kind) {
    case Kind::None:
      return;
    case Kind::Ip4:
      for (int i = 0; i < 4; ++i) {
        if (i > 0) out.push_back('.');
        out += std::to_string(c.value[i]);
      }
      return;
    case Kind::Ip6: {
      char buf[INET6_ADDRSTRLEN];
      // The system picks the spelling, so text may come back shorter than it was parsed:
      // "0:0:0:0:0:0:0:1" prints as "::1".
      if (inet_ntop(AF_INET6, c.value.data(), buf, sizeof buf) != nullptr) out += buf;
      return;
    }
    case Kind::Port:
      out += std::to_string((c.value[0] << 8) | c.value[1]);
      return;
    case Kind::Text:
      out.append(reinterpret_cast<const char*>(c.value.data()), c.value.size());
      return;
    case Kind::Multihash:
      out += base58::encode(c.value);
      return;
  }
}

}  // namespace

Result<Multiaddr, Error> Multiaddr::parse(std::string_view text) {
  if (text.empty()) return Multiaddr();
  if (text.front() != '/') return fail("must begin with '/'");

  std::vector<std::uint8_t> out;
  std::size_t pos = 1;
  // Next "/"-separated segment; nullopt at the end of the text.
  auto next = [&]() -> std::optional<std::string_view> {
    // A pos equal to the size still yields one empty segment, which is how the trailing "/" in
    // "/quic/" is noticed and refused. After the last real segment pos is size + 1 and the walk
    // ends.
    if (pos > text.size()) return std::nullopt;
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto seg = text.substr(pos, end - pos);
    pos = end + 1;
    return seg;
  };

  while (auto name = next()) {
    if (name->empty()) return fail("empty protocol name");
    const Protocol* p = by_name(*name);
    if (!p) return fail("unknown protocol " + quoted(*name));
    // Appended before the value is checked; a failure further on returns an error and discards
    // `out` as a whole.
    put_varint(out, p->code);
    if (p->kind == Kind::None) continue;
    const auto value = next();
    if (!value || value->empty()) return fail("missing value for " + quoted_name(*p));
    if (!encode_value(*p, *value, out))
      return fail("invalid value " + quoted(*value) + " for " + quoted_name(*p));
  }
  return Multiaddr(std::move(out));
}

Result<Multiaddr, Error> Multiaddr::from_bytes(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  // Each accepted component consumes at least its code byte, so the loop ends. Empty input passes
  // and gives the empty multiaddr.
  while (pos < bytes.size()) {
    if (auto c = read_component(bytes, pos); !c) return unexpected(c.error());
  }
  return Multiaddr(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::string Multiaddr::to_string() const {
  std::string out;
  std::size_t pos = 0;
  while (pos < bytes_.size()) {
    auto c = read_component(bytes_, pos);
    if (!c) break;  // cannot happen: the bytes were checked when the value was made
    out.push_back('/');
    out += c->protocol->name;
    if (c->protocol->kind != Kind::None) {
      out.push_back('/');
      print_value(*c, out);
    }
  }
  return out;
}

}  // namespace platform::multiaddr
