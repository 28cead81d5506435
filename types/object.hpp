#pragma once
// Objects, owners, object references and object sets.
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/bcs.hpp"
#include "platform/core/record.hpp"
#include "types/base.hpp"
#include "types/digests.hpp"

namespace types {

using platform::Shape;
using platform::field;

// The kind of an object: the domain's and the RPC client's alike (rpc::types::ObjectType), with
// one table of texts. The index is the BCS variant index.
class ObjectType {
 public:
  enum Kind : uint8_t { SystemState = 0, Coin = 1, StakedMirn = 2, Target = 3 };
  static constexpr uint32_t kVariants = 4;

  constexpr ObjectType() : kind_(SystemState) {}
  constexpr ObjectType(Kind k) : kind_(k) {}
  constexpr Kind kind() const { return kind_; }

  // "SystemState", "Coin", "StakedMirn", "Target" exactly; anything else fails with
  // "Unknown object type: {text}".
  static Result<ObjectType, platform::TextError> from_str(std::string_view text);
  // The text of the kind. A kind outside the four (only a cast can make one) has no text: it is
  // an internal fault, never a plausible name.
  std::string_view name() const;
  std::string to_string() const { return std::string(name()); }
  void debug_fmt(std::string& out) const { out += name(); }
  platform::value::Value to_value() const { return to_string(); }

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    if (!e.enter("ObjectType")) return;
    e.variant(kind_);
    e.leave();
  }
  static bcs::Res<ObjectType> bcs_decode(bcs::Decoder& d);

  auto operator<=>(const ObjectType&) const = default;

 private:
  Kind kind_;
};

struct Owner {
  struct AddressOwner {
    MirnAddress address;
    static constexpr std::string_view kName = "AddressOwner";
    static constexpr auto kShape = Shape::TupleStruct;
    static constexpr auto fields() { return std::tuple{field("0", &AddressOwner::address)}; }
    auto operator<=>(const AddressOwner&) const = default;
  };
  struct Shared {
    Version initial_shared_version;
    static constexpr std::string_view kName = "Shared";
    static constexpr auto kShape = Shape::Struct;
    static constexpr auto fields() { return std::tuple{field("initial_shared_version", &Shared::initial_shared_version)}; }
    auto operator<=>(const Shared&) const = default;
  };
  struct Immutable {
    static constexpr std::string_view kName = "Immutable";
    static constexpr auto kShape = Shape::Unit;
    static constexpr auto fields() { return std::tuple{}; }
    auto operator<=>(const Immutable&) const = default;
  };
  using Variant = std::variant<AddressOwner, Shared, Immutable>;
  static constexpr std::string_view kName = "Owner";
  Variant value;

  static Owner address_owner(MirnAddress a) { return {AddressOwner{a}}; }
  static Owner shared(Version v) { return {Shared{v}}; }
  static Owner immutable() { return {Immutable{}}; }

  bool operator==(const Owner&) const = default;
};

struct ObjectData {
  ObjectType object_type;
  Version version;
  std::vector<uint8_t> contents;  // the 32 id bytes, then the type's payload

  static constexpr std::string_view kName = "ObjectData";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{field("object_type", &ObjectData::object_type), field("version", &ObjectData::version),
                      field("contents", &ObjectData::contents)};
  }

  static ObjectData new_with_id(const ObjectID& id, ObjectType type, Version version, std::vector<uint8_t> payload);
  // The payload: the contents after the 32 id bytes.
  std::span<const uint8_t> payload() const;
  ObjectID id() const;

  // Contents too short to hold an id are refused when decoding.
  bcs::Res<void> bcs_validate() const;

  bool operator==(const ObjectData&) const = default;
};

struct ObjectRef;

// The object record; hashed under the name "Object".
struct ObjectInner {
  ObjectData data;
  Owner owner;
  TransactionDigest previous_transaction;

  static constexpr std::string_view kName = "Object";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{field("data", &ObjectInner::data), field("owner", &ObjectInner::owner),
                      field("previous_transaction", &ObjectInner::previous_transaction)};
  }

  ObjectID id() const { return data.id(); }
  Version version() const { return data.version; }
  ObjectDigest digest() const;
  ObjectRef compute_object_reference() const;

  bool operator==(const ObjectInner&) const = default;
};

// A shared, immutable handle to an object record.
class Object {
 public:
  Object() = delete;
  static Object make(ObjectData data, Owner owner, TransactionDigest previous_transaction);
  static Object from(ObjectInner inner);

  const ObjectInner& inner() const { return *inner_; }
  const ObjectInner* operator->() const { return inner_.get(); }
  ObjectID id() const { return inner_->id(); }
  Version version() const { return inner_->version(); }
  ObjectDigest digest() const { return inner_->digest(); }
  ObjectRef compute_object_reference() const;
  // The balance of a coin: its payload must be exactly one little-endian u64.
  std::optional<uint64_t> as_coin() const;
  long use_count() const { return inner_.use_count(); }

  void debug_fmt(std::string& out) const;
  platform::value::Value to_value() const;

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    bcs::encode(e, *inner_);
  }
  static bcs::Res<Object> bcs_decode(bcs::Decoder& d);

  bool operator==(const Object& o) const { return *inner_ == *o.inner_; }

 private:
  explicit Object(std::shared_ptr<const ObjectInner> p) : inner_(std::move(p)) {}
  std::shared_ptr<const ObjectInner> inner_;
};

// (id, version, digest): 73 bytes in BCS.
struct ObjectRef {
  ObjectID object_id;
  Version version;
  ObjectDigest digest;

  static constexpr std::string_view kName = "";
  static constexpr auto kShape = Shape::Tuple;
  static constexpr auto fields() {
    return std::tuple{field("0", &ObjectRef::object_id), field("1", &ObjectRef::version),
                      field("2", &ObjectRef::digest)};
  }
  auto operator<=>(const ObjectRef&) const = default;
};

// Objects keyed by (id, version), ordered by id bytes then version.
class ObjectSet {
 public:
  using Key = std::pair<ObjectID, Version>;
  // Stores under the object's own key; an object already there is replaced.
  void insert(Object object);
  const Object* get(const ObjectID& id, Version version) const;
  std::size_t size() const { return objects_.size(); }
  bool empty() const { return objects_.empty(); }
  auto begin() const { return objects_.begin(); }
  auto end() const { return objects_.end(); }

 private:
  std::map<Key, Object> objects_;
};

}  // namespace types
