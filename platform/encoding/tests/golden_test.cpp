// Our codecs against vectors produced by independent libraries.
#include <gtest/gtest.h>

#include "platform/encoding/base58.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/encoding/tests/vectors.hpp"

using encoding_test::unhex;
using encoding_test::vectors;

TEST(Golden, Hex) {
  for (const auto& v : golden::rows(vectors(), "hex")) {
    const std::string text = v.at("text");
    const std::string lower = v.at("hex");
    auto bytes = platform::hex::decode(text);
    ASSERT_TRUE(bytes.has_value()) << text;
    // The decoded bytes are checked by encoding them again, so text may differ from lower in the
    // case of its digits.
    EXPECT_EQ(platform::hex::encode(*bytes), lower);
  }
}

TEST(Golden, Base58) {
  // A loop over no rows would pass without having checked anything.
  ASSERT_FALSE(vectors().at("base58").empty());
  for (const auto& v : golden::rows(vectors(), "base58")) {
    const std::string text = v.at("text");
    const auto bytes = unhex(v.at("hex"));
    // Each direction is compared with the vector separately. A round trip alone would miss a
    // mistake that the encoder and the decoder share.
    EXPECT_EQ(platform::base58::encode(bytes), text);
    auto decoded = platform::base58::decode(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Golden, Base64) {
  using platform::base64::Padding;
  ASSERT_FALSE(vectors().at("base64").empty());
  for (const auto& v : golden::rows(vectors(), "base64")) {
    const std::string text = v.at("text");
    // Equal to text when the byte count is a multiple of 3: three bytes fill four characters and
    // leave nothing to pad. One byte gives two characters and "==", so the two forms differ.
    const std::string unpadded = v.at("unpadded");
    const auto bytes = unhex(v.at("hex"));
    EXPECT_EQ(platform::base64::encode(bytes), text);
    // Correct padding must be accepted in both modes and give the same bytes.
    for (auto mode : {Padding::Required, Padding::Optional}) {
      auto decoded = platform::base64::decode(text, mode);
      ASSERT_TRUE(decoded.has_value()) << text;
      EXPECT_EQ(*decoded, bytes) << text;
    }
    auto loose = platform::base64::decode(unpadded, Padding::Optional);
    ASSERT_TRUE(loose.has_value()) << unpadded;
    EXPECT_EQ(*loose, bytes) << unpadded;
    // Without padding the strict mode accepts only whole groups.
    EXPECT_EQ(platform::base64::decode(unpadded).has_value(), unpadded == text) << unpadded;
  }
}
