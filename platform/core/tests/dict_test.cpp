/*
 * Checks dictionary forms by converting values with `to_value` and comparing their `value::repr`
 * text, which shows the nesting and the kind of each part in one string. The local records cover
 * three shapes, and `Union` wraps them to exercise the tagged forms.
 */
#include "platform/core/dict.hpp"

#include <gtest/gtest.h>

namespace value = platform::value;
using platform::Shape;

namespace {
struct Shared {
  uint64_t initial_shared_version = 0;
  static constexpr std::string_view kName = "Shared";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("initial_shared_version", &Shared::initial_shared_version)};
  }
};
struct Immutable {
  static constexpr std::string_view kName = "Immutable";
  static constexpr auto kShape = Shape::Unit;
  static constexpr auto fields() { return std::tuple{}; }
};
struct Pair2 {
  uint64_t a = 0;
  std::string b;
  static constexpr std::string_view kName = "Pair2";
  static constexpr auto kShape = Shape::TupleStruct;
  static constexpr auto fields() { return std::tuple{platform::field("0", &Pair2::a), platform::field("1", &Pair2::b)}; }
};
// The outer `kName` does not appear in the results; the key comes from the alternative's own
// `kName`.
struct Union {
  using Variant = std::variant<Shared, Immutable, Pair2>;
  Variant value;
  static constexpr std::string_view kName = "Union";
};
}  // namespace

TEST(Dict, Forms) {
  using platform::dict::to_value;
  EXPECT_EQ(value::repr(to_value(Union{Shared{5}})), "{\"Shared\": {\"initial_shared_version\": 5}}");
  EXPECT_EQ(value::repr(to_value(Union{Immutable{}})), "\"Immutable\"");
  // The two fields become a tuple in `fields()` order, and their names "0" and "1" are dropped.
  EXPECT_EQ(value::repr(to_value(Union{Pair2{1, "x"}})), "{\"Pair2\": (1, \"x\")}");
  EXPECT_EQ(value::repr(to_value(std::optional<uint64_t>{})), "None");
  EXPECT_EQ(value::repr(to_value(std::vector<uint8_t>{1, 255})), "b'\\x01\\xff'");
  EXPECT_EQ(value::repr(to_value(std::vector<std::pair<uint64_t, bool>>{{1, true}})), "[(1, True)]");
  EXPECT_EQ(value::repr(to_value(std::map<uint64_t, uint64_t>{{2, 3}})), "{2: 3}");
  // Compared as a `Value` to pin the unsigned kind at the top of its range, where a signed
  // conversion would give -1.
  EXPECT_EQ(to_value(UINT64_MAX), value::Value(UINT64_MAX));
  EXPECT_EQ(value::repr(to_value(std::vector<uint64_t>{})), "[]");
  auto d = to_value(std::map<uint64_t, uint64_t>{{2, 3}});
  // The key 2 must remain an integer in the dictionary; turning it into the text "2" would make
  // this true.
  EXPECT_FALSE(d.as<value::Dict>().all_text_keys());
}
