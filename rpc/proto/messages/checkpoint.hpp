/*
 * Describes checkpoints, epochs and the replies that carry them as plain structs holding
 * optionals, vectors and maps. Each struct's constexpr fields() ties its members to a field
 * number, a text name and a wire type, the table that describes the message to its codec. Nesting
 * runs bottom up: commitments and committees go into EndOfEpochData, that into CheckpointSummary,
 * and that into Checkpoint, which two of the response structs wrap. A type must be complete before
 * an optional of it is declared, so the definitions have to keep this order. The closing macro
 * hands the same structs to the message list.
 */
#pragma once
// Checkpoints with their summary, commitments, end-of-epoch data, contents and
// signature; validator committees; epochs with their protocol configuration;
// the node's service information; and the responses of GetCheckpoint,
// GetEpoch, GetServiceInfo and SubscribeCheckpoints.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "rpc/proto/message.hpp"
#include "rpc/proto/well_known.hpp"
#include "rpc/proto/messages/effects.hpp"
#include "rpc/proto/messages/object.hpp"
#include "rpc/proto/messages/system_state.hpp"
#include "rpc/proto/messages/transaction.hpp"

namespace rpc::proto {

// Values of `CheckpointCommitment.kind`.
enum class CheckpointCommitmentKind : int32_t {
  // Zero is the default number of a protobuf enum. Because the field is optional, a kind set to 0
  // still differs from a kind that is absent.
  Unknown = 0,
  // These numbers travel on the wire, so renumbering an entry would change the meaning of messages
  // that are already encoded.
  EcmhLiveObjectSet = 1,
  CheckpointArtifacts = 2,
};

struct CheckpointCommitment {
  static constexpr std::string_view kName = "CheckpointCommitment";
  // Held as a plain integer, so a number the enum does not name can still be stored. Cast and
  // check it before switching on CheckpointCommitmentKind.
  std::optional<int32_t> kind;  // CheckpointCommitmentKind
  std::optional<std::string> digest;
  // Compares member by member, presence included: an absent digest and a digest set to empty text
  // are unequal.
  friend bool operator==(const CheckpointCommitment&, const CheckpointCommitment&) = default;
  // Returns the field table as a constant expression built from member pointers, so it needs no
  // instance of the struct. Number, name, member and wire type stand together in one entry, and a
  // new member takes part in encoding only once it has an entry here.
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "kind", &CheckpointCommitment::kind, Enum{}},
        Field{2, "digest", &CheckpointCommitment::digest, String{}},
    };
  }
};

// The address and host name are text, while the two keys are raw bytes. Protobuf strings must be
// UTF-8, so key material has to stay in the bytes fields.
struct ValidatorNetworkMetadata {
  static constexpr std::string_view kName = "ValidatorNetworkMetadata";
  std::optional<std::string> consensus_address;  // multiaddr text
  std::optional<std::string> hostname;
  // This and network_key have the same C++ type, so exchanging their member pointers in fields()
  // would still compile and would silently swap the keys on the wire.
  std::optional<Bytes> protocol_key;
  std::optional<Bytes> network_key;
  friend bool operator==(const ValidatorNetworkMetadata&, const ValidatorNetworkMetadata&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "consensus_address", &ValidatorNetworkMetadata::consensus_address, String{}},
        Field{2, "hostname", &ValidatorNetworkMetadata::hostname, String{}},
        Field{3, "protocol_key", &ValidatorNetworkMetadata::protocol_key, BytesF{}},
        Field{4, "network_key", &ValidatorNetworkMetadata::network_key, BytesF{}},
    };
  }
};

struct ValidatorCommitteeMember {
  static constexpr std::string_view kName = "ValidatorCommitteeMember";
  std::optional<Bytes> authority_key;  // BLS12-381 public key bytes
  std::optional<uint64_t> weight;
  // A nested message has presence of its own: an engaged optional holding an empty
  // ValidatorNetworkMetadata is not equal to std::nullopt.
  std::optional<ValidatorNetworkMetadata> network_metadata;
  friend bool operator==(const ValidatorCommitteeMember&, const ValidatorCommitteeMember&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "authority_key", &ValidatorCommitteeMember::authority_key, BytesF{}},
        Field{2, "weight", &ValidatorCommitteeMember::weight, UInt64{}},
        Field{3, "network_metadata", &ValidatorCommitteeMember::network_metadata, Msg{}},
    };
  }
};

struct ValidatorCommittee {
  static constexpr std::string_view kName = "ValidatorCommittee";
  std::optional<uint64_t> epoch;
  // Order matters here, since ValidatorAggregatedSignature::bitmap refers to committee members by
  // index. Sorting or filtering this vector would make those indices point at other members. An
  // empty vector is also how an absent list appears, because a repeated field has no presence.
  std::vector<ValidatorCommitteeMember> members;
  friend bool operator==(const ValidatorCommittee&, const ValidatorCommittee&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "epoch", &ValidatorCommittee::epoch, UInt64{}},
        Field{2, "members", &ValidatorCommittee::members, Msg{}},
    };
  }
};

// Field numbers 2 and 3 are not defined.
struct EndOfEpochData {
  static constexpr std::string_view kName = "EndOfEpochData";
  std::optional<ValidatorCommittee> next_epoch_validator_committee;
  std::optional<uint64_t> next_epoch_protocol_version;
  std::vector<CheckpointCommitment> epoch_commitments;
  friend bool operator==(const EndOfEpochData&, const EndOfEpochData&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // The entries jump from field 1 to 4, so a number cannot be derived from its position in the
    // tuple. The last entry, for example, has the tag 5 * 8 + 2 = 42, where 2 is the
    // length-delimited wire type.
    return std::tuple{
        Field{1, "next_epoch_validator_committee", &EndOfEpochData::next_epoch_validator_committee, Msg{}},
        Field{4, "next_epoch_protocol_version", &EndOfEpochData::next_epoch_protocol_version, UInt64{}},
        Field{5, "epoch_commitments", &EndOfEpochData::epoch_commitments, Msg{}},
    };
  }
};

// The header part of a checkpoint. It refers to the contents and to the previous checkpoint by
// digest text only; the contents themselves sit beside it in Checkpoint.
struct CheckpointSummary {
  static constexpr std::string_view kName = "CheckpointSummary";
  std::optional<std::string> digest;
  std::optional<uint64_t> epoch;
  std::optional<uint64_t> sequence_number;
  std::optional<uint64_t> total_network_transactions;
  std::optional<std::string> content_digest;
  std::optional<std::string> previous_digest;
  // This type comes from effects.hpp. The same message carries the fees of a single transaction
  // and, here, the rolling sums of the epoch.
  std::optional<TransactionFee> epoch_rolling_transaction_fees;
  std::optional<Timestamp> timestamp;
  std::vector<CheckpointCommitment> commitments;
  // Test for presence before reading. An absent value and an engaged but empty EndOfEpochData are
  // different states, and operator== tells them apart.
  std::optional<EndOfEpochData> end_of_epoch_data;
  friend bool operator==(const CheckpointSummary&, const CheckpointSummary&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "digest", &CheckpointSummary::digest, String{}},
        Field{2, "epoch", &CheckpointSummary::epoch, UInt64{}},
        Field{3, "sequence_number", &CheckpointSummary::sequence_number, UInt64{}},
        Field{4, "total_network_transactions", &CheckpointSummary::total_network_transactions, UInt64{}},
        Field{5, "content_digest", &CheckpointSummary::content_digest, String{}},
        Field{6, "previous_digest", &CheckpointSummary::previous_digest, String{}},
        Field{7, "epoch_rolling_transaction_fees", &CheckpointSummary::epoch_rolling_transaction_fees, Msg{}},
        Field{8, "timestamp", &CheckpointSummary::timestamp, Msg{}},
        Field{9, "commitments", &CheckpointSummary::commitments, Msg{}},
        Field{10, "end_of_epoch_data", &CheckpointSummary::end_of_epoch_data, Msg{}},
    };
  }
};

struct ValidatorAggregatedSignature {
  static constexpr std::string_view kName = "ValidatorAggregatedSignature";
  std::optional<uint64_t> epoch;
  std::optional<Bytes> signature;  // aggregated BLS12-381 signature
  // Despite the name this is a list of integers, not a bit mask. If members 0, 2 and 5 signed, it
  // holds {0, 2, 5} and not the single number 37 (binary 100101).
  std::vector<uint32_t> bitmap;  // indices of the committee members that signed
  friend bool operator==(const ValidatorAggregatedSignature&, const ValidatorAggregatedSignature&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "epoch", &ValidatorAggregatedSignature::epoch, UInt64{}},
        Field{2, "signature", &ValidatorAggregatedSignature::signature, BytesF{}},
        Field{3, "bitmap", &ValidatorAggregatedSignature::bitmap, UInt32{}},
    };
  }
};

// Names a transaction and its effects by digest. The full data is in ExecutedTransaction, which
// Checkpoint carries in a separate list.
struct CheckpointedTransactionInfo {
  static constexpr std::string_view kName = "CheckpointedTransactionInfo";
  std::optional<std::string> transaction;  // transaction digest text
  std::optional<std::string> effects;  // effects digest text
  // A vector, so one transaction can have several signatures. Equality depends on their order.
  std::vector<UserSignature> signatures;
  friend bool operator==(const CheckpointedTransactionInfo&, const CheckpointedTransactionInfo&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "transaction", &CheckpointedTransactionInfo::transaction, String{}},
        Field{2, "effects", &CheckpointedTransactionInfo::effects, String{}},
        Field{3, "signatures", &CheckpointedTransactionInfo::signatures, Msg{}},
    };
  }
};

struct CheckpointContents {
  static constexpr std::string_view kName = "CheckpointContents";
  std::optional<std::string> digest;
  std::optional<uint32_t> version;
  std::vector<CheckpointedTransactionInfo> transactions;
  friend bool operator==(const CheckpointContents&, const CheckpointContents&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "digest", &CheckpointContents::digest, String{}},
        Field{2, "version", &CheckpointContents::version, UInt32{}},
        Field{3, "transactions", &CheckpointContents::transactions, Msg{}},
    };
  }
};

// Bundles the views of one checkpoint. Every part can be absent on its own, so a reader has to
// test each optional it uses and must not infer one part from another.
struct Checkpoint {
  static constexpr std::string_view kName = "Checkpoint";
  // The summary has its own sequence_number and digest. They are separate fields, so code that
  // fills in both places has to write the same values twice.
  std::optional<uint64_t> sequence_number;
  std::optional<std::string> digest;
  std::optional<CheckpointSummary> summary;
  std::optional<ValidatorAggregatedSignature> signature;
  std::optional<CheckpointContents> contents;
  // Full transactions, as opposed to the digest entries in contents->transactions. The two vectors
  // are independent members, and this type does not tie their lengths together.
  std::vector<ExecutedTransaction> transactions;
  std::optional<ObjectSet> objects;
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "sequence_number", &Checkpoint::sequence_number, UInt64{}},
        Field{2, "digest", &Checkpoint::digest, String{}},
        Field{3, "summary", &Checkpoint::summary, Msg{}},
        Field{4, "signature", &Checkpoint::signature, Msg{}},
        Field{5, "contents", &Checkpoint::contents, Msg{}},
        Field{6, "transactions", &Checkpoint::transactions, Msg{}},
        Field{7, "objects", &Checkpoint::objects, Msg{}},
    };
  }
};

struct ProtocolConfig {
  static constexpr std::string_view kName = "ProtocolConfig";
  std::optional<uint64_t> protocol_version;
  // A std::map keeps one value per key and iterates in key order, so equality does not depend on
  // the order in which entries were inserted. A flag that is missing differs from a flag stored as
  // false; look it up with find(), since operator[] would insert false.
  std::map<std::string, bool> feature_flags;
  std::map<std::string, std::string> attributes;
  friend bool operator==(const ProtocolConfig&, const ProtocolConfig&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // Map{key, value} gives the wire types of both halves. In protobuf a map field is a repeated
    // entry message with the key as field 1 and the value as field 2.
    return std::tuple{
        Field{1, "protocol_version", &ProtocolConfig::protocol_version, UInt64{}},
        Field{2, "feature_flags", &ProtocolConfig::feature_flags, Map{String{}, Bool{}}},
        Field{3, "attributes", &ProtocolConfig::attributes, Map{String{}, String{}}},
    };
  }
};

struct Epoch {
  static constexpr std::string_view kName = "Epoch";
  std::optional<uint64_t> epoch;
  std::optional<ValidatorCommittee> committee;
  std::optional<SystemState> system_state;
  std::optional<uint64_t> first_checkpoint;
  // Optional like the other bounds, so checkpoint 0 can be told from no value. The same holds for
  // first_checkpoint.
  std::optional<uint64_t> last_checkpoint;
  std::optional<Timestamp> start;
  std::optional<Timestamp> end;
  std::optional<ProtocolConfig> protocol_config;
  friend bool operator==(const Epoch&, const Epoch&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "epoch", &Epoch::epoch, UInt64{}},
        Field{2, "committee", &Epoch::committee, Msg{}},
        Field{3, "system_state", &Epoch::system_state, Msg{}},
        Field{4, "first_checkpoint", &Epoch::first_checkpoint, UInt64{}},
        Field{5, "last_checkpoint", &Epoch::last_checkpoint, UInt64{}},
        Field{6, "start", &Epoch::start, Msg{}},
        Field{7, "end", &Epoch::end, Msg{}},
        Field{8, "protocol_config", &Epoch::protocol_config, Msg{}},
    };
  }
};

// A flat reply with no checkpoint or epoch message inside: the epoch and heights are plain
// numbers, and only the timestamp is nested.
struct GetServiceInfoResponse {
  static constexpr std::string_view kName = "GetServiceInfoResponse";
  std::optional<std::string> chain_id;
  std::optional<std::string> chain;
  std::optional<uint64_t> epoch;
  std::optional<uint64_t> checkpoint_height;
  std::optional<Timestamp> timestamp;
  // Separate from lowest_available_checkpoint_objects below. Both are uint64_t, so their entries
  // in fields() are easy to swap without a compile error.
  std::optional<uint64_t> lowest_available_checkpoint;
  std::optional<uint64_t> lowest_available_checkpoint_objects;
  std::optional<std::string> server;  // the node's server version text
  friend bool operator==(const GetServiceInfoResponse&, const GetServiceInfoResponse&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "chain_id", &GetServiceInfoResponse::chain_id, String{}},
        Field{2, "chain", &GetServiceInfoResponse::chain, String{}},
        Field{3, "epoch", &GetServiceInfoResponse::epoch, UInt64{}},
        Field{4, "checkpoint_height", &GetServiceInfoResponse::checkpoint_height, UInt64{}},
        Field{5, "timestamp", &GetServiceInfoResponse::timestamp, Msg{}},
        Field{6, "lowest_available_checkpoint", &GetServiceInfoResponse::lowest_available_checkpoint, UInt64{}},
        Field{7, "lowest_available_checkpoint_objects", &GetServiceInfoResponse::lowest_available_checkpoint_objects, UInt64{}},
        Field{8, "server", &GetServiceInfoResponse::server, String{}},
    };
  }
};

// Wraps the checkpoint in field 1 instead of being the checkpoint. The reply therefore has one
// more level of nesting, and an absent checkpoint can be expressed.
struct GetCheckpointResponse {
  static constexpr std::string_view kName = "GetCheckpointResponse";
  std::optional<Checkpoint> checkpoint;
  friend bool operator==(const GetCheckpointResponse&, const GetCheckpointResponse&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "checkpoint", &GetCheckpointResponse::checkpoint, Msg{}},
    };
  }
};

// Here epoch is the whole Epoch message, so the epoch number is read as epoch->epoch after both
// optionals have been tested.
struct GetEpochResponse {
  static constexpr std::string_view kName = "GetEpochResponse";
  std::optional<Epoch> epoch;
  friend bool operator==(const GetEpochResponse&, const GetEpochResponse&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "epoch", &GetEpochResponse::epoch, Msg{}},
    };
  }
};

// One item of the SubscribeCheckpoints stream.
struct SubscribeCheckpointsResponse {
  static constexpr std::string_view kName = "SubscribeCheckpointsResponse";
  // Belongs to the stream item and is distinct from checkpoint->sequence_number. It can be present
  // when the checkpoint is not.
  std::optional<uint64_t> cursor;
  std::optional<Checkpoint> checkpoint;
  friend bool operator==(const SubscribeCheckpointsResponse&, const SubscribeCheckpointsResponse&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "cursor", &SubscribeCheckpointsResponse::cursor, UInt64{}},
        Field{2, "checkpoint", &SubscribeCheckpointsResponse::checkpoint, Msg{}},
    };
  }
};

// The messages of this file, for the message list (all.hpp). Their codecs are compiled once,
// in codecs.cpp; the declarations below keep every other file from compiling them again.
#define MIRN_PROTO_CHECKPOINT_MESSAGES(X) \
  X(CheckpointCommitment) \
  X(ValidatorNetworkMetadata) \
  X(ValidatorCommitteeMember) \
  X(ValidatorCommittee) \
  X(EndOfEpochData) \
  X(CheckpointSummary) \
  X(ValidatorAggregatedSignature) \
  X(CheckpointedTransactionInfo) \
  X(CheckpointContents) \
  X(Checkpoint) \
  X(ProtocolConfig) \
  X(Epoch) \
  X(GetServiceInfoResponse) \
  X(GetCheckpointResponse) \
  X(GetEpochResponse) \
  X(SubscribeCheckpointsResponse)
// Has to follow all the definitions and stay inside rpc::proto, since the list names the structs
// unqualified. A struct left out of the list would be missing from AllMessages and from the codecs
// built in codecs.cpp.
MIRN_PROTO_CHECKPOINT_MESSAGES(MIRN_PROTO_EXTERN_CODEC)

}  // namespace rpc::proto
