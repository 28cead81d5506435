#pragma once
// Golden vectors of tests/vectors/encoding.json (written by gen_encoding.py).
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/tests/golden.hpp"
#include "platform/encoding/hex.hpp"

namespace encoding_test {

inline const nlohmann::json& vectors() { return golden::file("encoding.json"); }

inline std::vector<std::uint8_t> unhex(const std::string& s) {
  return platform::hex::decode(s).value();
}

}  // namespace encoding_test
