/*
 * Implements objects whose contents are one byte string: a 32-byte id, then the payload.
 * ObjectData splits that string, ObjectInner adds digest and reference, and Object is a shared
 * handle to an immutable ObjectInner. ObjectSet files the handles under id and version.
 */
#include "types/object.hpp"

#include <array>
#include <string>

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "platform/core/fault.hpp"

namespace types {

namespace {

// The position of a name is its Kind value; from_str and name() both rely on that, so the order
// must match the enum.
constexpr std::array<std::string_view, ObjectType::kVariants> kObjectTypeNames = {"SystemState", "Coin", "StakedMirn",
                                                                                 "Target"};

}  // namespace

Result<ObjectType, platform::TextError> ObjectType::from_str(std::string_view text) {
  // The match is exact and case-sensitive: "Coin" gives kind 1, "coin" is an error.
  for (std::size_t i = 0; i < kObjectTypeNames.size(); ++i) {
    if (text == kObjectTypeNames[i]) return ObjectType(static_cast<Kind>(i));
  }
  return unexpected(platform::TextError{"Unknown object type: " + std::string(text)});
}

std::string_view ObjectType::name() const {
  // Keeps a kind outside the enum from indexing past the table.
  if (kind_ >= kObjectTypeNames.size()) {
    platform::internal_fault("object type kind " + std::to_string(static_cast<int>(kind_)) + " is none of the four kinds");
  }
  return kObjectTypeNames[kind_];
}

bcs::Res<ObjectType> ObjectType::bcs_decode(bcs::Decoder& d) {
  if (auto r = d.enter("ObjectType"); !r) return unexpected(r.error());
  auto idx = d.variant(kVariants);
  if (!idx) return unexpected(idx.error());
  d.leave();
  return ObjectType(static_cast<Kind>(*idx));
}

ObjectData ObjectData::new_with_id(const ObjectID& id, ObjectType type, Version version, std::vector<uint8_t> payload) {
  ObjectData d{type, version, {}};
  // Makes room for id and payload at once; a coin's 8-byte payload gives 40 bytes.
  d.contents.reserve(32 + payload.size());
  d.contents.assign(id.bytes().begin(), id.bytes().end());
  d.contents.insert(d.contents.end(), payload.begin(), payload.end());
  return d;
}

std::span<const uint8_t> ObjectData::payload() const {
  // The min keeps subspan within bounds: contents shorter than 32 bytes give an empty payload.
  return std::span<const uint8_t>(contents).subspan(std::min<std::size_t>(32, contents.size()));
}

ObjectID ObjectData::id() const {
  Bytes32 b{};
  // Decoding refuses shorter contents, and new_with_id always writes the id.
  std::copy_n(contents.begin(), std::min<std::size_t>(32, contents.size()), b.begin());
  return ObjectID(b);
}

bcs::Res<void> ObjectData::bcs_validate() const {
  // Exactly 32 bytes pass and mean an empty payload.
  if (contents.size() < 32)
    return unexpected(bcs::Error::custom("object contents of " + std::to_string(contents.size()) +
                                         " bytes cannot hold a 32-byte object id"));
  return {};
}

ObjectDigest ObjectInner::digest() const { return ObjectDigest(bcs::digest("Object", *this)); }

ObjectRef ObjectInner::compute_object_reference() const { return ObjectRef{id(), version(), digest()}; }

Object Object::make(ObjectData data, Owner owner, TransactionDigest previous_transaction) {
  return from(ObjectInner{std::move(data), std::move(owner), previous_transaction});
}

Object Object::from(ObjectInner inner) { return Object(std::make_shared<const ObjectInner>(std::move(inner))); }

ObjectRef Object::compute_object_reference() const { return inner_->compute_object_reference(); }

std::optional<uint64_t> Object::as_coin() const {
  if (inner_->data.object_type.kind() != ObjectType::Coin) return std::nullopt;
  auto p = inner_->data.payload();
  // A coin balance is exactly 8 bytes; a longer payload gives nullopt and is not cut short.
  if (inner_->data.contents.size() < 32 || p.size() != 8) return std::nullopt;
  uint64_t v = 0;
  // Reads little-endian: E8 03 and six zero bytes give 232 + 3 * 256 = 1000. The cast comes before
  // the shift because a byte would otherwise widen only to int, too narrow for a shift by 56.
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

void Object::debug_fmt(std::string& out) const { platform::debug::write(out, *inner_); }

platform::value::Value Object::to_value() const { return platform::dict::to_value(*inner_); }

bcs::Res<Object> Object::bcs_decode(bcs::Decoder& d) {
  auto inner = bcs::decode<ObjectInner>(d);
  if (!inner) return unexpected(inner.error());
  return from(std::move(*inner));
}

void ObjectSet::insert(Object object) {
  // The key is built first, since the object is moved from on the next line. The same id and
  // version replaces the earlier entry; other versions stay.
  Key key{object.id(), object.version()};
  objects_.insert_or_assign(std::move(key), std::move(object));
}

const Object* ObjectSet::get(const ObjectID& id, Version version) const {
  auto it = objects_.find(Key{id, version});
  // The set keeps ownership of the object pointed to. Null means this exact version is not held,
  // even if another version of the id is.
  return it == objects_.end() ? nullptr : &it->second;
}

}  // namespace types
