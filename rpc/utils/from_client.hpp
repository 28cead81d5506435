#pragma once
// The client's records (rpc::types, already checked field by field) into domain values: effects
// with their execution status and failure, checkpoint summaries with end-of-epoch data and the
// next committee, and the authorities' aggregated signature. Objects are in from_proto.hpp.
//
// Most steps move fields unchanged. What can still fail is what the records keep as raw bytes or
// text: a committee member's keys and consensus address, the committee as a whole, and the
// aggregated signature.
//
//   committee_from_client          ConversionError, first member and first check in order:
//                                  authority key (compressed G2 only), its weight recorded
//                                  (a later duplicate key wins), consensus address, protocol key,
//                                  network key, the member recorded; then Committee::make.
//   end_of_epoch_data_from_client  SdkTypeConversionError holding the ConversionError's text
//   checkpoint_summary_from_client the end-of-epoch data's error unchanged
//   sign_info_from_client          TryFromProtoError invalid "signature" when the 48 bytes are
//                                  not a compressed G1 point (the decoder's text)
#include <string>

#include "platform/core/result.hpp"
#include "rpc/types/error.hpp"
#include "rpc/types/types.hpp"
#include "types/checkpoint.hpp"
#include "types/committee.hpp"
#include "types/crypto.hpp"
#include "types/effects.hpp"
#include "types/error.hpp"

namespace rpc::utils {

using platform::Result;
using rpc::types::TryFromProtoError;

// A client record that cannot become a domain value. Display: the text; debug:
// SdkTypeConversionError("text").
struct SdkTypeConversionError {
  std::string message;
  const std::string& to_string() const { return message; }
  std::string debug() const;
  bool operator==(const SdkTypeConversionError&) const = default;
};

// Why a wire committee cannot become a `Committee`; the display text is the case's prefix and
// the carried text:
//   InvalidAuthorityKey  "Invalid authority key: {key decoder's text}"
//   InvalidProtocolKey   "Invalid protocol key: {key decoder's text}"
//   InvalidNetworkKey    "Invalid network key: {key decoder's text}"
//   InvalidMultiaddr     "Invalid multiaddr: {the address parser's error, debug form}"
//   InvalidCommittee     "Invalid committee: {Committee::make's refusal}"
struct ConversionError {
  enum class Kind { InvalidAuthorityKey, InvalidProtocolKey, InvalidNetworkKey, InvalidMultiaddr, InvalidCommittee };
  Kind kind = Kind::InvalidAuthorityKey;
  std::string text;
  std::string to_string() const;
  bool operator==(const ConversionError&) const = default;
};

// These never fail.
::types::TransactionEffects effects_from_client(rpc::types::TransactionEffects effects);
::types::ExecutionStatus execution_status_from_client(rpc::types::ExecutionStatus status);
// Every case becomes the failure of the same name, except: InvalidOwnership names the object id
// as both owners, InvalidObjectType reports Coin as both types, DistanceExceedsThreshold carries
// one-value tensors, and Other becomes MirnError(GenericAuthorityError { error: text }).
::types::ExecutionFailureStatus execution_failure_from_client(rpc::types::ExecutionError error);

Result<::types::Committee, ConversionError> committee_from_client(rpc::types::ValidatorCommittee committee);
Result<::types::EndOfEpochData, SdkTypeConversionError> end_of_epoch_data_from_client(rpc::types::EndOfEpochData data);
// The wire carries no version-specific data: it is always empty.
Result<::types::CheckpointSummary, SdkTypeConversionError> checkpoint_summary_from_client(
    rpc::types::CheckpointSummary summary);
Result<::types::AuthorityQuorumSignInfo, TryFromProtoError> sign_info_from_client(
    rpc::types::ValidatorAggregatedSignature signature);

}  // namespace rpc::utils
