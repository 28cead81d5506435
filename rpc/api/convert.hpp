#pragma once
// The typed client's conversions of whole answers into domain values, and the records they
// give. Each reads the one wire member an operation needs and names the field that failed:
//
//   object_try_from_proto                     invalid "object" (the client record's error inside)
//   certified_checkpoint_summary_try_from_proto  missing/invalid "summary", missing "signature",
//                                             then the signature's own error unchanged
//   transaction_query_result_try_from_proto   missing/invalid "digest" (Base58 of exactly 32
//                                             bytes), missing/invalid "effects", the first
//                                             balance change's error unchanged, invalid
//                                             "timestamp"
//   execute_transaction_response_try_from_proto  missing "transaction", missing/invalid
//   simulation_result_try_from_proto             "effects", the first balance change's error
//                                             unchanged, invalid "objects" (an absent object set
//                                             is an empty one)
//
// The first failing check decides; a malformed member never yields a partial result.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core/result.hpp"
#include "rpc/proto/messages/checkpoint.hpp"
#include "rpc/proto/messages/effects.hpp"
#include "rpc/proto/messages/object.hpp"
#include "rpc/proto/well_known.hpp"
#include "rpc/types/error.hpp"
#include "rpc/utils/from_proto.hpp"
#include "types/checkpoint.hpp"
#include "types/digests.hpp"
#include "types/effects.hpp"
#include "types/object.hpp"

namespace rpc::api {

using platform::Result;
using rpc::types::TryFromProtoError;
using rpc::utils::BalanceChange;
using ::types::CertifiedCheckpointSummary;

// A transaction as GetTransaction reports it.
struct TransactionQueryResult {
  ::types::TransactionDigest digest;
  ::types::TransactionEffects effects;
  std::optional<uint64_t> checkpoint;    // sequence number, as received
  std::optional<uint64_t> timestamp_ms;  // absent when the node sent no timestamp
  std::vector<BalanceChange> balance_changes;  // in wire order
};

// An executed or simulated transaction.
struct TransactionExecutionResult {
  ::types::TransactionEffects effects;
  std::vector<BalanceChange> balance_changes;  // in wire order
  ::types::ObjectSet objects;                  // empty when the node returned none
};

Result<::types::Object, TryFromProtoError> object_try_from_proto(const rpc::proto::Object& m);

Result<CertifiedCheckpointSummary, TryFromProtoError> certified_checkpoint_summary_try_from_proto(
    const rpc::proto::Checkpoint& m);

// Milliseconds since the epoch: seconds × 1000 + nanos ÷ 1,000,000. A negative part or a sum
// beyond 64 bits fails with "out of range integral type conversion attempted" rather than
// wrapping into a plausible wrong time.
Result<uint64_t, platform::TextError> timestamp_to_ms(const rpc::proto::Timestamp& t);

Result<TransactionQueryResult, TryFromProtoError> transaction_query_result_try_from_proto(
    const rpc::proto::ExecutedTransaction& m);

Result<TransactionExecutionResult, TryFromProtoError> execute_transaction_response_try_from_proto(
    const rpc::proto::ExecuteTransactionResponse& m);

Result<TransactionExecutionResult, TryFromProtoError> simulation_result_try_from_proto(
    const rpc::proto::SimulateTransactionResponse& m);

}  // namespace rpc::api
