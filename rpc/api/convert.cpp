/*
 * Turns whole node answers into domain values in two steps: the wire message is first parsed into
 * a client record, which is then converted to the domain type. Each step is checked before the
 * next one starts, and the first error is returned at once, so the order of the checks decides
 * which error a caller sees. Executions and simulations share one path, and transaction queries
 * reuse its helpers for effects and balance changes. The functions keep no state between calls.
 */
#include "rpc/api/convert.hpp"

#include <limits>
#include <utility>

#include "rpc/types/from_proto.hpp"
#include "rpc/utils/from_client.hpp"

namespace rpc::api {

namespace proto = rpc::proto;
namespace dom = ::types;
using platform::unexpected;

namespace {

constexpr std::string_view kOutOfRange = "out of range integral type conversion attempted";

// Converts all entries or none: the first bad one discards those already converted. An empty list
// is valid and gives an empty result.
Result<std::vector<BalanceChange>, TryFromProtoError> balance_changes(const std::vector<proto::BalanceChange>& wire) {
  std::vector<BalanceChange> out;
  out.reserve(wire.size());
  for (const auto& m : wire) {
    auto change = rpc::utils::balance_change_from_proto(m);
    if (!change) return unexpected(std::move(change.error()));
    out.push_back(std::move(*change));
  }
  return out;
}

// The effects member, through the client record.
Result<dom::TransactionEffects, TryFromProtoError> effects(const std::optional<proto::TransactionEffects>& m) {
  if (!m) return unexpected(TryFromProtoError::missing("effects"));
  auto client = rpc::types::from_proto(*m);
  // Wrapping the parse error under "effects" keeps the inner cause and tells the caller which
  // member of the answer was bad.
  if (!client) return unexpected(TryFromProtoError::invalid("effects", std::move(client.error())));
  return rpc::utils::effects_from_client(std::move(*client));
}

// The executed transaction of an execution or a simulation.
Result<TransactionExecutionResult, TryFromProtoError> execution_result(
    const std::optional<proto::ExecutedTransaction>& transaction) {
  if (!transaction) return unexpected(TryFromProtoError::missing("transaction"));
  // Effects are checked before balance changes, and those before objects. An answer that lacks
  // effects and also has a malformed balance change therefore reports only the missing effects.
  auto fx = effects(transaction->effects);
  if (!fx) return unexpected(std::move(fx.error()));
  auto changes = balance_changes(transaction->balance_changes);
  if (!changes) return unexpected(std::move(changes.error()));
  dom::ObjectSet objects;
  // Absence is accepted here, unlike for the effects, but a set that is present and malformed
  // still fails the whole conversion.
  if (transaction->objects) {
    auto set = rpc::utils::object_set_from_proto(*transaction->objects);
    if (!set) return unexpected(TryFromProtoError::invalid("objects", std::move(set.error())));
    objects = std::move(*set);
  }
  return TransactionExecutionResult{std::move(*fx), std::move(*changes), std::move(objects)};
}

}  // namespace

Result<dom::Object, TryFromProtoError> object_try_from_proto(const proto::Object& m) {
  auto client = rpc::types::from_proto(m);
  if (!client) return unexpected(TryFromProtoError::invalid("object", std::move(client.error())));
  return rpc::utils::object_from_client(*client);
}

Result<CertifiedCheckpointSummary, TryFromProtoError> certified_checkpoint_summary_try_from_proto(
    const proto::Checkpoint& m) {
  // The summary is converted completely before the signature is looked at, so a checkpoint with
  // neither reports the missing summary.
  if (!m.summary) return unexpected(TryFromProtoError::missing("summary"));
  auto client_summary = rpc::types::from_proto(*m.summary);
  if (!client_summary) return unexpected(TryFromProtoError::invalid("summary", std::move(client_summary.error())));
  auto summary = rpc::utils::checkpoint_summary_from_client(std::move(*client_summary));
  if (!summary) return unexpected(TryFromProtoError::invalid("summary", std::move(summary.error())));

  if (!m.signature) return unexpected(TryFromProtoError::missing("signature"));
  auto client_signature = rpc::types::from_proto(*m.signature);
  if (!client_signature) return unexpected(std::move(client_signature.error()));
  auto sign_info = rpc::utils::sign_info_from_client(std::move(*client_signature));
  if (!sign_info) return unexpected(std::move(sign_info.error()));
  return CertifiedCheckpointSummary{std::move(*summary), std::move(*sign_info)};
}

Result<uint64_t, platform::TextError> timestamp_to_ms(const proto::Timestamp& t) {
  // The signs must be checked before the casts below, which would turn a negative part into a huge
  // unsigned number.
  if (t.seconds < 0 || t.nanos < 0) return unexpected(platform::TextError{std::string(kOutOfRange)});
  // The product needs 128 bits, since large second counts times 1000 do not fit in 64. The
  // division drops the rest of a millisecond: 1 s and 999,999,999 ns give 1000 + 999 = 1999. Nanos
  // of a second or more are not rejected but carried into the sum, so 2,000,000,000 adds 2000 ms.
  const auto ms = static_cast<unsigned __int128>(t.seconds) * 1000 + static_cast<unsigned __int128>(t.nanos) / 1'000'000;
  // The largest time that passes is 18,446,744,073,709,551 s plus 615 ms; one more millisecond
  // fails.
  if (ms > std::numeric_limits<uint64_t>::max()) return unexpected(platform::TextError{std::string(kOutOfRange)});
  return static_cast<uint64_t>(ms);
}

Result<TransactionQueryResult, TryFromProtoError> transaction_query_result_try_from_proto(
    const proto::ExecutedTransaction& m) {
  if (!m.digest) return unexpected(TryFromProtoError::missing("digest"));
  auto digest = dom::TransactionDigest::from_str(*m.digest);
  if (!digest) return unexpected(TryFromProtoError::invalid("digest", std::move(digest.error())));
  auto fx = effects(m.effects);
  if (!fx) return unexpected(std::move(fx.error()));
  auto changes = balance_changes(m.balance_changes);
  if (!changes) return unexpected(std::move(changes.error()));
  std::optional<uint64_t> timestamp_ms;
  // A missing timestamp leaves the field empty, while one that is present but out of range fails
  // the whole result.
  if (m.timestamp) {
    auto ms = timestamp_to_ms(*m.timestamp);
    if (!ms) return unexpected(TryFromProtoError::invalid("timestamp", std::move(ms.error())));
    timestamp_ms = *ms;
  }
  return TransactionQueryResult{*digest, std::move(*fx), m.checkpoint, timestamp_ms, std::move(*changes)};
}

Result<TransactionExecutionResult, TryFromProtoError> execute_transaction_response_try_from_proto(
    const proto::ExecuteTransactionResponse& m) {
  // Only the transaction member is read; the simulation variant below does the same with its own
  // response type.
  return execution_result(m.transaction);
}

Result<TransactionExecutionResult, TryFromProtoError> simulation_result_try_from_proto(
    const proto::SimulateTransactionResponse& m) {
  return execution_result(m.transaction);
}

}  // namespace rpc::api
