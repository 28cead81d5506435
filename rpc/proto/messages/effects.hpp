/*
 * Describes what running a transaction produced, from the fees and status up to the replies that
 * return it. ExecutionError goes into ExecutionStatus, and that joins the fee and the object
 * changes in TransactionEffects. ExecutedTransaction then puts the effects next to the
 * transaction, its signatures and its balance changes, and the three response structs wrap it.
 * Each struct lists its wire fields in fields(), while enum values are kept as raw int32_t members
 * beside the enums that name them. TransactionFee and ExecutedTransaction are also used by
 * checkpoint.hpp, so a change to either one reaches checkpoints too.
 */
#pragma once
// Executed transactions, their effects, execution status and error, fees,
// changed and unchanged objects and balance changes, and the responses of
// GetTransaction, ExecuteTransaction and SimulateTransaction.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "rpc/proto/message.hpp"
#include "rpc/proto/well_known.hpp"
#include "rpc/proto/messages/object.hpp"
#include "rpc/proto/messages/transaction.hpp"

namespace rpc::proto {

// Values of `ChangedObject.input_state`.
enum class InputObjectState : int32_t {
  // Unknown is not the same as DoesNotExist: 0 is the protobuf default number, while 1 states that
  // there was no such object.
  Unknown = 0,
  DoesNotExist = 1,
  Exists = 2,
};

// Values of `ChangedObject.output_state`.
enum class OutputObjectState : int32_t {
  Unknown = 0,
  DoesNotExist = 1,
  // The number 2 means Exists in InputObjectState and ObjectWrite here. Both states are stored as
  // int32_t, so the compiler will not notice a value cast to the wrong enum.
  ObjectWrite = 2,
};

// Values of `ChangedObject.id_operation`.
enum class IdOperation : int32_t {
  Unknown = 0,
  // An explicit statement that the id was neither created nor deleted. Code testing for no
  // operation must compare with 1, because 0 is Unknown.
  None = 1,
  Created = 2,
  Deleted = 3,
};

// Values of `UnchangedSharedObject.kind`.
enum class InputKind : int32_t {
  Unknown = 0,
  ReadOnlyRoot = 1,
  MutateDeleted = 2,
  ReadDeleted = 3,
  Cancelled = 4,
};

namespace execution_error {

// Values of `ExecutionError.kind`. 17 is not a kind; 46 to 51 and 53 are
// retired challenge failures.
enum class ExecutionErrorKind : int32_t {
  // The enumerators are wire numbers. Append new kinds with unused numbers, because changing an
  // existing one would alter how stored or received errors are read.
  Unknown = 0,
  InsufficientGas = 1,
  InvalidOwnership = 2,
  ObjectNotFound = 3,
  InvalidObjectType = 4,
  InvalidTransactionType = 5,
  InvalidArguments = 6,
  DuplicateValidator = 7,
  NotAValidator = 8,
  ValidatorAlreadyRemoved = 9,
  AdvancedToWrongEpoch = 10,
  ModelNotFound = 11,
  NotModelOwner = 12,
  ModelNotActive = 13,
  InsufficientCoinBalance = 14,
  CoinBalanceOverflow = 15,
  ValidatorNotFound = 16,
  // Numbering skips from 16 to 18, so a range check alone does not prove that a value is a named
  // kind, and a table indexed by kind needs a hole at 17.
  StakingPoolNotFound = 18,
  CannotReportOneself = 19,
  ReportRecordNotFound = 20,
  InputObjectDeleted = 21,
  CertificateDenied = 22,
  ExecutionCancelledDueToSharedObjectCongestion = 23,
  OtherError = 24,
  ModelNotPending = 25,
  ModelAlreadyInactive = 26,
  ModelRevealEpochMismatch = 27,
  ModelEmbeddingCommitmentMismatch = 28,
  ModelNoPendingUpdate = 29,
  ModelArchitectureVersionMismatch = 30,
  ModelCommissionRateTooHigh = 31,
  ModelMinStakeNotMet = 32,
  NoActiveModels = 33,
  TargetNotFound = 34,
  TargetNotOpen = 35,
  TargetExpired = 36,
  TargetNotFilled = 37,
  AuditWindowOpen = 38,
  TargetAlreadyClaimed = 39,
  ModelNotInTarget = 40,
  EmbeddingDimensionMismatch = 41,
  DistanceExceedsThreshold = 42,
  InsufficientBond = 43,
  InsufficientEmissionBalance = 44,
  AuditWindowClosed = 45,
  // The retired numbers stay named, which keeps them from being given to a new kind and lets old
  // errors still be recognised.
  LegacyChallenge46 = 46,
  LegacyChallenge47 = 47,
  LegacyChallenge48 = 48,
  LegacyChallenge49 = 49,
  LegacyChallenge50 = 50,
  LegacyChallenge51 = 51,
  // Sits between two retired numbers but is itself a live kind, so the retired ones cannot be
  // tested as the single range 46 to 53.
  DataExceedsMaxSize = 52,
  LegacyChallenge53 = 53,
  DuplicateValidatorMetadata = 54,
  MissingProofOfPossession = 55,
  InvalidProofOfPossession = 56,
  ModelDecryptionKeyCommitmentMismatch = 57,
};

// The one-of `error_details` of ExecutionError: object_id (3) or other_error (4),
// both text.
using ErrorDetails = std::variant<std::string, std::string>;
// Both alternatives are std::string, so std::get<std::string> does not compile and the index is
// the only way to tell them apart. Read with std::get<kObjectId>(details) and build with
// std::in_place_index<kObjectId>.
inline constexpr size_t kObjectId = 0;    // index of member object_id
// These are positions in the variant, not field numbers: index 0 goes with field 3 and index 1
// with field 4.
inline constexpr size_t kOtherError = 1;  // index of member other_error

}  // namespace execution_error

// Fees of one transaction, also the rolling fees of a checkpoint's epoch.
struct TransactionFee {
  static constexpr std::string_view kName = "TransactionFee";
  std::optional<uint64_t> base_fee;
  std::optional<uint64_t> operation_fee;
  std::optional<uint64_t> value_fee;
  // Carried as its own field and not computed from the other three here. Code that builds a
  // TransactionFee has to set it.
  std::optional<uint64_t> total_fee;
  friend bool operator==(const TransactionFee&, const TransactionFee&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "base_fee", &TransactionFee::base_fee, UInt64{}},
        Field{2, "operation_fee", &TransactionFee::operation_fee, UInt64{}},
        Field{3, "value_fee", &TransactionFee::value_fee, UInt64{}},
        Field{4, "total_fee", &TransactionFee::total_fee, UInt64{}},
    };
  }
};

struct ExecutionError {
  static constexpr std::string_view kName = "ExecutionError";
  std::optional<std::string> description;
  // A raw integer, so a newer kind such as 58 can be held although the enum has no name for it. A
  // switch over the enum needs a default branch.
  std::optional<int32_t> kind;  // execution_error::ExecutionErrorKind
  // The outer optional expresses that neither member is set. Without it, a default-constructed
  // variant would look like an empty object_id. Equality compares the index first, so the same
  // text under object_id and other_error is unequal.
  std::optional<execution_error::ErrorDetails> error_details;
  friend bool operator==(const ExecutionError&, const ExecutionError&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // The Member entries must follow the order of the variant's alternatives. As both are strings,
    // swapping them would compile and exchange the two meanings.
    return std::tuple{
        Field{1, "description", &ExecutionError::description, String{}},
        Field{2, "kind", &ExecutionError::kind, Enum{}},
        Oneof{"error_details", &ExecutionError::error_details, Member{3, "object_id", String{}}, Member{4, "other_error", String{}}},
    };
  }
};

struct ExecutionStatus {
  static constexpr std::string_view kName = "ExecutionStatus";
  // Has three states: true, false and absent. Testing the optional itself only tells whether it is
  // set, so read *success or compare with true.
  std::optional<bool> success;
  std::optional<ExecutionError> error;  // the failure, when `success` is false
  friend bool operator==(const ExecutionStatus&, const ExecutionStatus&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "success", &ExecutionStatus::success, Bool{}},
        Field{2, "error", &ExecutionStatus::error, Msg{}},
    };
  }
};

// One object before and after the transaction: the input_ members describe the earlier side and
// the output_ members the later one. Read the two state fields first, since they say whether that
// side exists.
struct ChangedObject {
  static constexpr std::string_view kName = "ChangedObject";
  std::optional<std::string> object_id;
  std::optional<int32_t> input_state;  // InputObjectState
  std::optional<uint64_t> input_version;
  std::optional<std::string> input_digest;
  // A nested message, unlike the digest and version beside it. Absence means that no owner was
  // given, which differs from an Owner with nothing set.
  std::optional<Owner> input_owner;
  std::optional<int32_t> output_state;  // OutputObjectState
  std::optional<uint64_t> output_version;
  std::optional<std::string> output_digest;
  std::optional<Owner> output_owner;
  std::optional<int32_t> id_operation;  // IdOperation
  std::optional<std::string> object_type;
  friend bool operator==(const ChangedObject&, const ChangedObject&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "object_id", &ChangedObject::object_id, String{}},
        Field{2, "input_state", &ChangedObject::input_state, Enum{}},
        Field{3, "input_version", &ChangedObject::input_version, UInt64{}},
        Field{4, "input_digest", &ChangedObject::input_digest, String{}},
        Field{5, "input_owner", &ChangedObject::input_owner, Msg{}},
        Field{6, "output_state", &ChangedObject::output_state, Enum{}},
        Field{7, "output_version", &ChangedObject::output_version, UInt64{}},
        Field{8, "output_digest", &ChangedObject::output_digest, String{}},
        Field{9, "output_owner", &ChangedObject::output_owner, Msg{}},
        Field{10, "id_operation", &ChangedObject::id_operation, Enum{}},
        Field{11, "object_type", &ChangedObject::object_type, String{}},
    };
  }
};

// Shared objects that were used but not changed. There is one version and one digest, not an input
// and output pair as in ChangedObject.
struct UnchangedSharedObject {
  static constexpr std::string_view kName = "UnchangedSharedObject";
  std::optional<int32_t> kind;  // InputKind
  std::optional<std::string> object_id;
  std::optional<uint64_t> version;
  std::optional<std::string> digest;
  std::optional<std::string> object_type;
  friend bool operator==(const UnchangedSharedObject&, const UnchangedSharedObject&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "kind", &UnchangedSharedObject::kind, Enum{}},
        Field{2, "object_id", &UnchangedSharedObject::object_id, String{}},
        Field{3, "version", &UnchangedSharedObject::version, UInt64{}},
        Field{4, "digest", &UnchangedSharedObject::digest, String{}},
        Field{5, "object_type", &UnchangedSharedObject::object_type, String{}},
    };
  }
};

struct BalanceChange {
  static constexpr std::string_view kName = "BalanceChange";
  std::optional<std::string> address;
  // Text can hold a minus sign and values beyond 64 bits, for example "-25" for a decrease.
  // Equality compares characters, so "5" and "05" are different amounts.
  std::optional<std::string> amount;  // signed decimal text
  friend bool operator==(const BalanceChange&, const BalanceChange&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "address", &BalanceChange::address, String{}},
        Field{2, "amount", &BalanceChange::amount, String{}},
    };
  }
};

struct TransactionEffects {
  static constexpr std::string_view kName = "TransactionEffects";
  std::optional<ExecutionStatus> status;
  std::optional<uint64_t> epoch;
  std::optional<TransactionFee> fee;
  std::optional<std::string> transaction_digest;
  // Index 0 is a valid position, so test has_value() and not the number to learn whether an index
  // was given.
  std::optional<uint32_t> gas_object_index;
  // A repeated string: each dependency is written as its own field entry, because protobuf packs
  // only scalar numeric types.
  std::vector<std::string> dependencies;
  std::optional<uint64_t> lamport_version;
  // Each changed object appears here with both of its sides, while objects that were only read
  // belong in unchanged_shared_objects.
  std::vector<ChangedObject> changed_objects;
  std::vector<UnchangedSharedObject> unchanged_shared_objects;
  friend bool operator==(const TransactionEffects&, const TransactionEffects&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "status", &TransactionEffects::status, Msg{}},
        Field{2, "epoch", &TransactionEffects::epoch, UInt64{}},
        Field{3, "fee", &TransactionEffects::fee, Msg{}},
        Field{4, "transaction_digest", &TransactionEffects::transaction_digest, String{}},
        Field{5, "gas_object_index", &TransactionEffects::gas_object_index, UInt32{}},
        Field{6, "dependencies", &TransactionEffects::dependencies, String{}},
        Field{7, "lamport_version", &TransactionEffects::lamport_version, UInt64{}},
        Field{8, "changed_objects", &TransactionEffects::changed_objects, Msg{}},
        Field{9, "unchanged_shared_objects", &TransactionEffects::unchanged_shared_objects, Msg{}},
    };
  }
};

// A transaction as executed. Field number 8 is not defined.
struct ExecutedTransaction {
  static constexpr std::string_view kName = "ExecutedTransaction";
  std::optional<std::string> digest;
  std::optional<Transaction> transaction;
  std::vector<UserSignature> signatures;
  std::optional<TransactionEffects> effects;
  // A plain number, not a nested Checkpoint. Checkpoint already contains a vector of this type, so
  // embedding it here would make the two types depend on each other.
  std::optional<uint64_t> checkpoint;  // sequence number of the containing checkpoint
  std::optional<Timestamp> timestamp;
  std::vector<BalanceChange> balance_changes;
  std::optional<ObjectSet> objects;
  friend bool operator==(const ExecutedTransaction&, const ExecutedTransaction&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // Fields go from 7 to 9, so objects has the tag 9 * 8 + 2 = 74. Numbering it by its position,
    // 8, would make the field unreadable to peers.
    return std::tuple{
        Field{1, "digest", &ExecutedTransaction::digest, String{}},
        Field{2, "transaction", &ExecutedTransaction::transaction, Msg{}},
        Field{3, "signatures", &ExecutedTransaction::signatures, Msg{}},
        Field{4, "effects", &ExecutedTransaction::effects, Msg{}},
        Field{5, "checkpoint", &ExecutedTransaction::checkpoint, UInt64{}},
        Field{6, "timestamp", &ExecutedTransaction::timestamp, Msg{}},
        Field{7, "balance_changes", &ExecutedTransaction::balance_changes, Msg{}},
        Field{9, "objects", &ExecutedTransaction::objects, Msg{}},
    };
  }
};

// The three responses below have the same single field and so encode the same transaction to the
// same bytes. The bytes do not say which type they are; the caller must know it from the method
// called.
struct GetTransactionResponse {
  static constexpr std::string_view kName = "GetTransactionResponse";
  std::optional<ExecutedTransaction> transaction;
  friend bool operator==(const GetTransactionResponse&, const GetTransactionResponse&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "transaction", &GetTransactionResponse::transaction, Msg{}},
    };
  }
};

struct ExecuteTransactionResponse {
  static constexpr std::string_view kName = "ExecuteTransactionResponse";
  std::optional<ExecutedTransaction> transaction;
  friend bool operator==(const ExecuteTransactionResponse&, const ExecuteTransactionResponse&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "transaction", &ExecuteTransactionResponse::transaction, Msg{}},
    };
  }
};

// Uses the same ExecutedTransaction as a real execution, so nothing inside the message marks the
// result as simulated.
struct SimulateTransactionResponse {
  static constexpr std::string_view kName = "SimulateTransactionResponse";
  std::optional<ExecutedTransaction> transaction;
  friend bool operator==(const SimulateTransactionResponse&, const SimulateTransactionResponse&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "transaction", &SimulateTransactionResponse::transaction, Msg{}},
    };
  }
};

// The messages of this file, for the message list (all.hpp). Their codecs are compiled once,
// in codecs.cpp; the declarations below keep every other file from compiling them again.
#define MIRN_PROTO_EFFECTS_MESSAGES(X) \
  X(TransactionFee) \
  X(ExecutionError) \
  X(ExecutionStatus) \
  X(ChangedObject) \
  X(UnchangedSharedObject) \
  X(BalanceChange) \
  X(TransactionEffects) \
  X(ExecutedTransaction) \
  X(GetTransactionResponse) \
  X(ExecuteTransactionResponse) \
  X(SimulateTransactionResponse)
// Expands once per listed struct, so it must come after the last definition. New messages are
// added to the macro above and then reach both this declaration and the list in all.hpp.
MIRN_PROTO_EFFECTS_MESSAGES(MIRN_PROTO_EXTERN_CODEC)

}  // namespace rpc::proto
