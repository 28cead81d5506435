/*
 * Builds debug text by appending to the caller's string. write_escaped walks its input, copies or
 * escapes one character at a time and asks needs_escape, a binary search over a table of ranges,
 * about those without a short escape. Both float widths share one template, which rewrites the
 * output of to_chars into the debug form.
 */
#include "platform/core/debug.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/core/unicode_tables.hpp"
#include "platform/core/utf8.hpp"

namespace platform::debug {

bool needs_escape(char32_t c) {
  const auto& t = tables::kEscaped;
  // Finds the first range that starts after c, so only the range just before it can hold c. This
  // relies on a table sorted by lo without overlaps.
  auto it = std::upper_bound(std::begin(t), std::end(t), static_cast<uint32_t>(c),
                             [](uint32_t v, const tables::Range& r) { return v < r.lo; });
  // c lies below the first range, and stepping back would leave the table.
  if (it == std::begin(t)) return false;
  --it;
  return c >= it->lo && c <= it->hi;
}

namespace {
void hex_escape(std::string& out, uint32_t cp) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
  out.append(buf, static_cast<std::size_t>(n));
}
}  // namespace

void write_escaped(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default:
          if (needs_escape(b)) hex_escape(out, b);
          else out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = utf8::decode(s, i, cp);
    if (len == 0) {
      // Not UTF-8: show the byte itself.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
      // Moves on by one byte only, so a valid character right after a stray byte is still read: 41
      // ff 42 keeps both letters around \xff.
      ++i;
      continue;
    }
    if (needs_escape(cp)) hex_escape(out, cp);
    else out.append(s.substr(i, len));
    i += len;
  }
}

void write_quoted(std::string& out, std::string_view s) {
  out += '"';
  write_escaped(out, s);
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  write_quoted(out, s);
  return out;
}

namespace {

// Shortest round-trip digits; plain decimal for magnitudes in [1e-5, 1e16), else "1.5e20" style.
template <class F>
void write_float(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  const F a = std::fabs(v);
  char buf[64];
  // Zero is below 1e-5 too, but belongs to the plain form and prints as 0.0.
  if (a != 0 && (a < F(1e-5) || a >= F(1e16))) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1.5e+20" -> "1.5e20", "1e-07" -> "1e-7"
    auto e = s.find('e');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      neg = exp[0] == '-';
      exp.erase(0, 1);
    }
    // The minimum keeps at least one digit: 07 becomes 7, and 00 would become 0 rather than
    // nothing.
    exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
    out += mant + "e" + (neg ? "-" : "") + exp;
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // A whole number gets a fraction so that it still reads as a float: 1 becomes 1.0.
  if (s.find('.') == std::string::npos) s += ".0";
  out += s;
}

}  // namespace

void write_f64(std::string& out, double v) { write_float(out, v); }
void write_f32(std::string& out, float v) { write_float(out, v); }

}  // namespace platform::debug
