/*
 * Covers the hex codec: conversion in both directions, the variants that write into a buffer of
 * the caller, and the value of a single digit. Refused texts are run from a table that fixes both
 * the structured error and its printed message. The buffer variants need an exact size, and the
 * tests show that a wrong one is an error result when decoding but a thrown Fault when encoding.
 */
#include "platform/encoding/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/core/fault.hpp"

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
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hex::decode(hex::encode(all)).value(), all);
}

struct HexBad {
  const char* text;
  // The second value is the number of digits for OddLength and the position of the bad character
  // for InvalidDigit.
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
// Positions count bytes. The two-byte UTF-8 letter in the last row has an even length, so it
// passes the length test and fails at byte 0. Characters outside printable ASCII appear in the
// message as an escape such as \x0a.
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

  // Two output bytes need exactly four digits; both fewer and more are refused.
  auto shorter = hex::decode_into("be", out);
  ASSERT_FALSE(shorter.has_value());
  EXPECT_EQ(shorter.error().to_string(), "invalid hex: expected 4 digits, got 2");
  EXPECT_FALSE(hex::decode_into("beefaa", out).has_value());
  // Three digits do not fit the buffer either, but the odd count is what gets reported.
  EXPECT_EQ(hex::decode_into("bee", out).error().kind, K::OddLength);
  EXPECT_EQ(hex::decode_into("be!f", out).error(), (hex::Error{K::InvalidDigit, 2, '!', 0}));
}

TEST(Hex, EncodeIntoWritesOnlyTheCallersBuffer) {
  const std::array<std::uint8_t, 3> bytes{0x00, 0xab, 0xff};
  // Two digits for each of the three bytes; the text must already have that size.
  std::string text(6, '*');
  hex::encode_into(bytes, text);
  EXPECT_EQ(text, "00abff");
  // A buffer of the wrong size is a caller's fault, and nothing is written to it.
  std::string wrong(5, '*');
  EXPECT_THROW(hex::encode_into(bytes, wrong), platform::Fault);
  EXPECT_EQ(wrong, "*****");
}

TEST(Hex, DigitValueOfEveryByte) {
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, bytes from 128 up become negative here, and they must still give -1.
    const char c = static_cast<char>(b);
    int expected = -1;
    if (b >= '0' && b <= '9') expected = b - '0';
    // For 'f' this is 10 + 102 - 97 = 15.
    if (b >= 'a' && b <= 'f') expected = 10 + b - 'a';
    if (b >= 'A' && b <= 'F') expected = 10 + b - 'A';
    EXPECT_EQ(hex::digit_value(c), expected) << "byte " << b;
  }
}
