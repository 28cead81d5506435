/*
 * Checks the object model from its small parts up to the ordered set: type names, owners, coin
 * balances, references, id derivation and decoding. Most tests build objects through one helper
 * with fixed id, version and digest, so that a difference in the result comes from the one
 * argument that was varied. Encodings are compared with literal bytes or sizes, and refusals with
 * their exact text. The set test relies on the id and version of an object forming its key.
 */
#include <gtest/gtest.h>

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "platform/core/fault.hpp"
#include "types/object.hpp"
#include "types/tests/values.hpp"

namespace types_object_test {

using namespace types;

namespace {
using types::test_values::filled;
// Lays out the balance by hand, lowest byte first: 42 becomes 2a and seven zero bytes.
std::vector<uint8_t> le64(uint64_t v) {
  std::vector<uint8_t> out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}
Object coin(uint64_t balance, Owner owner = Owner::immutable(), ObjectType type = ObjectType::Coin) {
  return Object::make(ObjectData::new_with_id(ObjectID(filled(1)), type, Version(3), le64(balance)), owner,
                      TransactionDigest(filled(9)));
}
}  // namespace

// The one table of object-type texts: index, text and BCS index agree, text parsing is exact,
// and a kind outside the table has no text at all.
TEST(ObjectType, TextsAndIndices) {
  const std::pair<ObjectType::Kind, const char*> kinds[] = {
      {ObjectType::SystemState, "SystemState"}, {ObjectType::Coin, "Coin"},
      {ObjectType::StakedMirn, "StakedMirn"}, {ObjectType::Target, "Target"}};
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    const auto& [kind, name] = kinds[i];
    // The table's position doubles as the expected enum value and BCS index, so a new kind has to
    // be added at the matching place.
    EXPECT_EQ(static_cast<std::size_t>(kind), i);
    EXPECT_EQ(ObjectType(kind).to_string(), name);
    EXPECT_EQ(*bcs::to_bytes(ObjectType(kind)), std::vector<uint8_t>{static_cast<uint8_t>(i)});
    auto parsed = ObjectType::from_str(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(*parsed, ObjectType(kind));
  }
  // Near misses: wrong case, empty text, a trailing space and unknown words. Parsing neither trims
  // nor folds case.
  for (const char* bad : {"coin", "COIN", "", "Coin ", "Object", "?"}) {
    auto t = ObjectType::from_str(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error().to_string(), std::string("Unknown object type: ") + bad);
  }
  // 4 is one past Target, the last kind with a name. The cast gets it past the type system, and
  // name() must throw instead of returning some text.
  const ObjectType corrupt(static_cast<ObjectType::Kind>(4));
  EXPECT_THROW((void)corrupt.name(), platform::Fault);
}

TEST(Owner, BcsAndForms) {
  EXPECT_EQ(*bcs::to_bytes(Owner::immutable()), (std::vector<uint8_t>{2}));
  // Variant index 1, then the version as eight little-endian bytes.
  EXPECT_EQ(*bcs::to_bytes(Owner::shared(Version(5))), (std::vector<uint8_t>{1, 5, 0, 0, 0, 0, 0, 0, 0}));
  auto addr = *bcs::to_bytes(Owner::address_owner(MirnAddress(filled(0xaa))));
  // One byte of variant index and 32 bytes of address.
  ASSERT_EQ(addr.size(), 33u);
  EXPECT_EQ(addr[0], 0);
  EXPECT_EQ(platform::debug::to_string(Owner::shared(Version(5))), "Shared { initial_shared_version: Version(5) }");
  EXPECT_EQ(platform::debug::to_string(Owner::immutable()), "Immutable");
  EXPECT_EQ(platform::value::repr(platform::dict::to_value(Owner::shared(Version(5)))),
            "{\"Shared\": {\"initial_shared_version\": 5}}");
  EXPECT_EQ(platform::value::repr(platform::dict::to_value(Owner::address_owner(MirnAddress(filled(0xaa))))),
            "{\"AddressOwner\": \"" + std::string(64, 'a') + "\"}");
  // 3 is the first index past the three owner variants; the same boundary is tested for the object
  // types below with 4.
  EXPECT_EQ(bcs::from_bytes<Owner>(std::vector<uint8_t>{3}).error().to_string(),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(bcs::from_bytes<ObjectType>(std::vector<uint8_t>{4}).error().to_string(),
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
}

TEST(Object, CoinView) {
  EXPECT_EQ(coin(42).as_coin(), 42u);
  // Eight valid balance bytes are not enough: another object type has no coin view.
  EXPECT_EQ(coin(42, Owner::immutable(), ObjectType::StakedMirn).as_coin(), std::nullopt);
  // The balance must be exactly eight bytes. Nine and, below, seven both give nullopt, so there is
  // no partial read and no ignored tail.
  auto nine = ObjectData::new_with_id(ObjectID(filled(1)), ObjectType::Coin, Version(1), std::vector<uint8_t>(9));
  EXPECT_EQ(Object::make(nine, Owner::immutable(), TransactionDigest()).as_coin(), std::nullopt);
  auto seven = ObjectData::new_with_id(ObjectID(filled(1)), ObjectType::Coin, Version(1), std::vector<uint8_t>(7));
  EXPECT_EQ(Object::make(seven, Owner::immutable(), TransactionDigest()).as_coin(), std::nullopt);
}

TEST(Object, ReferenceAndDigest) {
  auto a = coin(1, Owner::immutable());
  auto b = coin(1, Owner::shared(Version(1)));
  EXPECT_EQ(a.id(), b.id());
  EXPECT_EQ(a.version(), b.version());
  // Id and version agree and only the owner differs, so the digest must cover the owner too.
  EXPECT_NE(a.digest(), b.digest());
  auto ref = bcs::to_bytes(a.compute_object_reference());
  // 32 bytes of id, 8 of version, 1 length byte and 32 of digest make 73. The length byte
  // therefore sits at index 40 and holds 0x20, which is 32.
  ASSERT_EQ(ref->size(), 73u);
  EXPECT_EQ((*ref)[40], 0x20);
  // The reference's dictionary form carries the id with "0x"; the owner's address has none.
  auto form = platform::value::repr(platform::dict::to_value(a.compute_object_reference()));
  EXPECT_EQ(form.substr(0, 4), "(\"0x");
}

TEST(Object, DecodingRefusesContentsWithoutId) {
  // Filled in directly, because new_with_id supplies an id and could not produce contents this
  // short.
  ObjectInner inner{ObjectData{ObjectType::Coin, Version(1), std::vector<uint8_t>(31)}, Owner::immutable(),
                    TransactionDigest()};
  auto bytes = *bcs::to_bytes(inner);
  auto r = bcs::from_bytes<Object>(bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "object contents of 31 bytes cannot hold a 32-byte object id");
  // 32 bytes is the smallest accepted size: an id with nothing after it. The inner value's bytes
  // decode as an Object, so the outer type adds none of its own.
  inner.data.contents.resize(32);
  EXPECT_TRUE(bcs::from_bytes<Object>(*bcs::to_bytes(inner)));
}

TEST(Object, DerivedIdsDiffer) {
  TransactionDigest d(filled(4));
  auto id0 = ObjectID::derive_id(d, 0), id1 = ObjectID::derive_id(d, 1);
  EXPECT_NE(id0, id1);
  // The index must enter the hash even when it is 0; otherwise the first derived id would equal
  // the plain hash of the digest.
  EXPECT_NE(id0.bytes(), platform::blake2b256(d.bytes()));
}

TEST(ObjectSet, KeysByIdThenVersion) {
  ObjectSet set;
  auto make = [](uint8_t id, uint64_t version, uint64_t balance) {
    return Object::make(ObjectData::new_with_id(ObjectID(filled(id)), ObjectType::Coin, Version(version), le64(balance)),
                        Owner::immutable(), TransactionDigest());
  };
  // Inserted out of key order on purpose. Four inserts leave three entries, since the last two
  // share id 1 and version 1.
  set.insert(make(2, 1, 10));
  set.insert(make(1, 2, 10));
  set.insert(make(1, 1, 10));
  set.insert(make(1, 1, 20));  // same key: replaces
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set.get(ObjectID(filled(1)), Version(1))->as_coin(), 20u);
  std::vector<std::pair<uint8_t, uint64_t>> order;
  // Iteration must go by id first and version second: (1,1), (1,2), (2,1).
  for (const auto& [key, obj] : set) order.emplace_back(key.first.bytes()[0], key.second.value);
  EXPECT_EQ(order, (std::vector<std::pair<uint8_t, uint64_t>>{{1, 1}, {1, 2}, {2, 1}}));
}

}  // namespace types_object_test
