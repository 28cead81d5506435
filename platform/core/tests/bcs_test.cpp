/*
 * Pins the BCS codec to exact bytes and exact error texts, with small record and union types
 * declared here as input. Round trips go through `to_bytes` and `from_bytes`, while the decoding
 * failures share `decode_error`, which flattens a result to a string so that one table can cover
 * different target types. The depth limit is tested from both sides, with `nested_bytes` for
 * decoding and a hand-built `Nest` chain for encoding. The last test also measures memory growth,
 * through `peak_rss_in_child`. The tests share no mutable state, so their order does not matter.
 */
#include "platform/core/bcs.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/core/tests/peak_rss.hpp"

namespace bcs = platform::bcs;
using platform::Shape;

namespace {

struct Inner {
  uint64_t n = 0;
  static constexpr std::string_view kName = "Inner";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() { return std::tuple{platform::field("n", &Inner::n)}; }
  bool operator==(const Inner&) const = default;
};

// Mixes a one-byte flag, a length-prefixed text, an option and a list of records. The order in
// `fields()` is the order on the wire, so swapping two entries there changes the bytes that the
// round-trip test expects.
struct Sample {
  bool flag = false;
  std::string text;
  std::optional<uint32_t> maybe;
  std::vector<Inner> items;
  static constexpr std::string_view kName = "Sample";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("flag", &Sample::flag), platform::field("text", &Sample::text),
                      platform::field("maybe", &Sample::maybe), platform::field("items", &Sample::items)};
  }
  bool operator==(const Sample&) const = default;
};

// The position in `Variant` is the index written on the wire: `Red` is 0 and `Rgb` is 1.
// Reordering the alternatives breaks the expected bytes, and adding one changes the bound in the
// "variant" error text.
struct Color {
  struct Red {
    static constexpr std::string_view kName = "Red";
    static constexpr auto kShape = Shape::Unit;
    // With no fields, this alternative adds nothing after its variant index, so a `Red` is the
    // single byte 00.
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const Red&) const = default;
  };
  struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    static constexpr std::string_view kName = "Rgb";
    static constexpr auto kShape = Shape::TupleStruct;
    static constexpr auto fields() {
      return std::tuple{platform::field("0", &Rgb::r), platform::field("1", &Rgb::g), platform::field("2", &Rgb::b)};
    }
    bool operator==(const Rgb&) const = default;
  };
  using Variant = std::variant<Red, Rgb>;
  Variant value;
  static constexpr std::string_view kName = "Color";
  bool operator==(const Color&) const = default;
};

// Nested containers to exercise the depth budget.
struct Nest {
  // `std::vector` accepts the still incomplete `Nest` as its element type, which lets the record
  // contain itself without pointers.
  std::vector<Nest> children;
  static constexpr std::string_view kName = "Nest";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() { return std::tuple{platform::field("children", &Nest::children)}; }
  bool operator==(const Nest&) const = default;
};

// Builds the encoding of a `Nest` chain with `levels` containers, the root included; for example 3
// gives 01 01 00. `levels` must be at least 1, because the vector is sized with `levels - 1`.
std::vector<uint8_t> nested_bytes(int levels) {
  // Each level but the innermost has one child: 01 ... 01 00.
  std::vector<uint8_t> b(levels - 1, 0x01);
  b.push_back(0x00);
  return b;
}

}  // namespace

TEST(Bcs, RoundTripsRecordsAndUnions) {
  Sample s{true, "héllo", 7u, {{1}, {2}}};
  auto bytes = bcs::to_bytes(s);
  ASSERT_TRUE(bytes);
  // Read in order: flag 01; length 6, since "é" takes two of the text's bytes; option tag 01 and 7
  // as four little-endian bytes; count 2; then 1 and 2 as eight bytes each.
  const std::vector<uint8_t> want = {0x01, 0x06, 'h', 0xc3, 0xa9, 'l', 'l', 'o', 0x01, 7, 0, 0, 0, 0x02,
                                     1,    0,    0,   0,    0,    0,   0,   0,   2,    0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(*bytes, want);
  auto back = bcs::from_bytes<Sample>(*bytes);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);

  Color c{Color::Rgb{1, 2, 3}};
  EXPECT_EQ(*bcs::to_bytes(c), (std::vector<uint8_t>{1, 1, 2, 3}));
  EXPECT_EQ(*bcs::from_bytes<Color>(std::vector<uint8_t>{0}), Color{Color::Red{}});
}

// The rows sit at the points where the length changes: 127 still fits one 7-bit group, 128 needs a
// second and 16384, which is 2^14, a third. The largest row fills four groups (28 bits) and leaves
// its top three bits, 07, for the fifth byte.
TEST(Bcs, Uleb128Lengths) {
  struct Row {
    uint32_t n;
    std::vector<uint8_t> bytes;
  };
  for (const auto& [n, want] : std::vector<Row>{{0, {0x00}},
                                                {127, {0x7f}},
                                                {128, {0x80, 0x01}},
                                                {16384, {0x80, 0x80, 0x01}},
                                                {0x7fffffff, {0xff, 0xff, 0xff, 0xff, 0x07}}}) {
    std::vector<uint8_t> out;
    bcs::Encoder<bcs::VecSink> e{bcs::VecSink{&out}};
    e.uleb128(n);
    EXPECT_EQ(out, want) << n;
    // Decodes the expected bytes rather than `out`, so an encoder mistake cannot cancel out a
    // matching decoder mistake.
    bcs::Decoder d(want);
    EXPECT_EQ(*d.uleb128(), n);
  }
}

// One row of the error table. `run` hides the decoded type behind a common signature, so rows for
// integers, texts, maps and records fit in one suite.
struct ErrorRow {
  // Becomes the suffix of the test's name, so it must be unique in the table and consist of
  // letters, digits and underscores.
  const char* name;
  std::vector<uint8_t> input;
  std::function<std::string(std::span<const uint8_t>)> run;
  std::string want;
};

// Gives the error text, or "<ok>" when decoding succeeds, so a row can also expect success, as
// "depth_ok" does.
template <class T>
std::string decode_error(std::span<const uint8_t> b) {
  auto r = bcs::from_bytes<T>(b);
  return r ? std::string("<ok>") : r.error().to_string();
}

class BcsErrors : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(BcsErrors, Text) {
  const auto& row = GetParam();
  EXPECT_EQ(row.run(row.input), row.want);
}

// Several rows are boundary cases. In "uleb_overflow_sixth" the fifth byte still announces another
// one, while in "uleb_overflow_value" it ends the number but sets bit 32. "max_len" decodes to 8
// << 28 = 2147483648, one more than the count in "huge_count", which passes the length check and
// fails later for lack of elements. "map_order" has key 2 before key 1 and "map_dup" has key 1
// twice; both give the same text. The depth rows show that 500 nested containers are accepted and
// 501 are not.
INSTANTIATE_TEST_SUITE_P(
    Table, BcsErrors,
    ::testing::Values(
        ErrorRow{"eof", {0x01, 0x02}, decode_error<uint64_t>, "unexpected end of input"},
        ErrorRow{"remaining", {1, 0, 0, 0, 0, 0, 0, 0, 9}, decode_error<uint64_t>, "remaining input"},
        ErrorRow{"option", {0x02}, decode_error<std::optional<uint8_t>>, "expected option type"},
        ErrorRow{"bool", {0x02}, decode_error<bool>, "expected boolean"},
        ErrorRow{"utf8", {0x02, 0xc3, 0x28}, decode_error<std::string>, "malformed utf8"},
        ErrorRow{"utf8_surrogate", {0x03, 0xed, 0xa0, 0x80}, decode_error<std::string>, "malformed utf8"},
        ErrorRow{"utf8_overlong", {0x02, 0xc0, 0xaf}, decode_error<std::string>, "malformed utf8"},
        ErrorRow{"uleb_not_minimal", {0x80, 0x00}, decode_error<std::string>,
                 "ULEB128 encoding was not minimal in size"},
        ErrorRow{"uleb_overflow_sixth", {0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, decode_error<std::string>,
                 "ULEB128-encoded integer did not fit in the target size"},
        ErrorRow{"uleb_overflow_value", {0xff, 0xff, 0xff, 0xff, 0x10}, decode_error<std::string>,
                 "ULEB128-encoded integer did not fit in the target size"},
        ErrorRow{"max_len", {0x80, 0x80, 0x80, 0x80, 0x08}, decode_error<std::vector<uint64_t>>,
                 "exceeded max sequence length: 2147483648"},
        // A huge claimed count must fail on the missing elements, not on an allocation.
        ErrorRow{"huge_count", {0xff, 0xff, 0xff, 0xff, 0x07}, decode_error<std::vector<uint64_t>>,
                 "unexpected end of input"},
        ErrorRow{"huge_bytes", {0xff, 0xff, 0xff, 0xff, 0x07}, decode_error<std::vector<uint8_t>>,
                 "unexpected end of input"},
        ErrorRow{"variant", {0x05}, decode_error<Color>, "invalid value: integer `5`, expected variant index 0 <= i < 2"},
        ErrorRow{"map_order", {0x02, 0x02, 0x00, 0x01, 0x00}, decode_error<std::map<uint8_t, uint8_t>>,
                 "keys of serialized maps must be unique and in increasing order"},
        ErrorRow{"map_dup", {0x02, 0x01, 0x00, 0x01, 0x00}, decode_error<std::map<uint8_t, uint8_t>>,
                 "keys of serialized maps must be unique and in increasing order"},
        ErrorRow{"depth_ok", nested_bytes(500), decode_error<Nest>, "<ok>"},
        ErrorRow{"depth", nested_bytes(501), decode_error<Nest>, "exceeded max container depth while entering: Nest"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bcs, ErrorTemplates) {
  EXPECT_EQ(bcs::Error::invalid_byte_array_length(31, 32).to_string(),
            "invalid length 31, expected an byte array of size 32");
  EXPECT_EQ(bcs::Error::invalid_integer(4, "usize").to_string(), "invalid value: integer `4`, expected usize");
  EXPECT_EQ(bcs::Error::not_supported("x").to_string(), "not supported: x");
  EXPECT_EQ(bcs::Error::io("failed to write whole buffer").to_string(), "I/O error: failed to write whole buffer");
}

// The encoder must stop at the same depth as the decoder, otherwise it could write values that
// cannot be read back.
TEST(Bcs, EncoderDepthLimit) {
  Nest n;
  Nest* cur = &n;
  for (int i = 0; i < 500; ++i) {
    cur->children.emplace_back();
    // The pointer stays valid because each `children` vector receives a single element and is
    // never reallocated afterwards.
    cur = &cur->children.back();
  }
  auto r = bcs::to_bytes(n);  // 501 levels
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "exceeded max container depth while entering: Nest");
}

// The digest covers the type name, "::" and then the encoding. The last check shows that the
// prefix counts: hashing the bytes alone gives another result.
TEST(Bcs, DigestStreamsNamePrefixAndBytes) {
  Inner v{5};
  auto bytes = *bcs::to_bytes(v);
  platform::Blake2b256 h;
  h.update(std::string_view("Inner::"));
  h.update(bytes);
  EXPECT_EQ(bcs::digest("Inner", v), h.finalize());
  EXPECT_NE(bcs::digest("Inner", v), platform::blake2b256(bytes));
}

TEST(Bcs, MapEncodesInKeyByteOrder) {
  // 256 sorts before 1 by its first serialized byte (00 01 vs 01 00).
  std::map<uint16_t, uint8_t> m{{1, 7}, {256, 8}};
  // The map iterates 1 before 256, so the encoder has to reorder the entries by their encoded
  // keys. Each value moves with its key: 8 follows 00 01 and 7 follows 01 00.
  EXPECT_EQ(*bcs::to_bytes(m), (std::vector<uint8_t>{2, 0x00, 0x01, 8, 0x01, 0x00, 7}));
  EXPECT_EQ(*bcs::from_bytes<decltype(m)>(*bcs::to_bytes(m)), m);
}

// A count read from the input never sizes an allocation: the decoder fails on the missing
// elements with the peak resident set barely moved.
TEST(Bcs, HugeCountsAllocateNothingBig) {
  // 2^60 as ULEB128: eight 0x80 bytes and 0x10; then a few bytes of "elements".
  std::vector<uint8_t> count_2_60(8, 0x80);
  count_2_60.insert(count_2_60.end(), {0x10, 1, 2, 3});
  const std::vector<uint8_t> count_max{0xff, 0xff, 0xff, 0xff, 0x07, 1, 2, 3};  // 2^31 - 1
  struct Row {
    const char* name;
    // A reference, so the two input vectors above must outlive the rows.
    const std::vector<uint8_t>& input;
    std::string (*run)(std::span<const uint8_t>);
    std::string want;
  };
  // The 2^60 rows are refused while the length is being read. The 2^31-1 rows get past it and run
  // out of input: an array needs 32 bytes and a map key 8, but three remain. A `Sample` gets
  // further, taking 1 as its flag and 2 as its text length before finding one byte left. Reserving
  // for the claimed count would need almost 64 GiB for the arrays alone.
  const Row rows[] = {
      {"2^60 u64s", count_2_60, decode_error<std::vector<uint64_t>>,
       "ULEB128-encoded integer did not fit in the target size"},
      {"2^60 bytes", count_2_60, decode_error<std::vector<uint8_t>>,
       "ULEB128-encoded integer did not fit in the target size"},
      {"2^60-byte text", count_2_60, decode_error<std::string>, "ULEB128-encoded integer did not fit in the target size"},
      {"2^31-1 arrays", count_max, decode_error<std::vector<std::array<uint8_t, 32>>>, "unexpected end of input"},
      {"2^31-1 records", count_max, decode_error<std::vector<Sample>>, "unexpected end of input"},
      {"2^31-1 map entries", count_max, decode_error<std::map<uint64_t, uint64_t>>, "unexpected end of input"},
      {"2^31-1 bytes", count_max, decode_error<std::vector<uint8_t>>, "unexpected end of input"},
  };
  for (const auto& row : rows) {
    auto peak = platform::testing::peak_rss_in_child([&] { return row.run(row.input); });
    EXPECT_EQ(peak.result, row.want) << row.name;
    // Without this lower bound, a negative figure would pass the budget check below.
    EXPECT_GE(peak.growth, 0) << row.name;
    EXPECT_LT(peak.growth, platform::testing::kBombRssBudget) << row.name;
  }
}
