// Request messages and their builders, byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rpc/proto/messages/requests.hpp"
#include "rpc/proto/tests/messages_bytes.hpp"

namespace {

using namespace rpc::proto;
using namespace rpc::proto::testbytes;

// An empty list gives a mask with no paths, which still encodes as a zero-length field once it is
// set on a request.
FieldMask mask(std::vector<std::string> paths) {
  FieldMask m;
  m.paths = std::move(paths);
  return m;
}

// Sets the digest and nothing else, so the transaction encodes as a lone field 1 and the nested
// expectations stay short.
Transaction tx_with_digest(std::string digest) {
  Transaction tx;
  tx.digest = std::move(digest);
  return tx;
}

// The key bytes are fill + 1, so swapping signature and key would show in the output as well as in
// the lengths 64 and 32. The sum is an int and is cut back to a byte, so a fill of 0xff would wrap
// to 0. Alternative 0 of the variant goes out as field 2 of UserSignature.
UserSignature simple_signature(uint8_t fill) {
  SimpleSignature s;
  s.scheme = 0;
  s.signature = Bytes(64, fill);
  s.public_key = Bytes(32, static_cast<uint8_t>(fill + 1));
  UserSignature u;
  u.scheme = 0;
  u.signature.emplace(std::in_place_index<0>, std::move(s));
  return u;
}

TEST(Requests, EmptyRequestsEncodeToNothing) {
  EXPECT_TRUE(encode(GetServiceInfoRequest{}).empty());
  EXPECT_TRUE(encode(GetBalanceRequest{}).empty());
  EXPECT_TRUE(encode(GetCheckpointRequest{}).empty());  // asks for the latest checkpoint
  EXPECT_TRUE(encode(SimulateTransactionRequest{}).empty());
  EXPECT_TRUE(encode(ListTargetsRequest{}).empty());
}

TEST(Requests, GetObjectNewWritesTheIdAsPrefixedLowercaseHex) {
  std::array<uint8_t, 32> zero{};
  auto r0 = GetObjectRequest::new_(zero);
  EXPECT_EQ(r0.object_id, "0x" + std::string(64, '0'));
  EXPECT_FALSE(r0.version.has_value());
  EXPECT_FALSE(r0.read_mask.has_value());

  std::array<uint8_t, 32> id{};
  // Each byte differs from its neighbours, so reordered or dropped bytes are noticed: index 2
  // gives 17 (0x11), index 3 gives 25 (0x19), and index 31 gives 249 (0xf9), the largest, which
  // still fits a byte.
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i * 8 + 1);
  // 0x0a needs its leading zero digit kept, and 0xff shows the case of the letters.
  id[0] = 0x0a;
  id[1] = 0xff;
  auto r = GetObjectRequest::new_(id);
  ASSERT_TRUE(r.object_id.has_value());
  // Two characters of prefix plus 64 digits. This must stop the test on failure, since substr
  // throws when its start lies past the end of a shorter string.
  ASSERT_EQ(r.object_id->size(), 66u);
  EXPECT_EQ(r.object_id->substr(0, 6), "0x0aff");
  EXPECT_EQ(r.object_id->substr(6, 4), "1119");
  EXPECT_EQ(r.object_id->substr(62), "f1f9");
  EXPECT_EQ(encode(r), ld(1, *r.object_id));
}

TEST(Requests, PresentZeroIsWrittenAbsentIsNot) {
  std::array<uint8_t, 32> zero{};
  auto r = GetObjectRequest::new_(zero);
  auto without = encode(r);
  r.version = 0;
  // Key 0x10 is field 2 as a varint. Presence decides whether a field is written, not its value,
  // so a version of 0 adds two bytes to the earlier encoding.
  EXPECT_EQ(encode(r), cat({without, {0x10, 0x00}}));

  ListOwnedObjectsRequest l;
  EXPECT_TRUE(encode(l).empty());
  l.page_token = Bytes{};
  EXPECT_EQ(encode(l), (B{0x1a, 0x00}));
}

TEST(Requests, WideVarints) {
  ListOwnedObjectsRequest l;
  l.page_size = 0xffffffffu;
  // 32 one bits split into four full groups of seven, each 0xff with its continuation bit, and the
  // last four bits as 0x0f.
  EXPECT_EQ(encode(l), (B{0x10, 0xff, 0xff, 0xff, 0xff, 0x0f}));

  SimulateTransactionRequest s;
  s.field_3 = -1;
  // A negative value is sign-extended to 64 bits before it is written, so -1 takes ten bytes: nine
  // of 0xff, then 0x01 for the top bit.
  EXPECT_EQ(encode(s), (B{0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));
}

// The mask's field number differs by request: 2 for GetEpoch and GetTransaction, 1 for
// SubscribeCheckpoints, 3 for GetCheckpoint.
TEST(Requests, ReadMasks) {
  auto e = GetEpochRequest{}.with_read_mask(mask({"epoch"}));
  // The outer length 7 is the inner key and length plus the five letters.
  EXPECT_EQ(encode(e), (B{0x12, 0x07, 0x0a, 0x05, 'e', 'p', 'o', 'c', 'h'}));

  // An empty mask is still written; paths go out in list order, duplicates kept.
  EXPECT_EQ(encode(SubscribeCheckpointsRequest{}.with_read_mask(FieldMask{})), (B{0x0a, 0x00}));
  auto paths = encode(GetTransactionRequest{}.with_read_mask(mask({"b", "a", "b"})));
  EXPECT_EQ(paths, ld(2, cat({ld(1, "b"), ld(1, "a"), ld(1, "b")})));

  // A second mask replaces the first.
  auto twice = GetCheckpointRequest{}.with_read_mask(mask({"digest"})).with_read_mask(mask({"summary"}));
  EXPECT_EQ(encode(twice), ld(3, ld(1, "summary")));
}

TEST(Requests, CheckpointIdOneof) {
  GetCheckpointRequest by_number;
  // The variant is filled by position: index 0 goes out as field 1 and index 1 as field 2. 300 is
  // written low group first, 0x2c with the continuation bit (0xac), then 0x02.
  by_number.checkpoint_id.emplace(std::in_place_index<0>, 300u);
  EXPECT_EQ(encode(by_number), (B{0x08, 0xac, 0x02}));

  GetCheckpointRequest by_digest;
  by_digest.checkpoint_id.emplace(std::in_place_index<1>, "4vJ9");
  // The builder has to carry over the digest already set, so the expected bytes hold both the id
  // and the mask.
  by_digest = std::move(by_digest).with_read_mask(mask({"sequence_number"}));
  EXPECT_EQ(encode(by_digest), cat({ld(2, "4vJ9"), ld(3, ld(1, "sequence_number"))}));
}

TEST(Requests, GetTransactionBuilders) {
  auto r = GetTransactionRequest{}.with_digest("first").with_digest("D1g3st").with_read_mask(mask({"effects"}));
  // Setting the digest again overwrites it; "first" leaves no trace.
  EXPECT_EQ(encode(r), cat({ld(1, "D1g3st"), ld(2, ld(1, "effects"))}));
}

TEST(Requests, ExecuteTransactionBuilders) {
  auto bare = ExecuteTransactionRequest::new_(tx_with_digest("T"));
  EXPECT_TRUE(bare.signatures.empty());
  EXPECT_FALSE(bare.read_mask.has_value());
  EXPECT_EQ(encode(bare), ld(1, ld(1, "T")));

  auto a = simple_signature(0x11);
  auto b = simple_signature(0x22);
  auto r = ExecuteTransactionRequest::new_(tx_with_digest("T"))
               .with_signatures({simple_signature(0x33)})
               .with_signatures({a, b})
               .with_read_mask(mask({"effects"}));
  // The second call replaces the whole list instead of appending, otherwise the 0x33 signature
  // would make three.
  ASSERT_EQ(r.signatures.size(), 2u);
  const B sig_a = cat({vf(1, 0), ld(2, cat({vf(1, 0), ld(2, B(64, 0x11)), ld(3, B(32, 0x12))}))});
  const B sig_b = cat({vf(1, 0), ld(2, cat({vf(1, 0), ld(2, B(64, 0x22)), ld(3, B(32, 0x23))}))});
  // Repeated messages get one field 2 per element, in list order, with no wrapper around the list.
  EXPECT_EQ(encode(r), cat({ld(1, ld(1, "T")), ld(2, sig_a), ld(2, sig_b), ld(3, ld(1, "effects"))}));
}

TEST(Requests, SimulateTransactionBuilders) {
  auto r = SimulateTransactionRequest{}
               .with_transaction(tx_with_digest("old"))
               .with_transaction(tx_with_digest("new"))
               .with_read_mask(mask({"transaction"}));
  EXPECT_FALSE(r.field_3.has_value());
  EXPECT_EQ(encode(r), cat({ld(1, ld(1, "new")), ld(2, ld(1, "transaction"))}));
}

// Members are assigned from the highest field number down to the lowest, so the ascending output
// cannot come from the order of assignment.
TEST(Requests, ListRequestsInFieldOrder) {
  ListOwnedObjectsRequest l;
  l.object_type = "Coin";
  l.read_mask = mask({"object_id"});
  l.page_token = Bytes{0x01, 0x02};
  l.page_size = 50;
  l.owner = "ab";
  EXPECT_EQ(encode(l), cat({ld(1, "ab"), vf(2, 50), ld(3, B{1, 2}), ld(4, ld(1, "object_id")), ld(5, "Coin")}));

  ListTargetsRequest t;
  t.read_mask = mask({});
  t.page_token = Bytes{};
  t.page_size = 1;
  t.epoch = 0;
  t.status = "open";
  // Epoch 0, the empty token and the empty mask are all present, so each is written with a zero
  // value or zero length.
  EXPECT_EQ(encode(t), cat({ld(1, "open"), vf(2, 0), vf(3, 1), B{0x22, 0x00}, B{0x2a, 0x00}}));
}

}  // namespace
