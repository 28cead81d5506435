/*
 * Pins the byte form, digest and dictionary form of TransactionData, plus the encoding of
 * manifests and tensors. A hand-written 43-byte record anchors the layout, and the failure cases
 * feed damaged records to the decoder and compare the full error text. A parameterized test
 * encodes a sample of each of the 26 kinds and decodes it again. The golden tests read
 * transaction.json and compare bytes, digests and dictionary output with the stored rows, so a
 * layout change shows up there as well as in the hand-written record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <nlohmann/json.hpp>

#include "platform/core/blake2b.hpp"
#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "platform/core/tests/golden.hpp"
#include "platform/encoding/hex.hpp"
#include "types/tests/kinds_samples.hpp"
#include "types/transaction.hpp"

namespace types_transaction_test {

using namespace types;
using namespace types::testing_samples;
using K = TransactionKind;
using Bytes = std::vector<uint8_t>;
using ojson = nlohmann::ordered_json;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The parentheses pick the count-and-value constructor; braces would be read as a list of
// elements.
Bytes rep(uint8_t b, std::size_t n) { return Bytes(n, b); }

// The worked example: SetCommissionRate 500, sender 32 bytes of 0x11, no gas (43 bytes).
const Bytes kExample = cat({{0x00, 0x08, 0xf4, 0x01, 0, 0, 0, 0, 0, 0}, rep(0x11, 32), {0x00}});

// Must describe the same record as kExample: byte 0 is the version, byte 1 the kind, then 500 as
// eight little-endian bytes (0xf4 0x01 and six zeros), the sender, and a zero gas count, giving 1
// + 1 + 8 + 32 + 1 = 43.
TransactionData example() { return TransactionData::new_v1({K::SetCommissionRate{500}}, MirnAddress(fill32(0x11)), {}); }

// Takes the bytes by value, so shared constants such as kExample stay unchanged. `at` throws on an
// offset past the end, so a stale offset fails loudly instead of writing out of bounds.
Bytes with_byte(Bytes b, std::size_t at, uint8_t v) {
  b.at(at) = v;
  return b;
}

// Success gives "<decoded>" rather than an empty string, so a case that wrongly decodes fails with
// a readable mismatch.
std::string decode_error(const Bytes& b) {
  auto r = TransactionData::from_bcs_bytes(b);
  return r ? std::string("<decoded>") : r.error().to_string();
}

}  // namespace

TEST(TransactionData, WorkedExample) {
  EXPECT_EQ(kExample.size(), 43u);
  EXPECT_EQ(example().to_bcs_bytes(), kExample);
  auto back = TransactionData::from_bcs_bytes(kExample);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, example());
  EXPECT_EQ(back->kind().get_if<K::SetCommissionRate>()->new_rate, 500u);
  EXPECT_EQ(back->sender(), MirnAddress(fill32(0x11)));
  EXPECT_TRUE(back->gas().empty());
}

struct FailCase {
  const char* name;
  Bytes input;
  std::string error;
};

class TransactionDecodeFailure : public testing::TestWithParam<FailCase> {};

TEST_P(TransactionDecodeFailure, FirstFailureIsReported) { EXPECT_EQ(decode_error(GetParam().input), GetParam().error); }

// The length byte of the gas digest sits after the version (1), kind (33), sender (32), gas count
// (1) and the 40 bytes of the reference before its digest, which is offset 107. The gas_digest_31
// case lowers that byte to 31.
const Bytes kWithGas = TransactionData::new_v1({K::ReportModel{}}, MirnAddress(fill32(0x11)), {sample_ref(0x60)}).to_bcs_bytes();

// Offsets are sums over the encoded layout, so a change to a sample's size moves them. The two gas
// counts straddle the length limit: 80 80 80 80 08 is 8 << 28 = 2147483648 and is refused as a
// length, while ff ff ff ff 07 is one less, passes that check and then runs out of input. The
// not-minimal cases spend two bytes on a value that fits in one, such as 88 00 for 8. In
// version_overflow the fifth byte carries bits beyond 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransactionDecodeFailure,
    testing::Values(
        FailCase{"trailing_byte", cat({kExample, {0x00}}), "remaining input"},
        FailCase{"truncated", Bytes(kExample.begin(), kExample.end() - 1), "unexpected end of input"},
        FailCase{"empty", {}, "unexpected end of input"},
        FailCase{"version_1", with_byte(kExample, 0, 0x01), "invalid value: integer `1`, expected variant index 0 <= i < 1"},
        FailCase{"version_not_minimal", cat({{0x80, 0x00}, Bytes(kExample.begin() + 1, kExample.end())}),
                 "ULEB128 encoding was not minimal in size"},
        FailCase{"version_overflow", {0xff, 0xff, 0xff, 0xff, 0x7f}, "ULEB128-encoded integer did not fit in the target size"},
        FailCase{"kind_26", with_byte(kExample, 1, 0x1a), "invalid value: integer `26`, expected variant index 0 <= i < 26"},
        FailCase{"kind_not_minimal", {0x00, 0x88, 0x00}, "ULEB128 encoding was not minimal in size"},
        FailCase{"gas_digest_31", with_byte(kWithGas, 1 + 33 + 32 + 1 + 40, 0x1f),
                 "invalid length 31, expected an byte array of size 32"},
        FailCase{"gas_count_too_big", cat({Bytes(kExample.begin(), kExample.end() - 1), {0x80, 0x80, 0x80, 0x80, 0x08}}),
                 "exceeded max sequence length: 2147483648"},
        FailCase{"gas_count_beyond_input", cat({Bytes(kExample.begin(), kExample.end() - 1), {0xff, 0xff, 0xff, 0xff, 0x07}}),
                 "unexpected end of input"},
        FailCase{"option_tag",
                 with_byte(TransactionData::new_v1(sample_kind(9), MirnAddress(), {}).to_bcs_bytes(), 1 + 74, 0x02),
                 "expected option type"},
        FailCase{"tensor_dtype",
                 with_byte(TransactionData::new_v1(sample_kind(16), MirnAddress(), {}).to_bcs_bytes(), 1 + 66, 0x07),
                 "Unsupported MirnTensor dtype: 7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransactionData, GasIsACopyInOrder) {
  const std::vector<ObjectRef> refs{sample_ref(0x60), sample_ref(0x70), sample_ref(0x80)};
  const auto data = TransactionData::new_v1({K::ReportModel{}}, MirnAddress(), refs);
  auto gas = data.gas();
  EXPECT_EQ(gas, refs);
  // Both an element and the length of the returned list are changed, so sharing of either with the
  // record would show in the next check.
  gas[0].version = Version(1234);
  gas.pop_back();
  EXPECT_EQ(data.gas(), refs);
}

TEST(TransactionData, DigestHashesTheNamePrefixAndEveryByte) {
  const auto data = TransactionData::new_v1(sample_kind(22), MirnAddress(fill32(0x11)), {sample_ref(0x60)});
  const Bytes b = data.to_bcs_bytes();
  Bytes prefixed(b.size() + 17);
  // The prefix is 15 letters plus two colons, 17 bytes; the literal's terminating zero is left out
  // of the hash input.
  std::memcpy(prefixed.data(), "TransactionData::", 17);
  std::copy(b.begin(), b.end(), prefixed.begin() + 17);
  EXPECT_EQ(data.digest().bytes(), platform::blake2b256(prefixed));
  // Guards against a digest taken over the bare bytes, without the type name.
  EXPECT_NE(data.digest().bytes(), platform::blake2b256(b));
  // Gas order matters.
  const auto ab = TransactionData::new_v1({K::ReportModel{}}, MirnAddress(), {sample_ref(0x60), sample_ref(0x70)});
  const auto ba = TransactionData::new_v1({K::ReportModel{}}, MirnAddress(), {sample_ref(0x70), sample_ref(0x60)});
  EXPECT_NE(ab.to_bcs_bytes(), ba.to_bcs_bytes());
  EXPECT_NE(ab.digest(), ba.digest());
}

TEST(TransactionData, PayCoinsAmountsAbsentAndEmptyHaveDifferentDigests) {
  const auto absent = TransactionData::new_v1({K::PayCoins{{sample_ref(0x60)}, std::nullopt, {MirnAddress()}}}, MirnAddress(), {});
  const auto empty =
      TransactionData::new_v1({K::PayCoins{{sample_ref(0x60)}, std::vector<uint64_t>{}, {MirnAddress()}}}, MirnAddress(), {});
  // An absent list is the single tag byte 0, while a present but empty one is tag 1 followed by
  // length 0, hence one byte more.
  EXPECT_EQ(empty.to_bcs_bytes().size(), absent.to_bcs_bytes().size() + 1);
  EXPECT_NE(absent.digest(), empty.digest());
}

class EveryKindInTransaction : public testing::TestWithParam<uint32_t> {};

TEST_P(EveryKindInTransaction, RoundTrips) {
  const auto data = TransactionData::new_v1(sample_kind(GetParam()), MirnAddress(fill32(0x42)), {sample_ref(0x60)});
  const Bytes b = data.to_bcs_bytes();
  // Indices up to 25 fit in a single ULEB128 byte, so the kind tag is exactly the byte after the
  // version.
  EXPECT_EQ(b[1], GetParam());
  auto back = TransactionData::from_bcs_bytes(b);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, data);
  EXPECT_EQ(back->digest(), data.digest());
}

// The upper bound of Range is exclusive, giving 0 to 25; index 26 is the first one the decoder
// refuses, as the kind_26 case checks.
INSTANTIATE_TEST_SUITE_P(Indices, EveryKindInTransaction, testing::Range(0u, 26u),
                         [](const auto& info) { return kind_names()[info.param]; });

// ---- golden vectors from tests/vectors/gen_transaction.py ----

namespace {

const ojson& vectors() { return golden::file<nlohmann::ordered_json>("transaction.json"); }

Bytes unhex(const std::string& s) { return *platform::hex::decode(s); }

// The dictionary form as JSON: byte strings as hex, tuples and lists as arrays.
ojson to_json(const platform::value::Value& v) {
  namespace pv = platform::value;
  return std::visit(
      [](const auto& x) -> ojson {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, pv::None>) {
          return nullptr;
        } else if constexpr (std::is_same_v<X, bool> || std::is_same_v<X, uint64_t> || std::is_same_v<X, int64_t> ||
                             std::is_same_v<X, double> || std::is_same_v<X, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<X, __int128>) {
          // The JSON library has no 128-bit integer, so the value is narrowed and must fit in
          // int64_t to compare correctly. Signed and unsigned JSON integers compare by value, so
          // the type chosen here does not matter.
          return static_cast<int64_t>(x);
        } else if constexpr (std::is_same_v<X, pv::Bytes>) {
          return platform::hex::encode(x.data);
        } else if constexpr (std::is_same_v<X, pv::List> || std::is_same_v<X, pv::Tuple>) {
          ojson a = ojson::array();
          for (const auto& i : x.items) a.push_back(to_json(i));
          return a;
        } else {
          // The last branch takes the remaining alternative, which must have `entries`. JSON keys
          // are strings, so an integer key 5 becomes "5". The ordered object keeps insertion order
          // and compares by it, so the golden check covers field order too.
          ojson o = ojson::object();
          for (const auto& [k, val] : x.entries)
            o[std::holds_alternative<std::string>(k) ? std::get<std::string>(k) : std::to_string(std::get<uint64_t>(k))] =
                to_json(val);
          return o;
        }
      },
      v.v);
}

}  // namespace

TEST(TransactionGolden, BytesDigestsAndFields) {
  std::set<uint32_t> kinds_seen;
  for (const auto& row : golden::rows(vectors(), "transactions")) {
    SCOPED_TRACE(row["name"].get<std::string>());
    const Bytes bytes = unhex(row["bcs"]);
    auto data = TransactionData::from_bcs_bytes(bytes);
    ASSERT_TRUE(data) << data.error().to_string();
    kinds_seen.insert(data->kind().index());
    EXPECT_EQ(data->to_bcs_bytes(), bytes);
    EXPECT_EQ(data->digest().to_string(), row["digest"].get<std::string>());
    EXPECT_EQ(to_json(platform::dict::to_value(*data)), row["dict"]);
  }
  // Requires the vectors to cover all 26 kinds; a new kind needs a golden row as well as a new
  // count here.
  EXPECT_EQ(kinds_seen.size(), 26u);
}

// Ties the hand-written bytes to the generator's row, so the two cannot drift apart unnoticed.
TEST(TransactionGolden, WorkedExampleMatches) {
  for (const auto& row : golden::rows(vectors(), "transactions")) {
    if (row["name"] != "example_43_bytes") continue;
    EXPECT_EQ(unhex(row["bcs"]), kExample);
    EXPECT_EQ(example().digest().to_string(), row["digest"].get<std::string>());
  }
}

TEST(TransactionGolden, ManifestUrlsAreWrittenInNormalForm) {
  for (const auto& row : golden::rows(vectors(), "manifests")) {
    const std::string url = row["url"];
    SCOPED_TRACE(url);
    auto m = bcs::from_bytes<Manifest>(unhex(row["input"]));
    if (row.contains("error")) {
      ASSERT_FALSE(m);
      // Only the tail of the message, the quoted URL as given, is compared; the wording before it
      // is left free.
      const std::string suffix = ": " + platform::debug::quote(url);
      const std::string text = m.error().to_string();
      // Without this the unsigned subtraction below would wrap for a message shorter than the
      // suffix.
      ASSERT_GE(text.size(), suffix.size());
      EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    } else {
      ASSERT_TRUE(m) << m.error().to_string();
      EXPECT_EQ(m->url().as_str(), row["href"].get<std::string>());
      // Compared with `output`, not `input`, because decoding normalizes the URL and the
      // re-encoded bytes may differ from those read.
      EXPECT_EQ(*bcs::to_bytes(*m), unhex(row["output"]));
      if (row.contains("size")) {
        EXPECT_EQ(m->metadata().size(), row["size"].get<uint64_t>());
      }
    }
  }
}

TEST(TransactionGolden, Tensors) {
  for (const auto& row : golden::rows(vectors(), "tensors")) {
    const auto bits = row["bits"].get<std::vector<uint32_t>>();
    auto t = MirnTensor::from_bits(bits, row["shape"].get<std::vector<uint64_t>>());
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_EQ(*bcs::to_bytes(*t), unhex(row["bcs"]));
    EXPECT_EQ(to_json(platform::dict::to_value(*t)), row["dict"]);
    auto back = bcs::from_bytes<MirnTensor>(unhex(row["bcs"]));
    ASSERT_TRUE(back);
    // Comparing bit patterns as integers is exact, whereas a floating-point comparison would treat
    // NaN as unequal to itself and ignore the sign of zero.
    EXPECT_EQ(back->to_bits(), bits);
  }
}

}  // namespace types_transaction_test
