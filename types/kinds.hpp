/*
 * Defines the closed union of transaction payloads as plain records that describe themselves
 * through kName, kShape and fields(). One macro wraps an argument record as the single field "0"
 * of a variant, and another adds the description to a variant that holds its fields directly.
 * TransactionKind gathers these variants in a std::variant, whose order of alternatives fixes the
 * serialized index. Both orders, of fields in a list and of alternatives in the union, are part of
 * the byte format, so changing either changes the encoding and the digests taken over it.
 */
#pragma once
// Transaction kinds: what a transaction does, with its arguments.
//
// Every argument record and every variant declares its fields once (`fields()`); the BCS codec,
// the streamed digest, the debug text and the dictionary form all walk that one list. Copies are
// deep (plain value members) except for the genesis objects, which are shared handles.
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/core/record.hpp"
#include "protocol-config/tensor.hpp"
#include "types/base.hpp"
#include "types/digests.hpp"
#include "types/manifest.hpp"
#include "types/object.hpp"

namespace types {

using protocol_config::MirnTensor;
using ByteString = std::vector<uint8_t>;

// Stringizes the member, so MIRN_FIELD(R, epoch) becomes platform::field("epoch", &R::epoch).
// Renaming a member therefore also renames it wherever field names are written out.
#define MIRN_FIELD(Rec, f) platform::field(#f, &Rec::f)

// A newtype over u64 with its own container name.
struct ProtocolVersion {
  uint64_t value = 0;
  static constexpr std::string_view kName = "ProtocolVersion";
  static constexpr auto kShape = Shape::TupleStruct;
  // A tuple struct names its fields by position, hence "0" and not the member's name.
  static constexpr auto fields() { return std::tuple{platform::field("0", &ProtocolVersion::value)}; }
  // Defaulting <=> also supplies ==, so versions compare as plain numbers.
  auto operator<=>(const ProtocolVersion&) const = default;
};

// ---- argument records ----

struct GenesisTransaction {
  std::vector<Object> objects;  // shared handles
  static constexpr std::string_view kName = "GenesisTransaction";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() { return std::tuple{MIRN_FIELD(GenesisTransaction, objects)}; }
  bool operator==(const GenesisTransaction&) const = default;
};

struct ConsensusCommitPrologueV1 {
  uint64_t epoch = 0;
  uint64_t round = 0;
  // BCS writes an absent optional as the byte 00 and a present one as 01 and the value, so this
  // field takes 1 or 9 bytes and shifts those after it.
  std::optional<uint64_t> sub_dag_index;
  uint64_t commit_timestamp_ms = 0;
  ConsensusCommitDigest consensus_commit_digest;
  AdditionalConsensusStateDigest additional_state_digest;
  static constexpr std::string_view kName = "ConsensusCommitPrologueV1";
  static constexpr auto kShape = Shape::Struct;
  // The tuple follows the declaration order, and that is the order of the bytes; R only shortens
  // the macro calls.
  static constexpr auto fields() {
    using R = ConsensusCommitPrologueV1;
    return std::tuple{MIRN_FIELD(R, epoch), MIRN_FIELD(R, round), MIRN_FIELD(R, sub_dag_index),
                      MIRN_FIELD(R, commit_timestamp_ms), MIRN_FIELD(R, consensus_commit_digest),
                      MIRN_FIELD(R, additional_state_digest)};
  }
  bool operator==(const ConsensusCommitPrologueV1&) const = default;
};

// The four integers take 8 bytes each, the version's own container name adding none. With 32 bytes
// of randomness the record is 65 bytes long: 32 for the integers, one length byte, then the 32.
struct ChangeEpoch {
  uint64_t epoch = 0;
  uint64_t epoch_start_timestamp_ms = 0;
  ProtocolVersion protocol_version;
  uint64_t fees = 0;
  // Written with its length in front; the type itself fixes no length.
  ByteString epoch_randomness;
  static constexpr std::string_view kName = "ChangeEpoch";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    using R = ChangeEpoch;
    return std::tuple{MIRN_FIELD(R, epoch), MIRN_FIELD(R, epoch_start_timestamp_ms), MIRN_FIELD(R, protocol_version),
                      MIRN_FIELD(R, fees), MIRN_FIELD(R, epoch_randomness)};
  }
  bool operator==(const ChangeEpoch&) const = default;
};

// Keys, proof and addresses travel as raw bytes, so decoding this record does not tell whether
// they are well formed. All eight members share one type: swapping two in the list or in an
// initializer still compiles and puts the bytes under the wrong name.
struct AddValidatorArgs {
  ByteString pubkey_bytes;
  ByteString network_pubkey_bytes;
  ByteString worker_pubkey_bytes;
  ByteString proof_of_possession;
  ByteString net_address;
  ByteString p2p_address;
  ByteString primary_address;
  ByteString proxy_address;
  static constexpr std::string_view kName = "AddValidatorArgs";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    using R = AddValidatorArgs;
    return std::tuple{MIRN_FIELD(R, pubkey_bytes),        MIRN_FIELD(R, network_pubkey_bytes),
                      MIRN_FIELD(R, worker_pubkey_bytes), MIRN_FIELD(R, proof_of_possession),
                      MIRN_FIELD(R, net_address),         MIRN_FIELD(R, p2p_address),
                      MIRN_FIELD(R, primary_address),     MIRN_FIELD(R, proxy_address)};
  }
  bool operator==(const AddValidatorArgs&) const = default;
};

struct RemoveValidatorArgs {
  ByteString pubkey_bytes;
  static constexpr std::string_view kName = "RemoveValidatorArgs";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() { return std::tuple{MIRN_FIELD(RemoveValidatorArgs, pubkey_bytes)}; }
  bool operator==(const RemoveValidatorArgs&) const = default;
};

// Absent and empty are different values here: nullopt encodes as 00, while a present but empty
// string encodes as 01 00. A record with nothing set is therefore eight 00 bytes.
struct UpdateValidatorMetadataArgs {
  std::optional<ByteString> next_epoch_network_address;
  std::optional<ByteString> next_epoch_p2p_address;
  std::optional<ByteString> next_epoch_primary_address;
  std::optional<ByteString> next_epoch_proxy_address;
  std::optional<ByteString> next_epoch_protocol_pubkey;
  std::optional<ByteString> next_epoch_worker_pubkey;
  std::optional<ByteString> next_epoch_network_pubkey;
  std::optional<ByteString> next_epoch_proof_of_possession;
  static constexpr std::string_view kName = "UpdateValidatorMetadataArgs";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    using R = UpdateValidatorMetadataArgs;
    return std::tuple{MIRN_FIELD(R, next_epoch_network_address), MIRN_FIELD(R, next_epoch_p2p_address),
                      MIRN_FIELD(R, next_epoch_primary_address), MIRN_FIELD(R, next_epoch_proxy_address),
                      MIRN_FIELD(R, next_epoch_protocol_pubkey), MIRN_FIELD(R, next_epoch_worker_pubkey),
                      MIRN_FIELD(R, next_epoch_network_pubkey),  MIRN_FIELD(R, next_epoch_proof_of_possession)};
  }
  bool operator==(const UpdateValidatorMetadataArgs&) const = default;
};

struct CreateModelArgs {
  uint64_t stake_amount = 0;          // krellons
  // A basis point is a hundredth of a percent, so 250 means 2.5% and 10000 means the whole. The
  // record itself sets no upper bound.
  uint64_t commission_rate = 0;       // basis points
  uint64_t architecture_version = 0;
  static constexpr std::string_view kName = "CreateModelArgs";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    using R = CreateModelArgs;
    return std::tuple{MIRN_FIELD(R, stake_amount), MIRN_FIELD(R, commission_rate), MIRN_FIELD(R, architecture_version)};
  }
  bool operator==(const CreateModelArgs&) const = default;
};

// Holds commitments to the embedding and the decryption key, not the values; RevealModelArgs
// carries those two under its own model_id. The commitment to the weights has no counterpart
// there.
struct CommitModelArgs {
  ObjectID model_id;
  Manifest manifest;
  ModelWeightsCommitment weights_commitment;
  EmbeddingCommitment embedding_commitment;
  DecryptionKeyCommitment decryption_key_commitment;
  static constexpr std::string_view kName = "CommitModelArgs";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    using R = CommitModelArgs;
    return std::tuple{MIRN_FIELD(R, model_id), MIRN_FIELD(R, manifest), MIRN_FIELD(R, weights_commitment),
                      MIRN_FIELD(R, embedding_commitment), MIRN_FIELD(R, decryption_key_commitment)};
  }
  bool operator==(const CommitModelArgs&) const = default;
};

// Carries in the open the key and the embedding for which CommitModelArgs holds commitments. The
// record only transports them; comparing them with the commitments is up to the code that handles
// the transaction.
struct RevealModelArgs {
  ObjectID model_id;
  DecryptionKey decryption_key;
  MirnTensor embedding;
  static constexpr std::string_view kName = "RevealModelArgs";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    using R = RevealModelArgs;
    return std::tuple{MIRN_FIELD(R, model_id), MIRN_FIELD(R, decryption_key), MIRN_FIELD(R, embedding)};
  }
  bool operator==(const RevealModelArgs&) const = default;
};

// The embedding and both scores have the same tensor type, so the compiler cannot catch a mix-up
// between them; only their order in the list tells them apart in the bytes.
struct SubmitDataArgs {
  ObjectID target_id;
  SubmissionManifest data_manifest;
  ObjectID model_id;
  MirnTensor embedding;
  MirnTensor distance_score;
  MirnTensor loss_score;
  // A reference consists of id, version and digest, so it pins one exact state of the coin, not
  // whatever version is current.
  ObjectRef bond_coin;
  static constexpr std::string_view kName = "SubmitDataArgs";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    using R = SubmitDataArgs;
    return std::tuple{MIRN_FIELD(R, target_id),      MIRN_FIELD(R, data_manifest), MIRN_FIELD(R, model_id),
                      MIRN_FIELD(R, embedding),      MIRN_FIELD(R, distance_score), MIRN_FIELD(R, loss_score),
                      MIRN_FIELD(R, bond_coin)};
  }
  bool operator==(const SubmitDataArgs&) const = default;
};

struct ClaimRewardsArgs {
  ObjectID target_id;
  static constexpr std::string_view kName = "ClaimRewardsArgs";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() { return std::tuple{MIRN_FIELD(ClaimRewardsArgs, target_id)}; }
  bool operator==(const ClaimRewardsArgs&) const = default;
};

// ---- the kinds ----

// A variant that holds one argument record (it adds no container of its own).
#define MIRN_NEWTYPE_VARIANT(Name, Args)                                                   \
  struct Name {                                                                            \
    Args args;                                                                             \
    static constexpr std::string_view kName = #Name;                                       \
    static constexpr auto kShape = Shape::TupleStruct;                                     \
    static constexpr auto fields() { return std::tuple{platform::field("0", &Name::args)}; } \
    bool operator==(const Name&) const = default;                                          \
  };

// A variant that holds its fields itself.
#define MIRN_RECORD_VARIANT(Name, ...)                                  \
  static constexpr std::string_view kName = #Name;                      \
  static constexpr auto kShape = Shape::Struct;                         \
  static constexpr auto fields() {                                      \
    using R = Name;                                                     \
    return std::tuple{__VA_ARGS__};                                     \
  }                                                                     \
  bool operator==(const Name&) const = default;

// The variants are nested so that they can carry short names of their own, and each is written as
// TransactionKind::Name outside. A new variant needs its struct here, a place in the Variant list
// and a new count in the assertion below the struct.
struct TransactionKind {
  // Each of these lines makes a struct whose member args holds the record; the struct's kName is
  // the variant's name, and the record keeps its own. The ChangeEpoch line needs the qualified
  // ::types::ChangeEpoch, because inside the new struct the bare name means that struct itself.
  MIRN_NEWTYPE_VARIANT(Genesis, GenesisTransaction)
  MIRN_NEWTYPE_VARIANT(ConsensusCommitPrologue, ConsensusCommitPrologueV1)
  MIRN_NEWTYPE_VARIANT(ChangeEpoch, ::types::ChangeEpoch)
  MIRN_NEWTYPE_VARIANT(AddValidator, AddValidatorArgs)
  MIRN_NEWTYPE_VARIANT(RemoveValidator, RemoveValidatorArgs)
  struct ReportValidator {
    MirnAddress reportee;
    // R is an alias the macro declares inside fields(), where its arguments are expanded, so the
    // field list can use it although this struct never declares it.
    MIRN_RECORD_VARIANT(ReportValidator, MIRN_FIELD(R, reportee))
  };
  // Has the same payload as ReportValidator; in the bytes only the variant index separates the
  // two, 5 for the report and 6 for its undoing.
  struct UndoReportValidator {
    MirnAddress reportee;
    MIRN_RECORD_VARIANT(UndoReportValidator, MIRN_FIELD(R, reportee))
  };
  MIRN_NEWTYPE_VARIANT(UpdateValidatorMetadata, UpdateValidatorMetadataArgs)
  struct SetCommissionRate {
    uint64_t new_rate = 0;
    MIRN_RECORD_VARIANT(SetCommissionRate, MIRN_FIELD(R, new_rate))
  };
  struct TransferCoin {
    ObjectRef coin;
    // Absent is distinct from zero: it encodes as 00, while 0 encodes as 01 and eight zero bytes.
    std::optional<uint64_t> amount;
    MirnAddress recipient;
    MIRN_RECORD_VARIANT(TransferCoin, MIRN_FIELD(R, coin), MIRN_FIELD(R, amount), MIRN_FIELD(R, recipient))
  };
  struct PayCoins {
    std::vector<ObjectRef> coins;
    // An absent list (00) differs from an empty one (01 00). The type does not tie the number of
    // amounts to the number of coins or recipients, so code that pairs them by index must compare
    // the sizes first.
    std::optional<std::vector<uint64_t>> amounts;
    std::vector<MirnAddress> recipients;
    MIRN_RECORD_VARIANT(PayCoins, MIRN_FIELD(R, coins), MIRN_FIELD(R, amounts), MIRN_FIELD(R, recipients))
  };
  struct TransferObjects {
    // The whole list goes to a single recipient, unlike PayCoins, which holds a list of them.
    std::vector<ObjectRef> objects;
    MirnAddress recipient;
    MIRN_RECORD_VARIANT(TransferObjects, MIRN_FIELD(R, objects), MIRN_FIELD(R, recipient))
  };
  // The address comes ahead of the coin here, while TransferCoin puts its recipient last; neither
  // order can be changed without changing the bytes.
  struct AddStake {
    MirnAddress address;
    ObjectRef coin_ref;
    std::optional<uint64_t> amount;
    MIRN_RECORD_VARIANT(AddStake, MIRN_FIELD(R, address), MIRN_FIELD(R, coin_ref), MIRN_FIELD(R, amount))
  };
  // There is no amount to give, unlike in AddStake: the reference is the whole payload.
  struct WithdrawStake {
    ObjectRef staked_mirn;
    MIRN_RECORD_VARIANT(WithdrawStake, MIRN_FIELD(R, staked_mirn))
  };
  MIRN_NEWTYPE_VARIANT(CreateModel, CreateModelArgs)
  MIRN_NEWTYPE_VARIANT(CommitModel, CommitModelArgs)
  MIRN_NEWTYPE_VARIANT(RevealModel, RevealModelArgs)
  struct AddStakeToModel {
    ObjectID model_id;
    ObjectRef coin_ref;
    std::optional<uint64_t> amount;
    MIRN_RECORD_VARIANT(AddStakeToModel, MIRN_FIELD(R, model_id), MIRN_FIELD(R, coin_ref), MIRN_FIELD(R, amount))
  };
  // Names the model it applies to, whereas SetCommissionRate carries nothing but the rate.
  struct SetModelCommissionRate {
    ObjectID model_id;
    uint64_t new_rate = 0;
    MIRN_RECORD_VARIANT(SetModelCommissionRate, MIRN_FIELD(R, model_id), MIRN_FIELD(R, new_rate))
  };
  // This variant and the next two each hold just a model id, so their indices, 19, 20 and 21, are
  // what tells them apart once encoded.
  struct DeactivateModel {
    ObjectID model_id;
    MIRN_RECORD_VARIANT(DeactivateModel, MIRN_FIELD(R, model_id))
  };
  struct ReportModel {
    ObjectID model_id;
    MIRN_RECORD_VARIANT(ReportModel, MIRN_FIELD(R, model_id))
  };
  struct UndoReportModel {
    ObjectID model_id;
    MIRN_RECORD_VARIANT(UndoReportModel, MIRN_FIELD(R, model_id))
  };
  MIRN_NEWTYPE_VARIANT(SubmitData, SubmitDataArgs)
  MIRN_NEWTYPE_VARIANT(ClaimRewards, ClaimRewardsArgs)
  struct ReportSubmission {
    // The submission is named through its target; no separate submission id is carried.
    ObjectID target_id;
    MIRN_RECORD_VARIANT(ReportSubmission, MIRN_FIELD(R, target_id))
  };
  struct UndoReportSubmission {
    ObjectID target_id;
    MIRN_RECORD_VARIANT(UndoReportSubmission, MIRN_FIELD(R, target_id))
  };

  // In serialized-index order: the position in this list is the BCS index.
  using Variant = std::variant<Genesis, ConsensusCommitPrologue, ChangeEpoch, AddValidator, RemoveValidator,
                               ReportValidator, UndoReportValidator, UpdateValidatorMetadata, SetCommissionRate,
                               TransferCoin, PayCoins, TransferObjects, AddStake, WithdrawStake, CreateModel,
                               CommitModel, RevealModel, AddStakeToModel, SetModelCommissionRate, DeactivateModel,
                               ReportModel, UndoReportModel, SubmitData, ClaimRewards, ReportSubmission,
                               UndoReportSubmission>;
  static constexpr std::string_view kName = "TransactionKind";
  // Counted from the list itself, so it cannot drift from the alternatives.
  static constexpr uint32_t kVariants = std::variant_size_v<Variant>;
  // A default-constructed kind holds Genesis with no objects, because a std::variant starts with
  // its first alternative.
  Variant value;

  // The serialized index (0 to 25) and the variant's name.
  uint32_t index() const { return static_cast<uint32_t>(value.index()); }
  // The view refers to a static name, so it stays valid after the kind is gone.
  std::string_view name() const;

  // An independent copy; only the genesis objects (shared, immutable handles) are shared. Out
  // of line, as is TransactionData::new_v1: copying the union is costly to compile in every file.
  TransactionKind clone() const;

  // Gives null when another alternative is active. The pointer leads into this kind and is valid
  // only until the kind is destroyed or given another value.
  template <class Alt>
  const Alt* get_if() const {
    return std::get_if<Alt>(&value);
  }

  // Compares the active alternative before its contents, so a ReportModel and an UndoReportModel
  // for the same model are unequal.
  bool operator==(const TransactionKind&) const = default;
};

#undef MIRN_NEWTYPE_VARIANT
#undef MIRN_RECORD_VARIANT
#undef MIRN_FIELD

// Stops the build when an alternative is added or dropped without a decision here. It cannot see
// two alternatives trading places, which would change their indices; a new one added at the end
// leaves 0 to 25 as they are.
static_assert(TransactionKind::kVariants == 26);

}  // namespace types
