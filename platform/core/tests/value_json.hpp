#pragma once
// Dictionary forms as the golden-vector generators (tests/vectors/gen_*.py) write them in JSON,
// which has no tuples and no integer keys: a tuple is {"$tuple": [...]}, and a non-empty dict
// with integer keys is {"$int_keys": [[key, value], ...]}. Dict key order is kept, so comparing
// two ordered_json values also compares the order of the keys.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/core/tests/golden.hpp"
#include "platform/core/value.hpp"

namespace platform::value::testing {

using Json = nlohmann::ordered_json;

inline Json to_json(const Value& v) {
  return std::visit(
      [](const auto& x) -> Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, None>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t> ||
                             std::is_same_v<T, double> || std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, List> || std::is_same_v<T, Tuple>) {
          Json a = Json::array();
          for (const auto& i : x.items) a.push_back(to_json(i));
          if constexpr (std::is_same_v<T, Tuple>) return Json{{"$tuple", a}};
          return a;
        } else if constexpr (std::is_same_v<T, Dict>) {
          if (x.all_text_keys()) {
            Json o = Json::object();
            for (const auto& [k, i] : x.entries) o[std::get<std::string>(k)] = to_json(i);
            return o;
          }
          Json pairs = Json::array();
          for (const auto& [k, i] : x.entries) pairs.push_back(Json::array({std::get<uint64_t>(k), to_json(i)}));
          return Json{{"$int_keys", pairs}};
        } else {
          ADD_FAILURE() << "a value kind the generators do not write";
          return "?";
        }
      },
      v.v);
}

// tests/vectors/<name>, parsed once (see golden.hpp).
inline const Json& load_vectors(const std::string& name) { return golden::file<Json>(name); }

}  // namespace platform::value::testing
