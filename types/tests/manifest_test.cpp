/*
 * Pins the manifest's byte, dictionary and debug forms to expectations built without the codec. A
 * helper lays out the bytes by hand; the tests decode them, read the fields through the accessors
 * and encode again, so a mistake shared by encoder and decoder still shows. Parameterised suites
 * vary that layout with URLs that need normalising, inputs that must be refused with an exact
 * message, and sizes on both sides of the 32-bit limit. The submission manifest is checked beside
 * the plain one to show where its wrapper is visible and where it is not.
 */
#include <gtest/gtest.h>

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "types/manifest.hpp"

namespace types_manifest_test {

using namespace types;
namespace value = platform::value;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes str_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes32 fill(uint8_t b) {
  Bytes32 out;
  out.fill(b);
  return out;
}

// The manifest layout written out by hand: version, URL text, metadata version, checksum, size.
Bytes manifest_bytes(const Bytes& url, uint8_t checksum_len, uint8_t checksum_byte, uint64_t size,
                     uint8_t manifest_version = 0, uint8_t metadata_version = 0) {
  // BCS writes lengths as ULEB128, which fits one byte only up to 127. Test URLs must stay below
  // 128 bytes, or this single length byte no longer matches the real encoding. The sample URL has
  // 28 characters, so its length byte is 0x1c.
  Bytes b{manifest_version, static_cast<uint8_t>(url.size())};
  b.insert(b.end(), url.begin(), url.end());
  b.push_back(metadata_version);
  b.push_back(checksum_len);
  // Writes checksum_len copies of the byte, so the prefix and the data agree even for a wrong
  // length such as 31. Such a case then fails on the length itself and not on missing input.
  b.insert(b.end(), checksum_len, checksum_byte);
  // Little-endian, lowest byte first: a size of 5 gives 05 and seven zero bytes.
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return b;
}

// Has to describe the same values as the literals in the layout, dictionary and debug tests; a
// change here must be repeated there.
Manifest sample() {
  return Manifest::v1(*Url::parse("https://models.example/w.bin"), Metadata::v1(Checksum(fill(0x11)), 5));
}

}  // namespace

TEST(Manifest, LayoutAndRoundTrip) {
  const Bytes expected = manifest_bytes(str_bytes("https://models.example/w.bin"), 32, 0x11, 5);
  EXPECT_EQ(*bcs::to_bytes(sample()), expected);
  auto back = bcs::from_bytes<Manifest>(expected);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, sample());
  EXPECT_EQ(back->metadata().size(), 5u);
  // A submission manifest adds no bytes of its own.
  EXPECT_EQ(*bcs::to_bytes(SubmissionManifest{sample()}), expected);
  // The wrapper is also read from the plain manifest's bytes, so the two types are interchangeable
  // on the wire.
  EXPECT_EQ(bcs::from_bytes<SubmissionManifest>(expected)->manifest, sample());
}

struct NormalCase {
  const char* input;
  const char* written;
};

class ManifestUrlNormalisation : public testing::TestWithParam<NormalCase> {};

TEST_P(ManifestUrlNormalisation, WrittenBackInNormalForm) {
  auto m = bcs::from_bytes<Manifest>(manifest_bytes(str_bytes(GetParam().input), 32, 1, 9));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->url().as_str(), GetParam().written);
  EXPECT_EQ(*bcs::to_bytes(*m), manifest_bytes(str_bytes(GetParam().written), 32, 1, 9));
}

// In order: scheme and host are lowercased and an empty path becomes "/"; the default port is
// dropped and dot segments are resolved; spaces are percent-encoded in path and query; a
// hexadecimal, shortened IPv4 host is expanded, with the last part filling the remaining three
// bytes; a URL already in normal form stays as it is.
INSTANTIATE_TEST_SUITE_P(Cases, ManifestUrlNormalisation,
                         testing::Values(NormalCase{"HTTP://EXAMPLE.COM", "http://example.com/"},
                                         NormalCase{"https://Example.com:443/a/./b/../c", "https://example.com/a/c"},
                                         NormalCase{"http://h/a b?q=1 2", "http://h/a%20b?q=1%202"},
                                         NormalCase{"http://0x7f.1/", "http://127.0.0.1/"},
                                         NormalCase{"s3://bucket/key", "s3://bucket/key"}));

struct FailCase {
  const char* name;
  Bytes input;
  std::string error;
};

class ManifestDecodeFailure : public testing::TestWithParam<FailCase> {};

TEST_P(ManifestDecodeFailure, Refused) {
  auto m = bcs::from_bytes<Manifest>(GetParam().input);
  ASSERT_FALSE(m);
  // The whole text is compared, so rewording a decoder message breaks these cases.
  EXPECT_EQ(m.error().to_string(), GetParam().error);
}

// The trailing arguments of manifest_bytes are the manifest version, then the metadata version, so
// "1, 1" sets size 1 and manifest version 1, while "1, 0, 1" leaves the manifest at 0 and sets the
// metadata version. The truncated case is written directly, because the helper cannot announce
// five URL bytes and supply one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestDecodeFailure,
    testing::Values(
        FailCase{"relative", manifest_bytes(str_bytes("/weights.bin"), 32, 0, 1),
                 "relative URL without a base: \"/weights.bin\""},
        FailCase{"empty", manifest_bytes({}, 32, 0, 1), "relative URL without a base: \"\""},
        FailCase{"bad_port", manifest_bytes(str_bytes("http://h:99999/"), 32, 0, 1),
                 "invalid port number: \"http://h:99999/\""},
        FailCase{"quote_escaped", manifest_bytes(str_bytes("a\"b"), 32, 0, 1),
                 "relative URL without a base: \"a\\\"b\""},
        FailCase{"not_utf8", manifest_bytes({'h', 't', 't', 'p', ':', 0xff}, 32, 0, 1), "malformed utf8"},
        FailCase{"checksum_31", manifest_bytes(str_bytes("http://h/"), 31, 0, 1),
                 "invalid length 31, expected an byte array of size 32"},
        FailCase{"checksum_33", manifest_bytes(str_bytes("http://h/"), 33, 0, 1),
                 "invalid length 33, expected an byte array of size 32"},
        FailCase{"manifest_version_1", manifest_bytes(str_bytes("http://h/"), 32, 0, 1, 1),
                 "invalid value: integer `1`, expected variant index 0 <= i < 1"},
        FailCase{"metadata_version_1", manifest_bytes(str_bytes("http://h/"), 32, 0, 1, 0, 1),
                 "invalid value: integer `1`, expected variant index 0 <= i < 1"},
        FailCase{"truncated", Bytes{0x00, 0x05, 'h'}, "unexpected end of input"}),
    [](const auto& info) { return std::string(info.param.name); });

// The size is a 64-bit machine size: 4 GiB and more is read, written back and handed to Python
// whole. Its eight bytes are spelled out, so that a codec that keeps only the low four cannot
// agree with itself.
struct SizeCase {
  const char* name;
  uint64_t size;
  Bytes size_bytes;
};

class ManifestSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ManifestSize, KeepsAll64Bits) {
  const auto& c = GetParam();
  const Bytes input = manifest_bytes(str_bytes("http://h/"), 32, 0x11, c.size);
  // Checks the helper against the spelled-out bytes first; the later comparisons rely on its
  // output.
  ASSERT_EQ(Bytes(input.end() - 8, input.end()), c.size_bytes);

  auto m = bcs::from_bytes<Manifest>(input);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->metadata().size(), c.size);
  EXPECT_EQ(*bcs::to_bytes(*m), input);
  // Building from parts must give the same bytes as decoding, so the constructor path is also
  // tested for narrowing.
  EXPECT_EQ(*bcs::to_bytes(Manifest::v1(*Url::parse("http://h/"), Metadata::v1(Checksum(fill(0x11)), c.size))), input);
  const value::Value form = platform::dict::to_value(*m);
  // Walks V1, metadata, V1 down to the size. The result refers into form, which therefore has to
  // stay a named local.
  const auto& meta = form.as<value::Dict>().find("V1")->as<value::Dict>().find("metadata")->as<value::Dict>();
  EXPECT_EQ(*meta.find("V1")->as<value::Dict>().find("size"), value::Value(c.size));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestSize,
    testing::Values(SizeCase{"u32_max", 4294967295u, {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}},
                    SizeCase{"two_to_the_32", 4294967296u, {0, 0, 0, 0, 1, 0, 0, 0}},
                    SizeCase{"two_to_the_32_plus_5", 4294967301u, {5, 0, 0, 0, 1, 0, 0, 0}},
                    SizeCase{"u64_max", 18446744073709551615u, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Manifest, DictionaryForm) {
  const std::string checksum = Checksum(fill(0x11)).to_string();
  value::Dict meta;
  meta.add("checksum", checksum).add("size", uint64_t{5});
  value::Dict v1;
  // Both versioned layers appear as a dictionary with the single key "V1", the metadata nested
  // inside the manifest.
  v1.add("url", "https://models.example/w.bin").add("metadata", value::tagged("V1", meta));
  const value::Value expected = value::tagged("V1", v1);
  EXPECT_EQ(platform::dict::to_value(sample()), expected);
  EXPECT_EQ(platform::dict::to_value(SubmissionManifest{sample()}), expected);
}

TEST(Manifest, DebugForm) {
  const std::string checksum = Checksum(fill(0x11)).to_string();
  const std::string inner = "V1(ManifestV1 { url: \"https://models.example/w.bin\", metadata: V1(MetadataV1 { checksum: Checksum(" +
                            checksum + "), size: 5 }) })";
  EXPECT_EQ(platform::debug::to_string(sample()), inner);
  // Unlike the byte and dictionary forms, the debug form does show the wrapper's name.
  EXPECT_EQ(platform::debug::to_string(SubmissionManifest{sample()}), "SubmissionManifest(" + inner + ")");
}

TEST(Manifest, UrlParseReportsReason) {
  // A bare parse gives the reason alone; the quoted URL seen in the decode failures is added on
  // the decoding path.
  EXPECT_EQ(Url::parse("no scheme").error().to_string(), "relative URL without a base");
  EXPECT_EQ(Url::parse("HTTP://EXAMPLE.COM")->as_str(), "http://example.com/");
}

}  // namespace types_manifest_test
