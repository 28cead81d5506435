/*
 * Builds and prints the byte strings that the tests compare. H turns hex text into bytes and hex
 * prints bytes back in the same lower-case, spaced form, while nest, cat and repeat assemble
 * larger inputs from such pieces.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rpc::proto::testutil {

// "0a 03 61" -> bytes; spaces are ignored.
inline std::vector<uint8_t> H(std::string_view hex) {
  std::vector<uint8_t> out;
  // Holds the first digit of a pair, or -1 between pairs; an unpaired last digit yields no byte.
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string hex(const std::vector<uint8_t>& b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Field `number` as a length-delimited value holding `body`.
inline std::vector<uint8_t> nest(uint32_t number, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  // Wire type 2 is length-delimited: field 7 gives 7 << 3 | 2 = 3a.
  uint64_t key = (uint64_t{number} << 3) | 2;
  for (uint64_t v : {key, uint64_t{body.size()}}) {
    while (v >= 0x80) {
      // The cast keeps the low seven bits plus the continuation bit: 300 becomes ac, then 02.
      out.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<uint8_t> repeat(const std::vector<uint8_t>& unit, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

}  // namespace rpc::proto::testutil
