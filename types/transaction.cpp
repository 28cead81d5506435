/*
 * Builds transaction records and sends encoding, decoding and hashing through the shared bcs
 * functions, so the digest and the bytes follow the same field lists.
 */
#include "types/transaction.hpp"

#include "platform/core/fault.hpp"

namespace types {

TransactionData TransactionData::new_v1(TransactionKind kind, MirnAddress sender, std::vector<ObjectRef> gas_payment) {
  return {V1{TransactionDataV1{std::move(kind), sender, std::move(gas_payment)}}};
}

TransactionDigest TransactionData::digest() const { return TransactionDigest(bcs::digest("TransactionData", *this)); }

std::vector<uint8_t> TransactionData::to_bcs_bytes() const {
  auto bytes = bcs::to_bytes(*this);
  if (!bytes) platform::internal_fault("Message serialization should not fail");
  // `*bytes` refers into the result object, so without the explicit move the vector would be
  // copied.
  return std::move(*bytes);
}

bcs::Res<TransactionData> TransactionData::from_bcs_bytes(std::span<const uint8_t> bytes) {
  return bcs::from_bytes<TransactionData>(bytes);
}

}  // namespace types
