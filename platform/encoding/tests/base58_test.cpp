/*
 * Exercises the Base58 codec through encode, decode and the error text. Fixed cases pin down zero
 * bytes and rejected characters, while seeded random values and long inputs check that the two
 * directions undo each other.
 */
#include "platform/encoding/base58.hpp"

#include <gtest/gtest.h>

#include <random>

namespace base58 = platform::base58;
using Bytes = std::vector<std::uint8_t>;

TEST(Base58, EmptyAndZeroBytes) {
  EXPECT_EQ(base58::encode(Bytes{}), "");
  EXPECT_EQ(base58::decode("").value(), Bytes{});
  EXPECT_EQ(base58::encode(Bytes{0}), "1");
  EXPECT_EQ(base58::encode(Bytes(32, 0)), std::string(32, '1'));
  EXPECT_EQ(base58::decode(std::string(32, '1')).value(), Bytes(32, 0));
  // Each leading zero byte becomes one "1", and the remaining value 1 is the digit "2".
  EXPECT_EQ(base58::encode(Bytes{0, 0, 1}), "112");
  EXPECT_EQ(base58::decode("112").value(), (Bytes{0, 0, 1}));
}

// A text that must be refused and the whole error expected for it: the index of the bad character,
// then the character.
struct Base58Bad {
  std::string text;
  base58::Error error;
};

class Base58Rejects : public testing::TestWithParam<Base58Bad> {};

TEST_P(Base58Rejects, CharactersOutsideTheAlphabet) {
  const auto& c = GetParam();
  auto r = base58::decode(c.text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), c.error);
}

// The embedded zero needs the explicit length 2, since a plain literal would end before it. The
// \xff case covers a byte that is negative where char is signed.
INSTANTIATE_TEST_SUITE_P(Cases, Base58Rejects,
                         testing::Values(Base58Bad{"0", {0, '0'}}, Base58Bad{"abcO", {3, 'O'}},
                                         Base58Bad{"1I", {1, 'I'}}, Base58Bad{"zl", {1, 'l'}},
                                         Base58Bad{" 2", {0, ' '}}, Base58Bad{"2 ", {1, ' '}},
                                         Base58Bad{"2+", {1, '+'}},
                                         Base58Bad{std::string("2\0", 2), {1, '\0'}},
                                         Base58Bad{"2\xff", {1, '\xff'}}));

TEST(Base58, ErrorText) {
  EXPECT_EQ(base58::decode("ab0").error().to_string(),
            "invalid base58: character '0' at position 2 is not in the alphabet");
  EXPECT_EQ(base58::decode("a b").error().to_string(),
            "invalid base58: character ' ' at position 1 is not in the alphabet");
}

// Random lengths across the limb boundaries of both directions, with and
// without leading zero bytes.
TEST(Base58, RoundTripsRandomValues) {
  // The fixed seed makes every run test the same values, so a failure can be repeated.
  std::mt19937 rng(58);
  for (std::size_t len = 0; len < 80; ++len) {
    for (std::size_t zeros : {0u, 1u, 3u}) {
      Bytes v(zeros + len);
      for (std::size_t i = zeros; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(rng());
      const auto text = base58::encode(v);
      EXPECT_EQ(base58::decode(text).value(), v) << text;
    }
  }
}

TEST(Base58, LongInputsStaySafe) {
  const std::string ones(5000, '1');
  EXPECT_EQ(base58::decode(ones).value(), Bytes(5000, 0));
  // Goes from text to bytes and back, the opposite direction to the random test, with a long value
  // that has no leading "1".
  const std::string zs(4000, 'z');
  const auto decoded = base58::decode(zs).value();
  EXPECT_EQ(base58::encode(decoded), zs);
}
