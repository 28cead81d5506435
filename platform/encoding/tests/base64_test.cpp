/*
 * Pins down the strict and the lenient mode of the base64 decoder: which texts are accepted and,
 * for refused ones, the exact error kind, position and character. Refused texts sit in one table
 * that a parameterized test runs through both modes, so an entry there must fail identically in
 * each. Texts whose outcome depends on the mode are tested on their own, and a last test fixes the
 * wording of the messages.
 */
#include "platform/encoding/base64.hpp"

#include <gtest/gtest.h>

namespace base64 = platform::base64;
using Bytes = std::vector<std::uint8_t>;
using Kind64 = base64::Error::Kind;
using base64::Padding;

TEST(Base64, UnpaddedOnlyWhenAllowed) {
  EXPECT_EQ(base64::decode("Zm8", Padding::Optional).value(), (Bytes{'f', 'o'}));
  // Two characters carry 12 bits: one byte comes out and 4 unused bits remain.
  EXPECT_EQ(base64::decode("Zg", Padding::Optional).value(), (Bytes{'f'}));
  EXPECT_EQ(base64::decode("Zm8", Padding::Required).error(), (base64::Error{Kind64::InvalidLength, 3, 0}));
  // Padded input is accepted in both modes.
  EXPECT_EQ(base64::decode("Zm8=", Padding::Optional).value(), (Bytes{'f', 'o'}));
}

struct Base64Bad {
  std::string text;
  base64::Error error;
};

class Base64Rejects : public testing::TestWithParam<Base64Bad> {};

// Refused the same way with or without required padding.
TEST_P(Base64Rejects, InBothModes) {
  const auto& c = GetParam();
  for (auto mode : {Padding::Required, Padding::Optional}) {
    auto r = base64::decode(c.text, mode);
    // Stops here on an accepted text, since r would then hold no error to read below.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text << " -> " << r.error().to_string();
  }
}

// When the number or place of "=" is wrong, the position is that of the first "=", as in "Zg="
// with 2. When unused bits are set, it is that of the last data character, as in "Zh==" with 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Rejects,
    testing::Values(Base64Bad{"Z", {Kind64::InvalidLength, 1, 0}},
                    Base64Bad{"Zm9vY", {Kind64::InvalidLength, 5, 0}},
                    Base64Bad{"Zg=", {Kind64::InvalidPadding, 2, 0}},       // one "=" short
                    Base64Bad{"Zm8==", {Kind64::InvalidPadding, 3, 0}},     // one "=" too many
                    Base64Bad{"Zm9v=", {Kind64::InvalidPadding, 4, 0}},     // padding after a full group
                    Base64Bad{"Z===", {Kind64::InvalidPadding, 1, 0}},
                    Base64Bad{"====", {Kind64::InvalidPadding, 0, 0}},
                    Base64Bad{"=", {Kind64::InvalidPadding, 0, 0}},
                    Base64Bad{"Zg==Zg==", {Kind64::InvalidPadding, 2, 0}},  // padding in the middle
                    Base64Bad{"Zh==", {Kind64::InvalidPadding, 1, 0}},      // non-zero unused bits
                    Base64Bad{"Zm9=", {Kind64::InvalidPadding, 2, 0}},
                    Base64Bad{"Zm9v Zg==", {Kind64::InvalidCharacter, 4, ' '}},
                    Base64Bad{"Zm9v\nZg==", {Kind64::InvalidCharacter, 4, '\n'}},
                    Base64Bad{"Zm9-", {Kind64::InvalidCharacter, 3, '-'}},  // URL-safe alphabet
                    Base64Bad{"Zm9_", {Kind64::InvalidCharacter, 3, '_'}}));

TEST(Base64, ErrorTexts) {
  EXPECT_EQ(base64::decode("Zm9-").error().to_string(), "invalid base64: character '-' at position 3");
  EXPECT_EQ(base64::decode("Zm9vY").error().to_string(), "invalid base64: bad length 5");
  EXPECT_EQ(base64::decode("Zg=").error().to_string(), "invalid base64: bad padding at position 2");
}
