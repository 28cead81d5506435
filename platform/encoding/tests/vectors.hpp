#pragma once
// Golden vectors of tests/vectors/encoding.json (written by gen_encoding.py).
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/encoding/hex.hpp"

namespace encoding_test {

inline const nlohmann::json& vectors() {
  static const nlohmann::json doc = [] {
    std::ifstream in(MIRN_SOURCE_DIR "/tests/vectors/encoding.json");
    if (!in) throw std::runtime_error("cannot open tests/vectors/encoding.json");
    return nlohmann::json::parse(in);
  }();
  return doc;
}

inline std::vector<std::uint8_t> unhex(const std::string& s) {
  return platform::hex::decode(s).value();
}

}  // namespace encoding_test
