/*
 * Turns caller input into typed ledger requests and the client's answers into Python namespaces.
 * Transaction bytes are decoded from BCS and then checked for whether the wire can carry them, and
 * a digest is parsed from text, all before the client is called. The coroutine bodies then await
 * the client and convert what it returns. Bad input becomes ValueError, whereas a failure reported
 * by the client or by the conversion of a checkpoint becomes RuntimeError.
 */
#include "python-sdk/src/executions.hpp"

#include "python-sdk/src/ledger_operations.hpp"

#include <utility>

#include "platform/core/bcs.hpp"
#include "platform/core/dict.hpp"
#include "types/checkpoint.hpp"
#include "types/digests.hpp"
#include "rpc/utils/to_proto.hpp"

namespace pysdk {

namespace {

// Looks at the transaction kind alone. Both decoders call it last, so bytes that decode but cannot
// be sent are refused with a ValueError while still local.
platform::Result<void, Err> check_wire(const types::TransactionData& data) {
  auto ok = rpc::utils::check_wire_convertible(data.kind());
  if (!ok) return platform::unexpected(to_py_val_err(ok.error()));
  return {};
}

}  // namespace

platform::Result<types::Transaction, Err> signed_transaction_from_bytes(std::span<const std::uint8_t> bytes) {
  auto tx = platform::bcs::from_bytes<types::Transaction>(bytes);
  if (!tx) return platform::unexpected(to_py_val_err(tx.error()));
  // The signed form nests its data: the envelope's transaction holds an intent message, whose
  // value is the TransactionData to check.
  if (auto ok = check_wire(tx->data.transaction().intent_message.value); !ok) {
    return platform::unexpected(std::move(ok.error()));
  }
  // The decoder's result has another error type than the return type, so the value is moved out
  // and a new result is built around it.
  return std::move(*tx);
}

platform::Result<types::TransactionData, Err> transaction_data_from_bytes(std::span<const std::uint8_t> bytes) {
  auto data = types::TransactionData::from_bcs_bytes(bytes);
  if (!data) return platform::unexpected(to_py_val_err(data.error()));
  // The check's error is already an Err and passes on as it is, unlike the decoder's error above,
  // which needs converting.
  if (auto ok = check_wire(*data); !ok) return platform::unexpected(std::move(ok.error()));
  return std::move(*data);
}

// ---- the operations

namespace {

// The effects form: the one attribute V1 holding the effects' fields. A failed execution is
// effects like any other, returned and not raised.
Namespace effects_namespace(const types::TransactionEffects& effects) {
  return Namespace{platform::dict::to_value(effects)};
}

// Unlike the effects conversion, this one can fail, hence the Result.
platform::Result<Namespace, Err> checkpoint_namespace(const types::CertifiedCheckpointSummary& checkpoint) {
  auto v = types::certified_checkpoint_to_value(checkpoint);
  if (!v) return platform::unexpected(to_py_err(std::move(v.error())));
  return Namespace{std::move(*v)};
}

}  // namespace

// The parameters are taken by value so that they live in the coroutine frame; a view of the
// caller's bytes could dangle once the body suspends.
Task<Namespace> ExecuteTransaction::body(sdk::MirnClient client, std::vector<std::uint8_t> tx_bytes) {
  auto tx = signed_transaction_from_bytes(tx_bytes);
  // Returns before the first co_await, so malformed bytes never reach the client.
  if (!tx) co_return platform::unexpected(std::move(tx.error()));
  // The decoded transaction is a local of the frame and therefore outlives the await that uses it.
  auto result = co_await client.execute_transaction(*tx);
  if (!result) co_return platform::unexpected(to_py_err(result.error()));
  co_return effects_namespace(result->effects);
}

Task<Namespace> GetTransaction::body(sdk::MirnClient client, std::string digest) {
  auto parsed = types::TransactionDigest::from_str(digest);
  // A digest that does not parse is the caller's mistake and gives ValueError; a failed lookup
  // below gives RuntimeError.
  if (!parsed) co_return platform::unexpected(to_py_val_err(parsed.error()));
  auto result = co_await client.get_transaction(*parsed);
  if (!result) co_return platform::unexpected(to_py_err(result.error()));
  co_return effects_namespace(result->effects);
}

Task<Namespace> SimulateTransaction::body(sdk::MirnClient client, std::vector<std::uint8_t> tx_data_bytes) {
  // Expects unsigned TransactionData. The bytes of a signed transaction belong to
  // execute_transaction, which uses the other decoder.
  auto data = transaction_data_from_bytes(tx_data_bytes);
  if (!data) co_return platform::unexpected(std::move(data.error()));
  auto result = co_await client.simulate_transaction(*data);
  if (!result) co_return platform::unexpected(to_py_err(result.error()));
  co_return effects_namespace(result->effects);
}

Task<Namespace> GetLatestCheckpoint::body(sdk::MirnClient client) {
  auto checkpoint = co_await client.get_latest_checkpoint();
  if (!checkpoint) co_return platform::unexpected(to_py_err(checkpoint.error()));
  // The helper's Result is returned whole, so a failed conversion reaches the caller as its
  // RuntimeError.
  co_return checkpoint_namespace(*checkpoint);
}

Task<Namespace> GetCheckpointSummary::body(sdk::MirnClient client, std::uint64_t sequence_number) {
  // The number is passed on without a check here; whatever error the client gives for it becomes
  // RuntimeError.
  auto checkpoint = co_await client.get_checkpoint_summary(sequence_number);
  if (!checkpoint) co_return platform::unexpected(to_py_err(checkpoint.error()));
  co_return checkpoint_namespace(*checkpoint);
}

}  // namespace pysdk
