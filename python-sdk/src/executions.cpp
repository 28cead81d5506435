#include "python-sdk/src/executions.hpp"

#include <utility>

#include "platform/core/bcs.hpp"
#include "rpc/utils/to_proto.hpp"

namespace pysdk {

namespace {

platform::Result<void, Err> check_wire(const types::TransactionData& data) {
  auto ok = rpc::utils::check_wire_convertible(data.kind());
  if (!ok) return platform::unexpected(to_py_val_err(ok.error()));
  return {};
}

}  // namespace

platform::Result<types::Transaction, Err> signed_transaction_from_bytes(std::span<const std::uint8_t> bytes) {
  auto tx = platform::bcs::from_bytes<types::Transaction>(bytes);
  if (!tx) return platform::unexpected(to_py_val_err(tx.error()));
  if (auto ok = check_wire(tx->data.transaction().intent_message.value); !ok) {
    return platform::unexpected(std::move(ok.error()));
  }
  return std::move(*tx);
}

platform::Result<types::TransactionData, Err> transaction_data_from_bytes(std::span<const std::uint8_t> bytes) {
  auto data = types::TransactionData::from_bcs_bytes(bytes);
  if (!data) return platform::unexpected(to_py_val_err(data.error()));
  if (auto ok = check_wire(*data); !ok) return platform::unexpected(std::move(ok.error()));
  return std::move(*data);
}

}  // namespace pysdk
