#pragma once
// Ledger objects, their owners, object sets, and the responses of GetObject,
// GetBalance and ListOwnedObjects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/core/debug.hpp"
#include "rpc/proto/message.hpp"

namespace rpc::proto {

namespace object_debug {
// "Some(...)" / "None" of an optional field, the value written by `each`.
template <class T, class F>
void write_optional(std::string& out, const std::optional<T>& v, F&& each) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  each(*v);
  out += ')';
}
}  // namespace object_debug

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

  // Owner { kind: Some(Address), address: Some("…"), version: None }; a kind outside the
  // enumeration shows as its number.
  void debug_fmt(std::string& out) const {
    out += "Owner { kind: ";
    object_debug::write_optional(out, kind, [&](int32_t k) {
      switch (k) {
        case 0: out += "Unknown"; break;
        case 1: out += "Address"; break;
        case 2: out += "Shared"; break;
        case 3: out += "Immutable"; break;
        default: out += std::to_string(k);
      }
    });
    out += ", address: ";
    platform::debug::write(out, address);
    out += ", version: ";
    platform::debug::write(out, version);
    out += " }";
  }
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

  // Object { object_id: Some("…"), version: Some(1), …, contents: Some([1, 2]), … }: each
  // field in field-number order, absent ones as None.
  void debug_fmt(std::string& out) const {
    using platform::debug::write;
    out += "Object { object_id: ";
    write(out, object_id);
    out += ", version: ";
    write(out, version);
    out += ", digest: ";
    write(out, digest);
    out += ", owner: ";
    write(out, owner);
    out += ", object_type: ";
    write(out, object_type);
    out += ", contents: ";
    object_debug::write_optional(out, contents, [&](const Bytes& b) {
      out += '[';
      platform::debug::write_joined(out, b.begin(), b.end(), [&](uint8_t x) { out += std::to_string(x); });
      out += ']';
    });
    out += ", previous_transaction: ";
    write(out, previous_transaction);
    out += " }";
  }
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

// The messages of this file, for the message list (all.hpp). Their codecs are compiled once,
// in codecs.cpp; the declarations below keep every other file from compiling them again.
#define MIRN_PROTO_OBJECT_MESSAGES(X) \
  X(Owner) \
  X(Object) \
  X(ObjectSet) \
  X(GetObjectResponse) \
  X(GetBalanceResponse) \
  X(ListOwnedObjectsResponse)
MIRN_PROTO_OBJECT_MESSAGES(MIRN_PROTO_EXTERN_CODEC)

}  // namespace rpc::proto
