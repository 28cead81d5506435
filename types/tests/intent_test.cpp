/*
 * Checks the byte layout of a signed envelope, what its signature covers, and the error text for
 * damaged input. A small payload type is signed with a fixed key, encoded with BCS and compared
 * byte by byte; the failure cases then start from one good encoding and change a single part of
 * it. The offsets used depend on the payload length, so changing a payload moves the positions
 * after it.
 */
#include <gtest/gtest.h>

#include "platform/encoding/hex.hpp"
#include "types/intent.hpp"

namespace types_intent_test {

using namespace types;

namespace {
// Stands in for transaction data: any BCS value works the same way under an intent.
struct Blob {
  // With one field in a tuple struct, the encoding is just the vector: de ad becomes 02 de ad, a
  // length byte and then the data.
  std::vector<uint8_t> bytes;
  static constexpr std::string_view kName = "Blob";
  static constexpr auto kShape = platform::Shape::TupleStruct;
  static constexpr auto fields() { return std::tuple{platform::field("0", &Blob::bytes)}; }
  bool operator==(const Blob&) const = default;
};
using Tx = SignedEnvelope<Blob>;

// The seed is fixed, so separate calls give the same key. The tests rely on this when they sign
// twice and compare the results.
MirnKeyPair signer() {
  std::array<uint8_t, 32> seed{};
  seed[0] = 1;
  return MirnKeyPair::from_seed(seed);
}

// Accepted input gives "<ok>", which lets one table hold both refused and accepted cases.
std::string decode_error(const std::vector<uint8_t>& b) {
  auto r = bcs::from_bytes<Tx>(b);
  return r ? "<ok>" : r.error().to_string();
}
}  // namespace

TEST(Envelope, SignedBytesLayout) {
  Blob data{{0xde, 0xad}};
  auto tx = sign_transaction(data, signer());
  auto bytes = *bcs::to_bytes(tx);
  // count 01, intent 00 00 01, the data, one signature as 0x61 + 97 bytes, nothing for the auth info.
  ASSERT_EQ(bytes.size(), 1 + 3 + 3 + 1 + 1 + 97u);
  // The fifth byte, 2, is the payload's own length prefix.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7), (std::vector<uint8_t>{1, 0, 0, 1, 2, 0xde, 0xad}));
  EXPECT_EQ(bytes[7], 1);
  EXPECT_EQ(bytes[8], 0x61);
  // Deterministic, and the signature covers BLAKE2b-256(00 00 01 || data bytes).
  EXPECT_EQ(*bcs::to_bytes(sign_transaction(data, signer())), bytes);
  // The envelope count is not part of the signed message, but the payload's length byte is.
  std::vector<uint8_t> signed_msg = {0, 0, 1, 2, 0xde, 0xad};
  auto expect = signer().sign(platform::blake2b256(signed_msg));
  // The signature is the last 97 bytes because the auth info after it takes up no space.
  EXPECT_TRUE(std::equal(expect.as_bytes().begin(), expect.as_bytes().end(), bytes.end() - 97));
  // Round trip.
  auto back = bcs::from_bytes<Tx>(bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*bcs::to_bytes(*back), bytes);
}

TEST(Envelope, DecodingErrors) {
  auto good = *bcs::to_bytes(sign_transaction(Blob{{7}}, signer()));
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  };
  // Works on a copy, so good stays intact for the other rows. Its layout is count at 0, intent at
  // 1 to 3, data 01 07 at 4 and 5, signature count at 6 and signature length at 7.
  auto patch = [&](std::size_t i, uint8_t v) {
    auto b = good;
    b[i] = v;
    return b;
  };
  auto two = good;  // count 2: both elements decode, then the count is refused
  two[0] = 2;
  // Starts at begin() + 1 so that the count byte is not repeated.
  two.insert(two.end(), good.begin() + 1, good.end());
  auto extra = good;
  extra.push_back(0);
  // The first six bytes end just after the data; the zero added next is a signature count of none,
  // which decoding accepts.
  auto no_sigs = std::vector<uint8_t>(good.begin(), good.begin() + 6);
  no_sigs.push_back(0);
  for (const auto& row : std::vector<Row>{
           {"count 0", {0}, "Expected a vec of size 1"},
           {"count 2", two, "Expected a vec of size 1"},
           {"scope", patch(1, 9), "invalid value: 9, expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 8"},
           {"version", patch(2, 1), "invalid value: 1, expected 0"},
           {"app id", patch(3, 2), "invalid value: 2, expected 0 or 1"},
           {"extra byte", extra, "remaining input"},
           {"short", std::vector<uint8_t>(good.begin(), good.end() - 1), "unexpected end of input"},
           {"bad signature length", patch(7, 0x60), "Invalid signature was given to the function"},
           {"no signatures", no_sigs, "<ok>"},
       }) {
    EXPECT_EQ(decode_error(row.bytes), row.error) << row.what;
  }
}

}  // namespace types_intent_test
