#include "types/transaction.hpp"

#include "platform/core/fault.hpp"

namespace types {

TransactionDigest TransactionData::digest() const { return TransactionDigest(bcs::digest("TransactionData", *this)); }

std::vector<uint8_t> TransactionData::to_bcs_bytes() const {
  auto bytes = bcs::to_bytes(*this);
  if (!bytes) platform::internal_fault("Message serialization should not fail");
  return std::move(*bytes);
}

bcs::Res<TransactionData> TransactionData::from_bcs_bytes(std::span<const uint8_t> bytes) {
  return bcs::from_bytes<TransactionData>(bytes);
}

}  // namespace types
