#include "platform/encoding/hex.hpp"

#include <gtest/gtest.h>

#include <array>

namespace hex = platform::hex;
using Bytes = std::vector<std::uint8_t>;

TEST(Hex, EncodesLowercaseKeepingLeadingZeros) {
  EXPECT_EQ(hex::encode(Bytes{}), "");
  EXPECT_EQ(hex::encode(Bytes{0x00, 0x01, 0xab, 0xff}), "0001abff");
}

TEST(Hex, DecodesEitherCase) {
  EXPECT_EQ(hex::decode("").value(), Bytes{});
  EXPECT_EQ(hex::decode("00ABcdEf").value(), (Bytes{0x00, 0xab, 0xcd, 0xef}));
}

TEST(Hex, RoundTripsEveryByte) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hex::decode(hex::encode(all)).value(), all);
}

struct HexBad {
  const char* text;
  hex::Error error;
  const char* message;
};

class HexRejects : public testing::TestWithParam<HexBad> {};

TEST_P(HexRejects, WithPositionAndCharacter) {
  const auto& c = GetParam();
  auto r = hex::decode(c.text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), c.error);
  EXPECT_EQ(r.error().to_string(), c.message);
}

using K = hex::Error::Kind;
INSTANTIATE_TEST_SUITE_P(
    Cases, HexRejects,
    testing::Values(
        HexBad{"abc", {K::OddLength, 3, 0, 0}, "invalid hex: odd number of digits (3)"},
        // Odd length is reported before a bad character.
        HexBad{"zzz", {K::OddLength, 3, 0, 0}, "invalid hex: odd number of digits (3)"},
        HexBad{"0g", {K::InvalidDigit, 1, 'g', 0},
               "invalid hex: character 'g' at position 1 is not a hex digit"},
        HexBad{"0x12", {K::InvalidDigit, 1, 'x', 0},
               "invalid hex: character 'x' at position 1 is not a hex digit"},
        HexBad{"ab c", {K::InvalidDigit, 2, ' ', 0},
               "invalid hex: character ' ' at position 2 is not a hex digit"},
        HexBad{"aa\n0", {K::InvalidDigit, 2, '\n', 0},
               "invalid hex: character '\\x0a' at position 2 is not a hex digit"},
        HexBad{"\xc3\xa9", {K::InvalidDigit, 0, '\xc3', 0},
               "invalid hex: character '\\xc3' at position 0 is not a hex digit"}));

TEST(Hex, DecodeIntoNeedsExactLength) {
  std::array<std::uint8_t, 2> out{};
  ASSERT_TRUE(hex::decode_into("beEF", out).has_value());
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xbe, 0xef}));

  auto shorter = hex::decode_into("be", out);
  ASSERT_FALSE(shorter.has_value());
  EXPECT_EQ(shorter.error().to_string(), "invalid hex: expected 4 digits, got 2");
  EXPECT_FALSE(hex::decode_into("beefaa", out).has_value());
  EXPECT_EQ(hex::decode_into("bee", out).error().kind, K::OddLength);
  EXPECT_EQ(hex::decode_into("be!f", out).error(), (hex::Error{K::InvalidDigit, 2, '!', 0}));
}
