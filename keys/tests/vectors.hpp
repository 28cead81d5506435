/*
 * Loads the golden JSON for the key tests and converts between bytes and lower-case hex, so
 * results can be compared as text.
 */
#pragma once
// Golden vectors written by tests/vectors/gen_keys.py.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/tests/golden.hpp"

namespace keys::testing {

inline const nlohmann::json& vectors() { return golden::file("keys.json"); }

inline std::vector<std::uint8_t> unhex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Works on whole pairs; a last odd digit is dropped, so "abc" gives only 0xab.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

template <class Bytes>
std::string hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // High digit first, and leading zeros stay: 0x0f gives "0f".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace keys::testing
