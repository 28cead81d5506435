/*
 * Builds protobuf wire bytes as plain byte vectors, so a test can compare an encoder's output with
 * something made independently. The field helpers join a key to a payload with operator+, and
 * nested messages come from passing one helper's result as the body of another. The hex helpers
 * turn bytes into readable text and compact text back into bytes.
 */
#pragma once
// Protobuf bytes written out by hand for the tests: keys, varints, length-delimited fields.
// Kept apart from the codec under test on purpose.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace wire_bytes {

using B = std::vector<uint8_t>;

// The left side is taken by value, so a chain of additions keeps appending to a temporary. B is a
// std::vector, so argument-dependent lookup does not search this namespace: callers elsewhere must
// bring the operator in with a using.
inline B operator+(B a, const B& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Low seven bits go first, with the top bit marking that more follow: 300 gives AC 02, and 0 gives
// the single byte 00.
inline B varint(uint64_t v) {
  B out;
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
  return out;
}

inline B key(uint32_t number, int wire_type) { return varint(uint64_t{number} << 3 | static_cast<uint64_t>(wire_type)); }

inline B u64f(uint32_t n, uint64_t v) { return key(n, 0) + varint(v); }
// Sign extension to 64 bits makes a negative value take ten bytes, as protobuf's int32 requires.
inline B i32f(uint32_t n, int32_t v) { return key(n, 0) + varint(static_cast<uint64_t>(static_cast<int64_t>(v))); }
inline B lenf(uint32_t n, const B& body) { return key(n, 2) + varint(body.size()) + body; }
inline B strf(uint32_t n, std::string_view s) { return lenf(n, B(s.begin(), s.end())); }
inline B bytesf(uint32_t n, const B& b) { return lenf(n, b); }
inline B msgf(uint32_t n, const B& body) { return lenf(n, body); }

inline B le32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return B{static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
           static_cast<uint8_t>(u >> 24)};
}
inline B f32f(uint32_t n, float f) { return key(n, 5) + le32(f); }
// Packed repeated fields; an empty list writes nothing.
inline B packed_floats(uint32_t n, std::initializer_list<float> fs) {
  if (fs.size() == 0) return {};
  B body;
  for (float f : fs) body = body + le32(f);
  return lenf(n, body);
}
inline B packed_u64(uint32_t n, std::initializer_list<uint64_t> vs) {
  if (vs.size() == 0) return {};
  B body;
  for (uint64_t v : vs) body = body + varint(v);
  return lenf(n, body);
}

inline B fill(uint8_t b, std::size_t n = 32) { return B(n, b); }

inline std::string hex_repeat(const char* pair, int n = 32) {
  std::string s;
  for (int i = 0; i < n; ++i) s += pair;
  return s;
}

inline std::string hex(const B& b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Takes lowercase digits without separators, so the spaced output of hex does not fit here; a
// trailing odd digit is dropped.
inline B unhex(std::string_view s) {
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  B out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(v(s[i]) << 4 | v(s[i + 1])));
  return out;
}

}  // namespace wire_bytes
