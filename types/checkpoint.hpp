#pragma once
// Checkpoint summaries: the header of one checkpoint, with the next epoch's committee on the
// last checkpoint of an epoch. Filled from a full node's answer and then only read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/core/record.hpp"
#include "platform/core/result.hpp"
#include "platform/core/value.hpp"
#include "types/committee.hpp"
#include "types/crypto.hpp"
#include "types/digests.hpp"
#include "types/effects.hpp"
#include "types/intent.hpp"

namespace types {

// A commitment carried by a checkpoint.
struct CheckpointCommitment {
  struct ECMHLiveObjectSetDigest {
    Digest digest;
    static constexpr std::string_view kName = "ECMHLiveObjectSetDigest";
    static constexpr auto kShape = platform::Shape::Struct;
    static constexpr auto fields() { return std::tuple{platform::field("digest", &ECMHLiveObjectSetDigest::digest)}; }
    bool operator==(const ECMHLiveObjectSetDigest&) const = default;
  };
  struct CheckpointArtifactsDigest {
    types::CheckpointArtifactsDigest digest;
    static constexpr std::string_view kName = "CheckpointArtifactsDigest";
    static constexpr auto kShape = platform::Shape::TupleStruct;
    static constexpr auto fields() { return std::tuple{platform::field("0", &CheckpointArtifactsDigest::digest)}; }
    bool operator==(const CheckpointArtifactsDigest&) const = default;
  };

  using Variant = std::variant<ECMHLiveObjectSetDigest, CheckpointArtifactsDigest>;
  Variant value;
  static constexpr std::string_view kName = "CheckpointCommitment";
  bool operator==(const CheckpointCommitment&) const = default;
};

// Data passed on as received; its dictionary form is a list of integers, one per byte.
struct ByteList {
  std::vector<uint8_t> bytes;
  void debug_fmt(std::string& out) const;
  platform::value::Value to_value() const;
  bool operator==(const ByteList&) const = default;
};

// What the last checkpoint of an epoch carries for the next one. Its dictionary keys are the
// camel-case field names.
struct EndOfEpochData {
  Committee next_epoch_validator_committee;
  uint64_t next_epoch_protocol_version = 0;
  std::vector<CheckpointCommitment> epoch_commitments;

  static constexpr std::string_view kName = "EndOfEpochData";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("nextEpochValidatorCommittee", &EndOfEpochData::next_epoch_validator_committee),
                      platform::field("nextEpochProtocolVersion", &EndOfEpochData::next_epoch_protocol_version),
                      platform::field("epochCommitments", &EndOfEpochData::epoch_commitments)};
  }
  bool operator==(const EndOfEpochData&) const = default;
};

struct CheckpointSummary {
  uint64_t epoch = 0;
  uint64_t sequence_number = 0;
  uint64_t network_total_transactions = 0;
  CheckpointContentsDigest content_digest;
  std::optional<CheckpointDigest> previous_digest;
  TransactionFee epoch_rolling_transaction_fees;
  uint64_t timestamp_ms = 0;
  std::vector<CheckpointCommitment> checkpoint_commitments;
  std::optional<EndOfEpochData> end_of_epoch_data;
  ByteList version_specific_data;

  static constexpr std::string_view kName = "CheckpointSummary";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using S = CheckpointSummary;
    return std::tuple{platform::field("epoch", &S::epoch), platform::field("sequence_number", &S::sequence_number),
                      platform::field("network_total_transactions", &S::network_total_transactions),
                      platform::field("content_digest", &S::content_digest),
                      platform::field("previous_digest", &S::previous_digest),
                      platform::field("epoch_rolling_transaction_fees", &S::epoch_rolling_transaction_fees),
                      platform::field("timestamp_ms", &S::timestamp_ms),
                      platform::field("checkpoint_commitments", &S::checkpoint_commitments),
                      platform::field("end_of_epoch_data", &S::end_of_epoch_data),
                      platform::field("version_specific_data", &S::version_specific_data)};
  }
  bool operator==(const CheckpointSummary&) const = default;
};

// A summary with the authorities' quorum signature.
using CertifiedCheckpointSummary = Envelope<CheckpointSummary, AuthorityQuorumSignInfo>;

// {"data": the summary's form, "auth_signature": the sign info's form}; fails only when the
// signer bitmap cannot be written.
Result<platform::value::Value, std::string> certified_checkpoint_to_value(const CertifiedCheckpointSummary& certified);

}  // namespace types
