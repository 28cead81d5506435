// Wire messages into the client's records: every refusal with its field, reason and description,
// and the values of the accepted messages.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "rpc/types/from_proto.hpp"

namespace {

namespace proto = rpc::proto;
using namespace rpc::types;

// Descriptions are compared character for character, so these constants must match the wording of
// the conversions exactly.
constexpr const char* kAddressText = "Unable to parse Address (must be hex string of length 32)";
constexpr const char* kDigestText = "Unable to parse Digest (must be Base58 string of length 32)";
// Expected for a negative seconds or nanos value and for a timestamp too large for the record; the
// field name tells these cases apart.
constexpr const char* kRange = "out of range integral type conversion attempted";
// Base58 of 32 bytes 0x61, and of 32 bytes 0x01..0x20.
constexpr const char* kD61 = "7Z8ftDAzMvoyXnGEJye8DurzgQQXLAbYCaeeesM7UKHa";
// Its bytes all differ, so a digest decoded in the wrong byte order would not equal one_to_32();
// the digest of equal bytes above could not show that.
constexpr const char* kD1to32 = "4wBqpZM9xaSheZzJSMawUKKwhdpChKbZ5eu5ky4Vigw";
constexpr const char* kBadDigest = "0OIl";  // none of these is in the alphabet

// The expected record value for kD61 is fill32(0x61).
Bytes32 fill32(uint8_t b) {
  Bytes32 out;
  out.fill(b);
  return out;
}
// The value a short hex id must convert to: the digits are aligned to the right and the front is
// filled with zeros, so "0x1" gives 31 zero bytes and then 1.
Bytes32 last(uint8_t v) {
  Bytes32 b{};
  b[31] = v;
  return b;
}
// Byte 0 is 1 and byte 31 is 32, the decoded form of kD1to32.
Bytes32 one_to_32() {
  Bytes32 b;
  for (int i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(i + 1);
  return b;
}

// Kind 1 is the owner kind that needs an address; the text is passed on unparsed so that callers
// can also give a bad one.
proto::Owner address_owner(std::string a) {
  proto::Owner o;
  o.kind = 1;
  o.address = std::move(a);
  return o;
}

// A complete object that converts as it stands, from which the refusal rows remove or spoil parts.
// Its digest holds a space, which is not in the Base58 alphabet, so the conversion would fail if
// it ever began to read that field.
proto::Object wire_object() {
  proto::Object m;
  m.object_id = "0x1";
  m.version = 9;
  m.digest = "not read";
  m.object_type = "Coin";
  m.owner = address_owner("0x2");
  m.previous_transaction = kD61;
  m.contents = proto::Bytes{1, 2, 3};
  return m;
}

// The four amounts differ, so two swapped fields would show when the record is compared with
// TransactionFee{1, 2, 3, 6}.
proto::TransactionFee wire_fee() {
  proto::TransactionFee f;
  f.base_fee = 1;
  f.operation_fee = 2;
  f.value_fee = 3;
  f.total_fee = 6;
  return f;
}

// State 2 on the input side needs a version, a digest and an owner; state 2 on the output side
// needs a digest and an owner. The two sides get different digests and different kinds of owner,
// so that reading one side for the other is noticed.
proto::ChangedObject wire_changed() {
  proto::ChangedObject c;
  c.object_id = "0x3";
  c.input_state = 2;
  c.input_version = 4;
  c.input_digest = kD61;
  c.input_owner = address_owner("0x5");
  c.output_state = 2;
  c.output_digest = kD1to32;
  proto::Owner shared;
  shared.kind = 2;
  shared.version = 11;
  c.output_owner = shared;
  c.id_operation = 2;
  return c;
}

// Kind 1 is used because it needs both the version and the digest, which lets the refusal rows
// remove or spoil either one.
proto::UnchangedSharedObject wire_unchanged() {
  proto::UnchangedSharedObject u;
  u.kind = 1;
  u.object_id = "0x6";
  u.version = 12;
  u.digest = kD61;
  return u;
}

// Effects of a successful transaction with one changed and one unchanged object. The status has no
// error, since a success that carries one is refused.
proto::TransactionEffects wire_effects() {
  proto::TransactionEffects e;
  e.status = proto::ExecutionStatus{true, std::nullopt};
  e.epoch = 7;
  e.fee = wire_fee();
  e.transaction_digest = kD61;
  e.dependencies = {kD1to32, ""};
  e.lamport_version = 13;
  e.changed_objects = {wire_changed()};
  e.unchanged_shared_objects = {wire_unchanged()};
  return e;
}

// One member with every metadata field set, because the refusal edits reach straight into
// members[0] and its metadata. The keys are one or two bytes long and still convert, so no key
// length is enforced at this level.
proto::ValidatorCommittee wire_committee() {
  proto::ValidatorCommittee c;
  c.epoch = 3;
  proto::ValidatorCommitteeMember m;
  m.authority_key = proto::Bytes{1, 2};
  m.weight = 10000;
  proto::ValidatorNetworkMetadata meta;
  meta.consensus_address = "/ip4/127.0.0.1/tcp/80";
  meta.hostname = "v0";
  meta.protocol_key = proto::Bytes{3};
  meta.network_key = proto::Bytes{4};
  m.network_metadata = meta;
  c.members = {m};
  return c;
}

// Has both optional branches in view: the end-of-epoch data is filled in, while previous_digest
// stays unset and must come out as absent.
proto::CheckpointSummary wire_summary() {
  proto::CheckpointSummary s;
  s.epoch = 1;
  s.sequence_number = 2;
  s.total_network_transactions = 3;
  s.content_digest = kD61;
  s.epoch_rolling_transaction_fees = wire_fee();
  // The nanos hold more than a whole second, which is accepted and added up: 1 s is 1000 ms and
  // 1'500'000'000 ns is 1500 ms, so the record must have 2500 ms.
  s.timestamp = proto::Timestamp{1, 1'500'000'000};
  s.commitments = {proto::CheckpointCommitment{1, kD61}};
  proto::EndOfEpochData eoe;
  eoe.next_epoch_validator_committee = wire_committee();
  eoe.next_epoch_protocol_version = 8;
  // The digest is left out on purpose: for a commitment this is not a missing field, and the
  // record gets a default Bytes32 instead.
  eoe.epoch_commitments = {proto::CheckpointCommitment{2, std::nullopt}};
  s.end_of_epoch_data = eoe;
  return s;
}

// The signature has exactly the 48 bytes that the record's array takes, so removing or adding one
// byte is enough for a refusal. The signer list is unsorted and holds 3 twice, to show that it
// becomes a set.
proto::ValidatorAggregatedSignature wire_signature() {
  proto::ValidatorAggregatedSignature s;
  s.epoch = 4;
  s.signature = proto::Bytes(48, 0xab);
  s.bitmap = {3, 1, 3};
  return s;
}

// ---------------------------------------------------------------- refusals

struct Refusal {
  // Also the test's name suffix, so it must be unique among the rows and a valid gtest name.
  const char* name;
  // Hides the message type behind one signature, so that objects, effects, committees and others
  // fit into the same table. The int carries no meaning; the tests look at the error.
  std::function<Result<int, TryFromProtoError>()> run;
  const char* field;
  const char* reason;
  // Empty for a missing field. For an invalid one it is the text of the cause.
  std::string description;
};

// Packs a base message and an edit into a callable that converts the edited message. The type of
// the base selects the from_proto overload, so a row states its target just by the wire_ function
// it starts from.
template <class M, class F>
std::function<Result<int, TryFromProtoError>()> with(M base, F edit) {
  // The closure owns its copy of the message, and mutable lets the edit change that copy. Edits
  // therefore add up over repeated calls: a second run of Signature47Bytes would convert 46 bytes,
  // not 47.
  return [base, edit]() mutable -> Result<int, TryFromProtoError> {
    edit(base);
    // The committee overload takes its argument by value, so passing the named base copies it and
    // leaves the stored message whole.
    auto r = from_proto(base);
    // The error is handed on unchanged, source included, because the test also checks whether a
    // source is present.
    if (!r) return platform::unexpected(r.error());
    return 0;
  };
}

constexpr const char* M = "FIELD_MISSING";
constexpr const char* I = "FIELD_INVALID";

// The display text of an inner missing-field error, which the outer error repeats as its
// description when it wraps one.
std::string nested_missing(const char* field) {
  return std::string("error converting from protobuf: field: ") + field + " reason: FIELD_MISSING";
}

// Leaves the description unset, so a fallback seen in a test comes from the details or from the
// conversion itself; convert() adds a description where one is wanted.
proto::ExecutionError exec_error(int32_t kind, std::optional<proto::execution_error::ErrorDetails> details) {
  proto::ExecutionError e;
  e.kind = kind;
  e.error_details = std::move(details);
  return e;
}
// The member is picked by index because both members can be built from a string, so the argument
// alone would not say which is meant. Index 0 is the object id, which is not read as details text.
proto::execution_error::ErrorDetails id_member(std::string s) {
  return proto::execution_error::ErrorDetails(std::in_place_index<0>, std::move(s));
}
// Index 1 is the free text, the member in which the "key=value" numbers and ids are looked up.
proto::execution_error::ErrorDetails text_member(std::string s) {
  return proto::execution_error::ErrorDetails(std::in_place_index<1>, std::move(s));
}

// Rows start from a valid message and an edit that breaks it, except the execution errors, which
// are built wrong from the outset and get an empty edit. Where an edit does more than break one
// field, the extra change tests the position in a list or the order of the checks.
std::vector<Refusal> refusals() {
  using O = proto::Object;
  using E = proto::TransactionEffects;
  using S = proto::CheckpointSummary;
  using C = proto::ValidatorCommittee;
  using G = proto::ValidatorAggregatedSignature;
  // Gives the edits direct access to the first member's metadata, so that member and its metadata
  // must be present. The edits capture this lambda by copy ([=]) because they run after refusals()
  // has returned, when a captured reference would dangle.
  auto member_meta = [](C& c) -> proto::ValidatorNetworkMetadata& { return *c.members[0].network_metadata; };
  return {
      // objects and owners
      {"ObjectIdMissing", with(wire_object(), [](O& m) { m.object_id.reset(); }), "object_id", M, ""},
      {"ObjectIdBad", with(wire_object(), [](O& m) { m.object_id = "0xzz"; }), "object_id", I, kAddressText},
      {"VersionMissing", with(wire_object(), [](O& m) { m.version.reset(); }), "version", M, ""},
      {"ObjectTypeMissing", with(wire_object(), [](O& m) { m.object_type.reset(); }), "object_type", M, ""},
      {"ObjectTypeLowerCase", with(wire_object(), [](O& m) { m.object_type = "coin"; }), "object_type", I,
       "Unknown object type: coin"},
      {"OwnerMissing", with(wire_object(), [](O& m) { m.owner.reset(); }), "owner", M, ""},
      {"OwnerKindMissing", with(wire_object(), [](O& m) { m.owner->kind.reset(); }), "kind", I, "unknown OwnerKind"},
      {"OwnerKindUnknown", with(wire_object(), [](O& m) { m.owner->kind = 4; }), "kind", I, "unknown OwnerKind"},
      {"OwnerKindZero", with(wire_object(), [](O& m) { m.owner->kind = 0; }), "kind", I, "unknown OwnerKind"},
      {"OwnerAddressMissing", with(wire_object(), [](O& m) { m.owner->address.reset(); }), "address", I, kAddressText},
      {"PreviousTransactionMissing", with(wire_object(), [](O& m) { m.previous_transaction.reset(); }),
       "previous_transaction", M, ""},
      {"PreviousTransactionBad", with(wire_object(), [](O& m) { m.previous_transaction = kBadDigest; }),
       "previous_transaction", I, kDigestText},
      {"ContentsMissing", with(wire_object(), [](O& m) { m.contents.reset(); }), "contents", M, ""},
      // effects
      {"StatusMissing", with(wire_effects(), [](E& m) { m.status.reset(); }), "status", M, ""},
      {"SuccessMissing", with(wire_effects(), [](E& m) { m.status->success.reset(); }), "success", M, ""},
      {"ErrorWithSuccess",
       with(wire_effects(), [](E& m) { m.status->error = proto::ExecutionError{}; }), "ExecutionStatus", I,
       "error present when success is true"},
      {"FailureWithoutError", with(wire_effects(), [](E& m) { m.status->success = false; }), "ExecutionStatus", I,
       "error missing when success is false"},
      {"EpochMissing", with(wire_effects(), [](E& m) { m.epoch.reset(); }), "epoch", M, ""},
      {"FeeMissing", with(wire_effects(), [](E& m) { m.fee.reset(); }), "fee", M, ""},
      {"BaseFeeMissing", with(wire_effects(), [](E& m) { m.fee->base_fee.reset(); }), "base_fee", M, ""},
      {"OperationFeeMissing", with(wire_effects(), [](E& m) { m.fee->operation_fee.reset(); }), "operation_fee", M, ""},
      {"ValueFeeMissing", with(wire_effects(), [](E& m) { m.fee->value_fee.reset(); }), "value_fee", M, ""},
      {"TotalFeeMissing", with(wire_effects(), [](E& m) { m.fee->total_fee.reset(); }), "total_fee", M, ""},
      {"TransactionDigestMissing", with(wire_effects(), [](E& m) { m.transaction_digest.reset(); }),
       "transaction_digest", M, ""},
      {"TransactionDigestBad", with(wire_effects(), [](E& m) { m.transaction_digest = kBadDigest; }),
       "transaction_digest", I, kDigestText},
      {"DependencyBad", with(wire_effects(), [](E& m) { m.dependencies.push_back(std::string(45, '1')); }),
       "dependencies", I, kDigestText},
      {"LamportVersionMissing", with(wire_effects(), [](E& m) { m.lamport_version.reset(); }), "lamport_version", M,
       ""},
      {"ChangedIdMissing", with(wire_effects(), [](E& m) { m.changed_objects[0].object_id.reset(); }), "object_id",
       M, ""},
      {"InputStateMissing", with(wire_effects(), [](E& m) { m.changed_objects[0].input_state.reset(); }),
       "input_state", I, "unknown InputObjectState"},
      {"InputStateUnknown", with(wire_effects(), [](E& m) { m.changed_objects[0].input_state = 3; }), "input_state", I,
       "unknown InputObjectState"},
      {"InputVersionMissing", with(wire_effects(), [](E& m) { m.changed_objects[0].input_version.reset(); }),
       "version", M, ""},
      {"InputDigestMissing", with(wire_effects(), [](E& m) { m.changed_objects[0].input_digest.reset(); }), "digest",
       M, ""},
      {"InputDigestBad", with(wire_effects(), [](E& m) { m.changed_objects[0].input_digest = kBadDigest; }),
       "input_digest", I, kDigestText},
      {"InputOwnerMissing",
       with(wire_effects(),
            [](E& m) {
              // Makes three equal entries and spoils the last, so the refusal must come from index
              // 2 after two entries have converted: one bad entry refuses the whole message.
              // Appending a vector's own element is allowed even when the vector has to grow.
              m.changed_objects.push_back(m.changed_objects[0]);
              m.changed_objects.push_back(m.changed_objects[0]);
              m.changed_objects[2].input_owner.reset();
            }),
       "owner", M, ""},
      {"InputOwnerBad", with(wire_effects(), [](E& m) { m.changed_objects[0].input_owner->kind = 9; }), "kind", I,
       "unknown OwnerKind"},
      {"OutputStateUnknown", with(wire_effects(), [](E& m) { m.changed_objects[0].output_state = 0; }), "output_state",
       I, "unknown OutputObjectState"},
      {"OutputDigestMissing", with(wire_effects(), [](E& m) { m.changed_objects[0].output_digest.reset(); }),
       "digest", M, ""},
      {"OutputDigestBad", with(wire_effects(), [](E& m) { m.changed_objects[0].output_digest = kBadDigest; }),
       "output_digest", I, kDigestText},
      {"OutputOwnerMissing", with(wire_effects(), [](E& m) { m.changed_objects[0].output_owner.reset(); }), "owner",
       M, ""},
      {"IdOperationMissing", with(wire_effects(), [](E& m) { m.changed_objects[0].id_operation.reset(); }),
       "id_operation", I, "unknown IdOperation"},
      {"IdOperationUnknown", with(wire_effects(), [](E& m) { m.changed_objects[0].id_operation = 4; }),
       "id_operation", I, "unknown IdOperation"},
      {"UnchangedIdBad", with(wire_effects(), [](E& m) { m.unchanged_shared_objects[0].object_id = ""; }),
       "object_id", I, kAddressText},
      {"UnchangedKindUnknown", with(wire_effects(), [](E& m) { m.unchanged_shared_objects[0].kind = 5; }), "kind", I,
       "unknown InputKind"},
      {"UnchangedVersionMissing",
       with(wire_effects(),
            [](E& m) {
              // Kind 4 needs no digest but still needs a version. Changing the kind first shows
              // that the version check is not tied to the read-only root, which the base message
              // uses.
              m.unchanged_shared_objects[0].kind = 4;
              m.unchanged_shared_objects[0].version.reset();
            }),
       "version", M, ""},
      {"ReadOnlyRootDigestMissing", with(wire_effects(), [](E& m) { m.unchanged_shared_objects[0].digest.reset(); }),
       "digest", M, ""},
      {"ReadOnlyRootDigestBad",
       with(wire_effects(), [](E& m) { m.unchanged_shared_objects[0].digest = kBadDigest; }), "digest", I, kDigestText},
      // execution errors naming an object
      {"InvalidOwnershipIdInTextMember",
       with(exec_error(2, text_member("0x1")), [](proto::ExecutionError&) {}), "object_id for InvalidOwnership", M,
       ""},
      {"ObjectNotFoundWithoutDetails", with(exec_error(3, std::nullopt), [](proto::ExecutionError&) {}),
       "object_id for ObjectNotFound", M, ""},
      {"InvalidObjectTypeWithoutDetails", with(exec_error(4, std::nullopt), [](proto::ExecutionError&) {}),
       "object_id for InvalidObjectType", M, ""},
      {"ObjectIdBadInIdMember", with(exec_error(4, id_member("0xq")), [](proto::ExecutionError&) {}), "object_id", I,
       kAddressText},
      // checkpoints
      {"SummaryEpochMissing", with(wire_summary(), [](S& m) { m.epoch.reset(); }), "epoch", M, ""},
      {"SequenceNumberMissing", with(wire_summary(), [](S& m) { m.sequence_number.reset(); }), "sequence_number", M,
       ""},
      {"TotalTransactionsMissing", with(wire_summary(), [](S& m) { m.total_network_transactions.reset(); }),
       "total_network_transactions", M, ""},
      {"ContentDigestMissing", with(wire_summary(), [](S& m) { m.content_digest.reset(); }), "content_digest", M, ""},
      {"ContentDigestBad", with(wire_summary(), [](S& m) { m.content_digest = kBadDigest; }), "content_digest", I,
       kDigestText},
      {"PreviousDigestBad", with(wire_summary(), [](S& m) { m.previous_digest = kBadDigest; }), "previous_digest", I,
       kDigestText},
      {"RollingFeesMissing", with(wire_summary(), [](S& m) { m.epoch_rolling_transaction_fees.reset(); }),
       "epoch_rolling_transaction_fees", M, ""},
      {"RollingFeeTotalMissing", with(wire_summary(), [](S& m) { m.epoch_rolling_transaction_fees->total_fee.reset(); }),
       "total_fee", M, ""},
      {"TimestampMissing", with(wire_summary(), [](S& m) { m.timestamp.reset(); }), "timestamp_ms", M, ""},
      {"SecondsNegative", with(wire_summary(), [](S& m) { m.timestamp = proto::Timestamp{-1, 0}; }), "seconds", I,
       kRange},
      {"NanosNegative", with(wire_summary(), [](S& m) { m.timestamp = proto::Timestamp{0, -1}; }), "nanos", I, kRange},
      {"TimestampTooLarge",
       with(wire_summary(), [](S& m) { m.timestamp = proto::Timestamp{std::numeric_limits<int64_t>::max(), 0}; }),
       "seconds + nanos", I, kRange},
      {"CommitmentKindMissing", with(wire_summary(), [](S& m) { m.commitments[0].kind.reset(); }), "kind", I,
       "unknown CheckpointCommitmentKind"},
      {"CommitmentKindUnknown", with(wire_summary(), [](S& m) { m.commitments[0].kind = 3; }), "kind", I,
       "unknown CheckpointCommitmentKind"},
      {"CommitmentDigestBad", with(wire_summary(), [](S& m) { m.commitments[0].digest = kBadDigest; }), "digest", I,
       kDigestText},
      {"ProtocolVersionMissing",
       with(wire_summary(), [](S& m) { m.end_of_epoch_data->next_epoch_protocol_version.reset(); }),
       "next_epoch_protocol_version", M, ""},
      {"CommitteeMissing", with(wire_summary(), [](S& m) { m.end_of_epoch_data->next_epoch_validator_committee.reset(); }),
       "next_epoch_validator_committee", M, ""},
      {"CommitteeBadIsWrapped",
       with(wire_summary(),
            [](S& m) { m.end_of_epoch_data->next_epoch_validator_committee->members[0].network_metadata->hostname.reset(); }),
       "next_epoch_validator_committee", I, nested_missing("hostname")},
      {"EpochCommitmentBad", with(wire_summary(), [](S& m) { m.end_of_epoch_data->epoch_commitments[0].kind = 0; }),
       "kind", I, "unknown CheckpointCommitmentKind"},
      // committees
      {"CommitteeEpochMissing", with(wire_committee(), [](C& c) { c.epoch.reset(); }), "epoch", M, ""},
      {"AuthorityKeyMissing", with(wire_committee(), [](C& c) { c.members[0].authority_key.reset(); }),
       "authority_key", M, ""},
      {"WeightMissing", with(wire_committee(), [](C& c) { c.members[0].weight.reset(); }), "weight", M, ""},
      {"NetworkMetadataMissing", with(wire_committee(), [](C& c) { c.members[0].network_metadata.reset(); }),
       "network_metadata", M, ""},
      {"ConsensusAddressMissing",
       with(wire_committee(),
            [=](C& c) {
              // Two fields are removed but just one is reported, which fixes the order:
              // consensus_address is checked before network_key.
              member_meta(c).consensus_address.reset();
              member_meta(c).network_key.reset();
            }),
       "consensus_address", M, ""},
      {"HostnameMissing", with(wire_committee(), [=](C& c) { member_meta(c).hostname.reset(); }), "hostname", M, ""},
      {"ProtocolKeyMissing", with(wire_committee(), [=](C& c) { member_meta(c).protocol_key.reset(); }),
       "protocol_key", M, ""},
      {"NetworkKeyMissing", with(wire_committee(), [=](C& c) { member_meta(c).network_key.reset(); }), "network_key",
       M, ""},
      // aggregated signatures
      {"SignatureEpochMissing", with(wire_signature(), [](G& s) { s.epoch.reset(); }), "epoch", M, ""},
      {"SignatureMissing", with(wire_signature(), [](G& s) { s.signature.reset(); }), "signature", M, ""},
      {"Signature47Bytes", with(wire_signature(), [](G& s) { s.signature->pop_back(); }), "signature", I,
       "could not convert slice to array"},
      {"Signature49Bytes", with(wire_signature(), [](G& s) { s.signature->push_back(0); }), "signature", I,
       "could not convert slice to array"},
  };
}

// These cases run under the suite name All/Refusals, while the plain TEST further down runs under
// Refusals, so the two can share the word without sharing a fixture.
class Refusals : public testing::TestWithParam<Refusal> {};

// Checks a refusal in full: the three parts of the violation, the presence of a source, and the
// display text put together from them.
TEST_P(Refusals, NameTheFieldReasonAndDescription) {
  const auto& c = GetParam();
  auto r = c.run();
  // This must stop the test, because reading error() from a result that holds a value is not
  // allowed.
  ASSERT_FALSE(r.has_value());
  const auto& fv = r.error().field_violation;
  EXPECT_EQ(fv.field, c.field);
  EXPECT_EQ(fv.reason, c.reason);
  EXPECT_EQ(fv.description, c.description);
  // A source exists exactly when the reason is FIELD_INVALID: a missing field has no cause to
  // keep.
  EXPECT_EQ(r.error().source != nullptr, std::string(c.reason) == I);
  // Rebuilds the expected text from the row, for example "error converting from protobuf: field:
  // epoch reason: FIELD_MISSING". The description part is added just when there is one, as the
  // error itself does.
  std::string text = std::string("error converting from protobuf: field: ") + c.field + " reason: " + c.reason;
  if (!c.description.empty()) text += " description: " + c.description;
  EXPECT_EQ(r.error().to_string(), text);
}

// gtest wants the name as a std::string, hence the conversion from the row's const char*.
INSTANTIATE_TEST_SUITE_P(All, Refusals, testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

// The end-of-epoch data wraps a committee error under its own field name, whereas a fee error
// passes through as it is: RollingFeeTotalMissing reports plain "total_fee". The inner error must
// stay reachable through the source.
TEST(Refusals, SourceOfANestedCommitteeErrorIsTheInnerError) {
  auto s = wire_summary();
  s.end_of_epoch_data->next_epoch_validator_committee->epoch.reset();
  auto r = from_proto(s);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().source);
  EXPECT_EQ(r.error().source->to_string(), nested_missing("epoch"));
}

// ---------------------------------------------------------------- accepted messages

TEST(Accepted, Object) {
  auto r = from_proto(wire_object());
  // The text after << is evaluated just when the check fails, so error() is not read from a
  // successful result.
  ASSERT_TRUE(r) << r.error().to_string();
  // The wire id "0x1" is far shorter than 32 bytes and is accepted, filled with zeros from the
  // left.
  EXPECT_EQ(r->object_id, last(1));
  EXPECT_EQ(r->version, 9u);
  EXPECT_EQ(r->object_type, ObjectType::Coin);
  EXPECT_EQ(r->owner, Owner{Owner::AddressOwner{last(2)}});
  EXPECT_EQ(r->previous_transaction, fill32(0x61));
  EXPECT_EQ(r->contents, (std::vector<uint8_t>{1, 2, 3}));
}

// Shows which fields an owner kind reads. A field that the kind does not use may hold text that
// would be refused elsewhere, and it has no effect.
TEST(Accepted, Owners) {
  proto::Owner shared;
  shared.kind = 2;
  // A shared owner without a version is accepted as version 0, unlike an object, where a missing
  // version is refused.
  EXPECT_EQ(*from_proto(shared), Owner{Owner::Shared{0}});
  shared.version = 5;
  shared.address = "garbage is not read";
  EXPECT_EQ(*from_proto(shared), Owner{Owner::Shared{5}});
  proto::Owner imm;
  imm.kind = 3;
  imm.address = "garbage";
  EXPECT_EQ(*from_proto(imm), Owner{Owner::Immutable{}});
}

TEST(Accepted, Effects) {
  auto r = from_proto(wire_effects());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->status.is_success());
  EXPECT_EQ(r->epoch, 7u);
  EXPECT_EQ(r->fee, (TransactionFee{1, 2, 3, 6}));
  EXPECT_EQ(r->transaction_digest, fill32(0x61));
  // Nothing in the wire message names a gas object, so the index stays absent and is not set to 0,
  // which would point at the first changed object.
  EXPECT_FALSE(r->gas_object_index);
  EXPECT_EQ(r->dependencies, (std::vector<Bytes32>{one_to_32(), Bytes32{}}));
  EXPECT_EQ(r->lamport_version, 13u);
  ASSERT_EQ(r->changed_objects.size(), 1u);
  const auto& c = r->changed_objects[0];
  EXPECT_EQ(c.object_id, last(3));
  // The expected value is built as the field's own variant type, so the comparison also covers
  // which state was chosen. The extra parentheses keep the commas inside the braces from splitting
  // the macro's arguments.
  EXPECT_EQ(c.input_state, (decltype(c.input_state){ChangedObject::InputExist{4, fill32(0x61), Owner{Owner::AddressOwner{last(5)}}}}));
  // The version 11 belongs to the shared owner and not to the write itself, which holds just a
  // digest and an owner.
  EXPECT_EQ(c.output_state, (decltype(c.output_state){ChangedObject::ObjectWrite{one_to_32(), Owner{Owner::Shared{11}}}}));
  EXPECT_EQ(c.id_operation, IdOperation::Created);
  ASSERT_EQ(r->unchanged_shared_objects.size(), 1u);
  EXPECT_EQ(r->unchanged_shared_objects[0].kind,
            (decltype(r->unchanged_shared_objects[0].kind){UnchangedSharedObject::ReadOnlyRoot{12, fill32(0x61)}}));
}

// State 1 on either side means that the object does not exist there, so version, digest and owner
// may all be absent. With state 2 the same gaps are refused, as the rows InputVersionMissing and
// OutputDigestMissing show.
TEST(Accepted, ChangedObjectStatesThatNeedNothingMore) {
  proto::ChangedObject c;
  c.object_id = "0x3";
  c.input_state = 1;
  c.output_state = 1;
  c.id_operation = 3;
  auto r = from_proto(c);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(std::holds_alternative<ChangedObject::InputNotExist>(r->input_state));
  EXPECT_TRUE(std::holds_alternative<ChangedObject::OutputNotExist>(r->output_state));
  EXPECT_EQ(r->id_operation, IdOperation::Deleted);
}

// These three kinds convert with a version alone; kind 1 would be refused without a digest.
TEST(Accepted, UnchangedKindsWithoutDigest) {
  for (int32_t k : {2, 3, 4}) {
    proto::UnchangedSharedObject u;
    u.kind = k;
    u.object_id = "0x6";
    u.version = 3;
    auto r = from_proto(u);
    ASSERT_TRUE(r) << k;
    // Ties the order of the record's alternatives to the wire numbers: kind 2 gives index 1, kind
    // 3 index 2 and kind 4 index 3. Reordering the variant makes this fail.
    EXPECT_EQ(r->kind.index(), static_cast<size_t>(k - 1));
  }
}

// Converts two summaries: the first with end-of-epoch data and no previous digest, the second the
// other way round, so both optional parts are seen present and absent.
TEST(Accepted, CheckpointSummary) {
  auto r = from_proto(wire_summary());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->network_total_transactions, 3u);
  // 1 s plus 1'500'000'000 ns is 1000 + 1500 ms.
  EXPECT_EQ(r->timestamp_ms, 2500u);
  EXPECT_FALSE(r->previous_digest);
  EXPECT_TRUE(r->version_specific_data.empty());
  ASSERT_EQ(r->checkpoint_commitments.size(), 1u);
  EXPECT_EQ(r->checkpoint_commitments[0],
            CheckpointCommitment{CheckpointCommitment::ECMHLiveObjectSetDigest{fill32(0x61)}});
  ASSERT_TRUE(r->end_of_epoch_data);
  EXPECT_EQ(r->end_of_epoch_data->next_epoch_protocol_version, 8u);
  // The wire commitment had no digest, and the conversion filled in the default one.
  EXPECT_EQ(r->end_of_epoch_data->epoch_commitments[0],
            CheckpointCommitment{CheckpointCommitment::CheckpointArtifactsDigest{Bytes32{}}});
  const auto& committee = r->end_of_epoch_data->next_epoch_validator_committee;
  EXPECT_EQ(committee.epoch, 3u);
  ASSERT_EQ(committee.members.size(), 1u);
  EXPECT_EQ(committee.members[0].network_metadata.hostname, "v0");
  EXPECT_EQ(committee.members[0].authority_key, (std::vector<uint8_t>{1, 2}));

  auto s = wire_summary();
  s.previous_digest = kD1to32;
  s.end_of_epoch_data.reset();
  // The nanos are cut down to whole milliseconds and not rounded: 12 s is 12'000 ms and
  // 345'678'901 ns gives 345 ms, so 12'345. Rounding would give 12'346.
  s.timestamp = proto::Timestamp{12, 345'678'901};
  auto r2 = from_proto(s);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->previous_digest, one_to_32());
  EXPECT_EQ(r2->timestamp_ms, 12'345u);
  EXPECT_FALSE(r2->end_of_epoch_data);
}

// The wire list {3, 1, 3} becomes the set {1, 3}: order and repeats are dropped without a refusal.
TEST(Accepted, AggregatedSignatureMergesSignerIndices) {
  auto r = from_proto(wire_signature());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->epoch, 4u);
  EXPECT_EQ(r->bitmap, (std::set<uint32_t>{1, 3}));
  // Index 47 is the last of the 48 bytes, so this shows that the array was filled to its end.
  EXPECT_EQ(r->signature[47], 0xab);
}

// ---------------------------------------------------------------- execution errors

namespace ee = rpc::types::execution_error;

// Lifts a single case into the variant, so that EXPECT_EQ compares two values of the same type and
// a wrong case fails like a wrong field. The call's parentheses also shield commas in the case's
// braces from the macro.
template <class T>
ExecutionError::Variant V(T t) {
  return t;
}

// Converts an error that is expected to be accepted. A refusal is recorded as a failure with its
// kind, and a default error is returned so that the caller can go on. ASSERT_TRUE cannot be used
// here, since it returns without a value and this function returns one.
ExecutionError convert(int32_t kind, std::optional<proto::execution_error::ErrorDetails> details,
                       std::optional<std::string> description = std::nullopt) {
  auto e = exec_error(kind, std::move(details));
  e.description = std::move(description);
  auto r = from_proto(e);
  EXPECT_TRUE(r) << kind;
  return r ? *r : ExecutionError{};
}

// Fixes where the text of a text case comes from. For an unknown kind the details text wins over
// the description, and "Unknown error" is used when neither is present; other kinds follow rules
// of their own.
TEST(ExecutionErrors, OtherTexts) {
  EXPECT_EQ(convert(17, std::nullopt).value, V(ee::Other{"Unknown error"}));
  EXPECT_EQ(convert(99, std::nullopt, "d").value, V(ee::Other{"d"}));
  EXPECT_EQ(convert(-1, text_member("t"), "d").value, V(ee::Other{"t"}));
  proto::ExecutionError no_kind;
  // An absent kind is not a missing field here: it reads like an unknown kind.
  EXPECT_EQ(from_proto(no_kind)->value, V(ee::Other{"Unknown error"}));
  EXPECT_EQ(convert(24, std::nullopt, "desc").value, V(ee::Other{"desc"}));
  EXPECT_EQ(convert(24, std::nullopt).value, V(ee::Other{"Other error"}));
  // The details hold an id and not free text, so they do not count and the fallback is used.
  EXPECT_EQ(convert(24, id_member("0x1")).value, V(ee::Other{"Other error"}));
  // For these kinds the details text is passed over even when present. Just the description can
  // replace the fixed fallback.
  for (int32_t k : {46, 47, 48, 49, 50, 51, 53}) {
    EXPECT_EQ(convert(k, text_member("ignored")).value, V(ee::Other{"Legacy challenge error"}));
    EXPECT_EQ(convert(k, text_member("ignored"), "d").value, V(ee::Other{"d"}));
  }
  EXPECT_EQ(convert(6, std::nullopt).value, V(ee::InvalidArguments{"Invalid arguments"}));
  EXPECT_EQ(convert(6, text_member("why"), "d").value, V(ee::InvalidArguments{"why"}));
  // Kinds 54 and 56 do not fall back to the description: "d" is given, yet the result is
  // "unknown".
  EXPECT_EQ(convert(54, std::nullopt, "d").value, V(ee::DuplicateValidatorMetadata{"unknown"}));
  EXPECT_EQ(convert(54, text_member("net")).value, V(ee::DuplicateValidatorMetadata{"net"}));
  EXPECT_EQ(convert(56, std::nullopt, "d").value, V(ee::InvalidProofOfPossession{"unknown"}));
}

// The id forms that are accepted: a short number after "0x", digits without the prefix, and the
// prefix with no digits, which gives all zeros.
TEST(ExecutionErrors, ObjectIds) {
  EXPECT_EQ(convert(2, id_member("0x1")).value, V(ee::InvalidOwnership{last(1)}));
  EXPECT_EQ(convert(3, id_member("ff")).value, V(ee::ObjectNotFound{last(0xff)}));
  EXPECT_EQ(convert(4, id_member("0x")).value, V(ee::InvalidObjectType{Bytes32{}}));
}

// Every wire kind and the case the node means by it, written out by hand (not derived from the
// conversion), so that two swapped kinds fail here. Each is converted with an object id in the
// details and no description: the id member is never details text, so the text cases show their
// fallbacks and the number cases their zeros.
struct KindCase {
  // Must equal the row's position in the table, which the test checks.
  int32_t kind;
  // Held as the full variant, so a row can name its case directly in braces.
  ExecutionError::Variant expected;
};

// The table is built on the first call and lives until the program ends, so the test may keep
// references to its rows. Kinds 2 to 4 expect last(1) because the test passes the id "0x1" for
// every row.
const std::vector<KindCase>& kind_table() {
  static const std::vector<KindCase> table = {
      {0, ee::Other{"Unknown error"}},
      {1, ee::InsufficientGas{}},
      {2, ee::InvalidOwnership{last(1)}},
      {3, ee::ObjectNotFound{last(1)}},
      {4, ee::InvalidObjectType{last(1)}},
      {5, ee::InvalidTransactionType{}},
      {6, ee::InvalidArguments{"Invalid arguments"}},
      {7, ee::DuplicateValidator{}},
      {8, ee::NotAValidator{}},
      {9, ee::ValidatorAlreadyRemoved{}},
      {10, ee::AdvancedToWrongEpoch{}},
      {11, ee::ModelNotFound{}},
      {12, ee::NotModelOwner{}},
      {13, ee::ModelNotActive{}},
      {14, ee::InsufficientCoinBalance{}},
      {15, ee::CoinBalanceOverflow{}},
      {16, ee::ValidatorNotFound{}},
      {17, ee::Other{"Unknown error"}},  // not a kind: read as kind 0
      {18, ee::StakingPoolNotFound{}},
      {19, ee::CannotReportOneself{}},
      {20, ee::ReportRecordNotFound{}},
      {21, ee::InputObjectDeleted{}},
      {22, ee::CertificateDenied{}},
      {23, ee::ExecutionCancelledDueToSharedObjectCongestion{}},
      {24, ee::Other{"Other error"}},
      {25, ee::ModelNotPending{}},
      {26, ee::ModelAlreadyInactive{}},
      {27, ee::ModelRevealEpochMismatch{}},
      {28, ee::ModelEmbeddingCommitmentMismatch{}},
      {29, ee::ModelNoPendingUpdate{}},
      {30, ee::ModelArchitectureVersionMismatch{}},
      {31, ee::ModelCommissionRateTooHigh{}},
      {32, ee::ModelMinStakeNotMet{}},
      {33, ee::NoActiveModels{}},
      {34, ee::TargetNotFound{}},
      {35, ee::TargetNotOpen{}},
      {36, ee::TargetExpired{0, 0}},
      {37, ee::TargetNotFilled{}},
      {38, ee::AuditWindowOpen{0, 0}},
      {39, ee::TargetAlreadyClaimed{}},
      {40, ee::ModelNotInTarget{Bytes32{}, Bytes32{}}},
      {41, ee::EmbeddingDimensionMismatch{0, 0}},
      {42, ee::DistanceExceedsThreshold{0.0f, 0.0f}},
      {43, ee::InsufficientBond{0, 0}},
      {44, ee::InsufficientEmissionBalance{}},
      {45, ee::AuditWindowClosed{0, 0}},
      {46, ee::Other{"Legacy challenge error"}},
      {47, ee::Other{"Legacy challenge error"}},
      {48, ee::Other{"Legacy challenge error"}},
      {49, ee::Other{"Legacy challenge error"}},
      {50, ee::Other{"Legacy challenge error"}},
      {51, ee::Other{"Legacy challenge error"}},
      {52, ee::DataExceedsMaxSize{0, 0}},
      {53, ee::Other{"Legacy challenge error"}},
      {54, ee::DuplicateValidatorMetadata{"unknown"}},
      {55, ee::MissingProofOfPossession{}},
      {56, ee::InvalidProofOfPossession{"unknown"}},
      {57, ee::ModelDecryptionKeyCommitmentMismatch{}},
  };
  return table;
}

TEST(ExecutionErrors, EveryKindBecomesItsCase) {
  // Kinds 0 to 57 make 58 rows, counting 17, which has a row although it is not a known kind.
  // Another kind needs a new row and a new count here.
  ASSERT_EQ(kind_table().size(), 58u);
  for (size_t i = 0; i < kind_table().size(); ++i) {
    const auto& c = kind_table()[i];
    // Together with the size check this rules out gaps and duplicates: the row at index i must be
    // kind i.
    ASSERT_EQ(c.kind, static_cast<int32_t>(i));  // the table is in kind order, none left out
    EXPECT_EQ(convert(c.kind, id_member("0x1")).value, c.expected) << "kind " << c.kind;
    EXPECT_EQ(is_known_execution_error_kind(c.kind), c.kind != 17) << "kind " << c.kind;
  }
  // -1 and 58 lie just outside the two ends of the range, so a bound that is off by one shows
  // here. An unknown kind is still converted and not refused.
  for (int32_t unknown : {-1, 58, 1000}) {
    EXPECT_FALSE(is_known_execution_error_kind(unknown));
    EXPECT_EQ(convert(unknown, id_member("0x1")).value, V(ee::Other{"Unknown error"})) << "kind " << unknown;
  }
}

// The details are free text, so a number that cannot be read becomes 0 and the error is still
// converted; no input in this test leads to a refusal.
TEST(ExecutionErrors, NumberFields) {
  EXPECT_EQ(convert(52, text_member("size=10, max_size=5")).value, V(ee::DataExceedsMaxSize{10, 5}));
  // A key must stand at the start of its piece. If it were searched for anywhere, "size=" would be
  // found inside "max_size=5" and give 5 in place of 0.
  EXPECT_EQ(convert(52, text_member("max_size=5")).value, V(ee::DataExceedsMaxSize{0, 5}));
  // A minus sign does not parse for an unsigned number and gives 0, while a plus sign is accepted.
  EXPECT_EQ(convert(52, text_member("size=-1, max_size=+7")).value, V(ee::DataExceedsMaxSize{0, 7}));
  EXPECT_EQ(convert(52, id_member("size=10, max_size=5")).value, V(ee::DataExceedsMaxSize{0, 0}));
  // The first piece is "Target expired: generation_epoch=3", which begins with other words, so its
  // key is not found and the value stays 0. The second piece starts with its key and gives 9.
  EXPECT_EQ(convert(36, text_member("Target expired: generation_epoch=3, current_epoch=9")).value,
            V(ee::TargetExpired{0, 9}));
  // fill_epoch occurs twice and the later 4 replaces the 1.
  EXPECT_EQ(convert(38, text_member("fill_epoch=1, current_epoch=2, fill_epoch=4")).value,
            V(ee::AuditWindowOpen{4, 2}));
  // The first number is 2^64, one more than 64 bits can hold, so it gives 0 and neither wraps nor
  // sticks at the maximum. The second is 2^64 - 1, the largest that fits.
  EXPECT_EQ(convert(45, text_member("fill_epoch=18446744073709551616, current_epoch=18446744073709551615")).value,
            V(ee::AuditWindowClosed{0, 18446744073709551615u}));
  // The separator is a comma and a space. Without the space this is one piece whose number would
  // be "3,actual=4", which does not parse, and "actual" is not found at all.
  EXPECT_EQ(convert(41, text_member("expected=3,actual=4")).value,
            V(ee::EmbeddingDimensionMismatch{0, 0}));
  // A key with nothing after it counts as unparsable and gives 0, without disturbing the next
  // piece.
  EXPECT_EQ(convert(43, text_member("required=, provided=2")).value, V(ee::InsufficientBond{0, 2}));
  // 1.5 and 0.25 have exact binary forms, so comparing for equality is sound here.
  EXPECT_EQ(convert(42, text_member("score=1.5, threshold=0.25")).value,
            V(ee::DistanceExceedsThreshold{1.5f, 0.25f}));
  EXPECT_EQ(convert(42, id_member("score=1.5, threshold=0.25")).value,
            V(ee::DistanceExceedsThreshold{0.0f, 0.0f}));
  // Unlike the integer fields, floats may be negative and may have an exponent: "-2e1" is -20.
  EXPECT_EQ(convert(42, text_member("score=abc, threshold=-2e1")).value,
            V(ee::DistanceExceedsThreshold{0.0f, -20.0f}));
}

// Scores beyond the float range keep their meaning: infinity or zero with the text's sign,
// never a plain 0.0 for a huge number. Compared bit for bit, so that -0.0 differs from 0.0.
TEST(ExecutionErrors, ScoresAtTheEdgesOfTheFloatRange) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Too large or too small cannot be told from the exponent alone: "0e999999" is still zero
  // because its digits are, and "123456789e-400" is about 1.2e-392, still far below the float
  // range. 1e-45 rounds to the smallest subnormal, which is about 1.4e-45.
  const std::pair<const char*, float> cases[] = {
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"3.5e38", kInf},  // above the largest float, within the double range
      {"-3.5e38", -kInf},
      {"1e99999999999999999999", kInf},
      {"0.00001e44", kInf},  // 1e39: the fraction's zeros count against the exponent
      {"0.00001e43", 1e38f},
      {"1e-400", 0.0f},
      {"-1e-400", -0.0f},
      {"-1e-50", -0.0f},  // below the float range, within the double range
      {"123456789e-400", 0.0f},
      {"1e-46", 0.0f},  // under half the smallest subnormal
      {"1e-45", std::numeric_limits<float>::denorm_min()},
      {"-0", -0.0f},
      {"0e999999", 0.0f},
      {"-inf", -kInf},
  };
  // The same text is given to both keys, so each case checks the score and the threshold in one
  // call.
  for (const auto& [text, want] : cases) {
    const std::string details = std::string("score=") + text + ", threshold=" + text;
    const auto [score, threshold] = parse_two_f32s(text_member(details));
    // The == operator treats 0.0 and -0.0 as equal and would miss a lost sign; comparing the bits
    // does not.
    EXPECT_EQ(std::bit_cast<uint32_t>(score), std::bit_cast<uint32_t>(want)) << text << " gave " << score;
    EXPECT_EQ(std::bit_cast<uint32_t>(threshold), std::bit_cast<uint32_t>(want)) << text;
  }
  // NaN is unequal even to itself and has many bit patterns, so it cannot be a row of the table.
  // The absent threshold does not matter here.
  EXPECT_TRUE(std::isnan(parse_two_f32s(text_member("score=nan")).first));
}

TEST(ExecutionErrors, ModelNotInTargetIds) {
  // 62 zeros and "0a" make 64 hex digits, the full 32 bytes; the target id beside it uses the
  // short form, and both must parse.
  const std::string model = "0x" + std::string(62, '0') + "0a";
  EXPECT_EQ(convert(40, text_member("model_id=" + model + ", target_id=0xb")).value,
            V(ee::ModelNotInTarget{last(0x0a), last(0x0b)}));
  // A bad id in the details text gives the default id and not a refusal, unlike a bad id in the id
  // member for kind 4. The repeated model_id keeps its last value, 2, and the order of the keys
  // does not matter.
  EXPECT_EQ(convert(40, text_member("target_id=zz, model_id=1, model_id=2")).value,
            V(ee::ModelNotInTarget{last(2), Bytes32{}}));
  EXPECT_EQ(convert(40, std::nullopt).value, V(ee::ModelNotInTarget{}));
}

// A failed status must carry an error, and that error goes through the same conversion as in the
// tests above.
TEST(ExecutionErrors, FailureStatus) {
  proto::ExecutionStatus s;
  s.success = false;
  s.error = exec_error(13, std::nullopt);
  auto r = from_proto(s);
  ASSERT_TRUE(r);
  // Has to stop the test, because std::get throws if the status does not hold a failure.
  ASSERT_FALSE(r->is_success());
  EXPECT_EQ(std::get<ExecutionStatus::Failure>(r->value).error.value, V(ee::ModelNotActive{}));
  // Kind 2 needs an object id and has no details here. The refusal comes out of the status
  // conversion unwrapped, with the field name that the error conversion gave it.
  s.error = exec_error(2, std::nullopt);
  auto bad = from_proto(s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().field_violation.field, "object_id for InvalidOwnership");
}

}  // namespace
