// Wire messages into domain values: manifests, balance changes and object sets, with their
// refusals, and round trips through the domain-to-wire conversions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rpc/proto/messages/all.hpp"
#include "rpc/utils/from_proto.hpp"
#include "rpc/utils/tests/wire_bytes.hpp"
#include "rpc/utils/to_proto.hpp"
#include "types/tests/values.hpp"

namespace {

using types::test_values::filled;

namespace proto = rpc::proto;
namespace dom = ::types;
using rpc::utils::TryFromProtoError;

constexpr const char* M = "FIELD_MISSING";
constexpr const char* I = "FIELD_INVALID";

// Writes out the text an error must have; the description part is left out when it is empty. With
// "owner" and M it gives "error converting from protobuf: field: owner reason: FIELD_MISSING". The
// result also serves as the description of an outer error, which is how nested refusals are
// expected.
std::string text_of(const char* field, const char* reason, const std::string& description = "") {
  std::string t = std::string("error converting from protobuf: field: ") + field + " reason: " + reason;
  if (!description.empty()) t += " description: " + description;
  return t;
}

// Checks the three parts one by one and then the rendered text, so a mismatch shows whether the
// parts or their formatting are wrong.
void expect_error(const TryFromProtoError& e, const char* field, const char* reason, const std::string& description) {
  EXPECT_EQ(e.field_violation.field, field);
  EXPECT_EQ(e.field_violation.reason, reason);
  EXPECT_EQ(e.field_violation.description, description);
  EXPECT_EQ(e.to_string(), text_of(field, reason, description));
}

// ---------------------------------------------------------------- balance changes

constexpr const char* kAddr = "00000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e";

// nullopt leaves the field absent on the wire, which is different from an empty string that is
// present.
proto::BalanceChange change(std::optional<std::string> address, std::optional<std::string> amount) {
  proto::BalanceChange c;
  c.address = std::move(address);
  c.amount = std::move(amount);
  return c;
}

// The smallest value is reached as -(2^127 - 1) - 1, because 2^127 itself does not fit in a signed
// 128-bit integer and could not be negated.
__int128 i128_min() { return -static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1) - 1; }
// The shift is done unsigned, where bit 127 is an ordinary bit; after subtracting 1 the value fits
// the signed type.
__int128 i128_max() { return static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1); }

// A case has either a value or a description; the test picks its branch by whether the value is
// set.
struct AmountCase {
  const char* text;
  std::optional<__int128> value;  // or the description below
  const char* description;
};

class BalanceAmount : public testing::TestWithParam<AmountCase> {};

// The address is valid throughout, so any refusal has to come from the amount.
TEST_P(BalanceAmount, ParsesAsSigned128Bit) {
  const auto& c = GetParam();
  auto r = rpc::utils::balance_change_from_proto(change(kAddr, c.text));
  if (c.value) {
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    EXPECT_TRUE(r->amount == *c.value) << c.text;
    EXPECT_EQ(r->address.to_string(), kAddr);
  } else {
    ASSERT_FALSE(r) << c.text;
    expect_error(r.error(), "amount", I, c.description);
  }
}

constexpr const char* kDigit = "invalid digit found in string";
// Which overflow text applies depends on the sign: too large for positive amounts, too small for
// negative ones.
constexpr const char* kLarge = "number too large to fit in target type";
constexpr const char* kSmall = "number too small to fit in target type";

// The range is not symmetric: a magnitude of 2^127 is accepted with a minus and refused without
// one. One leading sign and leading zeros are fine, so "007" is 7 and "-0" is 0. A sign alone
// counts as an invalid digit, while the empty text has a message of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, BalanceAmount,
    testing::Values(AmountCase{"-170141183460469231731687303715884105728", i128_min(), ""},
                    AmountCase{"170141183460469231731687303715884105727", i128_max(), ""},
                    AmountCase{"+170141183460469231731687303715884105727", i128_max(), ""},
                    AmountCase{"170141183460469231731687303715884105728", std::nullopt, kLarge},
                    AmountCase{"-170141183460469231731687303715884105729", std::nullopt, kSmall},
                    AmountCase{"99999999999999999999999999999999999999999", std::nullopt, kLarge},
                    // the overflow comes before the bad character, reading from the left
                    AmountCase{"999999999999999999999999999999999999999999x", std::nullopt, kLarge},
                    AmountCase{"12x999999999999999999999999999999999999999999", std::nullopt, kDigit},
                    AmountCase{"", std::nullopt, "cannot parse integer from empty string"},
                    AmountCase{" 5", std::nullopt, kDigit}, AmountCase{"5 ", std::nullopt, kDigit},
                    AmountCase{"+", std::nullopt, kDigit}, AmountCase{"-", std::nullopt, kDigit},
                    AmountCase{"+-5", std::nullopt, kDigit}, AmountCase{"1_000", std::nullopt, kDigit},
                    AmountCase{"1e3", std::nullopt, kDigit}, AmountCase{"-0", 0, ""}, AmountCase{"007", 7, ""},
                    AmountCase{"-42", -42, ""}, AmountCase{"+12", 12, ""}));

// Absent fields report FIELD_MISSING with no description; fields that are present but unreadable
// report FIELD_INVALID with the parser's text.
TEST(BalanceChange, AddressAndPresence) {
  auto no_address = rpc::utils::balance_change_from_proto(change(std::nullopt, "1"));
  ASSERT_FALSE(no_address);
  expect_error(no_address.error(), "address", M, "");

  // The empty text is present, so it is invalid rather than missing. "1" is refused for want of a
  // prefix although "0x1" is accepted below, and the prefix has to be in lower case.
  for (const char* bad : {"", "zz", "1", "0X01", "0x1g"}) {
    auto r = rpc::utils::balance_change_from_proto(change(bad, "1"));
    ASSERT_FALSE(r) << bad;
    expect_error(r.error(), "address", I, "Unable to parse AccountAddress (must be hex string of length 32)");
  }
  // The address is checked before the amount's presence.
  auto both = rpc::utils::balance_change_from_proto(change("zz", std::nullopt));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().field_violation.field, "address");

  // The short address parses, so the conversion gets as far as the absent amount.
  auto no_amount = rpc::utils::balance_change_from_proto(change("0x1", std::nullopt));
  ASSERT_FALSE(no_amount);
  expect_error(no_amount.error(), "amount", M, "");

  auto prefixed = rpc::utils::balance_change_from_proto(change("0x1", "5"));
  ASSERT_TRUE(prefixed);
  // A short prefixed address is filled with zeros on the left, so the 1 lands in the last of the
  // 32 bytes.
  EXPECT_EQ(prefixed->address.bytes()[31], 1);
}

// ---------------------------------------------------------------- manifests


proto::Manifest wire_manifest() {
  // A manifest that converts as it stands; each refusal test edits a copy of it. The URL is
  // deliberately not in normal form, for the test that checks normalisation.
  proto::MetadataV1 meta;
  meta.checksum = proto::Bytes(32, 0x33);
  meta.size = 5;
  proto::Metadata metadata;
  metadata.version = std::variant<proto::MetadataV1>(meta);
  proto::ManifestV1 v1;
  v1.url = "https://Example.com/a/../w";
  v1.metadata = metadata;
  proto::Manifest m;
  m.version = std::variant<proto::ManifestV1>(v1);
  return m;
}

// Returns a reference into the message, so edits through it change the message. The version must
// be present, as the optional is read without a check.
proto::ManifestV1& v1_of(proto::Manifest& m) { return std::get<0>(*m.version); }
// Goes one level deeper and therefore needs the metadata and its version to be present too; an
// edit that removes one of them has to come after any use of this.
proto::MetadataV1& meta_of(proto::Manifest& m) { return std::get<0>(*v1_of(m).metadata->version); }

// An edit that breaks a valid manifest, and the three parts of the error it must cause.
struct ManifestRefusal {
  const char* name;
  std::function<void(proto::Manifest&)> edit;
  const char* field;
  const char* reason;
  std::string description;
};

// The text must be one the URL parser refuses, because the error is read without a check.
std::string url_reason(const char* text) { return dom::Url::parse(text).error().to_string(); }

// A failure inside the metadata is reported against "metadata" as FIELD_INVALID, with the whole
// inner error as its description. Metadata that is itself absent is reported as FIELD_MISSING
// without a description.
std::vector<ManifestRefusal> manifest_refusals() {
  return {
      {"VersionAbsent", [](proto::Manifest& m) { m.version.reset(); }, "manifest version", M, ""},
      {"UrlAbsent", [](proto::Manifest& m) { v1_of(m).url.reset(); }, "url", M, ""},
      {"UrlRelative", [](proto::Manifest& m) { v1_of(m).url = "/w"; }, "url", I, url_reason("/w")},
      {"UrlEmptyHost", [](proto::Manifest& m) { v1_of(m).url = "https://"; }, "url", I, url_reason("https://")},
      {"MetadataAbsent", [](proto::Manifest& m) { v1_of(m).metadata.reset(); }, "metadata", M, ""},
      {"MetadataVersionAbsent", [](proto::Manifest& m) { v1_of(m).metadata->version.reset(); }, "metadata", I,
       text_of("metadata version", M)},
      {"ChecksumAbsent", [](proto::Manifest& m) { meta_of(m).checksum.reset(); }, "metadata", I, text_of("checksum", M)},
      {"Checksum31Bytes", [](proto::Manifest& m) { meta_of(m).checksum->pop_back(); }, "metadata", I,
       text_of("checksum", I, "Invalid value was given to the function")},
      {"Checksum33Bytes", [](proto::Manifest& m) { meta_of(m).checksum->push_back(0); }, "metadata", I,
       text_of("checksum", I, "Invalid value was given to the function")},
      {"SizeAbsent", [](proto::Manifest& m) { meta_of(m).size.reset(); }, "metadata", I, text_of("size", M)},
      // The URL is checked before the metadata.
      {"UrlBeforeMetadata",
       [](proto::Manifest& m) {
         // With both fields gone, the expected error names the one that is checked first.
         v1_of(m).url.reset();
         v1_of(m).metadata.reset();
       },
       "url", M, ""},
  };
}

class ManifestRefusals : public testing::TestWithParam<ManifestRefusal> {};

// Runs the conversion on a message that is kept and then on one that is given away, and both must
// refuse with the same text. The order matters, since the message must not be used again after the
// move.
TEST_P(ManifestRefusals, NameTheFieldReasonAndDescription) {
  auto m = wire_manifest();
  GetParam().edit(m);
  auto r = rpc::utils::manifest_from_proto(m);
  ASSERT_FALSE(r);
  expect_error(r.error(), GetParam().field, GetParam().reason, GetParam().description);
  auto consumed = rpc::utils::manifest_from_proto(std::move(m));
  ASSERT_FALSE(consumed);
  EXPECT_EQ(consumed.error().to_string(), r.error().to_string());
}

// The row names become test names, so they have to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(All, ManifestRefusals, testing::ValuesIn(manifest_refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

// Called directly, the metadata conversion names the failing field itself. The same defects met
// through a manifest arrive wrapped in an outer "metadata" error.
TEST(Metadata, RefusalsOfItsOwn) {
  auto m = wire_manifest();
  // A reference into the message, so both edits below act on the same metadata: first a checksum
  // of 31 bytes, then no version at all.
  auto& meta = *v1_of(m).metadata;
  std::get<0>(*meta.version).checksum->pop_back();
  auto r = rpc::utils::metadata_from_proto(meta);
  ASSERT_FALSE(r);
  expect_error(r.error(), "checksum", I, "Invalid value was given to the function");
  meta.version.reset();
  auto none = rpc::utils::metadata_from_proto(meta);
  ASSERT_FALSE(none);
  expect_error(none.error(), "metadata version", M, "");
}

TEST(Manifest, ConvertsAndNormalisesTheUrl) {
  auto r = rpc::utils::manifest_from_proto(wire_manifest());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->url().as_str(), "https://example.com/w");
  EXPECT_EQ(r->metadata().checksum(), dom::Checksum(filled(0x33)));
  EXPECT_EQ(r->metadata().size(), 5u);
}

struct WireSize {
  const char* name;
  uint64_t size;
  const char* varint;  // the size field's value as it travels
};

class ManifestWireSize : public testing::TestWithParam<WireSize> {};

// The wire's uint64 size is taken whole: 4 GiB and more is a size like any other, and goes back
// on the wire unchanged.
TEST_P(ManifestWireSize, TakesEveryUint64) {
  using namespace wire_bytes;
  const auto& c = GetParam();
  // The inner message is put together by hand: the 32-byte checksum as field 1, then field 2 as a
  // varint, with its bytes taken literally from the case.
  const B metadata_v1 = bytesf(1, fill(0x33)) + key(2, 0) + unhex(c.varint);
  // The URL is already in normal form. If parsing rewrote it, the encoded bytes at the end would
  // differ from this body for a reason unrelated to the size.
  const B body = msgf(1, strf(1, "http://h/") + msgf(2, msgf(1, metadata_v1)));
  auto wire = proto::decode<proto::Manifest>(body);
  ASSERT_TRUE(wire);
  auto m = rpc::utils::manifest_from_proto(*wire);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->metadata().size(), c.size);
  // The metadata conversion is also called on its own, since it is an entry point in its own
  // right.
  auto metadata = rpc::utils::metadata_from_proto(*v1_of(*wire).metadata);
  ASSERT_TRUE(metadata) << metadata.error().to_string();
  EXPECT_EQ(metadata->size(), c.size);
  // Encoding the domain value again must give the same bytes, so neither the size nor its varint
  // form may change on the way.
  EXPECT_EQ(hex(proto::encode(rpc::utils::manifest_to_proto(*m))), hex(body));
}

// A varint carries seven bits per byte, lowest first. In 8080808010 four empty groups are followed
// by 0x10, which is 16 shifted by 28 bits, or 2^32. The largest uint64 needs ten bytes: nine full
// groups give 63 bits and the last byte adds one more.
INSTANTIATE_TEST_SUITE_P(Cases, ManifestWireSize,
                         testing::Values(WireSize{"u32_max", 4294967295u, "ffffffff0f"},
                                         WireSize{"two_to_the_32", 4294967296u, "8080808010"},
                                         WireSize{"u64_max", 18446744073709551615u, "ffffffffffffffffff01"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The URL has a port, a query and a fragment, which all have to survive the trip for the two
// manifests to be equal.
TEST(Manifest, RoundTripThroughTheWire) {
  auto domain = dom::Manifest::v1(*dom::Url::parse("http://host:8080/p?q=1#f"),
                                  dom::Metadata::v1(dom::Checksum(filled(0x01)), 4294967295u));
  auto back = rpc::utils::manifest_from_proto(rpc::utils::manifest_to_proto(domain));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, domain);
}

// ---------------------------------------------------------------- object sets

dom::Object object(uint8_t id, uint64_t version, dom::Owner owner, std::vector<uint8_t> payload) {
  // Builds a domain object whose previous transaction digest is derived from the id, so objects
  // with different ids differ there as well.
  return dom::Object::make(dom::ObjectData::new_with_id(dom::ObjectID(filled(id)), dom::ObjectType::StakedMirn,
                                                        dom::Version(version), std::move(payload)),
                           std::move(owner), dom::TransactionDigest(filled(id + 1)));
}

// Covers the address, shared and immutable owners, with one payload left empty.
TEST(ObjectSet, RoundTripOfEveryOwnerKind) {
  std::vector<dom::Object> objects{
      object(1, 5, dom::Owner::address_owner(dom::MirnAddress(filled(9))), {1, 2, 3}),
      object(2, 6, dom::Owner::shared(dom::Version(4)), {}),
      object(3, 7, dom::Owner::immutable(), {0xff}),
  };
  proto::ObjectSet wire;
  for (const auto& o : objects) wire.objects.push_back(rpc::utils::object_to_proto(o));
  auto set = rpc::utils::object_set_from_proto(wire);
  ASSERT_TRUE(set) << set.error().to_string();
  ASSERT_EQ(set->size(), 3u);
  for (const auto& o : objects) {
    const dom::Object* got = set->get(o.id(), o.version());
    // A null pointer means that the set has no object with that id and version, so this has to
    // stop the test before the pointer is read.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, o);
    EXPECT_EQ(got->digest(), o.digest());
  }
}

// The set is keyed by id and version together: the second object replaces the first, while the one
// with version 6 stands beside it, so three wire objects leave two.
TEST(ObjectSet, SameIdAndVersionKeepsTheLater) {
  auto first = object(1, 5, dom::Owner::immutable(), {1});
  auto second = object(1, 5, dom::Owner::immutable(), {2});
  auto other_version = object(1, 6, dom::Owner::immutable(), {3});
  proto::ObjectSet wire;
  for (const auto& o : {first, second, other_version}) wire.objects.push_back(rpc::utils::object_to_proto(o));
  auto set = rpc::utils::object_set_from_proto(wire);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->size(), 2u);
  EXPECT_EQ(*set->get(first.id(), dom::Version(5)), second);
}

// A message without objects is a valid empty set. One bad object refuses the whole set, even when
// a good one comes before it.
TEST(ObjectSet, EmptyAndRefused) {
  auto empty = rpc::utils::object_set_from_proto(proto::ObjectSet{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  proto::ObjectSet wire;
  wire.objects.push_back(rpc::utils::object_to_proto(object(1, 5, dom::Owner::immutable(), {})));
  wire.objects.push_back(wire.objects[0]);
  // The second entry is a copy of the valid first one, so the missing owner is its sole defect.
  wire.objects[1].owner.reset();
  auto r = rpc::utils::object_set_from_proto(wire);
  ASSERT_FALSE(r);
  expect_error(r.error(), "object", I, text_of("owner", M));

  // Puts the owner back by copying the valid entry, so that the next refusal is caused by the
  // object type alone.
  wire.objects[1] = wire.objects[0];
  // The type name must match exactly; the trailing space makes it unknown, and the error repeats
  // it unchanged.
  wire.objects[1].object_type = "Coin ";
  auto t = rpc::utils::object_set_from_proto(wire);
  ASSERT_FALSE(t);
  expect_error(t.error(), "object", I, text_of("object_type", I, "Unknown object type: Coin "));
}

// The client record keeps id and contents apart, while the domain contents hold both: 32 bytes of
// id and 8 of payload make 40.
TEST(ObjectFromClient, PutsTheIdInFrontOfTheContents) {
  rpc::types::Object c;
  c.object_id = filled(0x42);
  c.version = 3;
  c.object_type = rpc::types::ObjectType::Coin;
  c.owner = rpc::types::Owner{rpc::types::Owner::Shared{8}};
  c.previous_transaction = filled(0x43);
  // The number 1 as eight little-endian bytes. Read from the wrong offset, or in the other byte
  // order, the coin value below would not be 1.
  c.contents = {1, 0, 0, 0, 0, 0, 0, 0};
  auto o = rpc::utils::object_from_client(c);
  EXPECT_EQ(o.id(), dom::ObjectID(filled(0x42)));
  EXPECT_EQ(o->data.contents.size(), 40u);
  EXPECT_EQ(o.as_coin(), 1u);
  EXPECT_EQ(o->owner, dom::Owner::shared(dom::Version(8)));
  EXPECT_EQ(o->data.object_type, dom::ObjectType::Coin);
  EXPECT_EQ(o->previous_transaction, dom::TransactionDigest(filled(0x43)));
}

}  // namespace
