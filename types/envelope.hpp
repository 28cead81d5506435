#pragma once
// The signed user transaction: an envelope of sender-signed transaction data.
#include "types/intent.hpp"
#include "types/transaction.hpp"

namespace types {

using Transaction = SignedEnvelope<TransactionData>;

}  // namespace types
