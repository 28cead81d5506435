#pragma once
// Transactions and their user signatures, single and multi-signature.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "rpc/proto/message.hpp"
#include "rpc/proto/messages/kinds.hpp"
#include "rpc/proto/messages/reference.hpp"

namespace rpc::proto {

// A single signature with the key that made it.
struct SimpleSignature {
  static constexpr std::string_view kName = "SimpleSignature";
  std::optional<int32_t> scheme;
  std::optional<Bytes> signature;  // 64 bytes for Ed25519
  std::optional<Bytes> public_key;  // 32 bytes for Ed25519
  friend bool operator==(const SimpleSignature&, const SimpleSignature&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "scheme", &SimpleSignature::scheme, Int32{}},
        Field{2, "signature", &SimpleSignature::signature, BytesF{}},
        Field{3, "public_key", &SimpleSignature::public_key, BytesF{}},
    };
  }
};

struct MultisigMemberSignature {
  static constexpr std::string_view kName = "MultisigMemberSignature";
  std::optional<int32_t> scheme;
  std::optional<Bytes> signature;
  friend bool operator==(const MultisigMemberSignature&, const MultisigMemberSignature&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "scheme", &MultisigMemberSignature::scheme, Int32{}},
        Field{2, "signature", &MultisigMemberSignature::signature, BytesF{}},
    };
  }
};

struct MultisigMemberPublicKey {
  static constexpr std::string_view kName = "MultisigMemberPublicKey";
  std::optional<int32_t> scheme;
  std::optional<Bytes> public_key;
  friend bool operator==(const MultisigMemberPublicKey&, const MultisigMemberPublicKey&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "scheme", &MultisigMemberPublicKey::scheme, Int32{}},
        Field{2, "public_key", &MultisigMemberPublicKey::public_key, BytesF{}},
    };
  }
};

struct MultisigMember {
  static constexpr std::string_view kName = "MultisigMember";
  std::optional<MultisigMemberPublicKey> public_key;
  std::optional<uint32_t> weight;
  friend bool operator==(const MultisigMember&, const MultisigMember&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "public_key", &MultisigMember::public_key, Msg{}},
        Field{2, "weight", &MultisigMember::weight, UInt32{}},
    };
  }
};

struct MultisigCommittee {
  static constexpr std::string_view kName = "MultisigCommittee";
  std::vector<MultisigMember> members;
  std::optional<uint32_t> threshold;
  friend bool operator==(const MultisigCommittee&, const MultisigCommittee&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "members", &MultisigCommittee::members, Msg{}},
        Field{2, "threshold", &MultisigCommittee::threshold, UInt32{}},
    };
  }
};

struct MultisigAggregatedSignature {
  static constexpr std::string_view kName = "MultisigAggregatedSignature";
  std::vector<MultisigMemberSignature> signatures;  // in the order of the signers
  std::optional<uint32_t> bitmap;  // signer bitmap
  std::optional<MultisigCommittee> committee;
  friend bool operator==(const MultisigAggregatedSignature&, const MultisigAggregatedSignature&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "signatures", &MultisigAggregatedSignature::signatures, Msg{}},
        Field{2, "bitmap", &MultisigAggregatedSignature::bitmap, UInt32{}},
        Field{3, "committee", &MultisigAggregatedSignature::committee, Msg{}},
    };
  }
};

// One signature of a transaction by its sender.
struct UserSignature {
  static constexpr std::string_view kName = "UserSignature";
  std::optional<int32_t> scheme;  // 0 single Ed25519 signature, 2 multi-signature
  std::optional<std::variant<SimpleSignature, MultisigAggregatedSignature>> signature;
  friend bool operator==(const UserSignature&, const UserSignature&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "scheme", &UserSignature::scheme, Int32{}},
        Oneof{"signature", &UserSignature::signature, Member{2, "simple", Msg{}}, Member{3, "multisig", Msg{}}},
    };
  }
};

// One transaction's data.
struct Transaction {
  static constexpr std::string_view kName = "Transaction";
  std::optional<std::string> digest;
  std::optional<TransactionKind> kind;
  std::optional<std::string> sender;
  std::vector<ObjectReference> gas_payment;
  friend bool operator==(const Transaction&, const Transaction&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "digest", &Transaction::digest, String{}},
        Field{2, "kind", &Transaction::kind, Msg{}},
        Field{3, "sender", &Transaction::sender, String{}},
        Field{4, "gas_payment", &Transaction::gas_payment, Msg{}},
    };
  }
};

// The messages of this file, for the message list (all.hpp). Their codecs are compiled once,
// in codecs.cpp; the declarations below keep every other file from compiling them again.
#define MIRN_PROTO_TRANSACTION_MESSAGES(X) \
  X(SimpleSignature) \
  X(MultisigMemberSignature) \
  X(MultisigMemberPublicKey) \
  X(MultisigMember) \
  X(MultisigCommittee) \
  X(MultisigAggregatedSignature) \
  X(UserSignature) \
  X(Transaction)
MIRN_PROTO_TRANSACTION_MESSAGES(MIRN_PROTO_EXTERN_CODEC)

}  // namespace rpc::proto
