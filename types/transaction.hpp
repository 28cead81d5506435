#pragma once
// Transaction data: the record a user signs (kind, sender, gas payment) and its digest.
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "platform/core/bcs.hpp"
#include "platform/core/record.hpp"
#include "types/base.hpp"
#include "types/digests.hpp"
#include "types/kinds.hpp"
#include "types/object.hpp"

namespace types {

struct TransactionDataV1 {
  TransactionKind kind;
  MirnAddress sender;
  std::vector<ObjectRef> gas_payment;  // in the order given

  static constexpr std::string_view kName = "TransactionDataV1";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("kind", &TransactionDataV1::kind), platform::field("sender", &TransactionDataV1::sender),
                      platform::field("gas_payment", &TransactionDataV1::gas_payment)};
  }
  bool operator==(const TransactionDataV1&) const = default;
};

struct TransactionData {
  struct V1 {
    TransactionDataV1 data;
    static constexpr std::string_view kName = "V1";
    static constexpr auto kShape = Shape::TupleStruct;
    static constexpr auto fields() { return std::tuple{platform::field("0", &V1::data)}; }
    bool operator==(const V1&) const = default;
  };
  using Variant = std::variant<V1>;
  static constexpr std::string_view kName = "TransactionData";
  Variant value;

  static TransactionData new_v1(TransactionKind kind, MirnAddress sender, std::vector<ObjectRef> gas_payment);

  const TransactionDataV1& as_v1() const { return std::get<V1>(value).data; }
  const TransactionKind& kind() const { return as_v1().kind; }
  const MirnAddress& sender() const { return as_v1().sender; }
  // A new list: the gas payment copied in order.
  std::vector<ObjectRef> gas() const { return as_v1().gas_payment; }

  // BLAKE2b-256 over "TransactionData::" and the BCS bytes, streamed into the hash.
  TransactionDigest digest() const;

  std::vector<uint8_t> to_bcs_bytes() const;
  // The whole input must be one record; the first failure is returned, nothing else.
  static bcs::Res<TransactionData> from_bcs_bytes(std::span<const uint8_t> bytes);

  bool operator==(const TransactionData&) const = default;
};

}  // namespace types
