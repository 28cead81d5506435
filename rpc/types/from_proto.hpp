#pragma once
// Wire messages into the client's records. Every check fails with a TryFromProtoError naming the
// field (its snake_case name) and whether it was missing or invalid; a nested record's error is
// returned as it is unless stated otherwise, and the first failing check decides.
#include <string_view>
#include <utility>

#include "rpc/proto/messages/checkpoint.hpp"
#include "rpc/proto/messages/effects.hpp"
#include "rpc/proto/messages/object.hpp"
#include "rpc/types/types.hpp"

namespace rpc::types {

Result<Object, TryFromProtoError> from_proto(const rpc::proto::Object& m);
Result<Owner, TryFromProtoError> from_proto(const rpc::proto::Owner& m);
Result<TransactionEffects, TryFromProtoError> from_proto(const rpc::proto::TransactionEffects& m);
Result<TransactionFee, TryFromProtoError> from_proto(const rpc::proto::TransactionFee& m);
Result<ExecutionStatus, TryFromProtoError> from_proto(const rpc::proto::ExecutionStatus& m);
Result<ExecutionError, TryFromProtoError> from_proto(const rpc::proto::ExecutionError& m);
Result<ChangedObject, TryFromProtoError> from_proto(const rpc::proto::ChangedObject& m);
Result<UnchangedSharedObject, TryFromProtoError> from_proto(const rpc::proto::UnchangedSharedObject& m);
Result<CheckpointSummary, TryFromProtoError> from_proto(const rpc::proto::CheckpointSummary& m);
Result<EndOfEpochData, TryFromProtoError> from_proto(const rpc::proto::EndOfEpochData& m);
Result<CheckpointCommitment, TryFromProtoError> from_proto(const rpc::proto::CheckpointCommitment& m);
// Takes the committee by value: its keys and texts move into the record.
Result<ValidatorCommittee, TryFromProtoError> from_proto(rpc::proto::ValidatorCommittee m);
Result<ValidatorAggregatedSignature, TryFromProtoError> from_proto(const rpc::proto::ValidatorAggregatedSignature& m);

// The numbers of an execution error's detail text "key1=N, key2=M": each piece split at ", "
// that starts with "key=" gives its number (unsigned decimal, optional "+"), 0 when it does not
// parse; a key never found stays 0, a key found twice keeps the last. Only the free-text member
// of the details counts; anything else gives (0, 0).
std::pair<uint64_t, uint64_t> parse_two_u64s(const std::optional<rpc::proto::execution_error::ErrorDetails>& details,
                                             std::string_view key1, std::string_view key2);
// The same for "score=" and "threshold=" as 32-bit floats (0.0 when they do not parse).
std::pair<float, float> parse_two_f32s(const std::optional<rpc::proto::execution_error::ErrorDetails>& details);

// Whether a wire execution-error kind is one the client knows: 0 to 57 except 17.
bool is_known_execution_error_kind(int32_t kind);

}  // namespace rpc::types
