/*
 * Holds plain value records that own their data and compare member by member, plus two text
 * parsers that return either 32 bytes or a typed error. Alternatives are modelled as variants of
 * small structs, so a field exists only in the case it belongs to, and a default-built variant
 * holds its first alternative. Keys and network addresses stay as raw bytes or text here and are
 * checked only when a record is converted to its domain form. The records nest: a summary may hold
 * end-of-epoch data, which holds a committee, and effects hold a status, a fee and object changes.
 */
#pragma once
// The RPC client's own records between wire messages and domain values: what the full node sent,
// with ids, addresses and digests parsed, closed enumerations in place of open integers and the
// execution error split into typed cases. Also the address and digest text parsers they use.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/result.hpp"
#include "rpc/types/error.hpp"
#include "types/object.hpp"

namespace rpc::types {

using platform::Result;
using Bytes32 = std::array<uint8_t, 32>;

// ---------------------------------------------------------------- text parsers

// An address or object id text that is not hex of at most 32 bytes.
struct AddressParseError {
  // Shown by debug() only; to_string() gives the same fixed sentence whatever went wrong.
  std::string hex_error;  // what the hex reader found
  std::string to_string() const { return "Unable to parse Address (must be hex string of length 32)"; }
  std::string debug() const;
  bool operator==(const AddressParseError&) const = default;
};

// A digest text that is not Base58 of at most 32 bytes.
struct DigestParseError {
  // Like hex_error, this reaches debug() but not to_string(), so log the debug form when the cause
  // matters.
  std::string bs58_error;  // what the Base58 reader found
  std::string to_string() const { return "Unable to parse Digest (must be Base58 string of length 32)"; }
  std::string debug() const;
  bool operator==(const DigestParseError&) const = default;
};

// Hex digits of either case, an optional lowercase "0x" prefix, at most 64 digits, read from the
// right end into the last bytes (an odd leading digit is the low half of its byte); the bytes not
// filled are zero. "0x" alone is the zero address; the empty text fails.
Result<Bytes32, AddressParseError> hex_address_bytes(std::string_view text);

// Base58 (Bitcoin alphabet) of at most 32 bytes, placed at the start of the 32 bytes, the rest
// zero; the empty text gives 32 zero bytes.
Result<Bytes32, DigestParseError> digest_bytes(std::string_view text);

// ---------------------------------------------------------------- objects

// The closed enumeration of object kinds is the domain's own (from_str, to_string).
using ObjectType = ::types::ObjectType;

// Exactly one kind of ownership at a time. The cases also define ordering, but Owner as a whole
// defines only equality.
struct Owner {
  struct AddressOwner {
    Bytes32 address;
    auto operator<=>(const AddressOwner&) const = default;
  };
  struct Shared {
    // A version number that belongs to the shared case alone; an address-owned or immutable object
    // has no place to store one.
    uint64_t initial_shared_version;
    auto operator<=>(const Shared&) const = default;
  };
  struct Immutable {
    auto operator<=>(const Immutable&) const = default;
  };
  // AddressOwner comes first, so a default-built Owner is owned by the zero address rather than
  // being empty.
  std::variant<AddressOwner, Shared, Immutable> value;
  bool operator==(const Owner&) const = default;
};

// One object as received. The contents are kept as undecoded bytes, so two objects are equal only
// if their payloads match byte for byte.
struct Object {
  Bytes32 object_id{};
  uint64_t version = 0;
  ObjectType object_type;
  Owner owner;
  Bytes32 previous_transaction{};
  // The id is left out here because object_id already holds it; code that needs the full payload
  // has to join the two.
  std::vector<uint8_t> contents;  // as sent: the payload after the id
  bool operator==(const Object&) const = default;
};

// ---------------------------------------------------------------- effects

struct TransactionFee {
  // The conversion to the domain fee passes these four by position, so reordering them here is
  // harmless but a new member must be added there too.
  uint64_t base_fee = 0;
  uint64_t operation_fee = 0;
  uint64_t value_fee = 0;
  // Stored as received, not computed: nothing in this record ties it to the sum of the three
  // parts.
  uint64_t total_fee = 0;
  bool operator==(const TransactionFee&) const = default;
};

// The failure of an executed transaction, one case per kind the node reports.
namespace execution_error {
// Makes an empty struct whose instances are all equal, so the type alone carries the meaning. The
// macro is undefined at the end of the namespace to keep it from leaking into files that include
// this header.
#define MIRN_UNIT_CASE(Name) \
  struct Name {              \
    bool operator==(const Name&) const = default; \
  };
// The case for a failure that is described only by text; the conversion wraps that text in a
// generic authority error.
struct Other {
  std::string text;
  bool operator==(const Other&) const = default;
};
MIRN_UNIT_CASE(InsufficientGas)
struct InvalidOwnership {
  // Only the object is named, not its expected or actual owner; the conversion has to fill both
  // owner fields from this id.
  Bytes32 object_id{};
  bool operator==(const InvalidOwnership&) const = default;
};
struct ObjectNotFound {
  // Tells this case apart from InvalidOwnership and InvalidObjectType only through the struct
  // type, since all three hold the same single field.
  Bytes32 object_id{};
  bool operator==(const ObjectNotFound&) const = default;
};
struct InvalidObjectType {
  // No expected or actual type is carried, so the domain error built from this case cannot report
  // which types clashed.
  Bytes32 object_id{};
  bool operator==(const InvalidObjectType&) const = default;
};
MIRN_UNIT_CASE(InvalidTransactionType)
struct InvalidArguments {
  std::string reason;
  bool operator==(const InvalidArguments&) const = default;
};
MIRN_UNIT_CASE(DuplicateValidator)
MIRN_UNIT_CASE(NotAValidator)
MIRN_UNIT_CASE(ValidatorAlreadyRemoved)
MIRN_UNIT_CASE(AdvancedToWrongEpoch)
MIRN_UNIT_CASE(ModelNotFound)
MIRN_UNIT_CASE(NotModelOwner)
MIRN_UNIT_CASE(ModelNotActive)
MIRN_UNIT_CASE(InsufficientCoinBalance)
MIRN_UNIT_CASE(CoinBalanceOverflow)
MIRN_UNIT_CASE(ValidatorNotFound)
MIRN_UNIT_CASE(StakingPoolNotFound)
MIRN_UNIT_CASE(CannotReportOneself)
MIRN_UNIT_CASE(ReportRecordNotFound)
MIRN_UNIT_CASE(InputObjectDeleted)
MIRN_UNIT_CASE(CertificateDenied)
MIRN_UNIT_CASE(ExecutionCancelledDueToSharedObjectCongestion)
MIRN_UNIT_CASE(ModelNotPending)
MIRN_UNIT_CASE(ModelAlreadyInactive)
MIRN_UNIT_CASE(ModelRevealEpochMismatch)
MIRN_UNIT_CASE(ModelEmbeddingCommitmentMismatch)
MIRN_UNIT_CASE(ModelNoPendingUpdate)
MIRN_UNIT_CASE(ModelArchitectureVersionMismatch)
MIRN_UNIT_CASE(ModelCommissionRateTooHigh)
MIRN_UNIT_CASE(ModelMinStakeNotMet)
MIRN_UNIT_CASE(NoActiveModels)
MIRN_UNIT_CASE(TargetNotFound)
MIRN_UNIT_CASE(TargetNotOpen)
struct TargetExpired {
  // Both epochs are plain integers and are passed on by position, so swapping them would still
  // compile.
  uint64_t generation_epoch = 0;
  uint64_t current_epoch = 0;
  bool operator==(const TargetExpired&) const = default;
};
MIRN_UNIT_CASE(TargetNotFilled)
struct AuditWindowOpen {
  // Same fields as AuditWindowClosed but the opposite condition; they must stay separate types for
  // the visitor to tell them apart.
  uint64_t fill_epoch = 0;
  uint64_t current_epoch = 0;
  bool operator==(const AuditWindowOpen&) const = default;
};
MIRN_UNIT_CASE(TargetAlreadyClaimed)
struct ModelNotInTarget {
  // Two ids of the same type: the model comes first and the target second, and the conversion
  // keeps that order.
  Bytes32 model_id{};
  Bytes32 target_id{};
  bool operator==(const ModelNotInTarget&) const = default;
};
struct EmbeddingDimensionMismatch {
  uint64_t expected = 0;
  uint64_t actual = 0;
  bool operator==(const EmbeddingDimensionMismatch&) const = default;
};
struct DistanceExceedsThreshold {
  // Equality follows float rules, so a NaN score makes two otherwise identical errors unequal,
  // while 0.0 equals -0.0. The conversion to tensors works on the bits instead and keeps such
  // values distinct.
  float score = 0;
  float threshold = 0;
  bool operator==(const DistanceExceedsThreshold&) const = default;
};
struct InsufficientBond {
  uint64_t required = 0;
  uint64_t provided = 0;
  bool operator==(const InsufficientBond&) const = default;
};
MIRN_UNIT_CASE(InsufficientEmissionBalance)
struct AuditWindowClosed {
  uint64_t fill_epoch = 0;
  uint64_t current_epoch = 0;
  bool operator==(const AuditWindowClosed&) const = default;
};
struct DataExceedsMaxSize {
  uint64_t size = 0;
  uint64_t max_size = 0;
  bool operator==(const DataExceedsMaxSize&) const = default;
};
struct DuplicateValidatorMetadata {
  // Holds which metadata field is duplicated, as text; it is moved unchanged into the domain
  // error.
  std::string field;
  bool operator==(const DuplicateValidatorMetadata&) const = default;
};
MIRN_UNIT_CASE(MissingProofOfPossession)
struct InvalidProofOfPossession {
  std::string reason;
  bool operator==(const InvalidProofOfPossession&) const = default;
};
MIRN_UNIT_CASE(ModelDecryptionKeyCommitmentMismatch)
#undef MIRN_UNIT_CASE
}  // namespace execution_error

// The alternatives are told apart by type, so each struct appears once. Adding one also needs work
// in the conversion visitor: a SameUnit entry if it carries nothing, or its own branch if it
// carries data; without either the build fails.
struct ExecutionError {
  using Variant = std::variant<
      execution_error::Other, execution_error::InsufficientGas, execution_error::InvalidOwnership,
      execution_error::ObjectNotFound, execution_error::InvalidObjectType, execution_error::InvalidTransactionType,
      execution_error::InvalidArguments, execution_error::DuplicateValidator, execution_error::NotAValidator,
      execution_error::ValidatorAlreadyRemoved, execution_error::AdvancedToWrongEpoch, execution_error::ModelNotFound,
      execution_error::NotModelOwner, execution_error::ModelNotActive, execution_error::InsufficientCoinBalance,
      execution_error::CoinBalanceOverflow, execution_error::ValidatorNotFound, execution_error::StakingPoolNotFound,
      execution_error::CannotReportOneself, execution_error::ReportRecordNotFound,
      execution_error::InputObjectDeleted, execution_error::CertificateDenied,
      execution_error::ExecutionCancelledDueToSharedObjectCongestion, execution_error::ModelNotPending,
      execution_error::ModelAlreadyInactive, execution_error::ModelRevealEpochMismatch,
      execution_error::ModelEmbeddingCommitmentMismatch, execution_error::ModelNoPendingUpdate,
      execution_error::ModelArchitectureVersionMismatch, execution_error::ModelCommissionRateTooHigh,
      execution_error::ModelMinStakeNotMet, execution_error::NoActiveModels, execution_error::TargetNotFound,
      execution_error::TargetNotOpen, execution_error::TargetExpired, execution_error::TargetNotFilled,
      execution_error::AuditWindowOpen, execution_error::TargetAlreadyClaimed, execution_error::ModelNotInTarget,
      execution_error::EmbeddingDimensionMismatch, execution_error::DistanceExceedsThreshold,
      execution_error::InsufficientBond, execution_error::InsufficientEmissionBalance,
      execution_error::AuditWindowClosed, execution_error::DataExceedsMaxSize,
      execution_error::DuplicateValidatorMetadata, execution_error::MissingProofOfPossession,
      execution_error::InvalidProofOfPossession, execution_error::ModelDecryptionKeyCommitmentMismatch>;
  // Other is the first alternative, so a default-built error is Other with empty text.
  Variant value;
  bool operator==(const ExecutionError&) const = default;
};

// Failure owns its error, so an error cannot be present on a success or missing from a failure.
struct ExecutionStatus {
  struct Success {
    bool operator==(const Success&) const = default;
  };
  struct Failure {
    ExecutionError error;
    bool operator==(const Failure&) const = default;
  };
  // Success is first, so a default-built status, and with it a default-built TransactionEffects,
  // reads as successful until it is set.
  std::variant<Success, Failure> value;
  bool is_success() const { return std::holds_alternative<Success>(value); }
  bool operator==(const ExecutionStatus&) const = default;
};

// The conversion lists these enumerators one by one, so a new one needs a case there as well.
enum class IdOperation : uint8_t { None = 0, Created = 1, Deleted = 2 };

// Describes one object before and after a transaction. Input state, output state and id operation
// are independent fields, and nothing here rejects a combination that contradicts itself.
struct ChangedObject {
  struct InputNotExist {
    bool operator==(const InputNotExist&) const = default;
  };
  struct InputExist {
    // The version before the transaction. ObjectWrite has no counterpart to it; the effects carry
    // a single lamport_version for the transaction.
    uint64_t version;
    Bytes32 digest;
    Owner owner;
    bool operator==(const InputExist&) const = default;
  };
  struct OutputNotExist {
    bool operator==(const OutputNotExist&) const = default;
  };
  struct ObjectWrite {
    Bytes32 digest;
    Owner owner;
    bool operator==(const ObjectWrite&) const = default;
  };
  Bytes32 object_id{};
  // Both states default to the "not exist" case, so an unset side reads as absent rather than as
  // an object with a zero digest.
  std::variant<InputNotExist, InputExist> input_state;
  std::variant<OutputNotExist, ObjectWrite> output_state;
  IdOperation id_operation = IdOperation::None;
  bool operator==(const ChangedObject&) const = default;
};

// Only ReadOnlyRoot has a digest; the other three cases have the same shape and differ in type
// alone. The conversion tests the first three and takes Cancelled as the remainder, so a fifth
// alternative would need its own test there.
struct UnchangedSharedObject {
  struct ReadOnlyRoot {
    uint64_t version;
    Bytes32 digest;
    bool operator==(const ReadOnlyRoot&) const = default;
  };
  struct MutateDeleted {
    uint64_t version;
    bool operator==(const MutateDeleted&) const = default;
  };
  struct ReadDeleted {
    uint64_t version;
    bool operator==(const ReadDeleted&) const = default;
  };
  struct Cancelled {
    uint64_t version;
    bool operator==(const Cancelled&) const = default;
  };
  Bytes32 object_id{};
  // The default is ReadOnlyRoot with version 0 and a zero digest, which looks like a real entry;
  // set the kind explicitly.
  std::variant<ReadOnlyRoot, MutateDeleted, ReadDeleted, Cancelled> kind;
  bool operator==(const UnchangedSharedObject&) const = default;
};

// The lists keep their order through the conversion, which appends element by element and neither
// sorts nor removes duplicates.
struct TransactionEffects {
  ExecutionStatus status;
  uint64_t epoch = 0;
  TransactionFee fee;
  Bytes32 transaction_digest{};
  // Empty is different from 0, which is a usable index; test for presence rather than for a
  // non-zero value.
  std::optional<uint32_t> gas_object_index;
  std::vector<Bytes32> dependencies;
  uint64_t lamport_version = 0;
  std::vector<ChangedObject> changed_objects;
  std::vector<UnchangedSharedObject> unchanged_shared_objects;
  bool operator==(const TransactionEffects&) const = default;
};

// ---------------------------------------------------------------- checkpoints and committees

struct CheckpointCommitment {
  // Both cases hold the same 32 bytes, so the digest means nothing without knowing which
  // alternative is active.
  struct ECMHLiveObjectSetDigest {
    Bytes32 digest;
    bool operator==(const ECMHLiveObjectSetDigest&) const = default;
  };
  struct CheckpointArtifactsDigest {
    Bytes32 digest;
    bool operator==(const CheckpointArtifactsDigest&) const = default;
  };
  std::variant<ECMHLiveObjectSetDigest, CheckpointArtifactsDigest> value;
  bool operator==(const CheckpointCommitment&) const = default;
};

struct ValidatorNetworkMetadata {
  // Kept as text and parsed as a multiaddr only in the committee conversion, where bad text fails
  // the whole committee.
  std::string consensus_address;
  std::string hostname;
  // Raw bytes of any length, as is network_key; the conversion requires both to form Ed25519 keys.
  std::vector<uint8_t> protocol_key;
  std::vector<uint8_t> network_key;
  bool operator==(const ValidatorNetworkMetadata&) const = default;
};

struct ValidatorCommitteeMember {
  std::vector<uint8_t> authority_key;  // any length; checked when it becomes a domain key
  uint64_t weight = 0;
  ValidatorNetworkMetadata network_metadata;
  bool operator==(const ValidatorCommitteeMember&) const = default;
};

// A list, so the same authority key may occur twice here. The domain committee is keyed by
// authority key, and the later entry wins there.
struct ValidatorCommittee {
  uint64_t epoch = 0;
  std::vector<ValidatorCommitteeMember> members;  // wire order
  bool operator==(const ValidatorCommittee&) const = default;
};

struct ValidatorAggregatedSignature {
  uint64_t epoch = 0;
  // A compressed BLS signature. The array type fixes its length, so a converter has only the
  // content left to check.
  std::array<uint8_t, 48> signature{};
  // Being a set, it holds each index once and in ascending order, whatever order they were added
  // in.
  std::set<uint32_t> bitmap;  // signer indices
  bool operator==(const ValidatorAggregatedSignature&) const = default;
};

// Its committee is the part that can make converting a checkpoint summary fail.
struct EndOfEpochData {
  ValidatorCommittee next_epoch_validator_committee;
  uint64_t next_epoch_protocol_version = 0;
  std::vector<CheckpointCommitment> epoch_commitments;
  bool operator==(const EndOfEpochData&) const = default;
};

struct CheckpointSummary {
  uint64_t epoch = 0;
  uint64_t sequence_number = 0;
  uint64_t network_total_transactions = 0;
  Bytes32 content_digest{};
  // Empty when there is no previous checkpoint digest, which is not the same as a digest of 32
  // zero bytes.
  std::optional<Bytes32> previous_digest;
  TransactionFee epoch_rolling_transaction_fees;
  uint64_t timestamp_ms = 0;
  std::vector<CheckpointCommitment> checkpoint_commitments;
  std::optional<EndOfEpochData> end_of_epoch_data;
  // The summary conversion does not read this member, so bytes put here would not reach the domain
  // record.
  std::vector<uint8_t> version_specific_data;  // never carried by the wire: always empty
  bool operator==(const CheckpointSummary&) const = default;
};

// ---------------------------------------------------------------- validator arguments

// The client's own forms of the validator argument records, with the domain records' fields.
struct AddValidatorArgs {
  std::vector<uint8_t> pubkey_bytes;
  std::vector<uint8_t> network_pubkey_bytes;
  std::vector<uint8_t> worker_pubkey_bytes;
  std::vector<uint8_t> proof_of_possession;
  std::vector<uint8_t> net_address;
  std::vector<uint8_t> p2p_address;
  std::vector<uint8_t> primary_address;
  std::vector<uint8_t> proxy_address;
  bool operator==(const AddValidatorArgs&) const = default;
};

struct UpdateValidatorMetadataArgs {
  // For each of these members, an absent value and a present but empty vector are different states
  // and compare unequal.
  std::optional<std::vector<uint8_t>> next_epoch_network_address;
  std::optional<std::vector<uint8_t>> next_epoch_p2p_address;
  std::optional<std::vector<uint8_t>> next_epoch_primary_address;
  std::optional<std::vector<uint8_t>> next_epoch_proxy_address;
  std::optional<std::vector<uint8_t>> next_epoch_protocol_pubkey;
  std::optional<std::vector<uint8_t>> next_epoch_worker_pubkey;
  std::optional<std::vector<uint8_t>> next_epoch_network_pubkey;
  std::optional<std::vector<uint8_t>> next_epoch_proof_of_possession;
  bool operator==(const UpdateValidatorMetadataArgs&) const = default;
};

}  // namespace rpc::types
