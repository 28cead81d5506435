// Address and digest text parsers and the object-type text.
#include <gtest/gtest.h>

#include <string>

#include "rpc/types/types.hpp"

namespace {

using rpc::types::Bytes32;
using rpc::types::digest_bytes;
using rpc::types::hex_address_bytes;

// Right-aligns the given bytes: writing starts at index 32 - size, so tail({0x01, 0x23}) sets
// b[30] and b[31] and leaves the rest zero. The list must hold at most 32 bytes, or the unsigned
// subtraction wraps and the writes land outside the array.
Bytes32 tail(std::initializer_list<uint8_t> last) {
  Bytes32 b{};
  std::size_t i = 32 - last.size();
  for (uint8_t v : last) b[i++] = v;
  return b;
}

struct AddressCase {
  std::string text;
  std::optional<Bytes32> expected;  // nullopt: refused
};

class HexAddressBytes : public testing::TestWithParam<AddressCase> {};

TEST_P(HexAddressBytes, ParsesOrRefuses) {
  auto r = hex_address_bytes(GetParam().text);
  if (GetParam().expected) {
    // ASSERT, not EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(r.has_value()) << GetParam().text;
    EXPECT_EQ(*r, *GetParam().expected) << GetParam().text;
  } else {
    ASSERT_FALSE(r.has_value()) << GetParam().text;
    EXPECT_EQ(r.error().to_string(), "Unable to parse Address (must be hex string of length 32)");
  }
}

Bytes32 all_ab() {
  Bytes32 b;
  b.fill(0xab);
  return b;
}

// Short input is a number padded on the left, and an odd digit count gets a zero high nibble:
// "0x123" ends in 0x01, 0x23. The prefix is optional and must be lowercase, while digits may be
// either case. A bare "0x" gives zero but empty text is refused. 64 digits is the limit, and 65
// are refused with or without the prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexAddressBytes,
    testing::Values(AddressCase{"0x1", tail({0x01})}, AddressCase{"1", tail({0x01})}, AddressCase{"f", tail({0x0f})},
                    AddressCase{"0x", Bytes32{}}, AddressCase{"", std::nullopt}, AddressCase{"g", std::nullopt},
                    AddressCase{"0x123", tail({0x01, 0x23})}, AddressCase{"123", tail({0x01, 0x23})},
                    AddressCase{"0xABcd", tail({0xab, 0xcd})},
                    AddressCase{"0x" + std::string(64, 'A') + "", std::optional<Bytes32>([] {
                                  Bytes32 b;
                                  b.fill(0xaa);
                                  return b;
                                }())},
                    AddressCase{std::string(64, 'a') + "", std::optional<Bytes32>([] {
                                  Bytes32 b;
                                  b.fill(0xaa);
                                  return b;
                                }())},
                    AddressCase{"0x" + std::string(2, '0') + std::string(62, 'b'), std::optional<Bytes32>([] {
                                  Bytes32 b;
                                  b.fill(0xbb);
                                  // The two '0' digits fill byte 0; the 62 'b' digits fill bytes 1
                                  // to 31.
                                  b[0] = 0;
                                  return b;
                                }())},
                    AddressCase{"0x" + std::string(65, '1'), std::nullopt}, AddressCase{std::string(65, '1'), std::nullopt},
                    AddressCase{"0X1", std::nullopt}, AddressCase{"0x1g", std::nullopt}, AddressCase{"g1", std::nullopt},
                    AddressCase{" 0x1", std::nullopt}, AddressCase{"0x0x1", std::nullopt}));

TEST(HexAddressBytes, MixedDigitsFillInOrder) {
  std::string digits;
  for (int i = 0; i < 32; ++i) digits += "ab";
  auto r = hex_address_bytes("0x" + digits);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, all_ab());
  Bytes32 seq;
  std::string text;
  static constexpr char d[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    // Values run from 3 to 220, so they fit a byte without wrapping and all differ; a swapped or
    // shifted byte would break the comparison.
    seq[i] = static_cast<uint8_t>(i * 7 + 3);
    // High nibble first: i = 5 gives 38, or 0x26, written as "26".
    text += d[seq[i] >> 4];
    text += d[seq[i] & 15];
  }
  auto s = hex_address_bytes(text);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, seq);
}

TEST(DigestBytes, ShortTextsArePaddedAtTheEnd) {
  // "1" is one zero byte; 20 bytes of 0xff in Base58.
  EXPECT_EQ(*digest_bytes(""), Bytes32{});
  // Equals the empty text's result, since the decoded zero byte matches the padding.
  EXPECT_EQ(*digest_bytes("1"), Bytes32{});
  auto r = digest_bytes("4ZrjxJnU1LA5xSyrWMNuXTvSYKwt");  // 0xff * 20
  ASSERT_TRUE(r);
  Bytes32 want{};
  // Decoded bytes stay at the front and bytes 20 to 31 remain zero, the opposite of the address
  // parser's left padding.
  for (int i = 0; i < 20; ++i) want[i] = 0xff;
  EXPECT_EQ(*r, want);
}

TEST(DigestBytes, ThirtyTwoBytesRoundTrip) {
  // 32 bytes 0x01..0x20 in Base58 (computed with the base58 package).
  auto r = digest_bytes("4wBqpZM9xaSheZzJSMawUKKwhdpChKbZ5eu5ky4Vigw");
  ASSERT_TRUE(r);
  Bytes32 want;
  for (int i = 0; i < 32; ++i) want[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(*r, want);
}

// The limit applies to decoded bytes, not characters: 33 '1's decode to 33 zero bytes and are
// refused, though valid digests can run to 44 characters. '0', 'l' and the space are outside the
// Base58 alphabet.
TEST(DigestBytes, RefusesLongInvalidAndNonAscii) {
  for (std::string text : {std::string(33, '1'), std::string(45, '1'), std::string("0abc"), std::string("abc l"),
                           std::string("\xc3\xa9"), std::string(100000, 'z'),
                           // 33 bytes of 0x01, 44 characters
                           std::string("JJEfe6DcPM2ziB2vfUWDV6aHVerXRGkv3TcyvJUNGHZz")}) {
    auto r = digest_bytes(text);
    // Truncated so that a failure on the 100000-character text stays readable.
    ASSERT_FALSE(r) << text.substr(0, 50);
    EXPECT_EQ(r.error().to_string(), "Unable to parse Digest (must be Base58 string of length 32)");
  }
}

}  // namespace
