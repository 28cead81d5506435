// Domain values into wire messages, checked byte for byte against bodies written out by hand
// from the schema's field numbers. Digest texts were computed with the base58 package and
// hashlib's BLAKE2b (see the comments at each constant).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/proto/messages/all.hpp"
#include "rpc/utils/tests/wire_bytes.hpp"
#include "rpc/utils/to_proto.hpp"
#include "types/envelope.hpp"
#include "types/tests/values.hpp"

namespace {

using types::test_values::filled;

using namespace wire_bytes;
namespace dom = ::types;
namespace proto = rpc::proto;
using rpc::utils::FieldMaskTree;

// Base58 of 32 bytes of the given value.
constexpr const char* kB58_05 = "LbUiWL3xVV8hTFYBVdbTNrpDo41NKS6o3LHHuDzjfcY";
constexpr const char* kB58_06 = "QWmroo4YnnMqYW3cnxWkFdaTxGD3P7vMSzwMHGbUzwF";
constexpr const char* kB58_41 = "5PjDJaGfSPJj4tFzMRCiuuAasKg5n8dJKXKenhuwZexx";
// The odd bytes 61 to 6d pair with the even bytes 60 to 6c: ref(b) fills its digest with b + 1, so
// a case using ref(0x60) expects kB58_61. A new ref() value in a case needs its own constant here.
constexpr const char* kB58_61 = "7Z8ftDAzMvoyXnGEJye8DurzgQQXLAbYCaeeesM7UKHa";
constexpr const char* kB58_63 = "7gyGAp71YXQRoxmFBaHxofQXAipvgHyBKPyxmdSJxyvz";
constexpr const char* kB58_65 = "7porTR32j7zt69GG4AwoPQx3f3FL2RLpSDKGtPXWTeaQ";
constexpr const char* kB58_67 = "7xeSk1y3uibLNKmGvmbdyAVa9MfjNYiTZ2eb19chxKDp";
constexpr const char* kB58_69 = "86V32cu56KBneWGHoNFUYv36dg68ig66fqyu7uhuSysE";
constexpr const char* kB58_6b = "8EKdKDq6GunEvgmJfxuK8fad7zWY4oTjnfKDEfo6weWe";
constexpr const char* kB58_6d = "8NADbpm7TWNhCsGKYZZ9iR89cJvwQvqNuUeXMRtJSKA4";
// BLAKE2b-256 of "Object::" and the BCS of the genesis sample object below.
constexpr const char* kGenesisObjectDigest = "64g6kHNALRwUP219FTCffL7tt8m2J9Gz97XfL5vEH4yv";
// BLAKE2b-256 of "TransactionData::" and kTransferTxBcs.
constexpr const char* kTransferTxDigest = "AtR3Pod4uvyyUvutwTANvpWVZPyb3sEAb2ZfrTc9eZkV";

// An address whose first two bytes are zero.
constexpr const char* kAddrHex = "00000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e";


// Byte i holds i - 1 from index 2 on, so the address ends in 0x1e and matches kAddrHex. The two
// leading zero bytes would expose a text form that trims zeros.
dom::MirnAddress addr() {
  dom::Bytes32 b{};
  for (int i = 2; i < 32; ++i) b[i] = static_cast<uint8_t>(i - 1);
  return dom::MirnAddress(b);
}

const dom::ObjectID kModel(filled(0x22));
const dom::ObjectID kTarget(filled(0x23));
// Model and target ids are expected with a "0x" prefix, unlike the ids inside object references
// and the account addresses, which are bare hex.
const std::string kModelText = "0x" + hex_repeat("22");
const std::string kTargetText = "0x" + hex_repeat("23");

// Id and digest get different bytes (b and b + 1), so swapping them in a conversion would change
// the output. The version is 7 for every reference, and ref_body relies on that.
dom::ObjectRef ref(uint8_t b) { return dom::ObjectRef{dom::ObjectID(filled(b)), dom::Version(7), dom::ObjectDigest(filled(b + 1))}; }

// The caller must pass a matching pair, such as "60" with kB58_61; nothing here derives the digest
// from the id. The id is written without "0x".
B ref_body(const char* id_pair, const char* digest) {
  return strf(1, hex_repeat(id_pair)) + u64f(2, 7) + strf(3, digest);
}

dom::Manifest manifest() {
  return dom::Manifest::v1(*dom::Url::parse("https://example.com/w"), dom::Metadata::v1(dom::Checksum(filled(0x33)), 5));
}

// The URL and the metadata sit inside one version wrapper, and the checksum and size inside a
// second one, which is why msgf is nested three deep. The values must stay in step with
// manifest().
B manifest_body() {
  return msgf(1, strf(1, "https://example.com/w") + msgf(2, msgf(1, bytesf(1, fill(0x33)) + u64f(2, 5))));
}

// The payload is the number 1 as eight little-endian bytes. new_with_id stores the id in the
// contents as well, so the stored contents are 32 bytes longer than this payload.
dom::Object genesis_object() {
  std::vector<uint8_t> balance{1, 0, 0, 0, 0, 0, 0, 0};
  return dom::Object::make(dom::ObjectData::new_with_id(dom::ObjectID(filled(0x40)), dom::ObjectType::Coin,
                                                        dom::Version(3), balance),
                           dom::Owner::immutable(), dom::TransactionDigest(filled(0x41)));
}

// Field 6 holds just the eight payload bytes, because the id is already carried by field 1. An
// immutable owner is kind 3 alone, with neither address nor version.
B genesis_object_body() {
  return strf(1, hex_repeat("40")) + u64f(2, 3) + strf(3, kGenesisObjectDigest) + msgf(4, i32f(1, 3)) +
         strf(5, "Coin") + bytesf(6, B{1, 0, 0, 0, 0, 0, 0, 0}) + strf(7, kB58_41);
}

dom::MirnTensor tensor(std::initializer_list<float> v, std::vector<uint64_t> shape) {
  std::vector<float> values(v);
  return *dom::MirnTensor::make(values, std::move(shape));
}

// One row of the parameterized test. The name becomes part of the gtest test name, so it must be
// unique and made of letters, digits or underscores.
struct KindCase {
  const char* name;
  dom::TransactionKind kind;
  B expected;  // the encoded proto::TransactionKind
};

// In each row the outermost msgf number is the field of the kind's one-of in the wire message, and
// the inner numbers belong to that kind's own message. A new domain kind needs a row here,
// otherwise EveryDomainKindIsCovered fails.
std::vector<KindCase> kind_cases() {
  using K = dom::TransactionKind;
  const auto a = addr();
  std::vector<KindCase> c;
  c.push_back({"Genesis", {K::Genesis{dom::GenesisTransaction{{genesis_object()}}}},
               msgf(1, msgf(1, genesis_object_body()))});
  // The millisecond timestamp splits into seconds and nanoseconds: 1'700'000'000'123 gives
  // 1'700'000'000 s and a remainder of 123 ms, written as 123'000'000 ns.
  c.push_back({"ConsensusCommitPrologue",
               {K::ConsensusCommitPrologue{dom::ConsensusCommitPrologueV1{
                   1, 2, 3, 1'700'000'000'123, dom::ConsensusCommitDigest(filled(5)),
                   dom::AdditionalConsensusStateDigest(filled(6))}}},
               msgf(2, u64f(1, 1) + u64f(2, 2) + u64f(3, 3) + msgf(4, u64f(1, 1'700'000'000) + u64f(2, 123'000'000)) +
                           strf(5, kB58_05) + strf(6, kB58_06))});
  // The two leading zeros are still written, since those fields have explicit presence, while the
  // missing third value leaves field 3 out entirely. A reader can thus tell zero from absent.
  c.push_back({"ConsensusCommitPrologueWithoutSubDag",
               {K::ConsensusCommitPrologue{dom::ConsensusCommitPrologueV1{
                   0, 0, std::nullopt, 999, dom::ConsensusCommitDigest(filled(5)),
                   dom::AdditionalConsensusStateDigest(filled(6))}}},
               // seconds 0 is not written (implicit presence inside the timestamp)
               msgf(2, u64f(1, 0) + u64f(2, 0) + msgf(4, u64f(2, 999'000'000)) + strf(5, kB58_05) + strf(6, kB58_06))});
  // 1000 ms is exactly one second, so the nanoseconds are zero and are not written; the timestamp
  // body is the seconds field alone.
  c.push_back({"ChangeEpoch", {K::ChangeEpoch{dom::ChangeEpoch{9, 1000, dom::ProtocolVersion{4}, 77, {1, 2, 3}}}},
               msgf(3, u64f(1, 9) + msgf(2, u64f(1, 1)) + u64f(3, 4) + u64f(4, 77) + bytesf(5, B{1, 2, 3}))});
  // Domain order: pubkey, network, worker, proof of possession, net, p2p, primary, proxy.
  c.push_back({"AddValidator", {K::AddValidator{dom::AddValidatorArgs{{1}, {2, 2}, {3}, {4}, {5}, {6}, {7}, {}}}},
               msgf(4, bytesf(1, B{1}) + bytesf(2, B{2, 2}) + bytesf(3, B{3}) + bytesf(4, B{5}) + bytesf(5, B{6}) +
                           bytesf(6, B{7}) + bytesf(7, B{}) + bytesf(8, B{4}))});
  c.push_back({"RemoveValidator", {K::RemoveValidator{dom::RemoveValidatorArgs{{9, 9, 9}}}},
               msgf(5, bytesf(1, B{9, 9, 9}))});
  // The validator address is bare hex of 64 characters, leading zeros included.
  c.push_back({"ReportValidator", {K::ReportValidator{a}}, msgf(6, strf(1, kAddrHex))});
  c.push_back({"UndoReportValidator", {K::UndoReportValidator{a}}, msgf(7, strf(1, kAddrHex))});
  {
    // Unset members produce no field, but a member set to an empty string is written with length
    // zero. Here just fields 2 and 8 appear, the latter empty; dropping it would turn "set to
    // empty" into "not set".
    dom::UpdateValidatorMetadataArgs u;
    u.next_epoch_p2p_address = dom::ByteString{1, 2};
    u.next_epoch_proof_of_possession = dom::ByteString{};
    c.push_back({"UpdateValidatorMetadata", {K::UpdateValidatorMetadata{u}},
                 msgf(8, bytesf(2, B{1, 2}) + bytesf(8, B{}))});
  }
  c.push_back({"SetCommissionRate", {K::SetCommissionRate{500}}, msgf(9, u64f(1, 500))});
  c.push_back({"TransferCoin", {K::TransferCoin{ref(0x60), 1000, a}},
               msgf(10, msgf(1, ref_body("60", kB58_61)) + u64f(2, 1000) + strf(3, kAddrHex))});
  // Without an amount, field 2 is absent rather than zero, so the two meanings stay distinct on
  // the wire.
  c.push_back({"TransferCoinWithoutAmount", {K::TransferCoin{ref(0x60), std::nullopt, a}},
               msgf(10, msgf(1, ref_body("60", kB58_61)) + strf(3, kAddrHex))});
  // Coins and recipients repeat their field tag once per element, whereas the amounts share a
  // single packed field. The value 300 needs a two-byte varint, which checks that the packed
  // length counts bytes and not elements. The repeated recipient must appear twice.
  c.push_back({"PayCoins", {K::PayCoins{{ref(0x60), ref(0x62)}, std::vector<uint64_t>{1, 300}, {a, a}}},
               msgf(11, msgf(1, ref_body("60", kB58_61)) + msgf(1, ref_body("62", kB58_63)) + packed_u64(2, {1, 300}) +
                            strf(3, kAddrHex) + strf(3, kAddrHex))});
  // Absent amounts leave out the packed field altogether.
  c.push_back({"PayCoinsWithoutAmounts", {K::PayCoins{{ref(0x60)}, std::nullopt, {a}}},
               msgf(11, msgf(1, ref_body("60", kB58_61)) + strf(3, kAddrHex))});
  c.push_back({"TransferObjects", {K::TransferObjects{{ref(0x64)}, a}},
               msgf(12, msgf(1, ref_body("64", kB58_65)) + strf(2, kAddrHex))});
  // The missing optional third member writes nothing, so the body ends after the coin reference.
  c.push_back({"AddStake", {K::AddStake{a, ref(0x66), std::nullopt}},
               msgf(13, strf(1, kAddrHex) + msgf(2, ref_body("66", kB58_67)))});
  c.push_back({"WithdrawStake", {K::WithdrawStake{ref(0x68)}}, msgf(14, msgf(1, ref_body("68", kB58_69)))});
  // This kind's field number, 33, does not follow the order of the rows around it; the rows follow
  // the domain kinds and not the wire numbering.
  c.push_back({"CreateModel", {K::CreateModel{dom::CreateModelArgs{1'000'000'000, 250, 1}}},
               msgf(33, u64f(1, 1'000'000'000) + u64f(2, 250) + u64f(3, 1))});
  // Each of the three 32-byte values has its own fill byte, so exchanging any two of them in the
  // conversion would be caught.
  c.push_back({"CommitModel",
               {K::CommitModel{dom::CommitModelArgs{kModel, manifest(), dom::ModelWeightsCommitment(filled(0xa1)),
                                                    dom::EmbeddingCommitment(filled(0xa2)),
                                                    dom::DecryptionKeyCommitment(filled(0xa3))}}},
               msgf(15, strf(1, kModelText) + msgf(2, manifest_body()) + bytesf(3, fill(0xa1)) + bytesf(4, fill(0xa2)) +
                            bytesf(5, fill(0xa3)))});
  // The tensor goes out as its packed values alone; its shape {3} has no counterpart in the
  // expected bytes.
  c.push_back({"RevealModel",
               {K::RevealModel{dom::RevealModelArgs{kModel, dom::DecryptionKey(filled(0xa4)),
                                                    tensor({0.5f, -1.0f, 2.0f}, {3})}}},
               msgf(16, strf(1, kModelText) + bytesf(2, fill(0xa4)) + packed_floats(3, {0.5f, -1.0f, 2.0f}))});
  c.push_back({"AddStakeToModel", {K::AddStakeToModel{kModel, ref(0x6a), 5}},
               msgf(19, strf(1, kModelText) + msgf(2, ref_body("6a", kB58_6b)) + u64f(3, 5))});
  c.push_back({"SetModelCommissionRate", {K::SetModelCommissionRate{kModel, 300}},
               msgf(20, strf(1, kModelText) + u64f(2, 300))});
  c.push_back({"DeactivateModel", {K::DeactivateModel{kModel}}, msgf(21, strf(1, kModelText))});
  c.push_back({"ReportModel", {K::ReportModel{kModel}}, msgf(22, strf(1, kModelText))});
  c.push_back({"UndoReportModel", {K::UndoReportModel{kModel}}, msgf(23, strf(1, kModelText))});
  // Domain order and wire order differ at the end: the last tensor becomes field 8, after the
  // object reference in field 7. The fifth member is a one-value tensor but is written as a plain
  // float in field 6. The submission manifest adds one more message layer around the manifest
  // body, and no field 2 is expected.
  c.push_back({"SubmitData",
               {K::SubmitData{dom::SubmitDataArgs{kTarget, dom::SubmissionManifest{manifest()}, kModel,
                                                  tensor({0.5f, -1.0f, 2.0f}, {3}), dom::MirnTensor::scalar(0.25f),
                                                  tensor({1.5f, 2.5f}, {2}), ref(0x6c)}}},
               msgf(24, strf(1, kTargetText) + msgf(3, msgf(1, manifest_body())) + strf(4, kModelText) +
                            packed_floats(5, {0.5f, -1.0f, 2.0f}) + f32f(6, 0.25f) + msgf(7, ref_body("6c", kB58_6d)) +
                            packed_floats(8, {1.5f, 2.5f}))});
  // Target ids carry the "0x" prefix here and in the two report kinds below.
  c.push_back({"ClaimRewards", {K::ClaimRewards{dom::ClaimRewardsArgs{kTarget}}}, msgf(25, strf(1, kTargetText))});
  c.push_back({"ReportSubmission", {K::ReportSubmission{kTarget}}, msgf(28, strf(1, kTargetText))});
  c.push_back({"UndoReportSubmission", {K::UndoReportSubmission{kTarget}}, msgf(29, strf(1, kTargetText))});
  return c;
}

class KindToProto : public testing::TestWithParam<KindCase> {};

TEST_P(KindToProto, EncodesToTheHandWrittenBytes) {
  // The parameter is a const object owned by gtest, so the conversion gets its own clone.
  auto m = rpc::utils::transaction_kind_to_proto(GetParam().kind.clone());
  ASSERT_TRUE(m) << m.error().to_string();
  // Comparing hex text instead of raw bytes makes a mismatch readable in the failure output.
  EXPECT_EQ(hex(proto::encode(*m)), hex(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(AllKinds, KindToProto, testing::ValuesIn(kind_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Marks the variant index of each row and then looks for gaps, so a kind added to the domain
// without a row is reported by its index.
TEST(KindToProto, EveryDomainKindIsCovered) {
  std::vector<bool> seen(dom::TransactionKind::kVariants);
  for (const auto& c : kind_cases()) seen[c.kind.index()] = true;
  for (uint32_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "kind " << i;
}

TEST(KindToProto, RefusesValuesTheWireCannotCarry) {
  using K = dom::TransactionKind;
  // Genesis object contents too short to hold an id.
  auto short_obj = dom::Object::make(dom::ObjectData{dom::ObjectType::Coin, dom::Version(1), {1, 2, 3}},
                                     dom::Owner::immutable(), dom::TransactionDigest());
  // The first object is valid and the second is not, which shows that one bad object refuses the
  // whole genesis transaction. The short one is built directly from ObjectData, bypassing
  // new_with_id, so its contents are just three bytes.
  auto g = rpc::utils::transaction_kind_to_proto({K::Genesis{dom::GenesisTransaction{{genesis_object(), short_obj}}}});
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().to_string(), "genesis object contents of 3 bytes cannot hold a 32-byte object id");

  // Covers both sides of the limit: a default tensor and one with two values. The wire field is a
  // single float, so neither can be represented.
  for (auto distance : {dom::MirnTensor{}, tensor({1.0f, 2.0f}, {2})}) {
    K kind{K::SubmitData{dom::SubmitDataArgs{kTarget, dom::SubmissionManifest{manifest()}, kModel, dom::MirnTensor{},
                                             distance, dom::MirnTensor{}, ref(0x6c)}}};
    auto s = rpc::utils::transaction_kind_to_proto(kind);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(),
              "distance_score must hold exactly one value, not " + std::to_string(distance.size()));
  }
  // A one-value tensor of another shape is still one value.
  K ok{K::SubmitData{dom::SubmitDataArgs{kTarget, dom::SubmissionManifest{manifest()}, kModel, dom::MirnTensor{},
                                         tensor({3.0f}, {1, 1}), dom::MirnTensor{}, ref(0x6c)}}};
  auto m = rpc::utils::transaction_kind_to_proto(ok);
  ASSERT_TRUE(m);
  // The shape {1, 1} does not matter, only the count of values. std::get would throw if the one-of
  // held another kind.
  EXPECT_EQ(std::get<proto::SubmitData>(*m->kind).distance_score, 3.0f);
}

// TransferCoin{coin ref 0x60, amount 1000, recipient 0x11..}, sender kAddrHex, gas [ref 0x62].
constexpr const char* kTransferTxBcs =
    "0009606060606060606060606060606060606060606060606060606060606060606007000000000000002061616161616161"
    "6161616161616161616161616161616161616161616161616101e80300000000000011111111111111111111111111111111"
    "1111111111111111111111111111111100000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e0162"
    "6262626262626262626262626262626262626262626262626262626262626207000000000000002063636363636363636363"
    "63636363636363636363636363636363636363636363";

// The payment coin 0x60 and the gas coin 0x62 differ, so mixing them up would show. Any change
// here invalidates both kTransferTxBcs and kTransferTxDigest.
dom::TransactionData transfer_tx() {
  return dom::TransactionData::new_v1({dom::TransactionKind::TransferCoin{ref(0x60), 1000, dom::MirnAddress(filled(0x11))}},
                                      addr(), {ref(0x62)});
}

// The digest comes first and is a fixed constant rather than computed, so the test does not depend
// on the hashing code it checks.
B transfer_tx_bytes() {
  return strf(1, kTransferTxDigest) +
         msgf(2, msgf(10, msgf(1, ref_body("60", kB58_61)) + u64f(2, 1000) + strf(3, hex_repeat("11")))) +
         strf(3, kAddrHex) + msgf(4, ref_body("62", kB58_63));
}

TEST(TransactionToProto, AllFourMembersByteForByte) {
  auto data = transfer_tx();
  // The digest is taken over these bytes, so they are checked first: a serialization change then
  // stops the test here instead of surfacing as an unexplained digest mismatch.
  ASSERT_EQ(hex(data.to_bcs_bytes()), hex(unhex(kTransferTxBcs)));
  auto m = rpc::utils::transaction_to_proto(data);
  ASSERT_TRUE(m);
  EXPECT_EQ(hex(proto::encode(*m)), hex(transfer_tx_bytes()));
  // 32 bytes give 64 hex digits, so there is no prefix and the leading zeros are kept.
  EXPECT_EQ(m->sender->size(), 64u);
}

// The message starts with old values in one member the mask names and one it does not. The first
// must be overwritten, the second must survive, and the unnamed kind must stay unset.
TEST(TransactionToProto, MergeWritesOnlyContainedMembers) {
  proto::Transaction m;
  m.digest = "kept";
  m.sender = "old";
  FieldMaskTree tree;
  tree.add_path("sender").add_path("gas_payment");
  ASSERT_TRUE(rpc::utils::merge(m, transfer_tx(), tree));
  EXPECT_EQ(m.digest, "kept");
  EXPECT_FALSE(m.kind.has_value());
  EXPECT_EQ(m.sender, kAddrHex);
  ASSERT_EQ(m.gas_payment.size(), 1u);
  EXPECT_EQ(m.gas_payment[0].object_id, hex_repeat("62"));

  // A refused kind leaves the message as it was.
  proto::Transaction untouched;
  untouched.digest = "kept";
  // The empty distance tensor makes the kind unconvertible. Although the mask asks for everything,
  // the merge must fail without having written digest, sender or gas payment, so callers never see
  // a half-filled message.
  auto bad = dom::TransactionData::new_v1(
      {dom::TransactionKind::SubmitData{dom::SubmitDataArgs{kTarget, dom::SubmissionManifest{manifest()}, kModel, {}, {}, {}, ref(1)}}},
      addr(), {ref(0x62)});
  EXPECT_FALSE(rpc::utils::merge(untouched, bad, FieldMaskTree::all()));
  EXPECT_EQ(untouched.digest, "kept");
  EXPECT_FALSE(untouched.sender.has_value());
  EXPECT_TRUE(untouched.gas_payment.empty());
}

TEST(ObjectToProto, OwnersAndContents) {
  auto base = genesis_object();
  EXPECT_EQ(hex(proto::encode(rpc::utils::object_to_proto(base))), hex(genesis_object_body()));

  // Copies the base object's data and previous transaction and changes the owner alone, so
  // differences in the result come from the owner.
  auto with_owner = [&](dom::Owner o) {
    return dom::Object::make(base->data, std::move(o), base->previous_transaction);
  };
  auto a = rpc::utils::object_to_proto(with_owner(dom::Owner::address_owner(addr())));
  // An address owner is kind 1 with the address in field 2; a shared owner, below, is kind 2 with
  // its version in field 3.
  EXPECT_EQ(hex(proto::encode(*a.owner)), hex(i32f(1, 1) + strf(2, kAddrHex)));
  auto s = rpc::utils::object_to_proto(with_owner(dom::Owner::shared(dom::Version(12))));
  EXPECT_EQ(hex(proto::encode(*s.owner)), hex(i32f(1, 2) + u64f(3, 12)));
  // The stored contents are 40 bytes, a 32-byte id and the 8-byte balance; the wire form keeps the
  // 8.
  EXPECT_EQ(a.contents->size(), base->data.contents.size() - 32);

  proto::Object partial;
  partial.object_type = "kept";
  FieldMaskTree tree;
  tree.add_path("owner");
  rpc::utils::merge(partial, base, tree);
  EXPECT_EQ(partial.object_type, "kept");
  EXPECT_TRUE(partial.owner.has_value());
  EXPECT_FALSE(partial.digest.has_value());
}

std::array<uint8_t, 64> sig_bytes(uint8_t b) {
  std::array<uint8_t, 64> s;
  s.fill(b);
  return s;
}

// Scheme 0 is written at both levels, on the outer message and inside the simple signature,
// because those fields have explicit presence. The 64-byte signature and the 32-byte key use
// different fill bytes.
TEST(SignatureToProto, SingleSignature) {
  auto sig = sig_bytes(0x5a);
  auto pk = filled(0x7b);
  dom::GenericSignature g(dom::Signature::pack(sig, pk));
  auto m = rpc::utils::user_signature_to_proto(g);
  EXPECT_EQ(hex(proto::encode(m)),
            hex(i32f(1, 0) + msgf(2, i32f(1, 0) + bytesf(2, fill(0x5a, 64)) + bytesf(3, fill(0x7b)))));
}

// The two members have different weights, 1 and 3, and the threshold is 2, so weights and
// threshold cannot be confused with one another. The bitmap 0x202 must reach field 2 unchanged.
TEST(SignatureToProto, MultiSignature) {
  dom::MultiSigPublicKey pk;
  pk.pk_map = {{dom::PublicKey{filled(0x01)}, 1}, {dom::PublicKey{filled(0x02)}, 3}};
  pk.threshold = 2;
  dom::CompressedSignature cs;
  cs.ed25519 = sig_bytes(0x44);
  auto ms = dom::MultiSig::init_and_validate({cs}, 0x202, pk);
  ASSERT_TRUE(ms);
  auto m = rpc::utils::user_signature_to_proto(dom::GenericSignature(*ms));
  // Each member nests its key, made of scheme and bytes, in field 1 and puts the weight beside it
  // in field 2. Members keep the order of pk_map.
  const B member1 = msgf(1, msgf(1, i32f(1, 0) + bytesf(2, fill(0x01))) + u64f(2, 1));
  const B member2 = msgf(1, msgf(1, i32f(1, 0) + bytesf(2, fill(0x02))) + u64f(2, 3));
  const B multisig = msgf(1, i32f(1, 0) + bytesf(2, fill(0x44, 64))) + u64f(2, 0x202) +
                     msgf(3, member1 + member2 + u64f(2, 2));
  EXPECT_EQ(hex(proto::encode(m)), hex(i32f(1, 2) + msgf(3, multisig)));
}

TEST(SignatureToProto, MergeReplacesTheOneOfAndHonoursTheTree) {
  dom::GenericSignature g(dom::Signature::pack(sig_bytes(1), filled(2)));
  proto::UserSignature m;
  // Starts with the multisig alternative in place, so the later switch to index 0 proves that the
  // merge replaces the one-of and does not merely fill an empty one.
  m.signature.emplace(std::in_place_index<1>, proto::MultisigAggregatedSignature{});
  FieldMaskTree only_scheme;
  only_scheme.add_path("scheme");
  rpc::utils::merge(m, g, only_scheme);
  EXPECT_EQ(m.scheme, 0);
  EXPECT_EQ(m.signature->index(), 1u);  // not contained: left alone
  rpc::utils::merge(m, g, FieldMaskTree::all());
  EXPECT_EQ(m.signature->index(), 0u);

  // The same signature given twice yields two entries; nothing is deduplicated.
  auto list = rpc::utils::user_signatures_to_proto({g, g});
  EXPECT_EQ(list.size(), 2u);
}

// The values match the AddValidator row of kind_cases, but the outer kind field is missing because
// the converter returns the inner message itself. The fourth member again ends up in field 8, and
// the empty last one is still written.
TEST(ValidatorArgsToProto, ClientRecordsConvertLikeDomainOnes) {
  rpc::types::AddValidatorArgs a{{1}, {2, 2}, {3}, {4}, {5}, {6}, {7}, {}};
  auto m = rpc::utils::add_validator_to_proto(a);
  EXPECT_EQ(hex(proto::encode(m)), hex(bytesf(1, B{1}) + bytesf(2, B{2, 2}) + bytesf(3, B{3}) + bytesf(4, B{5}) +
                                       bytesf(5, B{6}) + bytesf(6, B{7}) + bytesf(7, B{}) + bytesf(8, B{4})));
  rpc::types::UpdateValidatorMetadataArgs u;
  u.next_epoch_network_pubkey = std::vector<uint8_t>{9};
  EXPECT_EQ(hex(proto::encode(rpc::utils::update_validator_metadata_to_proto(u))), hex(bytesf(7, B{9})));
}

TEST(TextForms, IdsAddressesAndTimestamps) {
  // A single low byte of 1 leaves 63 zero digits in front, which shows the text is always padded
  // to full width; only id_text adds "0x".
  dom::Bytes32 b{};
  b[31] = 1;
  EXPECT_EQ(rpc::utils::address_text(dom::MirnAddress(b)), std::string(63, '0') + "1");
  EXPECT_EQ(rpc::utils::reference_id_text(dom::ObjectID(b)), std::string(63, '0') + "1");
  EXPECT_EQ(rpc::utils::id_text(dom::ObjectID(b)), "0x" + std::string(63, '0') + "1");
  auto t = rpc::utils::timestamp_from_ms(1'700'000'000'123);
  EXPECT_EQ(t.seconds, 1'700'000'000);
  EXPECT_EQ(t.nanos, 123'000'000);
  // The largest input must not overflow: 18446744073709551615 ms gives 18446744073709551 s, well
  // within int64_t, and a remainder of 615 ms.
  auto u = rpc::utils::timestamp_from_ms(UINT64_MAX);
  EXPECT_EQ(u.seconds, static_cast<int64_t>(UINT64_MAX / 1000));
  EXPECT_EQ(u.nanos, 615'000'000);
}

}  // namespace
