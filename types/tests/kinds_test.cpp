/*
 * Pins the BCS encoding of transaction kinds: index byte, field order, option tags, length
 * prefixes and the error texts for bad input. Parameterized tests take each sample through
 * encoding, decoding, truncation, cloning and the debug and dictionary forms, while others compare
 * against bytes assembled by hand from small helpers. The failure cases patch one byte of a valid
 * sample at a computed offset, so they depend on the layouts that the exact-byte tests fix.
 * Sharing after a clone is checked separately, through use counts and by changing the copy.
 */
#include <gtest/gtest.h>

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "types/kinds.hpp"
#include "types/tests/kinds_samples.hpp"

namespace types_kinds_test {

using namespace types;
using namespace types::testing_samples;
using K = TransactionKind;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes enc(const TransactionKind& k) {
  auto b = bcs::to_bytes(k);
  // EXPECT and not ASSERT, because googletest's ASSERT macros only work in functions that return
  // void.
  EXPECT_TRUE(b);
  return *b;
}

bcs::Res<TransactionKind> dec(const Bytes& b) { return bcs::from_bytes<TransactionKind>(b); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The parentheses choose the count-and-value constructor; braces would be read as a list of two
// bytes.
Bytes rep(uint8_t b, std::size_t n) { return Bytes(n, b); }
// Low byte first, as BCS stores integers: 500 is 0x01f4 and gives f4 01 followed by six zeros.
Bytes u64le(uint64_t v) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
// The encoding of sample_ref(b) written out by hand: 32 id bytes, 8 version bytes, a length byte
// 0x20 and 32 digest bytes, 73 in total. The id has no length prefix but the digest does. The
// version must stay equal to the one in sample_ref.
Bytes ref_bytes(uint8_t b) { return cat({rep(b, 32), u64le(7), {0x20}, rep(b + 1, 32)}); }

}  // namespace

class EveryKind : public testing::TestWithParam<uint32_t> {};

TEST_P(EveryKind, RoundTripsUnderItsIndexAndName) {
  const uint32_t i = GetParam();
  const TransactionKind kind = sample_kind(i);
  EXPECT_EQ(kind.index(), i);
  EXPECT_EQ(kind.name(), kind_names()[i]);
  const Bytes b = enc(kind);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b[0], i);  // every index is one ULEB128 byte
  auto back = dec(b);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, kind);
  EXPECT_EQ(enc(*back), b);
  // Every strict prefix ends inside the kind.
  for (std::size_t n = 0; n < b.size(); ++n) {
    // The empty prefix is included, so input without even an index byte must give the same error
    // as input cut inside a field.
    auto cut = dec(Bytes(b.begin(), b.begin() + static_cast<long>(n)));
    ASSERT_FALSE(cut) << "prefix " << n;
    EXPECT_EQ(cut.error().to_string(), "unexpected end of input") << "prefix " << n;
  }
  // A copy is equal and encodes the same.
  const TransactionKind copy = kind.clone();
  EXPECT_EQ(copy, kind);
  EXPECT_EQ(enc(copy), b);
  // The variant's name leads its debug text and its dictionary form.
  EXPECT_EQ(platform::debug::to_string(kind).rfind(kind_names()[i], 0), 0u);
  // The kind becomes a dictionary with the variant name as a key; find returns a null pointer when
  // that key is missing.
  const auto v = platform::dict::to_value(kind);
  ASSERT_TRUE(v.is<platform::value::Dict>());
  EXPECT_NE(v.as<platform::value::Dict>().find(kind_names()[i]), nullptr);
}

// Range leaves out its end, so this runs 0 to 25. A new kind needs a larger bound as well as a
// sample and a name.
INSTANTIATE_TEST_SUITE_P(Indices, EveryKind, testing::Range(0u, 26u),
                         [](const auto& info) { return kind_names()[info.param]; });

// Sizes include the one-byte index. An id or address adds 32, an integer 8, an object reference 73
// and an option tag 1.
struct SizeCase {
  const char* name;
  TransactionKind kind;
  std::size_t size;
};

class FixedSize : public testing::TestWithParam<SizeCase> {};

TEST_P(FixedSize, EncodesToTheFixedLength) { EXPECT_EQ(enc(GetParam().kind).size(), GetParam().size); }

// For example, TransferCoin without an amount is 1 + 73 + 1 + 32 = 107 bytes, and an amount adds 8
// to make 115. Default-constructed values are enough, because ids and digests take their full
// width whatever they hold. The empty UpdateValidatorMetadata is the index plus eight absent tags,
// 9 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedSize,
    testing::Values(SizeCase{"ReportValidator", {K::ReportValidator{}}, 33},
                    SizeCase{"UndoReportValidator", {K::UndoReportValidator{}}, 33},
                    SizeCase{"DeactivateModel", {K::DeactivateModel{}}, 33},
                    SizeCase{"ReportModel", {K::ReportModel{}}, 33},
                    SizeCase{"UndoReportModel", {K::UndoReportModel{}}, 33},
                    SizeCase{"ClaimRewards", {K::ClaimRewards{}}, 33},
                    SizeCase{"ReportSubmission", {K::ReportSubmission{}}, 33},
                    SizeCase{"UndoReportSubmission", {K::UndoReportSubmission{}}, 33},
                    SizeCase{"SetCommissionRate", {K::SetCommissionRate{}}, 9},
                    SizeCase{"SetModelCommissionRate", {K::SetModelCommissionRate{}}, 41},
                    SizeCase{"CreateModel", {K::CreateModel{}}, 25},
                    SizeCase{"WithdrawStake", {K::WithdrawStake{}}, 74},
                    SizeCase{"TransferCoinNoAmount", {K::TransferCoin{}}, 107},
                    SizeCase{"TransferCoinAmount", {K::TransferCoin{{}, 1, {}}}, 115},
                    SizeCase{"AddStakeNoAmount", {K::AddStake{}}, 107},
                    SizeCase{"AddStakeAmount", {K::AddStake{{}, {}, 1}}, 115},
                    SizeCase{"AddStakeToModelNoAmount", {K::AddStakeToModel{}}, 107},
                    SizeCase{"AddStakeToModelAmount", {K::AddStakeToModel{{}, {}, 1}}, 115},
                    SizeCase{"UpdateValidatorMetadataEmpty", {K::UpdateValidatorMetadata{}}, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kinds, ExactBytes) {
  // 0x14 is index 20; the id follows directly, with no length in front.
  EXPECT_EQ(enc({K::ReportModel{ObjectID(fill32(0xab))}}), cat({{0x14}, rep(0xab, 32)}));
  EXPECT_EQ(enc({K::SetCommissionRate{500}}), (Bytes{0x08, 0xf4, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(enc({K::UpdateValidatorMetadata{}}), cat({{0x07}, rep(0, 8)}));
  const MirnAddress to(fill32(0x11));
  // The single 00 between the reference and the address is the tag of the absent amount. With an
  // amount, the tag is 01 and eight bytes follow it.
  EXPECT_EQ(enc({K::TransferCoin{sample_ref(0x60), std::nullopt, to}}), cat({{0x09}, ref_bytes(0x60), {0x00}, rep(0x11, 32)}));
  EXPECT_EQ(enc({K::TransferCoin{sample_ref(0x60), 1000, to}}),
            cat({{0x09}, ref_bytes(0x60), {0x01}, u64le(1000), rep(0x11, 32)}));
  EXPECT_EQ(enc({K::CreateModel{CreateModelArgs{1, 2, 3}}}), cat({{0x0e}, u64le(1), u64le(2), u64le(3)}));
  // The trailing byte list is written as its length 01 and then ee.
  EXPECT_EQ(enc({K::ChangeEpoch{ChangeEpoch{1, 2, ProtocolVersion{3}, 4, {0xee}}}}),
            cat({{0x02}, u64le(1), u64le(2), u64le(3), u64le(4), {0x01, 0xee}}));
}

TEST(Kinds, PayCoinsAbsentAmountsDifferFromEmptyList) {
  const MirnAddress to(fill32(0x11));
  const TransactionKind absent{K::PayCoins{{sample_ref(0x60)}, std::nullopt, {to}}};
  const TransactionKind empty{K::PayCoins{{sample_ref(0x60)}, std::vector<uint64_t>{}, {to}}};
  // An absent list is the lone tag 00, while a present but empty one is tag 01 and length 00. The
  // 01 after either is the number of recipients.
  EXPECT_EQ(enc(absent), cat({{0x0a, 0x01}, ref_bytes(0x60), {0x00}, {0x01}, rep(0x11, 32)}));
  EXPECT_EQ(enc(empty), cat({{0x0a, 0x01}, ref_bytes(0x60), {0x01, 0x00}, {0x01}, rep(0x11, 32)}));
  // The difference must also survive decoding, so neither form may be folded into the other.
  EXPECT_NE(*dec(enc(absent)), *dec(enc(empty)));
  EXPECT_FALSE(dec(enc(absent))->get_if<K::PayCoins>()->amounts.has_value());
  EXPECT_TRUE(dec(enc(empty))->get_if<K::PayCoins>()->amounts.has_value());
  // Lists of different lengths are carried as they are.
  const TransactionKind odd{K::PayCoins{{}, std::vector<uint64_t>{1, 2, 3}, {to}}};
  EXPECT_EQ(*dec(enc(odd)), odd);
}

// Each optional field of UpdateValidatorMetadata has its own tag at its own place.
class UpdateValidatorMetadataField : public testing::TestWithParam<int> {};

TEST_P(UpdateValidatorMetadataField, OnlyThatTagIsSet) {
  const int which = GetParam();
  UpdateValidatorMetadataArgs a;
  int i = 0;
  // Walks the fields in declared order and sets just the one whose position equals which, through
  // its member pointer. The loop below expects the tags in that same order.
  platform::for_each_field<UpdateValidatorMetadataArgs>([&](const auto& fd) {
    if (i++ == which) a.*(fd.member) = ByteString{0xc0, 0xde};
  });
  Bytes expected{0x07};
  for (int f = 0; f < 8; ++f) {
    // For field 2 the whole encoding is 07 00 00 01 02 c0 de 00 00 00 00 00: tag, length and two
    // data bytes in place of one zero tag.
    if (f == which) expected.insert(expected.end(), {0x01, 0x02, 0xc0, 0xde});
    else expected.push_back(0x00);
  }
  const TransactionKind kind{K::UpdateValidatorMetadata{a}};
  EXPECT_EQ(enc(kind), expected);
  // Decodes the bytes built by hand and not enc's output, so the decoder is checked independently
  // of the encoder.
  EXPECT_EQ(*dec(expected), kind);
}

INSTANTIATE_TEST_SUITE_P(Fields, UpdateValidatorMetadataField, testing::Range(0, 8));

TEST(Kinds, CommitModelLayout) {
  // Must equal the URL in sample_manifest. Its length fits one ULEB128 byte because it is below
  // 128.
  const std::string url = "https://example.com/w";
  const Bytes b = enc(sample_kind(15));
  const Bytes expected = cat({{0x0f}, rep(0x22, 32), {0x00, static_cast<uint8_t>(url.size())}, Bytes(url.begin(), url.end()),
                              {0x00, 0x20}, rep(0x33, 32), u64le(5), {0x20}, rep(0xa1, 32), {0x20}, rep(0xa2, 32),
                              {0x20}, rep(0xa3, 32)});
  EXPECT_EQ(b, expected);
  // Without the URL text: index 1, id 32, manifest version and URL length 2, metadata version 1,
  // checksum 33, size 8 and three commitments of 33 each, which makes 176.
  EXPECT_EQ(b.size(), 176 + url.size());
}

struct FailCase {
  const char* name;
  Bytes input;
  std::string error;
};

class KindDecodeFailure : public testing::TestWithParam<FailCase> {};

TEST_P(KindDecodeFailure, Refused) {
  auto k = dec(GetParam().input);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().to_string(), GetParam().error);
}

// Takes the vector by value, so the caller's bytes are untouched. at() throws if a sample has
// become shorter than the offset, where operator[] would write out of bounds.
Bytes with_byte(Bytes b, std::size_t at, uint8_t v) {
  b.at(at) = v;
  return b;
}

// Offsets count the bytes before the patched one. The commitment cases use 33 + 2 + 21 + 1 + 33 +
// 8 = 98, the length byte of the first commitment, and the option case uses 1 + 73 = 74, the
// amount's tag. Among the raw inputs, c8 01 is 72 + 128 = 200, 80 00 spells zero in two bytes, and
// a fifth byte of 1f needs more than the four bits left in 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, KindDecodeFailure,
    testing::Values(
        FailCase{"index_26", cat({{0x1a}, rep(0, 32)}), "invalid value: integer `26`, expected variant index 0 <= i < 26"},
        FailCase{"index_200", {0xc8, 0x01}, "invalid value: integer `200`, expected variant index 0 <= i < 26"},
        FailCase{"index_not_minimal", {0x80, 0x00}, "ULEB128 encoding was not minimal in size"},
        FailCase{"index_too_big", {0xff, 0xff, 0xff, 0xff, 0x1f}, "ULEB128-encoded integer did not fit in the target size"},
        FailCase{"option_tag_2", with_byte(enc(sample_kind(9)), 74, 0x02), "expected option type"},
        FailCase{"commitment_31", with_byte(enc(sample_kind(15)), 33 + 2 + 21 + 1 + 33 + 8, 0x1f),
                 "invalid length 31, expected an byte array of size 32"},
        FailCase{"commitment_33", with_byte(enc(sample_kind(15)), 33 + 2 + 21 + 1 + 33 + 8, 0x21),
                 "invalid length 33, expected an byte array of size 32"},
        FailCase{"object_digest_31", with_byte(enc(sample_kind(13)), 1 + 40, 0x1f),
                 "invalid length 31, expected an byte array of size 32"},
        FailCase{"tensor_dtype", with_byte(enc(sample_kind(16)), 1 + 32 + 33, 0x01), "Unsupported MirnTensor dtype: 1"},
        FailCase{"manifest_version", with_byte(enc(sample_kind(15)), 33, 0x01),
                 "invalid value: integer `1`, expected variant index 0 <= i < 1"},
        FailCase{"submission_manifest_version", with_byte(enc(sample_kind(22)), 33, 0x01),
                 "invalid value: integer `1`, expected variant index 0 <= i < 1"},
        FailCase{"list_length_too_big", {0x0b, 0xff, 0xff, 0xff, 0xff, 0x0f}, "exceeded max sequence length: 4294967295"},
        FailCase{"genesis_short_contents", {0x00, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00},
                 "object contents of 0 bytes cannot hold a 32-byte object id"}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x19 is index 25, the highest one accepted; the failure cases show 26 being refused.
TEST(Kinds, LastIndexDecodes) {
  auto k = dec(cat({{0x19}, rep(0x23, 32)}));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->name(), "UndoReportSubmission");
  EXPECT_EQ(k->get_if<K::UndoReportSubmission>()->target_id, ObjectID(fill32(0x23)));
}

TEST(Kinds, CreateModelAndSubmitDataIndices) {
  EXPECT_EQ(enc(sample_kind(14))[0], 14);
  EXPECT_EQ(enc(sample_kind(22))[0], 22);
}

TEST(Kinds, CopySharesOnlyGenesisObjects) {
  const TransactionKind genesis = sample_kind(0);
  const auto& objects = genesis.get_if<K::Genesis>()->args.objects;
  // Only the change from this starting count is tested, so it does not matter how many owners the
  // sample already has.
  const long before = objects[0].use_count();
  {
    // The inner scope destroys the copy before the last count is read, which shows that its share
    // is released.
    const TransactionKind copy = genesis.clone();
    EXPECT_EQ(objects[0].use_count(), before + 1);
    // Equal addresses prove that both kinds refer to one object and not to two equal ones.
    EXPECT_EQ(&copy.get_if<K::Genesis>()->args.objects[0].inner(), &objects[0].inner());
  }
  EXPECT_EQ(objects[0].use_count(), before);

  TransactionKind pay = sample_kind(10);
  TransactionKind copy = pay.clone();
  // Changes a list inside an option and an element of another list in the copy. The original must
  // still equal a freshly built sample, so neither list is shared.
  std::get<K::PayCoins>(copy.value).amounts->push_back(9);
  std::get<K::PayCoins>(copy.value).coins[0].version = Version(99);
  EXPECT_EQ(pay, sample_kind(10));
  EXPECT_NE(copy, pay);
}

TEST(Kinds, DebugForms) {
  // Kinds with named fields print them in braces, while a kind wrapping an argument struct prints
  // that struct in parentheses.
  EXPECT_EQ(platform::debug::to_string(TransactionKind{K::SetCommissionRate{500}}), "SetCommissionRate { new_rate: 500 }");
  EXPECT_EQ(platform::debug::to_string(TransactionKind{K::CreateModel{CreateModelArgs{1, 2, 3}}}),
            "CreateModel(CreateModelArgs { stake_amount: 1, commission_rate: 2, architecture_version: 3 })");
  // The address prints as 64 hex digits with no prefix, so a fill of 0x11 reads as 64 ones. The
  // reference prints as a tuple of id, version and digest.
  EXPECT_EQ(platform::debug::to_string(TransactionKind{K::AddStake{MirnAddress(fill32(0x11)), sample_ref(0x60), std::nullopt}}),
            "AddStake { address: " + std::string(64, '1') + ", coin_ref: (" + ObjectID(fill32(0x60)).to_string() + ", Version(7), o#" + ObjectDigest(fill32(0x61)).to_string() + "), amount: None }");
}

}  // namespace types_kinds_test
