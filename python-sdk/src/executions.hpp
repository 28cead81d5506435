#pragma once
// Transaction bytes and ledger records of "MirnClient", in Python terms:
//
//     async def execute_transaction(self, tx_bytes):
//         tx = Transaction.from_bcs(tx_bytes)          # ValueError, nothing sent, no lock taken
//         check_wire(tx.data)                          # ValueError: decodes, cannot be sent
//         async with self._full_node_lock:
//             result = await node.execute_transaction(tx)
//         return Namespace(V1=result.effects)          # a failed execution is returned, not raised
//
// simulate_transaction does the same with TransactionData; get_transaction parses the
// Base58 digest; the checkpoint reads give a namespace of exactly data and auth_signature.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/core/result.hpp"
#include "python-sdk/src/errors.hpp"
#include "python-sdk/src/operation.hpp"
#include "types/envelope.hpp"
#include "types/transaction.hpp"

namespace pysdk {

// The caller's bytes as a signed transaction: the whole input one BCS `Transaction`
// (containers at most 500 deep, exactly one signed transaction: "Expected a vec of size 1"),
// whose data the wire can carry. ValueError with the decoder's text, or with the reason the
// data cannot be written to the wire.
platform::Result<types::Transaction, Err> signed_transaction_from_bytes(std::span<const std::uint8_t> bytes);

// The same for unsigned `TransactionData` (variant V1 only).
platform::Result<types::TransactionData, Err> transaction_data_from_bytes(std::span<const std::uint8_t> bytes);

// ---- the operations: each body parses before it asks for the full node's lock, holds the
// lock for its one request (the facade's operation) and builds nothing while holding it.

struct ExecuteTransaction {
  static constexpr std::string_view name = "execute_transaction";
  using Params = std::tuple<ByteVec>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, std::vector<std::uint8_t> tx_bytes);
};

struct GetTransaction {
  static constexpr std::string_view name = "get_transaction";
  using Params = std::tuple<Str>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, std::string digest);
};

struct SimulateTransaction {
  static constexpr std::string_view name = "simulate_transaction";
  using Params = std::tuple<ByteVec>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, std::vector<std::uint8_t> tx_data_bytes);
};

// The checkpoint namespaces have exactly the attributes data and auth_signature.
struct GetLatestCheckpoint {
  static constexpr std::string_view name = "get_latest_checkpoint";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client);
};

struct GetCheckpointSummary {
  static constexpr std::string_view name = "get_checkpoint_summary";
  using Params = std::tuple<U64>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, std::uint64_t sequence_number);
};

}  // namespace pysdk
