#pragma once
// Golden vectors: the JSON files tests/vectors/<name> that the generators beside them
// (gen_*.py) write from independent libraries. A test walks a list of cases with
//
//   for (const auto& row : golden::rows("signing.json", "rfc8032")) ...
//   for (const auto& v : golden::rows(golden::file("encoding.json").at("bech32"), "encode")) ...
//
// and any other value with `.at()`. A missing or unparsable file, an absent key, a value
// that is not a list and an empty list all throw std::runtime_error naming the file and
// the key, which GoogleTest reports as a failure of the test (at start-up when it happens
// while the tests are registered): a renamed key or a generator that wrote nothing must
// never pass as zero cases. Never use operator[] on these documents: on a const document
// a missing key is undefined behaviour, not an error.
//
// Each file is parsed once per process and per JSON type; `file<nlohmann::ordered_json>`
// keeps the generators' key order, for tests that compare dictionary forms key by key.
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/core/tests/paths.hpp"

namespace golden {

// tests/vectors/<name>, parsed.
template <class Json = nlohmann::json>
const Json& file(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, Json> parsed;  // node-based: references stay valid
  std::lock_guard lk(mutex);
  if (auto it = parsed.find(name); it != parsed.end()) return it->second;
  std::ifstream in(std::string(platform::testing::source_dir()) + "/tests/vectors/" + name);
  if (!in) throw std::runtime_error("golden vectors: cannot open tests/vectors/" + name);
  Json doc;
  try {
    doc = Json::parse(in);
  } catch (const std::exception& e) {
    throw std::runtime_error("golden vectors: tests/vectors/" + name + " does not parse: " + e.what());
  }
  return parsed.emplace(name, std::move(doc)).first->second;
}

template <class T>
concept JsonDocument = std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>;

// The non-empty list under `key` of `parent` (an object).
template <JsonDocument Json>
const Json& rows(const Json& parent, std::string_view key) {
  const std::string k(key);
  if (!parent.is_object() || !parent.contains(k)) {
    throw std::runtime_error("golden vectors: no list \"" + k + "\"");
  }
  const Json& list = parent.at(k);
  if (!list.is_array()) throw std::runtime_error("golden vectors: \"" + k + "\" is not a list");
  if (list.empty()) throw std::runtime_error("golden vectors: the list \"" + k + "\" is empty");
  return list;
}

// The non-empty list under `key` of the file tests/vectors/<name>.
template <class Json = nlohmann::json>
const Json& rows(const std::string& name, std::string_view key) {
  const Json& doc = file<Json>(name);
  try {
    return rows(doc, key);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(e.what()) + " in tests/vectors/" + name);
  }
}

}  // namespace golden
