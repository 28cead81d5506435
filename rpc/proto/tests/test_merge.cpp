// Merge rules of decoding and the encoder's output, on hand-made bytes.
#include <gtest/gtest.h>

#include <cmath>

#include "rpc/proto/google.hpp"
#include "rpc/proto/tests/test_messages.hpp"
#include "rpc/proto/tests/test_util.hpp"

namespace rpc::proto {
namespace {
using namespace testutil;
using testmsg::Inner;
using testmsg::Outer;

Outer D(std::string_view hex) {
  auto r = decode<Outer>(H(hex));
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? *r : Outer{};
}

TEST(Merge, SingularScalarKeepsTheLaterValue) {
  EXPECT_EQ(D("60 01 60 02").neg, 2);
  EXPECT_EQ(D("1a 01 aa 1a 00").data, Bytes{});
  EXPECT_EQ(D("7a 01 61 7a 01 62").names, (std::vector<std::string>{"a", "b"}));
}

TEST(Merge, SingularMessageMerges) {
  // inner{a=1, list=[1]} then inner{s="x", list=[2]}: a kept, s set, lists appended.
  auto o = D("0a 04 08 01 18 01  0a 05 12 01 78 18 02");
  ASSERT_TRUE(o.inner);
  EXPECT_EQ(o.inner->a, 1u);
  EXPECT_EQ(o.inner->s, "x");
  EXPECT_EQ(o.inner->list, (std::vector<uint64_t>{1, 2}));
  // A later scalar inside the second occurrence replaces the earlier one.
  EXPECT_EQ(D("0a 02 08 01 0a 02 08 07").inner->a, 7u);
}

TEST(Merge, RepeatedMessageAppends) {
  auto o = D("12 02 08 01 12 00 12 02 08 03");
  ASSERT_EQ(o.items.size(), 3u);
  EXPECT_EQ(o.items[0].a, 1u);
  EXPECT_EQ(o.items[1], Inner{});
  EXPECT_EQ(o.items[2].a, 3u);
}

TEST(Merge, OneofTakesTheLatestMember) {
  struct Case {
    const char* bytes;
    size_t index;
  };
  // msg then memo; memo then msg; num then memo.
  for (auto c : {Case{"42 02 08 01 4a 01 78", 1}, Case{"4a 01 78 42 02 08 01", 0}, Case{"50 05 4a 00", 1}}) {
    SCOPED_TRACE(c.bytes);
    auto o = D(c.bytes);
    ASSERT_TRUE(o.kind);
    EXPECT_EQ(o.kind->index(), c.index);
  }
  auto o = D("42 02 08 01 4a 01 78");
  EXPECT_EQ(std::get<1>(*o.kind), "x");
}

TEST(Merge, OneofSameMessageMemberMerges) {
  auto o = D("42 02 08 01 42 03 12 01 79");
  ASSERT_TRUE(o.kind);
  ASSERT_EQ(o.kind->index(), 0u);
  EXPECT_EQ(std::get<0>(*o.kind), (Inner{1, "y", {}}));
}

TEST(Merge, OneofSwitchBetweenMembersOfTheSameTypeDoesNotMerge) {
  // Members 8 and 11 are both Inner: switching drops what the first held.
  auto o = D("42 02 08 01 5a 03 12 01 79");
  ASSERT_TRUE(o.kind);
  ASSERT_EQ(o.kind->index(), 3u);
  EXPECT_EQ(std::get<3>(*o.kind), (Inner{std::nullopt, "y", {}}));
  // And back to 8: a fresh member again.
  auto back = D("42 02 08 01 5a 00 42 00");
  EXPECT_EQ(back.kind->index(), 0u);
  EXPECT_EQ(std::get<0>(*back.kind), Inner{});
}

TEST(Presence, PresentZeroDiffersFromAbsent) {
  auto empty = D("");
  EXPECT_FALSE(empty.neg);
  EXPECT_FALSE(empty.data);
  EXPECT_FALSE(empty.inner);
  EXPECT_FALSE(empty.kind);
  EXPECT_FALSE(empty.flag);
  EXPECT_FALSE(empty.f);

  auto zeros = D("0a 00 1a 00 4a 00 60 00 68 00 85 01 00 00 00 00");
  ASSERT_TRUE(zeros.inner);
  EXPECT_EQ(*zeros.inner, Inner{});
  EXPECT_EQ(zeros.data, Bytes{});
  ASSERT_TRUE(zeros.kind);
  EXPECT_EQ(std::get<1>(*zeros.kind), "");
  EXPECT_EQ(zeros.neg, 0);
  EXPECT_EQ(zeros.flag, false);
  EXPECT_EQ(zeros.f, 0.0f);
  // And they are written back, each as its key and a zero value.
  EXPECT_EQ(hex(encode(zeros)), "0a 00 1a 00 4a 00 60 00 68 00 85 01 00 00 00 00");
  EXPECT_EQ(encode(empty), std::vector<uint8_t>{});
}

TEST(Maps, EntryWithoutKeyOrValueTakesDefaults) {
  auto o = D("32 02 10 05  32 03 0a 01 61  3a 02 08 09  3a 00");
  EXPECT_EQ(o.balances, (std::map<std::string, uint64_t>{{"", 5}, {"a", 0}}));
  EXPECT_EQ(o.by_id, (std::map<uint64_t, Inner>{{9, Inner{}}, {0, Inner{}}}));
}

TEST(Maps, LaterEntryReplacesTheValueOfTheSameKey) {
  auto o = D("32 05 0a 01 61 10 01  32 05 0a 01 62 10 02  32 05 0a 01 61 10 03");
  EXPECT_EQ(o.balances, (std::map<std::string, uint64_t>{{"a", 3}, {"b", 2}}));
  // A map value message is replaced, not merged, by a later entry.
  auto m = D("3a 06 08 01 12 02 08 05  3a 07 08 01 12 03 12 01 78");
  EXPECT_EQ(m.by_id.at(1), (Inner{std::nullopt, "x", {}}));
}

TEST(Maps, EntryFieldsInAnyOrderWithUnknownFields) {
  // Value before key, a repeated key (later wins) and an unknown field inside the entry.
  auto r = decode<Outer>(H("32 0c 10 07 0a 01 7a 18 01 0a 01 61 20 00"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->balances, (std::map<std::string, uint64_t>{{"a", 7}}));
}

TEST(Maps, EncodedInKeyOrder) {
  Outer o;
  o.balances = {{"b", 2}, {"\xc3\xa4", 3}, {"a", 1}, {"", 0}};
  o.by_id = {{300, Inner{}}, {2, Inner{5, std::nullopt, {}}}};
  // Both key and value are always written, even when zero or empty.
  EXPECT_EQ(hex(encode(o)),
            "32 04 0a 00 10 00 "
            "32 05 0a 01 61 10 01 "
            "32 05 0a 01 62 10 02 "
            "32 06 0a 02 c3 a4 10 03 "
            "3a 06 08 02 12 02 08 05 "
            "3a 05 08 ac 02 12 00");
  EXPECT_EQ(decode<Outer>(encode(o)).value(), o);
}

TEST(Repeated, PackedUnpackedAndMixedDecodeAlike) {
  const std::vector<uint32_t> want{1, 300, 0xffffffffu};
  for (const char* bytes : {"22 08 01 ac 02 ff ff ff ff 0f", "20 01 20 ac 02 20 ff ff ff ff 0f",
                            "20 01 22 07 ac 02 ff ff ff ff 0f", "22 00 22 03 01 ac 02 20 ff ff ff ff 0f"}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(D(bytes).u32s, want);
  }
  const std::vector<float> fwant{1.0f, -2.5f};
  for (const char* bytes : {"2a 08 00 00 80 3f 00 00 20 c0", "2d 00 00 80 3f 2d 00 00 20 c0",
                            "2d 00 00 80 3f 2a 04 00 00 20 c0"}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(D(bytes).floats, fwant);
  }
  // Repeated uint64 inside a message, both forms.
  auto o = D("0a 06 18 01 1a 02 02 03");
  EXPECT_EQ(o.inner->list, (std::vector<uint64_t>{1, 2, 3}));
}

TEST(Repeated, NumericListsAreWrittenPacked) {
  Outer o;
  o.u32s = {1, 300};
  o.floats = {1.0f};
  o.names = {"a", ""};
  o.blobs = {Bytes{}, Bytes{0xff}};
  o.inner = Inner{std::nullopt, std::nullopt, {5, 128}};
  EXPECT_EQ(hex(encode(o)),
            "0a 05 1a 03 05 80 01 "
            "22 03 01 ac 02 "
            "2a 04 00 00 80 3f "
            "7a 01 61 7a 00 "
            "9a 01 00 9a 01 01 ff");
  // Empty lists write nothing.
  EXPECT_EQ(encode(Outer{}).size(), 0u);
}

TEST(Encode, ScalarForms) {
  Outer o;
  o.neg = -1;  // sign-extended: ten bytes
  o.state = 7;
  o.flag = true;
  o.i64 = -2;
  o.d = 1.0;
  EXPECT_EQ(hex(encode(o)),
            "60 ff ff ff ff ff ff ff ff ff 01 "
            "68 01 "
            "70 07 "
            "89 01 00 00 00 00 00 00 f0 3f "
            "90 01 fe ff ff ff ff ff ff ff ff 01");
  EXPECT_EQ(encoded_len(o), encode(o).size());
  auto back = decode<Outer>(encode(o));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, o);
}

TEST(Encode, OneofMemberAtItsNumber) {
  Outer o;
  o.kind.emplace(std::in_place_index<2>, uint64_t{0});
  o.names = {"z"};
  o.inner = Inner{};
  EXPECT_EQ(hex(encode(o)), "0a 00 50 00 7a 01 7a");
  o.kind.emplace(std::in_place_index<3>, Inner{1, std::nullopt, {}});
  EXPECT_EQ(hex(encode(o)), "0a 00 5a 02 08 01 7a 01 7a");
}

TEST(Encode, EncodeToAppends) {
  std::vector<uint8_t> out{0xaa};
  Outer o;
  o.neg = 1;
  encode_to(o, out);
  EXPECT_EQ(hex(out), "aa 60 01");
}

TEST(Decode, UnknownFieldsOfEveryWireTypeAreSkipped) {
  // Field 100 as varint, fixed64, length-delimited, group (holding fields) and fixed32.
  auto o = D("a0 06 ff 01  a1 06 01 02 03 04 05 06 07 08  a2 06 02 00 00  "
             "a3 06 08 01 12 01 ff a3 06 a4 06 a4 06  a5 06 01 02 03 04  60 05");
  Outer want;
  want.neg = 5;
  EXPECT_EQ(o, want);
}

TEST(Decode, MergeIntoExistingMessage) {
  Outer o;
  o.neg = 1;
  o.names = {"a"};
  o.inner = Inner{1, std::nullopt, {}};
  // names += "b", inner merges list=[2], flag set; neg untouched.
  auto r = merge(o, H("7a 01 62 0a 02 18 02 68 01"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(o.neg, 1);
  EXPECT_EQ(o.flag, true);
  EXPECT_EQ(o.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.inner, (Inner{1, std::nullopt, {2}}));
}

TEST(Decode, Int32TakesTheLow32BitsOfTheVarint) {
  EXPECT_EQ(D("60 ff ff ff ff ff ff ff ff ff 01").neg, -1);
  EXPECT_EQ(D("60 80 80 80 80 10").neg, 0);  // 2^32
  EXPECT_EQ(D("20 ff ff ff ff 1f").u32s, std::vector<uint32_t>{0xffffffffu});
  EXPECT_EQ(D("68 02").flag, true);
}

TEST(Decode, FloatBitsArePreserved) {
  auto o = D("85 01 01 00 c0 7f");  // a NaN with a payload
  ASSERT_TRUE(o.f);
  EXPECT_TRUE(std::isnan(*o.f));
  EXPECT_EQ(hex(encode(o)), "85 01 01 00 c0 7f");
}

TEST(WellKnown, ImplicitPresenceOmitsZeros) {
  Timestamp t;
  EXPECT_EQ(encode(t).size(), 0u);
  t.seconds = 1'700'000'000;
  t.nanos = 123'456'789;
  EXPECT_EQ(hex(encode(t)), "08 80 e2 cf aa 06 10 95 9a ef 3a");
  EXPECT_EQ(decode<Timestamp>(encode(t)).value(), t);
  FieldMask m;
  m.paths = {"epoch"};
  EXPECT_EQ(hex(encode(m)), "0a 05 65 70 6f 63 68");
  // Explicit zeros on the wire decode to the same value as absent ones.
  EXPECT_EQ(decode<Timestamp>(H("08 00 10 00")).value(), Timestamp{});
}

TEST(GoogleRpc, StatusWithDetails) {
  google_rpc::ErrorInfo info;
  info.reason = "R";
  info.metadata = {{"k", "v"}};
  google_rpc::RetryInfo retry;
  retry.retry_delay = Duration{2, 0};
  google_rpc::Status st;
  st.code = 5;
  st.message = "no";
  st.details.push_back(Any{"/google.rpc.ErrorInfo", Bytes(encode(info))});
  st.details.push_back(Any{"/google.rpc.RetryInfo", Bytes(encode(retry))});
  auto back = decode<google_rpc::Status>(encode(st));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, st);
  EXPECT_EQ(decode<google_rpc::ErrorInfo>(back->details[0].value).value(), info);
  auto r = decode<google_rpc::RetryInfo>(back->details[1].value);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->retry_delay, (Duration{2, 0}));
  // A present but zero retry delay stays present.
  EXPECT_TRUE(decode<google_rpc::RetryInfo>(H("0a 00")).value().retry_delay);
}

}  // namespace
}  // namespace rpc::proto

namespace rpc::proto {
namespace {
TEST(Encode, EmptyMessage) {
  EXPECT_EQ(encode(testmsg::Empty{}).size(), 0u);
  EXPECT_EQ(encoded_len(testmsg::Empty{}), 0u);
  // Everything in it is unknown and skipped.
  EXPECT_TRUE(decode<testmsg::Empty>(testutil::H("08 01 12 00")));
  EXPECT_FALSE(decode<testmsg::Empty>(testutil::H("00")));
}
}  // namespace
}  // namespace rpc::proto
