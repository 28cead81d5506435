/*
 * Checks the debug text of records, containers, strings and numbers against exact literals. Two
 * small records feed `debug::to_string`, while `debug::quote` and the float writers are called
 * directly, so a failure in escaping or number format shows up apart from the record layout.
 */
#include "platform/core/debug.hpp"

#include <gtest/gtest.h>

namespace debug = platform::debug;
using platform::Shape;

namespace {
// `kName` differs from the C++ type name on purpose of the check: the expected text carries
// `kName`.
struct Pair {
  uint64_t size = 0;
  uint64_t max_size = 0;
  static constexpr std::string_view kName = "DataExceedsMaxSize";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("size", &Pair::size), platform::field("max_size", &Pair::max_size)};
  }
};
// As a tuple struct it prints with parentheses, and its field name "0" does not appear in the
// text.
struct Wrap {
  std::string text;
  static constexpr std::string_view kName = "SignatureKeyGenError";
  static constexpr auto kShape = Shape::TupleStruct;
  static constexpr auto fields() { return std::tuple{platform::field("0", &Wrap::text)}; }
};
}  // namespace

TEST(Debug, Records) {
  EXPECT_EQ(debug::to_string(Pair{5000, 4096}), "DataExceedsMaxSize { size: 5000, max_size: 4096 }");
  EXPECT_EQ(debug::to_string(Wrap{"Invalid path"}), "SignatureKeyGenError(\"Invalid path\")");
  EXPECT_EQ(debug::to_string(std::optional<uint8_t>{3}), "Some(3)");
  EXPECT_EQ(debug::to_string(std::optional<uint8_t>{}), "None");
  EXPECT_EQ(debug::to_string(std::vector<uint32_t>{1, 2}), "[1, 2]");
  EXPECT_EQ(debug::to_string(std::pair<uint32_t, bool>{1, true}), "(1, true)");
  EXPECT_EQ(debug::to_string(std::map<std::string, uint8_t>{{"a", 1}}), "{\"a\": 1}");
  // 2^100 does not fit in 64 bits, so this row fails if the value is narrowed on the way to text.
  EXPECT_EQ(debug::to_string(static_cast<unsigned __int128>(1) << 100), "1267650600228229401496703205376");
  EXPECT_EQ(debug::to_string(-static_cast<__int128>(5)), "-5");
}

TEST(Debug, Escapes) {
  struct Row {
    std::string in, out;
  };
  for (const auto& [in, out] : std::vector<Row>{
           {"plain text", "\"plain text\""},
           {"q\"b\\", "\"q\\\"b\\\\\""},
           {std::string("t\tr\rn\nz\0", 8), "\"t\\tr\\rn\\nz\\0\""},
           {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
           {"é", "\"é\""},
           {"\xc2\xa0", "\"\\u{a0}\""},          // no-break space (Zs)
           {"\xe2\x80\xa8", "\"\\u{2028}\""},    // line separator (Zl)
           {"\xe2\x80\x8b", "\"\\u{200b}\""},    // zero width space (Cf)
           {"e\xcc\x81", "\"e\\u{301}\""},       // combining acute (grapheme extend)
           {"\xe2\x80\x8c", "\"\\u{200c}\""},    // ZWNJ: other grapheme extend
           {"\xef\xbf\xbf", "\"\\u{ffff}\""},    // noncharacter (Cn)
           {"\xee\x80\x80", "\"\\u{e000}\""},    // private use (Co)
           {"\xf0\x9f\x98\x80", "\"😀\""},
           {"\xff", "\"\\xff\""},
       }) {
    EXPECT_EQ(debug::quote(in), out);
  }
}

TEST(Debug, Floats) {
  struct Row {
    double v;
    const char* out;
  };
  // Whole numbers keep a trailing ".0", and very large or small ones switch to an exponent:
  // 123456.0 stays plain but 1e20 does not.
  for (const auto& [v, out] : std::vector<Row>{{1.0, "1.0"},
                                               {0.5, "0.5"},
                                               {-2.25, "-2.25"},
                                               {1e20, "1e20"},
                                               {1.5e-7, "1.5e-7"},
                                               {0.0, "0.0"},
                                               {123456.0, "123456.0"}}) {
    std::string s;
    debug::write_f64(s, v);
    EXPECT_EQ(s, out);
  }
  std::string s;
  // The float needs its own writer: 0.1f widened to double is about 0.10000000149, and its
  // shortest double text would show those digits.
  debug::write_f32(s, 0.1f);
  EXPECT_EQ(s, "0.1");
}
