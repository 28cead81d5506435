#pragma once
// Small values the tests build their fixtures from.
#include <cstdint>
#include <string>
#include <string_view>

#include "types/base.hpp"

namespace types::test_values {

// 32 bytes of one value.
inline Bytes32 filled(uint8_t v) {
  Bytes32 b;
  b.fill(v);
  return b;
}

// `s` written `n` times.
inline std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace types::test_values
