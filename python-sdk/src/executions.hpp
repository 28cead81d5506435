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

}  // namespace pysdk
