/*
 * Pins the printed, debug, dictionary and BCS forms of addresses, object ids, versions, digests,
 * peer ids and multiaddrs, together with the exact error texts their parsers give. A
 * value-parameterised table sends each input string through both the address parser and the object
 * id parser. Two helpers turn a parse result into one string, so success and failure compare the
 * same way. The remaining tests build values from known bytes and compare whole strings or byte
 * vectors, so a change of wording, prefix or layout shows up here. The tests share constants but
 * no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "types/base.hpp"
#include "types/digests.hpp"

namespace types_base_test {

using namespace types;

namespace {
// Both constants have full width, 64 hex digits for 32 bytes, so the table can build its padded
// expectations from them.
const std::string k64(64, 'a');
const std::string kZero64(64, '0');

// Folds the parse result into one string, the printed address or the error's user text, so a table
// row needs one expected value.
std::string address_result(std::string_view text) {
  auto r = MirnAddress::from_str(text);
  return r ? r->to_string() : r.error().to_string();
}
// Takes the error's debug_string rather than its user text, so a row names the variant that was
// hit. The user texts of both variants are checked in TextFormsAndErrors.
std::string object_id_result(std::string_view text) {
  auto r = ObjectID::from_str(text);
  return r ? r->to_string() : r.error().debug_string();
}
}  // namespace

// One input with the outcome of both parsers. In this table the two parsers agree on what they
// accept and differ in print: the id carries a 0x prefix and the address does not.
struct ParseRow {
  std::string input;
  std::string address;    // printed address, or the error text
  std::string object_id;  // printed id, or the error variant
};

class IdParsing : public ::testing::TestWithParam<ParseRow> {};

// Uses EXPECT for both lines, so a wrong address does not hide the id result. The input is
// streamed to identify the failing row.
TEST_P(IdParsing, AddressAndObjectId) {
  const auto& row = GetParam();
  EXPECT_EQ(address_result(row.input), row.address) << row.input;
  EXPECT_EQ(object_id_result(row.input), row.object_id) << row.input;
}

// The 32 in the text counts bytes, which is 64 hex digits. The address parser gives this one text
// for a missing prefix, a bad digit and excess length alike.
const std::string kAddrErr = "Unable to parse AccountAddress (must be hex string of length 32)";

// After 0x, short input is padded on the left and lowercased: 0xABCDEF becomes 58 zeros and
// abcdef. Without the prefix only the full 64 digits pass, so 63 digits fail as a missing prefix,
// as does 0X1. Surrounding spaces are not trimmed. In the last row é takes two bytes in UTF-8, so
// 65 bytes follow the prefix although 64 characters are seen.
INSTANTIATE_TEST_SUITE_P(
    Table, IdParsing,
    ::testing::Values(
        ParseRow{"0x", kZero64, "0x" + kZero64},
        ParseRow{"0x1", std::string(63, '0') + "1", "0x" + std::string(63, '0') + "1"},
        ParseRow{"0x" + k64, k64, "0x" + k64},
        ParseRow{k64, k64, "0x" + k64},
        ParseRow{std::string(64, 'A'), k64, "0x" + k64},
        ParseRow{"0xABCDEF", std::string(58, '0') + "abcdef", "0x" + std::string(58, '0') + "abcdef"},
        ParseRow{std::string(63, 'a'), kAddrErr, "HexLiteralPrefixMissing"},
        ParseRow{"0X1", kAddrErr, "HexLiteralPrefixMissing"},
        ParseRow{"0x" + std::string(65, 'a'), kAddrErr, "TryFromSliceError"},
        ParseRow{"0x" + std::string(66, 'a'), kAddrErr, "TryFromSliceError"},
        ParseRow{"0xabg", kAddrErr, "TryFromSliceError"},
        ParseRow{"", kAddrErr, "HexLiteralPrefixMissing"},
        ParseRow{"0", kAddrErr, "HexLiteralPrefixMissing"},
        ParseRow{" 0x1", kAddrErr, "HexLiteralPrefixMissing"},
        ParseRow{"0x1 ", kAddrErr, "TryFromSliceError"},
        ParseRow{"0x" + std::string(63, 'a') + "é", kAddrErr, "TryFromSliceError"}));

TEST(Ids, TextFormsAndErrors) {
  auto a = *MirnAddress::from_str("0x1");
  EXPECT_EQ(a.to_hex_literal(), "0x" + std::string(63, '0') + "1");
  EXPECT_EQ(platform::debug::to_string(a), a.to_string());
  auto id = *ObjectID::from_str("0x1");
  EXPECT_EQ(platform::debug::to_string(id), id.to_string());
  // The repr adds the quotes, which shows that the dictionary form of an address or id is a plain
  // string.
  EXPECT_EQ(platform::value::repr(platform::dict::to_value(a)), "\"" + a.to_string() + "\"");
  EXPECT_EQ(platform::value::repr(platform::dict::to_value(id)), "\"" + id.to_string() + "\"");
  // The errors are built directly here, since the table compares only their variant names.
  EXPECT_EQ(ObjectIDParseError{ObjectIDParseError::Kind::HexLiteralPrefixMissing}.to_string(),
            "ObjectID hex literal must start with 0x");
  EXPECT_EQ(ObjectIDParseError{ObjectIDParseError::Kind::TryFromSliceError}.to_string(),
            "Could not convert from bytes slice");
  EXPECT_EQ(AccountAddressParseError{}.debug_string(), "AccountAddressParseError");
  EXPECT_EQ(platform::debug::to_string(Version(7)), "Version(7)");
}

TEST(Ids, BcsLayouts) {
  Bytes32 b;
  // Bytes 0 to 31 all differ, so a reversed or shifted copy would not compare equal.
  for (int i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(i);
  auto addr = *bcs::to_bytes(MirnAddress(b));
  // Addresses and object ids are written as their 32 raw bytes with no length in front.
  EXPECT_EQ(addr, std::vector<uint8_t>(b.begin(), b.end()));
  EXPECT_EQ(*bcs::to_bytes(ObjectID(b)), addr);
  // A version is eight bytes, low byte first: 0x0102 gives 2, 1 and six zeros.
  EXPECT_EQ(*bcs::to_bytes(Version(0x0102)), (std::vector<uint8_t>{2, 1, 0, 0, 0, 0, 0, 0}));
  auto d = *bcs::to_bytes(TransactionDigest(b));
  // A digest, unlike an address, carries a length byte: 0x20 for 32, then the bytes, 33 in all.
  // The size is asserted first so that d[0] can be read.
  ASSERT_EQ(d.size(), 33u);
  EXPECT_EQ(d[0], 0x20);
  EXPECT_EQ(*bcs::from_bytes<TransactionDigest>(d), TransactionDigest(b));
}

TEST(Digests, BcsLengthMustBe32) {
  std::vector<uint8_t> bytes(32, 7);
  // The vector stays 32 long, so the stated 31 bytes are all present and nothing is left over. The
  // refusal therefore comes from the length itself and not from truncated input.
  bytes[0] = 0x1f;  // length 31, then 31 bytes
  auto r = bcs::from_bytes<ObjectDigest>(bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid length 31, expected an byte array of size 32");
  std::vector<uint8_t> longer(35, 7);
  // 0x22 is 34, and 34 bytes follow it in the 35-byte vector, which tests the long side in the
  // same way.
  longer[0] = 0x22;
  EXPECT_EQ(bcs::from_bytes<Digest>(longer).error().to_string(), "invalid length 34, expected an byte array of size 32");
}

TEST(Digests, TextAndDebugForms) {
  const Bytes32 zero{};
  // Base58 writes each leading zero byte as the character 1, so 32 zero bytes print as 32 ones.
  EXPECT_EQ(Digest(zero).to_string(), std::string(32, '1'));
  EXPECT_EQ(*TransactionDigest::from_str(std::string(32, '1')), TransactionDigest(zero));
  const std::string b58 = std::string(32, '1');
  // The debug forms differ by type: a plain digest is bare text, an object digest gets o#, and the
  // others are wrapped in their type name.
  EXPECT_EQ(platform::debug::to_string(Digest(zero)), b58);
  EXPECT_EQ(platform::debug::to_string(ObjectDigest(zero)), "o#" + b58);
  EXPECT_EQ(platform::debug::to_string(TransactionDigest(zero)), "TransactionDigest(" + b58 + ")");
  EXPECT_EQ(platform::debug::to_string(TransactionEffectsDigest(zero)), "TransactionEffectsDigest(" + b58 + ")");
  EXPECT_EQ(platform::debug::to_string(CheckpointContentsDigest(zero)), "CheckpointContentsDigest(" + b58 + ")");
  EXPECT_EQ(platform::value::repr(platform::dict::to_value(std::vector<ObjectDigest>{ObjectDigest(zero)})),
            "[\"" + b58 + "\"]");

  struct Row {
    std::string text, error;
  };
  for (const auto& [text, error] : std::vector<Row>{{"", "Invalid digest length. Expected 32 bytes"},
                                                   {"0OIl", "Invalid value was given to the function"},
                                                   {std::string(31, '1') + " ", "Invalid value was given to the function"},
                                                   {std::string(31, '1'), "Invalid digest length. Expected 32 bytes"},
                                                   {std::string(33, '1'), "Invalid digest length. Expected 32 bytes"}}) {
    auto r = CheckpointDigest::from_str(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), error) << text;
  }
  // From raw bytes a wrong length gives the general value error, not the digest length text that
  // parsing from a string gives.
  EXPECT_EQ(checksum_from_bytes(std::vector<uint8_t>(31)).error().to_string(), "Invalid value was given to the function");
  EXPECT_TRUE(checksum_from_bytes(std::vector<uint8_t>(32)));
}

TEST(Ids, PeerIdForms) {
  Bytes32 b{};
  b[0] = 0xab;
  b[1] = 0xcd;
  PeerId p(b);
  EXPECT_EQ(p.to_string(), "abcd" + std::string(60, '0'));
  // The argument counts bytes, not characters: 2 bytes print as the four digits abcd.
  EXPECT_EQ(p.to_string(2), "abcd");
  EXPECT_EQ(platform::debug::to_string(p), "PeerId(abcd" + std::string(60, '0') + ")");
}

TEST(Ids, MultiaddrForms) {
  auto m = Multiaddr::from_str("/ip4/127.0.0.1/tcp/9000");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->to_string(), "/ip4/127.0.0.1/tcp/9000");
  EXPECT_EQ(platform::debug::to_string(*m), "Multiaddr(/ip4/127.0.0.1/tcp/9000)");
  EXPECT_EQ(platform::value::repr(platform::dict::to_value(*m)), "\"/ip4/127.0.0.1/tcp/9000\"");
  EXPECT_EQ(Multiaddr::empty().to_string(), "");
  EXPECT_EQ(platform::debug::to_string(Multiaddr::empty()), "Multiaddr()");
  // An unknown protocol name is refused at parse time.
  EXPECT_FALSE(Multiaddr::from_str("/foo/1"));
}

}  // namespace types_base_test
