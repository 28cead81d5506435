#pragma once
// Small builders of hand-made protobuf bytes for the message tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "rpc/proto/message.hpp"

namespace rpc::proto::testbytes {

using B = std::vector<uint8_t>;

inline B varint(uint64_t v) {
  B out;
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
  return out;
}
inline B key(uint32_t number, uint8_t wire_type) {
  return varint((uint64_t{number} << 3) | wire_type);
}
inline B cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline B text(std::string_view s) { return B(s.begin(), s.end()); }
// A varint field.
inline B vf(uint32_t number, uint64_t v) { return cat({key(number, 0), varint(v)}); }
// A length-delimited field.
inline B ld(uint32_t number, const B& body) {
  return cat({key(number, 2), varint(body.size()), body});
}
inline B ld(uint32_t number, std::string_view s) { return ld(number, text(s)); }

// The message the bytes decode to; a failed decoding fails the test and gives an empty message.
template <class M>
M decoded(const B& bytes) {
  auto r = decode<M>(bytes);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return r ? *r : M{};
}

}  // namespace rpc::proto::testbytes
