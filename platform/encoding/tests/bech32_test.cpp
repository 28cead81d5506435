/*
 * Checks the bech32 codec in both directions, against golden vectors and hand-written cases: text
 * to prefix and bytes, bytes to text, and the reason for each refusal. A helper reduces a failed
 * decode to its reason, which the vector loops and the parameterized table compare. The remaining
 * tests cover the length limits, the prefix rules and decoding into a buffer owned by the caller.
 */
#include "platform/encoding/bech32.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "platform/encoding/tests/vectors.hpp"

namespace bech32 = platform::bech32;
using R = bech32::Error::Reason;
using Bytes = std::vector<std::uint8_t>;
using encoding_test::unhex;
using encoding_test::vectors;

namespace {

// A text that decodes after all is recorded as a failure here and then yields OutputTooSmall. No
// caller expects that reason, so the caller's comparison fails as well, and no error is read from
// a result that holds a value.
R reason_of(std::string_view text) {
  auto r = bech32::decode(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? R::OutputTooSmall : r.error().reason;
}

}  // namespace

TEST(Bech32, Bip173ValidStrings) {
  for (const auto& v : golden::rows(vectors().at("bech32"), "bip173_valid")) {
    const std::string text = v.at("text");
    auto r = bech32::decode(text);
    if (v.at("hex").is_null()) {
      // Valid checksum, but the 5-bit data does not regroup into bytes.
      ASSERT_FALSE(r.has_value()) << text;
      EXPECT_EQ(r.error().reason, R::InvalidPadding) << text;
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // success.
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
    EXPECT_EQ(r->hrp, v.at("hrp").get<std::string>());
    EXPECT_EQ(r->data, unhex(v.at("hex")));
  }
}

TEST(Bech32, Bip173InvalidStrings) {
  // Translates the wording in the vectors into the codec's reasons. The lookup below uses at(), so
  // a wording missing here throws and fails the test instead of skipping the row. Matching is
  // case-sensitive, which is why "Empty HRP" and "empty HRP" both appear.
  const std::map<std::string, R> expected{
      {"HRP character out of range", R::InvalidCharacter},
      {"overall max length exceeded", R::TooLong},
      {"No separator character", R::MissingSeparator},
      {"Empty HRP", R::EmptyHrp},
      {"empty HRP", R::EmptyHrp},
      {"Invalid data character", R::InvalidCharacter},
      {"Too short checksum", R::ShortChecksum},
      {"Invalid character in checksum", R::InvalidCharacter},
      {"checksum calculated with uppercase form of HRP", R::InvalidChecksum},
  };
  for (const auto& v : golden::rows(vectors().at("bech32"), "bip173_invalid")) {
    const std::string text = v.at("text");
    EXPECT_EQ(reason_of(text), expected.at(v.at("reason"))) << text;
  }
}

// Bech32m has the same alphabet and layout as bech32 but another checksum constant. Such a text
// must get its own reason, not the one for a damaged checksum.
TEST(Bech32, Bech32mIsRefused) {
  for (const auto& v : golden::rows(vectors().at("bech32"), "bip350_bech32m"))
    EXPECT_EQ(reason_of(v.get<std::string>()), R::Bech32mChecksum) << v;
  for (const auto& v : golden::rows(vectors().at("bech32"), "encode"))
    EXPECT_EQ(reason_of(v.at("bech32m").get<std::string>()), R::Bech32mChecksum) << v;
}

TEST(Bech32, EncodesAndDecodesBytes) {
  for (const auto& v : golden::rows(vectors().at("bech32"), "encode")) {
    const std::string hrp = v.at("hrp");
    const std::string text = v.at("text");
    const auto data = unhex(v.at("hex"));
    auto enc = bech32::encode(hrp, data);
    ASSERT_TRUE(enc.has_value()) << text;
    EXPECT_EQ(*enc, text);
    auto dec = bech32::decode(text);
    ASSERT_TRUE(dec.has_value()) << text;
    EXPECT_EQ(dec->hrp, hrp);
    EXPECT_EQ(dec->data, data);
    // Upper case throughout is the same value.
    std::string upper = text;
    // toupper is undefined for negative values other than EOF, so the character goes through
    // unsigned char first.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto dec_upper = bech32::decode(upper);
    ASSERT_TRUE(dec_upper.has_value()) << upper;
    // The prefix comes back in lower case even when the text was in upper case.
    EXPECT_EQ(dec_upper->hrp, hrp);
    EXPECT_EQ(dec_upper->data, data);
  }
}

TEST(Bech32, PrivateKeyTextShape) {
  const auto& v = vectors().at("bech32").at("encode").at(0);
  ASSERT_EQ(v.at("hrp"), "mirnprivkey");
  const std::string text = v.at("text");
  // 11 characters of prefix, the separator, 53 words and 6 checksum characters make 71. 53 words
  // of 5 bits hold 33 whole bytes.
  EXPECT_EQ(text.size(), 71u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("mirnprivkey1", 0), 0u);
}

TEST(Bech32, WrongChecksumAndBadPadding) {
  for (const auto& v : golden::rows(vectors().at("bech32"), "wrong_checksum"))
    EXPECT_EQ(reason_of(v.get<std::string>()), R::InvalidChecksum) << v;
  for (const auto& v : golden::rows(vectors().at("bech32"), "bad_padding"))
    EXPECT_EQ(reason_of(v.get<std::string>()), R::InvalidPadding) << v;
}

// The table also fixes which reason wins. 91 times 'q' has no separator, yet the answer is
// TooLong, so length is judged first. "a12uel5" has five characters after the separator, one fewer
// than a checksum needs.
struct Bech32Bad {
  std::string text;
  R reason;
};

class Bech32Rejects : public testing::TestWithParam<Bech32Bad> {};

TEST_P(Bech32Rejects, WithReason) {
  EXPECT_EQ(reason_of(GetParam().text), GetParam().reason) << GetParam().text;
}

// "a12uel5l" is the valid text of hrp "a" with no data.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bech32Rejects,
    testing::Values(Bech32Bad{"A12uel5l", R::MixedCase}, Bech32Bad{"a12uEl5l", R::MixedCase},
                    Bech32Bad{"", R::MissingSeparator}, Bech32Bad{"a12uel5", R::ShortChecksum},
                    Bech32Bad{"a12uel5m", R::InvalidChecksum},
                    Bech32Bad{"a 12uel5l", R::InvalidCharacter},
                    Bech32Bad{"a12ue l5l", R::InvalidCharacter},
                    Bech32Bad{"a12uel5l\n", R::InvalidCharacter},
                    Bech32Bad{"a12uel5b", R::InvalidCharacter},
                    Bech32Bad{std::string(91, 'q'), R::TooLong},
                    Bech32Bad{std::string(100000, 'q'), R::TooLong}));

TEST(Bech32, LengthLimitIs90) {
  // 90 characters: hrp "a", 51 bytes (82 words) and the checksum.
  Bytes max_data(bech32::kMaxDataBytes, 0xa5);
  auto text = bech32::encode("a", max_data);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 90u);
  EXPECT_EQ(bech32::decode(*text)->data, max_data);
  // One hrp character more is 91.
  EXPECT_EQ(bech32::encode("ab", max_data).error().reason, R::TooLong);
  // 52 bytes are 416 bits and need 84 words, so the text would have 1 + 1 + 84 + 6 = 92
  // characters.
  EXPECT_EQ(bech32::encode("a", Bytes(52, 0)).error().reason, R::TooLong);
}

TEST(Bech32, EncodeRefusesBadHrp) {
  const Bytes data{1, 2, 3};
  // Space and 0x7f lie just outside the allowed range of 0x21 to 0x7e on either side. Upper case
  // is refused on encoding, although decoding takes a text that is upper case throughout.
  for (std::string_view hrp : {std::string_view(""), std::string_view("Mirn"),
                               std::string_view("a b"), std::string_view("a\x7f")})
    EXPECT_EQ(bech32::encode(hrp, data).error().reason, R::InvalidHrp) << hrp;
  // With no data, 83 + 1 + 6 = 90 characters just fit. One more is reported as a bad prefix, not
  // as a text that is too long.
  EXPECT_EQ(bech32::encode(std::string(84, 'a'), Bytes{}).error().reason, R::InvalidHrp);
  EXPECT_TRUE(bech32::encode(std::string(83, 'a'), Bytes{}).has_value());
}

TEST(Bech32, DecodeIntoCallerBuffer) {
  const auto& v = vectors().at("bech32").at("encode").at(0);
  const auto data = unhex(v.at("hex"));
  std::array<std::uint8_t, bech32::kMaxDataBytes> buf{};
  auto r = bech32::decode_into(v.at("text").get<std::string>(), buf);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->hrp, "mirnprivkey");
  // The size must match before the comparison below, which looks only at the first data.size()
  // bytes of the larger buffer.
  ASSERT_EQ(r->size, data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));

  // The payload of this vector is 33 bytes, so this buffer is one byte short.
  std::array<std::uint8_t, 32> small{};
  EXPECT_EQ(bech32::decode_into(v.at("text").get<std::string>(), small).error().reason,
            R::OutputTooSmall);

  // A failed regrouping leaves nothing behind in the buffer.
  buf.fill(0);
  const std::string bad = vectors().at("bech32").at("bad_padding").at(4);  // 0xff... words
  EXPECT_EQ(bech32::decode_into(bad, buf).error().reason, R::InvalidPadding);
  // The buffer was zeroed beforehand and the vector carries 0xff bytes, so a partial result would
  // show up here.
  EXPECT_EQ(buf, (std::array<std::uint8_t, bech32::kMaxDataBytes>{}));
}

TEST(Bech32, ErrorText) {
  EXPECT_EQ(bech32::decode("a12uel5m").error().to_string(), "invalid bech32: bad checksum");
  EXPECT_EQ(bech32::decode("A12uel5l").error().to_string(), "invalid bech32: mixed case");
}
