/*
 * Describes what a transaction asks for, with one struct per operation and a tagged union that
 * selects one of them. The operation structs come first because std::variant needs complete
 * alternatives; the variant Kind then lists them, and TransactionKind maps each alternative to its
 * field number by position. Many operations have bodies of the same shape, so the number chosen in
 * TransactionKind, and not the body, tells them apart. SubmissionManifest is the exception among
 * the structs: it is a part of SubmitData and not a kind. Values are only carried here, with no
 * checks on amounts, ids or list lengths.
 */
#pragma once
// Transaction kinds: the one-of `kind` of TransactionKind and one message per
// kind of transaction.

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
#include "rpc/proto/messages/reference.hpp"

namespace rpc::proto {

// Carries whole objects, where the transfer kinds carry only references to them. An empty vector
// encodes to an empty body, yet the kind itself still counts as set.
struct GenesisTransaction {
  static constexpr std::string_view kName = "GenesisTransaction";
  std::vector<Object> objects;
  friend bool operator==(const GenesisTransaction&, const GenesisTransaction&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "objects", &GenesisTransaction::objects, Msg{}},
    };
  }
};

struct ConsensusCommitPrologue {
  static constexpr std::string_view kName = "ConsensusCommitPrologue";
  std::optional<uint64_t> epoch;
  // Epoch, round and sub_dag_index are three separate uint64_t values, each with its own presence,
  // so round 0 is not confused with a round that was left out.
  std::optional<uint64_t> round;
  std::optional<uint64_t> sub_dag_index;
  // Goes through Msg{} as a nested message, so it is not interchangeable with an integer count of
  // milliseconds or seconds.
  std::optional<Timestamp> commit_timestamp;
  // Both digests here are text fields, whereas the commitments in CommitModel are raw bytes. Code
  // that handles both has to keep the two forms apart.
  std::optional<std::string> consensus_commit_digest;
  std::optional<std::string> additional_state_digest;
  friend bool operator==(const ConsensusCommitPrologue&, const ConsensusCommitPrologue&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "epoch", &ConsensusCommitPrologue::epoch, UInt64{}},
        Field{2, "round", &ConsensusCommitPrologue::round, UInt64{}},
        Field{3, "sub_dag_index", &ConsensusCommitPrologue::sub_dag_index, UInt64{}},
        Field{4, "commit_timestamp", &ConsensusCommitPrologue::commit_timestamp, Msg{}},
        Field{5, "consensus_commit_digest", &ConsensusCommitPrologue::consensus_commit_digest, String{}},
        Field{6, "additional_state_digest", &ConsensusCommitPrologue::additional_state_digest, String{}},
    };
  }
};

// Holds the values for an epoch change directly. The validator committee is not part of this
// message; a committee for the next epoch is carried by EndOfEpochData.
struct ChangeEpoch {
  static constexpr std::string_view kName = "ChangeEpoch";
  std::optional<uint64_t> epoch;
  std::optional<Timestamp> epoch_start_timestamp;
  std::optional<uint64_t> protocol_version;
  // One number, not the TransactionFee breakdown used in effects and checkpoint summaries.
  std::optional<uint64_t> fees;
  // Bytes and not text, because random data need not be valid UTF-8.
  std::optional<Bytes> epoch_randomness;
  friend bool operator==(const ChangeEpoch&, const ChangeEpoch&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "epoch", &ChangeEpoch::epoch, UInt64{}},
        Field{2, "epoch_start_timestamp", &ChangeEpoch::epoch_start_timestamp, Msg{}},
        Field{3, "protocol_version", &ChangeEpoch::protocol_version, UInt64{}},
        Field{4, "fees", &ChangeEpoch::fees, UInt64{}},
        Field{5, "epoch_randomness", &ChangeEpoch::epoch_randomness, BytesF{}},
    };
  }
};

// All eight members have the same type, so the compiler cannot catch a pointer paired with the
// wrong number in fields(). Check any edit against the names, entry by entry.
struct AddValidator {
  static constexpr std::string_view kName = "AddValidator";
  std::optional<Bytes> pubkey_bytes;
  std::optional<Bytes> network_pubkey_bytes;
  std::optional<Bytes> worker_pubkey_bytes;
  // The addresses in this message are bytes, while ValidatorNetworkMetadata in checkpoint.hpp
  // holds its address as text. Moving a value between the two needs a conversion, not just an
  // assignment.
  std::optional<Bytes> net_address;
  std::optional<Bytes> p2p_address;
  std::optional<Bytes> primary_address;
  std::optional<Bytes> proxy_address;
  std::optional<Bytes> proof_of_possession;
  friend bool operator==(const AddValidator&, const AddValidator&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "pubkey_bytes", &AddValidator::pubkey_bytes, BytesF{}},
        Field{2, "network_pubkey_bytes", &AddValidator::network_pubkey_bytes, BytesF{}},
        Field{3, "worker_pubkey_bytes", &AddValidator::worker_pubkey_bytes, BytesF{}},
        Field{4, "net_address", &AddValidator::net_address, BytesF{}},
        Field{5, "p2p_address", &AddValidator::p2p_address, BytesF{}},
        Field{6, "primary_address", &AddValidator::primary_address, BytesF{}},
        Field{7, "proxy_address", &AddValidator::proxy_address, BytesF{}},
        Field{8, "proof_of_possession", &AddValidator::proof_of_possession, BytesF{}},
    };
  }
};

// Identifies the validator by public key bytes, whereas the report kinds below name theirs with
// text.
struct RemoveValidator {
  static constexpr std::string_view kName = "RemoveValidator";
  std::optional<Bytes> pubkey_bytes;
  friend bool operator==(const RemoveValidator&, const RemoveValidator&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "pubkey_bytes", &RemoveValidator::pubkey_bytes, BytesF{}},
    };
  }
};

// Shares its shape with UndoReportValidator. For the same reportee both bodies are byte for byte
// equal, and only member number 6 or 7 in TransactionKind says whether the report is made or
// withdrawn.
struct ReportValidator {
  static constexpr std::string_view kName = "ReportValidator";
  std::optional<std::string> reportee;
  friend bool operator==(const ReportValidator&, const ReportValidator&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "reportee", &ReportValidator::reportee, String{}},
    };
  }
};

struct UndoReportValidator {
  static constexpr std::string_view kName = "UndoReportValidator";
  std::optional<std::string> reportee;
  friend bool operator==(const UndoReportValidator&, const UndoReportValidator&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "reportee", &UndoReportValidator::reportee, String{}},
    };
  }
};

// Similar in content to AddValidator but numbered differently: the network public key is field 2
// there and field 7 here. Numbers must not be copied from one to the other.
struct UpdateValidatorMetadata {
  static constexpr std::string_view kName = "UpdateValidatorMetadata";
  // Each member is optional, so a message can name just the values to be changed. An absent member
  // and one set to empty bytes remain distinct.
  std::optional<Bytes> next_epoch_network_address;
  std::optional<Bytes> next_epoch_p2p_address;
  std::optional<Bytes> next_epoch_primary_address;
  std::optional<Bytes> next_epoch_proxy_address;
  std::optional<Bytes> next_epoch_protocol_pubkey;
  std::optional<Bytes> next_epoch_worker_pubkey;
  std::optional<Bytes> next_epoch_network_pubkey;
  std::optional<Bytes> next_epoch_proof_of_possession;
  friend bool operator==(const UpdateValidatorMetadata&, const UpdateValidatorMetadata&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "next_epoch_network_address", &UpdateValidatorMetadata::next_epoch_network_address, BytesF{}},
        Field{2, "next_epoch_p2p_address", &UpdateValidatorMetadata::next_epoch_p2p_address, BytesF{}},
        Field{3, "next_epoch_primary_address", &UpdateValidatorMetadata::next_epoch_primary_address, BytesF{}},
        Field{4, "next_epoch_proxy_address", &UpdateValidatorMetadata::next_epoch_proxy_address, BytesF{}},
        Field{5, "next_epoch_protocol_pubkey", &UpdateValidatorMetadata::next_epoch_protocol_pubkey, BytesF{}},
        Field{6, "next_epoch_worker_pubkey", &UpdateValidatorMetadata::next_epoch_worker_pubkey, BytesF{}},
        Field{7, "next_epoch_network_pubkey", &UpdateValidatorMetadata::next_epoch_network_pubkey, BytesF{}},
        Field{8, "next_epoch_proof_of_possession", &UpdateValidatorMetadata::next_epoch_proof_of_possession, BytesF{}},
    };
  }
};

struct SetCommissionRate {
  static constexpr std::string_view kName = "SetCommissionRate";
  // A rate of 0 is a real value and differs from an absent one, so test the optional before using
  // value_or(0).
  std::optional<uint64_t> new_rate;
  friend bool operator==(const SetCommissionRate&, const SetCommissionRate&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "new_rate", &SetCommissionRate::new_rate, UInt64{}},
    };
  }
};

// Refers to the coin through an ObjectReference instead of embedding the object. Moves from one
// coin to one recipient; PayCoins is the form with lists.
struct TransferCoin {
  static constexpr std::string_view kName = "TransferCoin";
  std::optional<ObjectReference> coin;
  // Leaving the amount out and sending 0 are different messages. Code that copies this struct has
  // to preserve the absence and not replace it with zero.
  std::optional<uint64_t> amount;
  std::optional<std::string> recipient;
  friend bool operator==(const TransferCoin&, const TransferCoin&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "coin", &TransferCoin::coin, Msg{}},
        Field{2, "amount", &TransferCoin::amount, UInt64{}},
        Field{3, "recipient", &TransferCoin::recipient, String{}},
    };
  }
};

// Three independent lists. Nothing in the type forces amounts and recipients to have equal length,
// so code that walks them together must compare the sizes first.
struct PayCoins {
  static constexpr std::string_view kName = "PayCoins";
  std::vector<ObjectReference> coins;
  // Packed means one length-delimited run for the whole list. For {1, 300} the bytes are 12 03 01
  // AC 02 in hex: the tag 2 * 8 + 2 = 18, a length of 3, then 1 in one byte and 300 in two.
  std::vector<uint64_t> amounts;  // written packed
  std::vector<std::string> recipients;
  friend bool operator==(const PayCoins&, const PayCoins&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "coins", &PayCoins::coins, Msg{}},
        Field{2, "amounts", &PayCoins::amounts, UInt64{}},
        Field{3, "recipients", &PayCoins::recipients, String{}},
    };
  }
};

// Many objects but a single recipient for all of them, and no amount: objects are named whole.
struct TransferObjects {
  static constexpr std::string_view kName = "TransferObjects";
  std::vector<ObjectReference> objects;
  std::optional<std::string> recipient;
  friend bool operator==(const TransferObjects&, const TransferObjects&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "objects", &TransferObjects::objects, Msg{}},
        Field{2, "recipient", &TransferObjects::recipient, String{}},
    };
  }
};

// The stake target is an address given as text. AddStakeToModel has the same layout with a model
// id in field 1, so the two bodies can be decoded as each other without an error, and the kind
// number decides.
struct AddStake {
  static constexpr std::string_view kName = "AddStake";
  std::optional<std::string> address;
  std::optional<ObjectReference> coin_ref;
  std::optional<uint64_t> amount;
  friend bool operator==(const AddStake&, const AddStake&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "address", &AddStake::address, String{}},
        Field{2, "coin_ref", &AddStake::coin_ref, Msg{}},
        Field{3, "amount", &AddStake::amount, UInt64{}},
    };
  }
};

// Has a reference but no amount field, so a partial withdrawal cannot be expressed in this
// message.
struct WithdrawStake {
  static constexpr std::string_view kName = "WithdrawStake";
  std::optional<ObjectReference> staked_mirn;
  friend bool operator==(const WithdrawStake&, const WithdrawStake&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "staked_mirn", &WithdrawStake::staked_mirn, Msg{}},
    };
  }
};

// The one model operation here without a model_id. The later operations, starting with
// CommitModel, take the id as text.
struct CreateModel {
  static constexpr std::string_view kName = "CreateModel";
  std::optional<uint64_t> stake_amount;
  std::optional<uint64_t> commission_rate;
  // A number of its own, separate from any protocol version. It is optional, so version 0 is not
  // the same as no version.
  std::optional<uint64_t> architecture_version;
  friend bool operator==(const CreateModel&, const CreateModel&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "stake_amount", &CreateModel::stake_amount, UInt64{}},
        Field{2, "commission_rate", &CreateModel::commission_rate, UInt64{}},
        Field{3, "architecture_version", &CreateModel::architecture_version, UInt64{}},
    };
  }
};

// Gives the commitments for a model. RevealModel later supplies a decryption key and an embedding
// for a model_id, matching two of the three commitments by name. The comparison is not done in
// these structs.
struct CommitModel {
  static constexpr std::string_view kName = "CommitModel";
  std::optional<std::string> model_id;
  // Holds a Manifest directly, whereas SubmitData wraps it in SubmissionManifest. The two
  // encodings differ by one level of nesting.
  std::optional<Manifest> manifest;
  std::optional<Bytes> weights_commitment;
  std::optional<Bytes> embedding_commitment;
  std::optional<Bytes> decryption_key_commitment;
  friend bool operator==(const CommitModel&, const CommitModel&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "model_id", &CommitModel::model_id, String{}},
        Field{2, "manifest", &CommitModel::manifest, Msg{}},
        Field{3, "weights_commitment", &CommitModel::weights_commitment, BytesF{}},
        Field{4, "embedding_commitment", &CommitModel::embedding_commitment, BytesF{}},
        Field{5, "decryption_key_commitment", &CommitModel::decryption_key_commitment, BytesF{}},
    };
  }
};

struct RevealModel {
  static constexpr std::string_view kName = "RevealModel";
  std::optional<std::string> model_id;
  std::optional<Bytes> decryption_key;
  // Each float takes four bytes, so an embedding of 3 values is the tag 3 * 8 + 2 = 26, the length
  // 12 and 12 bytes of data. Equality is exact, and a NaN in the vector makes the message unequal
  // even to itself.
  std::vector<float> embedding;  // written packed
  friend bool operator==(const RevealModel&, const RevealModel&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "model_id", &RevealModel::model_id, String{}},
        Field{2, "decryption_key", &RevealModel::decryption_key, BytesF{}},
        Field{3, "embedding", &RevealModel::embedding, Float{}},
    };
  }
};

// Joins a model id with the coin and amount used for staking. Each of the three can be absent, so
// all must be tested before use.
struct AddStakeToModel {
  static constexpr std::string_view kName = "AddStakeToModel";
  std::optional<std::string> model_id;
  std::optional<ObjectReference> coin_ref;
  std::optional<uint64_t> amount;
  friend bool operator==(const AddStakeToModel&, const AddStakeToModel&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "model_id", &AddStakeToModel::model_id, String{}},
        Field{2, "coin_ref", &AddStakeToModel::coin_ref, Msg{}},
        Field{3, "amount", &AddStakeToModel::amount, UInt64{}},
    };
  }
};

struct SetModelCommissionRate {
  static constexpr std::string_view kName = "SetModelCommissionRate";
  std::optional<std::string> model_id;
  std::optional<uint64_t> new_rate;
  friend bool operator==(const SetModelCommissionRate&, const SetModelCommissionRate&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "model_id", &SetModelCommissionRate::model_id, String{}},
        Field{2, "new_rate", &SetModelCommissionRate::new_rate, UInt64{}},
    };
  }
};

// DeactivateModel, ReportModel and UndoReportModel have identical bodies, one model_id in field 1.
// Separate types keep them apart in C++, and member numbers 21, 22 and 23 do so on the wire.
struct DeactivateModel {
  static constexpr std::string_view kName = "DeactivateModel";
  std::optional<std::string> model_id;
  friend bool operator==(const DeactivateModel&, const DeactivateModel&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "model_id", &DeactivateModel::model_id, String{}},
    };
  }
};

struct ReportModel {
  static constexpr std::string_view kName = "ReportModel";
  std::optional<std::string> model_id;
  friend bool operator==(const ReportModel&, const ReportModel&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "model_id", &ReportModel::model_id, String{}},
    };
  }
};

struct UndoReportModel {
  static constexpr std::string_view kName = "UndoReportModel";
  std::optional<std::string> model_id;
  friend bool operator==(const UndoReportModel&, const UndoReportModel&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "model_id", &UndoReportModel::model_id, String{}},
    };
  }
};

// An extra message level around Manifest. It appears in the message list because a nested message
// needs a codec too, although it is not an alternative of Kind.
struct SubmissionManifest {
  static constexpr std::string_view kName = "SubmissionManifest";
  std::optional<Manifest> manifest;
  friend bool operator==(const SubmissionManifest&, const SubmissionManifest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "manifest", &SubmissionManifest::manifest, Msg{}},
    };
  }
};

// Field number 2 is not defined.
struct SubmitData {
  static constexpr std::string_view kName = "SubmitData";
  std::optional<std::string> target_id;
  // Two optionals have to be tested to reach the data: data_manifest itself and then
  // data_manifest->manifest.
  std::optional<SubmissionManifest> data_manifest;
  std::optional<std::string> model_id;
  std::vector<float> embedding;  // written packed
  // A single float, so it keeps presence, and 0 differs from absent. Its tag is 6 * 8 + 5 = 53,
  // where 5 is the fixed four-byte wire type, unlike the packed vectors around it.
  std::optional<float> distance_score;
  std::optional<ObjectReference> bond_coin;
  // Plural in spite of its name: a vector, whose empty state cannot be told from an absent field.
  std::vector<float> loss_score;  // written packed
  friend bool operator==(const SubmitData&, const SubmitData&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // Numbers run 1, 3, 4 and onward, so an entry's position is not its number. Giving 2 to a new
    // field would need agreement with every peer that reads this message.
    return std::tuple{
        Field{1, "target_id", &SubmitData::target_id, String{}},
        Field{3, "data_manifest", &SubmitData::data_manifest, Msg{}},
        Field{4, "model_id", &SubmitData::model_id, String{}},
        Field{5, "embedding", &SubmitData::embedding, Float{}},
        Field{6, "distance_score", &SubmitData::distance_score, Float{}},
        Field{7, "bond_coin", &SubmitData::bond_coin, Msg{}},
        Field{8, "loss_score", &SubmitData::loss_score, Float{}},
    };
  }
};

// Names only the target. No claimant or amount is part of the body.
struct ClaimRewards {
  static constexpr std::string_view kName = "ClaimRewards";
  std::optional<std::string> target_id;
  friend bool operator==(const ClaimRewards&, const ClaimRewards&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "target_id", &ClaimRewards::target_id, String{}},
    };
  }
};

struct InitiateChallenge {
  static constexpr std::string_view kName = "InitiateChallenge";
  std::optional<std::string> target_id;
  // Free text rather than an enum, so the type accepts any string and comparison is by exact
  // characters, including case.
  std::optional<std::string> challenge_type;
  std::optional<std::string> model_id;
  std::optional<ObjectReference> bond_coin;
  friend bool operator==(const InitiateChallenge&, const InitiateChallenge&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "target_id", &InitiateChallenge::target_id, String{}},
        Field{2, "challenge_type", &InitiateChallenge::challenge_type, String{}},
        Field{3, "model_id", &InitiateChallenge::model_id, String{}},
        Field{4, "bond_coin", &InitiateChallenge::bond_coin, Msg{}},
    };
  }
};

// Has a challenger besides the target, while UndoReportSubmission below has the target alone. This
// pair is therefore not symmetric as the validator and model pairs are.
struct ReportSubmission {
  static constexpr std::string_view kName = "ReportSubmission";
  std::optional<std::string> target_id;
  // Optional, so a report can be sent without a challenger. Test for presence instead of comparing
  // with an empty string.
  std::optional<std::string> challenger;
  friend bool operator==(const ReportSubmission&, const ReportSubmission&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "target_id", &ReportSubmission::target_id, String{}},
        Field{2, "challenger", &ReportSubmission::challenger, String{}},
    };
  }
};

struct UndoReportSubmission {
  static constexpr std::string_view kName = "UndoReportSubmission";
  std::optional<std::string> target_id;
  friend bool operator==(const UndoReportSubmission&, const UndoReportSubmission&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "target_id", &UndoReportSubmission::target_id, String{}},
    };
  }
};

// From here the challenge operations are keyed by challenge_id, not target_id. Both are plain
// text, so passing one for the other is not caught by the compiler.
struct ReportChallenge {
  static constexpr std::string_view kName = "ReportChallenge";
  std::optional<std::string> challenge_id;
  friend bool operator==(const ReportChallenge&, const ReportChallenge&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "challenge_id", &ReportChallenge::challenge_id, String{}},
    };
  }
};

struct UndoReportChallenge {
  static constexpr std::string_view kName = "UndoReportChallenge";
  std::optional<std::string> challenge_id;
  friend bool operator==(const UndoReportChallenge&, const UndoReportChallenge&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "challenge_id", &UndoReportChallenge::challenge_id, String{}},
    };
  }
};

// Same one-field body as ReportChallenge and UndoReportChallenge. What is done with the challenge
// is known only from member number 32, against 30 and 31 for those two.
struct ClaimChallengeBond {
  static constexpr std::string_view kName = "ClaimChallengeBond";
  std::optional<std::string> challenge_id;
  friend bool operator==(const ClaimChallengeBond&, const ClaimChallengeBond&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "challenge_id", &ClaimChallengeBond::challenge_id, String{}},
    };
  }
};

namespace transaction_kind {
// The one-of `kind` of TransactionKind; the i-th alternative is the i-th member in
// field-number order (1 to 16, 19 to 26, 28 to 33).
using Kind = std::variant<
    GenesisTransaction,
    ConsensusCommitPrologue,
    ChangeEpoch,
    AddValidator,
    RemoveValidator,
    ReportValidator,
    UndoReportValidator,
    UpdateValidatorMetadata,
    SetCommissionRate,
    TransferCoin,
    PayCoins,
    TransferObjects,
    AddStake,
    WithdrawStake,
    CommitModel,
    RevealModel,
    AddStakeToModel,
    SetModelCommissionRate,
    DeactivateModel,
    ReportModel,
    UndoReportModel,
    SubmitData,
    ClaimRewards,
    InitiateChallenge,
    ReportSubmission,
    UndoReportSubmission,
    ReportChallenge,
    UndoReportChallenge,
    ClaimChallengeBond,
    CreateModel>;
}  // namespace transaction_kind

// What a transaction does. Numbers 17, 18 and 27 are not members.
struct TransactionKind {
  static constexpr std::string_view kName = "TransactionKind";
  // The optional is needed for the case where no kind is set. A default-constructed variant holds
  // its first alternative, so without it an empty message would look like a GenesisTransaction.
  std::optional<transaction_kind::Kind> kind;
  friend bool operator==(const TransactionKind&, const TransactionKind&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // Members pair with the variant by position, so both lists must change together and in the
    // same place. CreateModel shows this: it is last in both, at index 29 with number 33. Moving
    // it next to CommitModel in the variant alone would shift the alternatives after it onto wrong
    // numbers. Since each Member has the same wire type, Msg{}, the mismatch would not be visible
    // in this table. Numbers from 16 up need a two-byte tag: reveal_model gives 16 * 8 + 2 = 130,
    // written as 82 01 in hex.
    return std::tuple{
        Oneof{"kind", &TransactionKind::kind,
              Member{1, "genesis_transaction", Msg{}},
              Member{2, "consensus_commit_prologue", Msg{}},
              Member{3, "change_epoch", Msg{}},
              Member{4, "add_validator", Msg{}},
              Member{5, "remove_validator", Msg{}},
              Member{6, "report_validator", Msg{}},
              Member{7, "undo_report_validator", Msg{}},
              Member{8, "update_validator_metadata", Msg{}},
              Member{9, "set_commission_rate", Msg{}},
              Member{10, "transfer_coin", Msg{}},
              Member{11, "pay_coins", Msg{}},
              Member{12, "transfer_objects", Msg{}},
              Member{13, "add_stake", Msg{}},
              Member{14, "withdraw_stake", Msg{}},
              Member{15, "commit_model", Msg{}},
              Member{16, "reveal_model", Msg{}},
              Member{19, "add_stake_to_model", Msg{}},
              Member{20, "set_model_commission_rate", Msg{}},
              Member{21, "deactivate_model", Msg{}},
              Member{22, "report_model", Msg{}},
              Member{23, "undo_report_model", Msg{}},
              Member{24, "submit_data", Msg{}},
              Member{25, "claim_rewards", Msg{}},
              Member{26, "initiate_challenge", Msg{}},
              Member{28, "report_submission", Msg{}},
              Member{29, "undo_report_submission", Msg{}},
              Member{30, "report_challenge", Msg{}},
              Member{31, "undo_report_challenge", Msg{}},
              Member{32, "claim_challenge_bond", Msg{}},
              Member{33, "create_model", Msg{}}},
    };
  }
};

// The messages of this file, for the message list (all.hpp). Their codecs are compiled once,
// in codecs.cpp; the declarations below keep every other file from compiling them again.
#define MIRN_PROTO_KINDS_MESSAGES(X) \
  X(GenesisTransaction) \
  X(ConsensusCommitPrologue) \
  X(ChangeEpoch) \
  X(AddValidator) \
  X(RemoveValidator) \
  X(ReportValidator) \
  X(UndoReportValidator) \
  X(UpdateValidatorMetadata) \
  X(SetCommissionRate) \
  X(TransferCoin) \
  X(PayCoins) \
  X(TransferObjects) \
  X(AddStake) \
  X(WithdrawStake) \
  X(CreateModel) \
  X(CommitModel) \
  X(RevealModel) \
  X(AddStakeToModel) \
  X(SetModelCommissionRate) \
  X(DeactivateModel) \
  X(ReportModel) \
  X(UndoReportModel) \
  X(SubmissionManifest) \
  X(SubmitData) \
  X(ClaimRewards) \
  X(InitiateChallenge) \
  X(ReportSubmission) \
  X(UndoReportSubmission) \
  X(ReportChallenge) \
  X(UndoReportChallenge) \
  X(ClaimChallengeBond) \
  X(TransactionKind)
// The order in this list differs from that of Kind, with CreateModel ahead of CommitModel. That
// does no harm, because wire numbers come from TransactionKind::fields() and not from here. A new
// kind needs an entry in three places: the variant, the Oneof and this list.
MIRN_PROTO_KINDS_MESSAGES(MIRN_PROTO_EXTERN_CODEC)

}  // namespace rpc::proto
