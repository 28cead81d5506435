// Wire primitives and decoding failures: the error texts with their message/field paths.
#include <gtest/gtest.h>

#include "platform/core/tests/peak_rss.hpp"
#include "rpc/proto/google.hpp"
#include "rpc/proto/tests/test_messages.hpp"
#include "rpc/proto/tests/test_util.hpp"

namespace rpc::proto {
namespace {
using namespace testutil;
using testmsg::Inner;
using testmsg::Outer;

// Begins each to_string() text, but is not part of the error's description field.
const std::string kPrefix = "failed to decode Protobuf message: ";

// Success returns a marker text instead of failing here, so a case that wrongly decodes shows up
// as a readable mismatch in the caller.
std::string decode_error(const std::vector<uint8_t>& bytes) {
  auto r = decode<Outer>(bytes);
  return r ? std::string("<decoded>") : r.error().to_string();
}

// The expected text lists its path from the innermost field outwards, then the cause.
struct ErrorCase {
  const char* name;
  std::string bytes;  // hex
  std::string text;   // after the common prefix
};

class DecodeErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(DecodeErrorTest, Text) {
  EXPECT_EQ(decode_error(H(GetParam().bytes)), kPrefix + GetParam().text);
}

// A key is number << 3 | wire type, so 02 is field 0 with type 2, and 0e is field 1 with type 6.
// The five-byte key carries 16 << 28 = 2^32, one past the 32-bit range. A bad key names no field,
// so even after a good field (60 01 00) the text has no path at its own level.
INSTANTIATE_TEST_SUITE_P(
    Keys, DecodeErrorTest,
    testing::Values(
        ErrorCase{"TagZero", "00", "invalid tag value: 0"},
        ErrorCase{"TagZeroLengthDelimited", "02 00", "invalid tag value: 0"},
        ErrorCase{"TagZeroAfterAField", "60 01 00", "invalid tag value: 0"},
        ErrorCase{"WireType6", "0e", "invalid wire type value: 6"},
        ErrorCase{"WireType7", "0f 00", "invalid wire type value: 7"},
        ErrorCase{"KeyAbove32Bits", "80 80 80 80 10", "invalid key value: 4294967296"},
        ErrorCase{"TruncatedKey", "ff", "invalid varint"},
        // A key failure inside a nested message adds no entry of its own.
        ErrorCase{"TagZeroNested", "0a 01 00", "Outer.inner: invalid tag value: 0"}),
    [](const auto& info) { return info.param.name; });

// Nine varint bytes carry 63 bits, so the tenth may add only bit 63: 01 is fine, 02 is not. A
// length is held against the enclosing message: in 0a 02 12 05 the inner body is just 12 05,
// leaving nothing for the five bytes that s claims. Packed data can fail although its length fits:
// three bytes are no whole float, and 01 ff ends inside its second varint.
INSTANTIATE_TEST_SUITE_P(
    Values, DecodeErrorTest,
    testing::Values(
        ErrorCase{"TruncatedVarint", "60 ff", "Outer.neg: invalid varint"},
        ErrorCase{"ElevenByteVarint", "60 ff ff ff ff ff ff ff ff ff ff 01", "Outer.neg: invalid varint"},
        ErrorCase{"TenthByteAboveOne", "60 ff ff ff ff ff ff ff ff ff 02", "Outer.neg: invalid varint"},
        ErrorCase{"LengthPastEnd", "0a 05 08 01", "Outer.inner: buffer underflow"},
        ErrorCase{"HugeLength", "1a ff ff ff ff ff ff ff ff ff 01", "Outer.data: buffer underflow"},
        ErrorCase{"LengthPastEnclosingMessage", "0a 02 12 05 61 62 63", "Inner.s: Outer.inner: buffer underflow"},
        ErrorCase{"TruncatedFloat", "85 01 00 00", "Outer.f: buffer underflow"},
        ErrorCase{"TruncatedDouble", "89 01 00 00 00 00", "Outer.d: buffer underflow"},
        ErrorCase{"PackedFloatsCutShort", "2a 03 00 00 80", "Outer.floats: buffer underflow"},
        ErrorCase{"PackedVarintCutShort", "22 02 01 ff", "Outer.u32s: invalid varint"},
        ErrorCase{"InvalidUtf8", "7a 01 ff", "Outer.names: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"InvalidUtf8Nested", "0a 03 12 01 ff",
                  "Inner.s: Outer.inner: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"InvalidUtf8InRepeatedMessage", "12 05 08 01 12 01 c0",
                  "Inner.s: Outer.items: invalid string value: data is not UTF-8 encoded"}),
    [](const auto& info) { return info.param.name; });

// The wire type is checked before the value is read: in 0a 02 0a 01 the inner key has type 2 for a
// varint field, and that is reported rather than the length 1 running past the end. Repeated
// numeric fields also take packed data, but their message names only the element's own type, as
// for 28 01. A singular number such as neg gets no packed form, so 62 fails.
INSTANTIATE_TEST_SUITE_P(
    WireTypes, DecodeErrorTest,
    testing::Values(
        ErrorCase{"MessageAsVarint", "08 01", "Outer.inner: invalid wire type: Varint (expected LengthDelimited)"},
        ErrorCase{"IntAsLengthDelimited", "62 01 01", "Outer.neg: invalid wire type: LengthDelimited (expected Varint)"},
        ErrorCase{"IntAsFixed64", "61 00 00 00 00 00 00 00 00",
                  "Outer.neg: invalid wire type: SixtyFourBit (expected Varint)"},
        ErrorCase{"FloatAsVarint", "80 01 01", "Outer.f: invalid wire type: Varint (expected ThirtyTwoBit)"},
        ErrorCase{"RepeatedFloatAsVarint", "28 01", "Outer.floats: invalid wire type: Varint (expected ThirtyTwoBit)"},
        ErrorCase{"RepeatedStringAsVarint", "78 01", "Outer.names: invalid wire type: Varint (expected LengthDelimited)"},
        ErrorCase{"StringAsGroup", "7b 7c", "Outer.names: invalid wire type: StartGroup (expected LengthDelimited)"},
        ErrorCase{"MapAsVarint", "30 01", "Outer.balances: invalid wire type: Varint (expected LengthDelimited)"},
        ErrorCase{"NestedFieldWrongType", "0a 02 0a 01", "Inner.a: Outer.inner: invalid wire type: LengthDelimited (expected Varint)"}),
    [](const auto& info) { return info.param.name; });

// In 50 01 48 01 the first pair sets member 10 correctly, then key 48 is member 9 as a varint,
// which fails under the same name, kind. Map entries are parsed like small messages with key 1 and
// value 2, so they meet the same key, type and length checks. Only a message value adds a path
// entry, for its own field.
INSTANTIATE_TEST_SUITE_P(
    OneofsAndMaps, DecodeErrorTest,
    testing::Values(
        // A one-of member reports the one-of's name.
        ErrorCase{"OneofMemberUtf8", "4a 01 ff", "Outer.kind: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"OneofMemberWrongType", "50 01 48 01", "Outer.kind: invalid wire type: Varint (expected LengthDelimited)"},
        ErrorCase{"OneofNestedMessage", "42 03 12 01 ff",
                  "Inner.s: Outer.kind: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"OneofLengthPastEnd", "4a 05 61", "Outer.kind: buffer underflow"},
        // A map entry adds no entry of its own, whether the key or the value fails.
        ErrorCase{"MapKeyUtf8", "32 03 0a 01 ff", "Outer.balances: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"MapValueWrongType", "32 04 12 02 61 62",
                  "Outer.balances: invalid wire type: LengthDelimited (expected Varint)"},
        ErrorCase{"MapKeyWrongType", "3a 02 0a 00", "Outer.by_id: invalid wire type: LengthDelimited (expected Varint)"},
        ErrorCase{"MapMessageValue", "3a 07 08 01 12 03 12 01 ff",
                  "Inner.s: Outer.by_id: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"MapEntryTagZero", "32 01 00", "Outer.balances: invalid tag value: 0"},
        ErrorCase{"MapEntryPastEnd", "32 05 0a 01", "Outer.balances: buffer underflow"}),
    [](const auto& info) { return info.param.name; });

// Field 100 with type 0 has key 800, written a0 06; the low bits of the first byte change with the
// type. ac 06 is 812, the end key of field 101, so it cannot close a group opened by a3 06. An
// unterminated group runs out of input where the next key should start, which counts as underflow
// and not as a bad varint. Keys inside a skipped group are still validated.
INSTANTIATE_TEST_SUITE_P(
    UnknownFields, DecodeErrorTest,
    testing::Values(
        // Skipping an unknown field adds no entry at its own level; the enclosing one does.
        ErrorCase{"TruncatedUnknownVarint", "a0 06 ff", "invalid varint"},
        ErrorCase{"UnknownInsideNested", "0a 03 a0 06 ff", "Outer.inner: invalid varint"},
        ErrorCase{"UnknownLengthPastEnd", "a2 06 03 00", "buffer underflow"},
        ErrorCase{"UnknownFixed32Short", "a5 06 00 00 00", "buffer underflow"},
        ErrorCase{"UnknownFixed64Short", "a1 06 00 00 00 00 00 00 00", "buffer underflow"},
        ErrorCase{"StrayEndGroup", "a4 06", "unexpected end group tag"},
        ErrorCase{"MismatchedEndGroup", "a3 06 ac 06", "unexpected end group tag"},
        ErrorCase{"UnterminatedGroup", "a3 06 a0 06 01", "buffer underflow"},
        ErrorCase{"GroupHoldingBadKey", "a3 06 00", "invalid tag value: 0"}),
    [](const auto& info) { return info.param.name; });

// A length of 2^31 (varint 80 80 80 80 08) followed by a few bytes is refused before anything
// is sized from it: the peak resident set barely moves.
TEST(DecodeError, HugeLengthsAllocateNothingBig) {
  // Each row claims 2^31 bytes for a different kind of length-delimited field and supplies only a
  // few.
  const ErrorCase rows[] = {
      {"Bytes", "1a 80 80 80 80 08 61 62 63", "Outer.data: buffer underflow"},
      {"Message", "0a 80 80 80 80 08 08 01", "Outer.inner: buffer underflow"},
      {"PackedFloats", "2a 80 80 80 80 08 00 00 80 3f", "Outer.floats: buffer underflow"},
      {"MapEntry", "32 80 80 80 80 08 0a 01 61", "Outer.balances: buffer underflow"},
      {"Unknown", "a2 06 80 80 80 80 08 00", "buffer underflow"},
  };
  for (const auto& row : rows) {
    // Parsed outside the measured call, so the hex conversion does not count towards its growth.
    const auto bytes = H(row.bytes);
    // Peak resident size is a high-water mark that does not fall when memory is freed, so an
    // earlier large test in the same process could hide growth.
    auto peak = platform::testing::peak_rss_in_child([&] { return decode_error(bytes); });
    EXPECT_EQ(peak.result, kPrefix + row.text) << row.name;
    EXPECT_GE(peak.growth, 0) << row.name;
    EXPECT_LT(peak.growth, platform::testing::kBombRssBudget) << row.name;
  }
}

TEST(DecodeError, PathThroughFiveLevels) {
  // A bad varint in the kind of the input owner of a changed object of a fetched transaction.
  auto owner = H("08 80");
  // Reads from the inside out: input_owner, changed_objects, effects, transaction. The result is
  // 0a 08 22 06 42 04 2a 02 08 80, where all the lengths are right and only the last varint lacks
  // its final byte.
  auto bytes = nest(1, nest(4, nest(8, nest(5, owner))));
  auto r = decode<testmsg::GetTransactionResponse>(bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            kPrefix +
                "Owner.kind: ChangedObject.input_owner: TransactionEffects.changed_objects: "
                "ExecutedTransaction.effects: GetTransactionResponse.transaction: invalid varint");
  // One entry per message level, from Owner up to GetTransactionResponse.
  EXPECT_EQ(r.error().stack.size(), 5u);
}

TEST(DecodeError, FailsInsideLaterRepeatedElement) {
  // The first changed object decodes; the second one fails and still gets the full path.
  auto good = nest(5, H("08 01"));
  auto bad = nest(5, H("08 80"));
  // Both elements sit in one effects body as two occurrences of field 8, so the failure comes
  // after one element was already decoded.
  auto bytes = nest(1, nest(4, cat(nest(8, good), nest(8, bad))));
  auto r = decode<testmsg::GetTransactionResponse>(bytes);
  ASSERT_FALSE(r);
  using Entry = std::pair<std::string_view, std::string_view>;
  // The stack starts at the innermost field and ends at the outermost message, the same order as
  // the printed path.
  EXPECT_EQ(r.error().stack.front(), Entry("Owner", "kind"));
  EXPECT_EQ(r.error().stack.back(), Entry("GetTransactionResponse", "transaction"));
}

// --- nesting budget ---
std::vector<uint8_t> groups(size_t n) {
  // Unknown field 100 as nested groups: n start keys, then n end keys.
  return cat(repeat(H("a3 06"), n), repeat(H("a4 06"), n));
}

// The start and end keys balance in both inputs, so depth is the only difference: 100 levels pass
// and the 101st is refused.
TEST(RecursionLimit, HundredNestedGroupsAccepted) {
  EXPECT_TRUE(decode<Outer>(groups(100)));
  auto r = decode<Outer>(groups(101));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), kPrefix + "recursion limit reached");
}

TEST(RecursionLimit, MessagesMapEntriesAndGroupsShareTheBudget) {
  // Inside Outer.inner (one level down) 99 groups fit.
  EXPECT_TRUE(decode<Outer>(nest(1, groups(99))));
  // The message takes one level, so 1 + 100 exceeds the budget of 100. The path names Outer.inner
  // because the unknown groups sit in its body and add no entry themselves.
  auto r = decode<Outer>(nest(1, groups(100)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), kPrefix + "Outer.inner: recursion limit reached");
  // A map entry is a level, and so is its value message: 98 groups fit inside the value.
  auto entry = [](size_t n) { return nest(7, cat(H("08 01"), nest(2, groups(n)))); };
  // One level for the entry, one for its Inner value and 98 groups make exactly 100.
  EXPECT_TRUE(decode<Outer>(entry(98)));
  auto m = decode<Outer>(entry(99));
  ASSERT_FALSE(m);
  // The entry and the value each use a level, yet the path shows by_id once, because neither an
  // entry nor an unknown group is a named field.
  EXPECT_EQ(m.error().to_string(), kPrefix + "Outer.by_id: recursion limit reached");
  // Groups directly inside the map entry: 99 fit.
  auto in_entry = [](size_t n) { return nest(7, cat(H("08 01"), groups(n))); };
  // Here the groups are an unknown field of the entry itself, beside its key, so only one level is
  // spent before them and 99 still fit.
  EXPECT_TRUE(decode<Outer>(in_entry(99)));
  EXPECT_FALSE(decode<Outer>(in_entry(100)));
}

// The input holds 800000 bytes, four for each group. If the depth check came only after
// descending, recursion this deep could overflow the stack.
TEST(RecursionLimit, DeepGroupsDoNotExhaustTheStack) {
  // Far past the limit: refused quickly, without recursing further.
  auto r = decode<Outer>(groups(200000));
  ASSERT_FALSE(r);
  // The description holds the bare cause, without the common prefix or a path.
  EXPECT_EQ(r.error().description, "recursion limit reached");
}

// --- UTF-8 ---
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};
class Utf8Test : public testing::TestWithParam<Utf8Case> {};

// Runs each sequence through the validator directly and through a string field, so the two must
// agree on what is accepted.
TEST_P(Utf8Test, StrictValidation) {
  auto b = H(GetParam().bytes);
  // For the empty case data() may be null with size 0, which must count as valid.
  EXPECT_EQ(wire::valid_utf8(b.data(), b.size()), GetParam().valid);
  // The same bytes as the text field of a message.
  auto r = decode<Inner>(nest(2, b));
  EXPECT_EQ(static_cast<bool>(r), GetParam().valid);
  if (r) {
    // Building the string from iterators keeps the 00 byte in the Ascii case, where a C string
    // would stop.
    EXPECT_EQ(r->s, std::string(b.begin(), b.end()));
  }
}

// The rows sit on both sides of the limits. Overlong forms hold a value that fits fewer bytes: c1
// bf is 7f, and f0 8f bf bf is U+FFFF, which fits three. Surrogates run from ed a0 80 (U+D800) to
// ed bf bf (U+DFFF), so ed 9f bf and ee 80 80 just outside them pass. f4 8f bf bf is U+10FFFF, the
// last code point, and f4 90 80 80 is one beyond.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Test,
    testing::Values(Utf8Case{"Empty", "", true}, Utf8Case{"Ascii", "61 62 00 7f", true},
                    Utf8Case{"TwoByte", "c3 a9", true}, Utf8Case{"ThreeByte", "e6 97 a5", true},
                    Utf8Case{"FourByte", "f0 9f 98 80", true}, Utf8Case{"MaxCodePoint", "f4 8f bf bf", true},
                    Utf8Case{"BeforeSurrogates", "ed 9f bf", true}, Utf8Case{"AfterSurrogates", "ee 80 80", true},
                    Utf8Case{"LoneContinuation", "80", false}, Utf8Case{"OverlongTwoByte", "c0 80", false},
                    Utf8Case{"OverlongC1", "c1 bf", false}, Utf8Case{"OverlongThreeByte", "e0 80 80", false},
                    Utf8Case{"OverlongFourByte", "f0 8f bf bf", false}, Utf8Case{"Surrogate", "ed a0 80", false},
                    Utf8Case{"LastSurrogate", "ed bf bf", false}, Utf8Case{"AboveMax", "f4 90 80 80", false},
                    Utf8Case{"F5", "f5 80 80 80", false}, Utf8Case{"FF", "ff", false},
                    Utf8Case{"TruncatedThreeByte", "e6 97", false}, Utf8Case{"TruncatedFourByte", "f0 9f 98", false},
                    Utf8Case{"BadSecondContinuation", "e6 97 41", false},
                    Utf8Case{"BadThirdContinuation", "f0 9f 98 c0", false}),
    [](const auto& info) { return info.param.name; });

// --- varints ---
struct VarintCase {
  const char* name;
  std::string bytes;
  uint64_t value;
};
class VarintTest : public testing::TestWithParam<VarintCase> {};

// Checks reader, writer and length function against one another. The bytes must be the shortest
// form, since the writer's output is compared with them exactly.
TEST_P(VarintTest, ReadsAndWritesTheSameBytes) {
  auto b = H(GetParam().bytes);
  wire::Reader r(b);
  auto v = wire::read_varint(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, GetParam().value);
  // The reader must stop right after the final byte; a leftover would be taken for the next key.
  EXPECT_TRUE(r.empty());
  std::vector<uint8_t> out;
  wire::put_varint(GetParam().value, out);
  EXPECT_EQ(out, b);
  EXPECT_EQ(wire::varint_len(GetParam().value), b.size());
}

// The rows cover the points where the length changes: 127 fits seven bits and 128 needs a second
// byte. 300 splits into 2c and 2, written ac 02. The 32-bit maximum takes four full groups of
// seven bits plus 0f, the 64-bit one nine groups plus 01.
INSTANTIATE_TEST_SUITE_P(Values, VarintTest,
                         testing::Values(VarintCase{"Zero", "00", 0}, VarintCase{"Max1Byte", "7f", 127},
                                         VarintCase{"Min2Byte", "80 01", 128}, VarintCase{"V300", "ac 02", 300},
                                         VarintCase{"U32Max", "ff ff ff ff 0f", 0xffffffffu},
                                         VarintCase{"U64Max", "ff ff ff ff ff ff ff ff ff 01", ~uint64_t{0}}),
                         [](const auto& info) { return info.param.name; });

// This cannot be a VarintTest row: the writer would turn the zero into a single 00 and not into
// these ten bytes.
TEST(Varint, NonMinimalFormsAreAccepted) {
  // Protobuf decoders take redundant continuation bytes as long as ten bytes suffice.
  auto b = H("80 80 80 80 80 80 80 80 80 00");
  wire::Reader r(b);
  auto v = wire::read_varint(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 0u);
}

// The bytes are 1a 03 0a 01 ff: details is field 3 and type_url field 1 of the element. The path
// uses the short names Any and Status and gives no element index.
TEST(DecodeError, GoogleStatusDetailsFailureKeepsPath) {
  // Status.details[0] is an Any whose type_url is not UTF-8.
  auto bytes = nest(3, nest(1, H("ff")));
  auto r = decode<google_rpc::Status>(bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            kPrefix + "Any.type_url: Status.details: invalid string value: data is not UTF-8 encoded");
}

}  // namespace
}  // namespace rpc::proto
