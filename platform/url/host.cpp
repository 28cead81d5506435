#include "platform/url/host.hpp"

#include <idn2.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/encoding/hex.hpp"

namespace platform::url::detail {
namespace {

ParseError fail(const char* reason) { return ParseError{reason}; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return hex::digit_value(c) >= 0; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Forbidden host code points: NUL, tab, LF, CR, space, # / : < > ? @ [ \ ] ^ |.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Forbidden domain code points add the C0 controls, '%' and DEL.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex::digit_value(in[i + 1]) * 16 + hex::digit_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

void append_hex_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 15]);
}

// --- IPv4 ---------------------------------------------------------------------------------

// Parses one dotted part: decimal, 0x-hex or 0-octal. Values saturate at 2^40 so that huge
// inputs cannot overflow; anything that large fails the range checks anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  for (char c : in) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = hex::digit_value(c);
    } else if (radix == 10) {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = c - '0';
    } else {
      if (c < '0' || c > '7') return std::nullopt;
      digit = c - '0';
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kCap) value = kCap;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view s) {
  // Only the last (non-empty) label matters.
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;
  }
  std::size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (!is_ascii_hex(c)) return false;
    return true;
  }
  return false;
}

Result<Host, ParseError> parse_ipv4(std::string_view in) {
  std::vector<std::string_view> parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return unexpected(fail(reason::kBadIPv4));
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return unexpected(fail(reason::kBadIPv4));
    numbers[i] = *n;
  }
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return unexpected(fail(reason::kBadIPv4));
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return unexpected(fail(reason::kBadIPv4));
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  Host host{HostKind::IPv4, {}};
  for (int shift = 24; shift >= 0; shift -= 8) {
    host.text += std::to_string((address >> shift) & 0xFF);
    if (shift) host.text.push_back('.');
  }
  return host;
}

// --- IPv6 ---------------------------------------------------------------------------------

Result<Host, ParseError> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  auto bad = [] { return unexpected(fail(reason::kBadIPv6)); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return bad();
    if (at(p) == ':') {
      if (compress != -1) return bad();
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex::digit_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return bad();
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return bad();
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return bad();
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return bad();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return bad();
    } else if (at(p) != -1) {
      return bad();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }

  // Serialize: compress the first longest run of two or more zero pieces.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  Host host{HostKind::IPv6, "["};
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      host.text += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (v >> shift) & 15;
      if (d || started || shift == 0) {
        host.text.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) host.text.push_back(':');
  }
  host.text.push_back(']');
  return host;
}

// --- IDNA ---------------------------------------------------------------------------------

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Length of a label separator at `s[i]`: '.', or one of the three non-ASCII full stops
// that UTS #46 maps to '.' (U+3002, U+FF0E, U+FF61). 0 when there is none.
std::size_t separator_at(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  if (i + 3 > s.size()) return 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x82) return 3;
  if (b(0) == 0xEF && b(1) == 0xBC && b(2) == 0x8E) return 3;
  if (b(0) == 0xEF && b(1) == 0xBD && b(2) == 0xA1) return 3;
  return 0;
}

// One label through libidn2: UTS #46 non-transitional mapping and the IDNA checks, then
// Punycode. STD3 rules stay off as the URL Standard asks (UseSTD3ASCIIRules=false; with
// the flag libidn2 drops characters such as '_' silently), and the A-label round trip is
// skipped because it refuses labels that the URL Standard accepts (for example "ü*").
//
// Where libidn2 cannot follow the URL Standard (CheckHyphens=false, CheckBidi=true,
// CheckJoiners=true, UseSTD3ASCIIRules=false, VerifyDnsLength=false):
// - it applies the IDNA2008 code point table after the UTS #46 mapping, so labels with
//   symbols, emoji or conjoining Hangul jamo are refused;
// - it always checks hyphens: a non-ASCII label may not start or end with '-' nor hold
//   "--" in positions 3 and 4;
// - it limits a label to 63 bytes of output;
// - its Bidi rule does not catch European and Arabic-Indic digits mixed in an RTL label.
// Plain ASCII labels never reach it, so none of this touches them.
Result<std::string, ParseError> label_to_ascii(const std::string& label) {
  char* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                          reinterpret_cast<std::uint8_t**>(&out),
                          IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  if (rc != IDN2_OK) {
    if (out) idn2_free(out);
    return unexpected(fail(reason::kBadIdn));
  }
  std::string result(out);
  idn2_free(out);
  return result;
}

// An A-label ("xn--" and Punycode) that libidn2 refuses. libidn2 refuses Punycode whose basic
// part holds characters other than letters, digits and '-', which the serialization of a
// label it accepts may hold ("ü*" serializes as "xn--*-dha"). Such an A-label stands for the
// Unicode label it decodes to: it is valid when that label converts back to exactly this
// A-label (letter case aside), so every serialization parses again. ICU's UTS #46 decoder
// takes any ASCII in the basic part; its own verdict on the label is left to the round trip,
// so that one set of rules decides.
Result<std::string, ParseError> a_label_to_ascii(std::string_view label) {
  static UIDNA* const idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_UNICODE, &err);
    return U_SUCCESS(err) ? p : nullptr;
  }();
  if (!idna) return unexpected(fail(reason::kBadIdn));
  std::string unicode(label.size() * 4 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = uidna_labelToUnicodeUTF8(idna, label.data(), static_cast<int32_t>(label.size()), unicode.data(),
                                              static_cast<int32_t>(unicode.size()), &info, &err);
  if (U_FAILURE(err) || (info.errors & (UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL)) != 0)
    return unexpected(fail(reason::kBadIdn));
  unicode.resize(static_cast<std::size_t>(n));
  auto ascii = label_to_ascii(unicode);
  if (!ascii) return ascii;
  std::string lower(label);
  for (char& c : lower) c = ascii_lower(c);
  if (*ascii != lower) return unexpected(fail(reason::kBadIdn));
  return ascii;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

Result<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  // Forbidden ASCII survives the mapping unchanged, so refuse it before libidn2 (which
  // would also stop at a NUL byte).
  for (char c : domain)
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return unexpected(fail(reason::kBadDomainChar));

  bool needs_idna = !is_ascii(domain);
  if (!needs_idna) {
    for (std::string_view label : split_dots(domain))
      if (starts_with_xn(label)) needs_idna = true;
  }
  std::string result;
  result.reserve(domain.size());
  if (!needs_idna) {
    for (char c : domain) result.push_back(ascii_lower(c));
    return result;
  }
  // Label by label: plain ASCII labels only need lower-casing; the others go through
  // libidn2. This keeps libidn2's DNS length limits away from the ASCII labels.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= domain.size();) {
    std::size_t sep = i < domain.size() ? separator_at(domain, i) : 1;
    if (sep == 0) {
      ++i;
      continue;
    }
    std::string_view label = domain.substr(start, i - start);
    if (is_ascii(label) && !starts_with_xn(label)) {
      for (char c : label) result.push_back(ascii_lower(c));
    } else if (is_ascii(label)) {
      auto ascii = label_to_ascii(std::string(label));
      if (!ascii) ascii = a_label_to_ascii(label);
      if (!ascii) return unexpected(ascii.error());
      result += *ascii;
    } else {
      auto ascii = label_to_ascii(std::string(label));
      if (!ascii) return unexpected(ascii.error());
      result += *ascii;
    }
    if (i < domain.size()) result.push_back('.');
    i += sep;
    start = i;
  }
  if (result.empty()) return unexpected(fail(reason::kBadIdn));
  for (char c : result)
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return unexpected(fail(reason::kBadDomainChar));
  return result;
}

Result<Host, ParseError> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return unexpected(fail(reason::kBadIPv6));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    Host host{HostKind::Opaque, {}};
    host.text.reserve(input.size());
    for (char ch : input) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_forbidden_host(c)) return unexpected(fail(reason::kBadDomainChar));
      if (c < 0x20 || c > 0x7E)
        append_hex_byte(host.text, c);
      else
        host.text.push_back(ch);
    }
    return host;
  }
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return unexpected(fail(reason::kBadIdn));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return unexpected(ascii.error());
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace platform::url::detail
