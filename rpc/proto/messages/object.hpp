#pragma once
// Ledger objects, their owners, object sets, and the responses of GetObject,
// GetBalance and ListOwnedObjects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "rpc/proto/message.hpp"

namespace rpc::proto {

// Values of `Owner.kind`. The field itself holds the raw number from the wire.
enum class OwnerKind : int32_t {
  Unknown = 0,
  Address = 1,
  Shared = 2,
  Immutable = 3,
};

struct Owner {
  static constexpr std::string_view kName = "Owner";
  std::optional<int32_t> kind;         // OwnerKind
  std::optional<std::string> address;  // owner address text (kind Address)
  std::optional<uint64_t> version;     // initial shared version (kind Shared)
  friend bool operator==(const Owner&, const Owner&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "kind", &Owner::kind, Enum{}},
        Field{2, "address", &Owner::address, String{}},
        Field{3, "version", &Owner::version, UInt64{}},
    };
  }
};

struct Object {
  static constexpr std::string_view kName = "Object";
  std::optional<std::string> object_id;
  std::optional<uint64_t> version;
  std::optional<std::string> digest;
  std::optional<Owner> owner;
  std::optional<std::string> object_type;
  std::optional<Bytes> contents;  // the payload after the leading 32-byte object id
  std::optional<std::string> previous_transaction;
  friend bool operator==(const Object&, const Object&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "object_id", &Object::object_id, String{}},
        Field{2, "version", &Object::version, UInt64{}},
        Field{3, "digest", &Object::digest, String{}},
        Field{4, "owner", &Object::owner, Msg{}},
        Field{5, "object_type", &Object::object_type, String{}},
        Field{6, "contents", &Object::contents, BytesF{}},
        Field{7, "previous_transaction", &Object::previous_transaction, String{}},
    };
  }
};

struct ObjectSet {
  static constexpr std::string_view kName = "ObjectSet";
  std::vector<Object> objects;
  friend bool operator==(const ObjectSet&, const ObjectSet&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "objects", &ObjectSet::objects, Msg{}},
    };
  }
};

struct GetObjectResponse {
  static constexpr std::string_view kName = "GetObjectResponse";
  std::optional<Object> object;
  friend bool operator==(const GetObjectResponse&, const GetObjectResponse&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "object", &GetObjectResponse::object, Msg{}},
    };
  }
};

struct GetBalanceResponse {
  static constexpr std::string_view kName = "GetBalanceResponse";
  std::optional<uint64_t> balance;  // krellons
  friend bool operator==(const GetBalanceResponse&, const GetBalanceResponse&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "balance", &GetBalanceResponse::balance, UInt64{}},
    };
  }
};

struct ListOwnedObjectsResponse {
  static constexpr std::string_view kName = "ListOwnedObjectsResponse";
  std::vector<Object> objects;
  std::optional<Bytes> next_page_token;
  friend bool operator==(const ListOwnedObjectsResponse&, const ListOwnedObjectsResponse&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "objects", &ListOwnedObjectsResponse::objects, Msg{}},
        Field{2, "next_page_token", &ListOwnedObjectsResponse::next_page_token, BytesF{}},
    };
  }
};

}  // namespace rpc::proto
