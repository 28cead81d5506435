// The client's records into domain values: execution failures, effects, committees (each failing
// step, duplicate keys, refusals of Committee::make), checkpoint summaries with end-of-epoch data,
// and the aggregated signature. Keys come from the py_ecc vectors (tests/vectors/bls.json) and the
// PyNaCl keys of tests/vectors/system_state_wire.json.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/dict.hpp"
#include "platform/core/tests/golden.hpp"
#include "platform/core/tests/value_json.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/encoding/multiaddr.hpp"
#include "rpc/utils/from_client.hpp"
#include "types/tests/values.hpp"

namespace {

namespace ct = rpc::types;
namespace ee = rpc::types::execution_error;
namespace dom = ::types;
using platform::value::repr;
using rpc::utils::ConversionError;

// The refusal text shared by the key and signature cases below; each case puts its own prefix in
// front of it.
const std::string kInvalid = "Invalid value was given to the function";

using types::test_values::filled;
using types::test_values::rep;

using platform::value::testing::load_vectors;

// Looks a point up by group and name and returns its decoded bytes. An unknown name throws, so a
// mistyped vector name stops the test instead of passing empty bytes on to a conversion that is
// expected to refuse them.
std::vector<uint8_t> bls_bytes(const char* group, const std::string& name) {
  const auto& doc = load_vectors("bls.json");
  for (const auto& row : golden::rows(doc, group))
    if (row.at("name") == name) return platform::hex::decode(row.at("bytes").get<std::string>()).value();
  throw std::runtime_error("no BLS vector " + name);
}

// The same lookup for Ed25519 keys, in the other vector file. The named rows include encodings
// that are no point, which the refusal cases need.
std::vector<uint8_t> ed25519_bytes(const std::string& name) {
  const auto& doc = load_vectors("system_state_wire.json");
  for (const auto& row : golden::rows(doc, "ed25519_points"))
    if (row.at("name") == name) return platform::hex::decode(row.at("bytes").get<std::string>()).value();
  throw std::runtime_error("no Ed25519 vector " + name);
}

// Compressed authority keys; a different i gives a different key, and the same i gives the same
// key again, which is how the duplicate-key cases are built.
std::vector<uint8_t> g2_key(int i) { return bls_bytes("g2", "multiple " + std::to_string(i) + " compressed"); }

// ---------------------------------------------------------------- execution failures

// The domain names of the client's cases, in the order of the client's variant.
const std::vector<std::string_view> kDomainNames = {
    "MirnError",  // Other
    "InsufficientGas", "InvalidOwnership", "ObjectNotFound", "InvalidObjectType", "InvalidTransactionType",
    "InvalidArguments", "DuplicateValidator", "NotAValidator", "ValidatorAlreadyRemoved", "AdvancedToWrongEpoch",
    "ModelNotFound", "NotModelOwner", "ModelNotActive", "InsufficientCoinBalance", "CoinBalanceOverflow",
    "ValidatorNotFound", "StakingPoolNotFound", "CannotReportOneself", "ReportRecordNotFound", "InputObjectDeleted",
    "CertificateDenied", "ExecutionCancelledDueToSharedObjectCongestion", "ModelNotPending", "ModelAlreadyInactive",
    "ModelRevealEpochMismatch", "ModelEmbeddingCommitmentMismatch", "ModelNoPendingUpdate",
    "ModelArchitectureVersionMismatch", "ModelCommissionRateTooHigh", "ModelMinStakeNotMet", "NoActiveModels",
    "TargetNotFound", "TargetNotOpen", "TargetExpired", "TargetNotFilled", "AuditWindowOpen", "TargetAlreadyClaimed",
    "ModelNotInTarget", "EmbeddingDimensionMismatch", "DistanceExceedsThreshold", "InsufficientBond",
    "InsufficientEmissionBalance", "AuditWindowClosed", "DataExceedsMaxSize", "DuplicateValidatorMetadata",
    "MissingProofOfPossession", "InvalidProofOfPossession", "ModelDecryptionKeyCommitmentMismatch"};

// Builds one error for each index in the pack, in variant order, so the position in the result is
// the variant index and can be matched against kDomainNames.
template <std::size_t... I>
std::vector<ct::ExecutionError> every_case(std::index_sequence<I...>) {
  // in_place_index without further arguments value-initialises the alternative, so each case type
  // has to be default constructible. Payloads are empty or zero here; real values are covered by
  // CasesWithValues.
  return {ct::ExecutionError{ct::ExecutionError::Variant(std::in_place_index<I>)}...};
}

TEST(ExecutionFailureFromClient, EveryCaseBecomesTheFailureOfItsName) {
  constexpr std::size_t n = std::variant_size_v<ct::ExecutionError::Variant>;
  // Guards the loop, which indexes both lists with the same i. A case added to the client's
  // variant stops the test here until its domain name is added at the same position.
  ASSERT_EQ(kDomainNames.size(), n);
  const auto cases = every_case(std::make_index_sequence<n>{});
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_EQ(rpc::utils::execution_failure_from_client(cases[i]).variant_name(), kDomainNames[i]) << "case " << i;
}

// Compares the debug text, which shows the payload as well as the name. Swapped fields would show
// up, because paired numbers such as 1 and 2 or 768 and 512 differ.
TEST(ExecutionFailureFromClient, CasesWithValues) {
  // A client error and the full debug text of the domain failure it must become.
  struct Row {
    ct::ExecutionError error;
    std::string debug;
  };
  // Object ids print with the 0x prefix, while the owner addresses in the InvalidOwnership row
  // print the same 32 bytes without it.
  const std::string id11 = "0x" + rep("11", 32);
  const std::vector<Row> rows = {
      {{ee::Other{"Legacy challenge error"}}, R"(MirnError(GenericAuthorityError { error: "Legacy challenge error" }))"},
      // The node names only the object: its id stands for both owners, Coin for both types.
      {{ee::InvalidOwnership{filled(0x11)}},
       "InvalidOwnership { object_id: " + id11 + ", expected_owner: " + rep("11", 32) + ", actual_owner: Some(" +
           rep("11", 32) + ") }"},
      {{ee::InvalidObjectType{filled(0x11)}},
       "InvalidObjectType { object_id: " + id11 + ", expected_type: Coin, actual_type: Coin }"},
      {{ee::ObjectNotFound{filled(0x11)}}, "ObjectNotFound { object_id: " + id11 + " }"},
      {{ee::ModelNotInTarget{filled(0x11), filled(0x22)}},
       "ModelNotInTarget { model_id: " + id11 + ", target_id: 0x" + rep("22", 32) + " }"},
      {{ee::TargetExpired{1, 2}}, "TargetExpired { generation_epoch: 1, current_epoch: 2 }"},
      {{ee::AuditWindowOpen{3, 4}}, "AuditWindowOpen { fill_epoch: 3, current_epoch: 4 }"},
      {{ee::AuditWindowClosed{5, 6}}, "AuditWindowClosed { fill_epoch: 5, current_epoch: 6 }"},
      {{ee::EmbeddingDimensionMismatch{768, 512}}, "EmbeddingDimensionMismatch { expected: 768, actual: 512 }"},
      {{ee::InsufficientBond{10, 9}}, "InsufficientBond { required: 10, provided: 9 }"},
      {{ee::DataExceedsMaxSize{18446744073709551615ULL, 0}},
       "DataExceedsMaxSize { size: 18446744073709551615, max_size: 0 }"},
      {{ee::InvalidArguments{"bad"}}, R"(InvalidArguments { reason: "bad" })"},
      {{ee::DuplicateValidatorMetadata{"net_address"}}, R"(DuplicateValidatorMetadata { field: "net_address" })"},
      {{ee::InvalidProofOfPossession{"unknown"}}, R"(InvalidProofOfPossession { reason: "unknown" })"},
  };
  for (const auto& row : rows) EXPECT_EQ(rpc::utils::execution_failure_from_client(row.error).debug_string(), row.debug);
}

// The scores are compared as bit patterns because a NaN is unequal to itself, so comparing them as
// floats could not succeed.
TEST(ExecutionFailureFromClient, DistanceScoresKeepTheirBitsInOneValueTensors) {
  // 0x7fa00001 has all exponent bits set and the top fraction bit clear, which makes it a
  // signalling NaN with a payload. A step that quietened it would turn it into 0x7fe00001 and fail
  // the comparison below.
  const float signalling_nan = std::bit_cast<float>(0x7fa00001u);
  const auto f = rpc::utils::execution_failure_from_client({ee::DistanceExceedsThreshold{signalling_nan, 0.25f}});
  // get_if gives null when another alternative is held, so the assertion after it has to come
  // before the members are read.
  const auto* d = std::get_if<dom::ExecutionFailureStatus::DistanceExceedsThreshold>(&f.value);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->score.shape(), std::vector<uint64_t>{1});
  EXPECT_EQ(d->score.to_bits(), std::vector<uint32_t>{0x7fa00001u});
  EXPECT_EQ(d->threshold.to_bits(), std::vector<uint32_t>{std::bit_cast<uint32_t>(0.25f)});
}

// ---------------------------------------------------------------- effects

TEST(EffectsFromClient, EveryFieldMovesToItsDomainPlace) {
  // The numbers differ from field to field where a mix-up is likely, for example epoch 12, gas
  // index 2 and lamport version 42, so a value that lands in the wrong place breaks the equality
  // at the end.
  ct::TransactionEffects e;
  e.status.value = ct::ExecutionStatus::Failure{{ee::InsufficientCoinBalance{}}};
  e.epoch = 12;
  e.fee = {1, 2, 3, 6};
  e.transaction_digest = filled(1);
  e.gas_object_index = 2;
  // The digests are given in descending order, and the expected value lists them the same way.
  e.dependencies = {filled(3), filled(2)};
  e.lamport_version = 42;
  // Three entries cover a mutated object (exists, written, no id operation), a created one (no
  // input, written) and a deleted one (exists, no output). Their ids run 0x33, 0x11, 0x44, which
  // is not sorted.
  e.changed_objects = {
      {filled(0x33), ct::ChangedObject::InputExist{7, filled(1), {ct::Owner::AddressOwner{filled(0x22)}}},
       ct::ChangedObject::ObjectWrite{filled(2), {ct::Owner::Shared{5}}}, ct::IdOperation::None},
      {filled(0x11), ct::ChangedObject::InputNotExist{}, ct::ChangedObject::ObjectWrite{filled(3), {ct::Owner::Immutable{}}},
       ct::IdOperation::Created},
      {filled(0x44), ct::ChangedObject::InputExist{8, filled(0x44), {ct::Owner::Immutable{}}},
       ct::ChangedObject::OutputNotExist{}, ct::IdOperation::Deleted},
  };
  // One entry for each of four kinds. The id 0x11 appears twice, once as MutateDeleted with
  // version 4 and once as Cancelled with version 6, and the expected list names both entries.
  e.unchanged_shared_objects = {
      {filled(0x33), ct::UnchangedSharedObject::ReadOnlyRoot{3, filled(2)}},
      {filled(0x11), ct::UnchangedSharedObject::MutateDeleted{4}},
      {filled(0x44), ct::UnchangedSharedObject::ReadDeleted{5}},
      {filled(0x11), ct::UnchangedSharedObject::Cancelled{6}},
  };

  using dom::EffectsInputState, dom::EffectsOutputState, dom::IDOperation, dom::UnchangedSharedObjectKind;
  // The expected value is built by hand from domain constructors. Fields not set here keep their
  // defaults, so the whole-value comparison also covers what the conversion should leave alone.
  dom::TransactionEffectsV1 want;
  want.status = dom::ExecutionStatus::failure({dom::ExecutionFailureStatus::InsufficientCoinBalance{}});
  want.executed_epoch = 12;
  want.transaction_fee = {1, 2, 3, 6};
  want.transaction_digest = dom::TransactionDigest(filled(1));
  want.gas_object_index = 2;
  want.dependencies = {dom::TransactionDigest(filled(3)), dom::TransactionDigest(filled(2))};
  // The client's lamport_version arrives as the version of the effects.
  want.version = dom::Version(42);
  want.changed_objects = {
      {dom::ObjectID(filled(0x33)),
       {EffectsInputState::exist(dom::Version(7), dom::ObjectDigest(filled(1)),
                                 dom::Owner::address_owner(dom::MirnAddress(filled(0x22)))),
        EffectsOutputState::object_write(dom::ObjectDigest(filled(2)), dom::Owner::shared(dom::Version(5))),
        IDOperation::none()}},
      {dom::ObjectID(filled(0x11)),
       {EffectsInputState::not_exist(), EffectsOutputState::object_write(dom::ObjectDigest(filled(3)), dom::Owner::immutable()),
        IDOperation::created()}},
      {dom::ObjectID(filled(0x44)),
       {EffectsInputState::exist(dom::Version(8), dom::ObjectDigest(filled(0x44)), dom::Owner::immutable()),
        EffectsOutputState::not_exist(), IDOperation::deleted()}},
  };
  want.unchanged_shared_objects = {
      {dom::ObjectID(filled(0x33)), {UnchangedSharedObjectKind::ReadOnlyRoot{{dom::Version(3), dom::ObjectDigest(filled(2))}}}},
      {dom::ObjectID(filled(0x11)), {UnchangedSharedObjectKind::MutateDeleted{dom::Version(4)}}},
      {dom::ObjectID(filled(0x44)), {UnchangedSharedObjectKind::ReadDeleted{dom::Version(5)}}},
      {dom::ObjectID(filled(0x11)), {UnchangedSharedObjectKind::Cancelled{dom::Version(6)}}},
  };
  // The result is wrapped in the v1 variant of the domain effects, so the comparison checks the
  // chosen version as well as the contents.
  EXPECT_EQ(rpc::utils::effects_from_client(e), dom::TransactionEffects::v1(want));

  // The record above carries a failure, so the success status needs a record of its own. The other
  // fields stay at their defaults and only the status is compared.
  ct::TransactionEffects success;
  success.status.value = ct::ExecutionStatus::Success{};
  EXPECT_EQ(rpc::utils::effects_from_client(success).status(), dom::ExecutionStatus::success());
}

// ---------------------------------------------------------------- committees

ct::ValidatorCommitteeMember member(std::vector<uint8_t> key, uint64_t weight, std::string host = "v") {
  // Builds a member that converts unless a test damages it. The host goes into both the address
  // and the hostname, which lets a test tell two members with the same authority key apart.
  ct::ValidatorCommitteeMember m;
  m.authority_key = std::move(key);
  m.weight = weight;
  m.network_metadata.consensus_address = "/dns/" + host + ".example.org/tcp/8080";
  m.network_metadata.hostname = host;
  // The protocol and network keys are two different valid points, so a conversion that swapped
  // them would be noticed when the records are read back.
  m.network_metadata.protocol_key = ed25519_bytes("PyNaCl key 1");
  m.network_metadata.network_key = ed25519_bytes("PyNaCl key 2");
  return m;
}

// Three valid members, weights 5000, 3000 and 2000, in wire order.
std::vector<ct::ValidatorCommitteeMember> three_members() {
  // The weights add up to 5000 + 3000 + 2000 = 10000, the total a committee must have. A test that
  // changes one weight has to balance it elsewhere or expect a refusal.
  return {member(g2_key(0), 5000, "a"), member(g2_key(1), 3000, "b"), member(g2_key(2), 2000, "c")};
}

// The text must be one the parser refuses, since the error is read without a check. Taking the
// wording from the parser keeps these tests about the conversion's prefix and not about the
// parser's own messages.
std::string multiaddr_debug(const std::string& text) {
  return platform::multiaddr::Multiaddr::parse(text).error().debug_string();
}

// A change to the valid trio and the result it must lead to.
struct CommitteeRow {
  std::string name;
  // Edits the members in place and may also add or remove some. As a function it runs inside the
  // test, on members built afresh for that row.
  std::function<void(std::vector<ct::ValidatorCommitteeMember>&)> change;
  std::string error;  // empty: converts
};

class CommitteeFromClient : public testing::TestWithParam<CommitteeRow> {};

// A refusal must match the whole text, so the prefix names the step that failed and the rest gives
// its reason. Rows with two defects show which of them is met first.
TEST_P(CommitteeFromClient, FirstFailingMemberAndStepDecide) {
  const auto& row = GetParam();
  // Each row starts from its own valid committee for epoch 9, so no change leaks from one row into
  // the next.
  ct::ValidatorCommittee c{9, three_members()};
  row.change(c.members);
  auto committee = rpc::utils::committee_from_client(c);
  // These rows check just that the conversion succeeds; the converted records are looked at in
  // MembersInKeyOrderWithTheirRecords.
  if (row.error.empty()) {
    EXPECT_TRUE(committee) << committee.error().to_string();
  } else {
    ASSERT_FALSE(committee);
    EXPECT_EQ(committee.error().to_string(), row.error);
  }
}

using Members = std::vector<ct::ValidatorCommitteeMember>;

// Rows about a single key or address leave the weights at 10000, so the total cannot be what
// fails. The total must match exactly: a replacing weight of 4999 gives 4999 + 3000 + 2000 = 9999,
// and raising the third weight to 2001 gives 10001; both are refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommitteeFromClient,
    testing::Values(
        CommitteeRow{"valid", [](Members&) {}, ""},
        // The authority key is taken only in its compressed form.
        CommitteeRow{"uncompressed_authority_key",
                     [](Members& m) { m[1].authority_key = bls_bytes("g2", "multiple 1 uncompressed"); },
                     "Invalid authority key: " + kInvalid},
        CommitteeRow{"authority_key_not_on_curve", [](Members& m) { m[0].authority_key = bls_bytes("g2", "x not on curve"); },
                     "Invalid authority key: " + kInvalid},
        CommitteeRow{"bad_multiaddr", [](Members& m) { m[2].network_metadata.consensus_address = "/ip4/1.2.3"; },
                     "Invalid multiaddr: " + multiaddr_debug("/ip4/1.2.3")},
        // The address is parsed before the keys are decoded.
        CommitteeRow{"multiaddr_before_protocol_key",
                     [](Members& m) {
                       // Both defects sit on the same member, so the reported text tells which of
                       // the two steps ran first. Either one alone would be refused.
                       m[0].network_metadata.consensus_address = "ip4";
                       m[0].network_metadata.protocol_key.pop_back();
                     },
                     "Invalid multiaddr: " + multiaddr_debug("ip4")},
        CommitteeRow{"short_protocol_key", [](Members& m) { m[1].network_metadata.protocol_key.pop_back(); },
                     "Invalid protocol key: " + kInvalid},
        CommitteeRow{"network_key_not_a_point",
                     [](Members& m) { m[1].network_metadata.network_key = ed25519_bytes("first y without x"); },
                     "Invalid network key: " + kInvalid},
        // Members in wire order: the first member's failure, even when a later one is worse.
        CommitteeRow{"first_member_first",
                     [](Members& m) {
                       // The last member breaks at its authority key and the one before it at its
                       // network key, now one byte too long. A pass that checked the authority
                       // keys of all members first would report the last member instead.
                       m[2].authority_key.clear();
                       m[1].network_metadata.network_key.push_back(0);
                     },
                     "Invalid network key: " + kInvalid},
        // A later member with the same key replaces the earlier one's weight and record, and the
        // total is taken over what remains: 4000 + 3000 + 3000.
        CommitteeRow{"duplicate_key_later_wins",
                     [](Members& m) {
                       // After the changes the weights in wire order are 9000, 2000, 3000 and
                       // 5000. The last entry replaces the first, leaving 5000 + 2000 + 3000 =
                       // 10000. Counting both would give 19000 and keeping the first would give
                       // 14000, and both would be refused.
                       m[0].weight = 9000;
                       m.push_back(member(g2_key(0), 5000, "later"));
                       m[1].weight = 2000;
                       m[2].weight = 3000;
                     },
                     ""},
        CommitteeRow{"duplicate_key_earlier_weight_lost",
                     [](Members& m) { m.push_back(member(g2_key(0), 4999, "later")); },
                     "Invalid committee: committee voting powers add up to 9999, expected 10000"},
        CommitteeRow{"no_members", [](Members& m) { m.clear(); }, "Invalid committee: committee has no members"},
        CommitteeRow{"all_zero",
                     [](Members& m) {
                       // A total of 0 also differs from 10000, so the expected text shows that the
                       // all-zero case is told apart from an ordinary wrong total.
                       for (auto& x : m) x.weight = 0;
                     },
                     "Invalid committee: committee voting powers are all zero"},
        CommitteeRow{"total_10001", [](Members& m) { m[2].weight = 2001; },
                     "Invalid committee: committee voting powers add up to 10001, expected 10000"}),
    [](const auto& info) { return info.param.name; });

// Four wire members with one repeated key must give three entries that agree across the voting
// rights, the index map and the authority records.
TEST(CommitteeFromClient, MembersInKeyOrderWithTheirRecords) {
  auto members = three_members();
  // The weight equals that of the member it replaces, so the total stays 10000. Hostname and
  // address are what reveal which record survived.
  members.push_back(member(g2_key(0), 5000, "later"));  // replaces "a"
  auto committee = rpc::utils::committee_from_client({9, members});
  ASSERT_TRUE(committee) << committee.error().to_string();
  EXPECT_EQ(committee->epoch(), 9u);
  ASSERT_EQ(committee->voting_rights().size(), 3u);
  // The strict comparison asks for ascending order and rules out equal neighbours at the same
  // time.
  for (std::size_t i = 1; i < 3; ++i) EXPECT_LT(committee->voting_rights()[i - 1].first, committee->voting_rights()[i].first);
  // The index map holds positions in the voting rights. Reordering the rights without rebuilding
  // the map would make a key point at another member's weight.
  for (const auto& [key, index] : committee->index_map()) EXPECT_EQ(committee->voting_rights()[index].first, key);

  // The authority records are looked up by compressed key bytes, here those of the repeated key.
  const auto key_a = dom::AuthorityPublicKeyBytes::from_bytes(g2_key(0)).value();
  const auto& a = committee->authorities().at(key_a);
  EXPECT_EQ(a.stake, 5000u);
  EXPECT_EQ(a.hostname, "later");
  EXPECT_EQ(a.address.to_string(), "/dns/later.example.org/tcp/8080");
  // The two Ed25519 keys are compared with separately parsed copies of their vectors, which
  // catches a swap between the protocol and the network key.
  EXPECT_EQ(a.protocol_key.bytes(), dom::ProtocolPublicKey::from_bytes(ed25519_bytes("PyNaCl key 1")).value().bytes());
  EXPECT_EQ(a.network_key.bytes(), dom::NetworkPublicKey::from_bytes(ed25519_bytes("PyNaCl key 2")).value().bytes());
  // The record holds the authority key in decoded form too; taken back to bytes, it must equal the
  // key under which the record is stored.
  EXPECT_EQ(a.authority_key.key_bytes(), key_a);
}

// ---------------------------------------------------------------- checkpoints

ct::CheckpointSummary client_summary() {
  // A summary in the middle of an epoch: it has a previous digest and no end-of-epoch data, and
  // tests that need either state changed edit their own copy. The content and previous digests
  // differ, so they cannot be exchanged unnoticed.
  ct::CheckpointSummary s;
  s.epoch = 2;
  // The largest uint64, so a conversion passing through a signed or narrower type would change it.
  s.sequence_number = 18446744073709551615ULL;
  s.network_total_transactions = 7;
  s.content_digest = filled(1);
  s.previous_digest = filled(2);
  s.epoch_rolling_transaction_fees = {1, 2, 3, 6};
  s.timestamp_ms = 1700000000123;
  // One commitment of each of two kinds with different digests, so both the kind and its digest
  // have to survive the move.
  s.checkpoint_commitments = {{ct::CheckpointCommitment::ECMHLiveObjectSetDigest{filled(3)}},
                              {ct::CheckpointCommitment::CheckpointArtifactsDigest{filled(4)}}};
  return s;
}

// Without end-of-epoch data there is no committee that could be refused, and the other fields have
// their fixed sizes already, so this summary must convert.
TEST(CheckpointSummaryFromClient, FieldsMoveAndNoCommitteeIsTouchedWithoutEndOfEpochData) {
  auto s = rpc::utils::checkpoint_summary_from_client(client_summary());
  ASSERT_TRUE(s) << s.error().to_string();
  dom::CheckpointSummary want;
  want.epoch = 2;
  want.sequence_number = 18446744073709551615ULL;
  want.network_total_transactions = 7;
  want.content_digest = dom::CheckpointContentsDigest(filled(1));
  want.previous_digest = dom::CheckpointDigest(filled(2));
  want.epoch_rolling_transaction_fees = {1, 2, 3, 6};
  want.timestamp_ms = 1700000000123;
  want.checkpoint_commitments = {
      {dom::CheckpointCommitment::ECMHLiveObjectSetDigest{dom::Digest(filled(3))}},
      {dom::CheckpointCommitment::CheckpointArtifactsDigest{dom::CheckpointArtifactsDigest(filled(4))}}};
  EXPECT_EQ(*s, want);

  auto without_previous = client_summary();
  // An absent previous digest must stay absent in the domain record; turning it into some default
  // digest would fail the comparison.
  without_previous.previous_digest.reset();
  EXPECT_EQ(rpc::utils::checkpoint_summary_from_client(without_previous)->previous_digest, std::nullopt);
}

// The summary is for epoch 2 while the committee inside says epoch 10. The two numbers are carried
// separately and are not checked against each other.
TEST(CheckpointSummaryFromClient, EndOfEpochDataCarriesTheNextCommittee) {
  auto s = client_summary();
  // In order: the committee with its epoch 10, the next protocol version 8, and one commitment for
  // the epoch.
  s.end_of_epoch_data = ct::EndOfEpochData{{10, three_members()}, 8, {{ct::CheckpointCommitment::ECMHLiveObjectSetDigest{filled(5)}}}};
  auto converted = rpc::utils::checkpoint_summary_from_client(s);
  ASSERT_TRUE(converted) << converted.error().to_string();
  const auto& end = converted->end_of_epoch_data.value();
  EXPECT_EQ(end.next_epoch_validator_committee.epoch(), 10u);
  EXPECT_EQ(end.next_epoch_validator_committee.voting_rights().size(), 3u);
  EXPECT_EQ(end.next_epoch_protocol_version, 8u);
  ASSERT_EQ(end.epoch_commitments.size(), 1u);
  // The commitment is compared through its printed value, which pins the name of the kind and
  // shows the digest in its text form.
  EXPECT_EQ(repr(platform::dict::to_value(end.epoch_commitments[0])),
            "{\"ECMHLiveObjectSetDigest\": {\"digest\": \"" + dom::Digest(filled(5)).to_string() + "\"}}");
}

// A refused committee refuses the whole summary, and its text arrives without a prefix saying that
// it came from the end-of-epoch data.
TEST(CheckpointSummaryFromClient, CommitteeFailureBecomesTheSummarysError) {
  auto members = three_members();
  // 5000 + 3000 + 1999 = 9999, one short of the required total.
  members[2].weight = 1999;
  auto s = client_summary();
  s.end_of_epoch_data = ct::EndOfEpochData{{10, members}, 8, {}};
  auto converted = rpc::utils::checkpoint_summary_from_client(s);
  ASSERT_FALSE(converted);
  const std::string text = "Invalid committee: committee voting powers add up to 9999, expected 10000";
  EXPECT_EQ(converted.error().to_string(), text);
  // The debug form wraps the same text in the error's type name and quotes, while to_string gives
  // the text alone.
  EXPECT_EQ(converted.error().debug(), "SdkTypeConversionError(\"" + text + "\")");

  // Starts again from valid members, because the short weight from above would otherwise still be
  // in the list. This time a member step fails rather than the committee's total.
  members = three_members();
  members[0].network_metadata.consensus_address = "/tcp/x";
  // Calls the inner conversion directly; its error has the same plain form as the one that came
  // out through the summary.
  auto end = rpc::utils::end_of_epoch_data_from_client({{10, members}, 8, {}});
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().to_string(), "Invalid multiaddr: " + multiaddr_debug("/tcp/x"));
}

// ---------------------------------------------------------------- aggregated signature

ct::ValidatorAggregatedSignature aggregated(const std::vector<uint8_t>& bytes) {
  // Wraps signature bytes together with an epoch and a list of signers.
  ct::ValidatorAggregatedSignature s;
  s.epoch = 4;
  // The signature field already has its size and the copy does not check it, so the bytes passed
  // in must not be longer than the field.
  std::copy(bytes.begin(), bytes.end(), s.signature.begin());
  // The indices are out of order, and 70000 does not fit in 16 bits, so a narrower signer index
  // would change it.
  s.bitmap = {3, 1, 70000};
  return s;
}

// The valid point must come through byte for byte, together with the epoch and the signers.
TEST(SignInfoFromClient, ACompressedG1PointWithItsSigners) {
  const auto bytes = bls_bytes("g1", "multiple 0 compressed");
  auto info = rpc::utils::sign_info_from_client(aggregated(bytes));
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->epoch, 4u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), info->signature.begin()));
  // The signers come back as an ordered set, so 3, 1, 70000 compares equal to 1, 3, 70000.
  EXPECT_EQ(info->signers_map.indices(), (std::set<uint32_t>{1, 3, 70000}));
}

// Each name stands for a different way to fail: the curve equation, the flag that marks the
// compressed form, and the range of the coordinate. A check of the length alone would let them
// pass.
TEST(SignInfoFromClient, FortyEightBytesThatAreNoCompressedPointAreRefused) {
  for (const char* name : {"x not on curve", "compressed length without compression bit", "x equal to p"}) {
    auto info = rpc::utils::sign_info_from_client(aggregated(bls_bytes("g1", name)));
    ASSERT_FALSE(info) << name;
    // Unlike the committee errors, this one has the form of a wire conversion error and names the
    // field and the reason, although the input is a client record.
    EXPECT_EQ(info.error().to_string(),
              "error converting from protobuf: field: signature reason: FIELD_INVALID description: " + kInvalid)
        << name;
  }
}

}  // namespace
