/*
 * Exercises Ed25519 key pairs, the flagged byte form of signatures, multisig rules, validator key
 * texts and the bitmap of signer positions. Vectors from signing.json supply exact expected bytes
 * where signing, addresses or encodings are concerned. Refusals are driven by small hand-made
 * inputs, and error_of and the row loops reduce each outcome to a text that can be compared. The
 * last part writes Roaring bitmaps byte by byte and parses them in a child process, so that memory
 * growth can be measured as well as the result.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "platform/core/tests/golden.hpp"
#include "platform/core/tests/peak_rss.hpp"
#include "platform/encoding/bech32.hpp"
#include "platform/encoding/hex.hpp"
#include "types/crypto.hpp"

namespace types_crypto_test {

using namespace types;
using nlohmann::json;

namespace {
const json& vectors() { return golden::file("signing.json"); }
// Dereferences the decode result unchecked, so callers must pass well-formed hex.
std::vector<uint8_t> unhex(const std::string& s) { return *platform::hex::decode(s); }
std::string hex(std::span<const uint8_t> b) { return platform::hex::encode(b); }
// The span has a fixed size of 32 and takes its pointer from the decoded vector, so the secret
// must be at least 64 hex digits long.
MirnKeyPair pair_of(const std::string& secret_hex) {
  auto s = unhex(secret_hex);
  return MirnKeyPair::from_seed(std::span<const uint8_t, 32>(s.data(), 32));
}
// Returns <ok> on success, so one comparison covers both acceptance and the exact error.
std::string error_of(std::span<const uint8_t> b) {
  auto r = GenericSignature::from_bytes(b);
  return r ? "<ok>" : r.error().to_string();
}
}  // namespace

TEST(Keys, Rfc8032) {
  for (const auto& row : golden::rows(vectors(), "rfc8032")) {
    auto kp = pair_of(row["secret"]);
    EXPECT_EQ(hex(kp.public_key().ed25519), row["public"].get<std::string>());
    auto sig = kp.sign(unhex(row["message"]));
    // Ed25519 signing is deterministic, so the signature can be compared byte for byte with the
    // vector.
    EXPECT_EQ(hex(sig.signature()), row["signature"].get<std::string>());
    EXPECT_EQ(hex(sig.public_key()), row["public"].get<std::string>());
    // The stored form begins with a flag byte, 0x00 for Ed25519. The 64-byte signature and the
    // 32-byte public key account for the other 96 of its 97 bytes.
    EXPECT_EQ(sig.as_bytes()[0], 0x00);
  }
}

TEST(Keys, AddressesTextsAndIntentSignatures) {
  for (const auto& row : golden::rows(vectors(), "keys")) {
    auto kp = pair_of(row["secret"]);
    EXPECT_EQ(kp.address().to_string(), row["address"].get<std::string>());
    EXPECT_EQ(kp.encode(), row["text"].get<std::string>());
    // The text form must lead back to an equal key pair, not merely to one with the same address.
    auto back = MirnKeyPair::decode(row["text"].get<std::string>());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, kp);
    // The signature over BLAKE2b-256(00 00 01 || data).
    auto data = unhex(row["data"]);
    // The three prefix bytes are hashed together with the data, and sign receives the 32-byte
    // digest. Signing the data directly, or prefixing after the hash, would give another
    // signature.
    std::vector<uint8_t> msg = {0, 0, 1};
    msg.insert(msg.end(), data.begin(), data.end());
    auto digest = platform::blake2b256(msg);
    EXPECT_EQ(hex(kp.sign(digest).as_bytes()), row["signature"].get<std::string>());
  }
}

TEST(Keys, ImportErrors) {
  struct Row {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  std::vector<uint8_t> k32(32, 7);
  // Builds a flag byte followed by the first n key bytes. n may be at most 32, the length of k32.
  auto with = [&](uint8_t flag, std::size_t n) {
    std::vector<uint8_t> b{flag};
    b.insert(b.end(), k32.begin(), k32.begin() + static_cast<long>(n));
    return b;
  };
  // The rows keep apart the separate reasons for refusal: no bytes at all, flags 1 and 2, flag 5
  // with a different text, and flag 0 with a key one byte short. With flag 0 any 32 bytes will do
  // as a seed.
  for (const auto& [bytes, error] : std::vector<Row>{{{}, "Invalid length"},
                                                    {with(1, 32), "Invalid flag byte"},
                                                    {with(2, 32), "Invalid flag byte"},
                                                    {with(5, 32), "Invalid bytes"},
                                                    {with(0, 31), "Invalid value was given to the function"},
                                                    {with(0, 32), "<ok>"}}) {
    auto r = MirnKeyPair::from_bytes(bytes);
    EXPECT_EQ(r ? "<ok>" : r.error().to_string(), error);
  }
}

TEST(Keys, TextRefusals) {
  auto kp = pair_of(std::string(64, '1'));
  const std::string text = kp.encode();
  // The prefix and its separator take 12 characters. The flag and 32 key bytes are 264 bits, or 53
  // characters of five bits each, and the checksum adds 6: 12 + 53 + 6 = 71.
  ASSERT_EQ(text.size(), 71u);
  ASSERT_EQ(text.substr(0, 12), "mirnprivkey1");
  std::string flipped = text;
  // Swaps one character for another of the Bech32 alphabet, choosing p when q is already there, so
  // the text does change and the checksum is what fails.
  flipped[20] = flipped[20] == 'q' ? 'p' : 'q';
  // The same flag and key bytes go under a different prefix below, so that text has a valid
  // checksum and is refused for its prefix alone.
  std::vector<uint8_t> flagged = {0};
  flagged.insert(flagged.end(), kp.to_bytes_no_flag().data(), kp.to_bytes_no_flag().data() + 32);
  const std::vector<std::string> refused = {
      flipped,
      *platform::bech32::encode("otherprivkey", flagged),
      "MIRNPRIVKEY1" + text.substr(12, 10) + text.substr(22),  // mixed case
      "",
  };
  for (const auto& t : refused) {
    auto r = MirnKeyPair::decode(t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().to_string(), "Invalid value was given to the function");
  }
  // Upper case throughout is still Bech32.
  std::string upper = text;
  // The cast to unsigned char matters because std::toupper is undefined for negative values, which
  // a plain char can hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(MirnKeyPair::decode(upper));
}

TEST(Signatures, GenericParsing) {
  std::vector<uint8_t> s97(97, 9);
  s97[0] = 0;
  // Cuts the valid 97 bytes short or pads them with 9, leaving the flag at 0, so the length is the
  // one thing wrong.
  auto sized = [&](std::size_t n) {
    auto b = s97;
    b.resize(n, 9);
    return b;
  };
  EXPECT_EQ(error_of(s97), "<ok>");
  EXPECT_EQ(error_of(sized(96)), "Invalid signature was given to the function");
  EXPECT_EQ(error_of(sized(98)), "Invalid signature was given to the function");
  // The error depends on how far parsing gets: empty input has its own text, flag 0 with a wrong
  // size is a signature error, and the short inputs under flags 1, 2 and 3 give the general value
  // error.
  EXPECT_EQ(error_of({}), "Expected input of length at least 0");
  EXPECT_EQ(error_of(std::vector<uint8_t>{1, 2, 3}), "Invalid value was given to the function");
  EXPECT_EQ(error_of(std::vector<uint8_t>{2, 0}), "Invalid value was given to the function");
  EXPECT_EQ(error_of(std::vector<uint8_t>{3}), "Invalid value was given to the function");
  auto g = GenericSignature::from_bytes(s97);
  EXPECT_EQ(std::vector<uint8_t>(g->as_bytes().begin(), g->as_bytes().end()), s97);
  // Inside a record: a byte string of the byte form.
  auto enc = *bcs::to_bytes(*g);
  // BCS puts the length first: 97 is 0x61 and fits in one byte, which makes 98 in all.
  EXPECT_EQ(enc[0], 0x61);
  EXPECT_EQ(enc.size(), 98u);
  auto bad = enc;
  // Index 1 is the signature's flag, just after the length byte. Decoding a record therefore
  // applies the same checks as from_bytes.
  bad[1] = 1;
  EXPECT_EQ(bcs::from_bytes<GenericSignature>(bad).error().to_string(), "Invalid value was given to the function");
}

namespace {
// The first byte i + 1 makes the keys differ, so a case about equal keys has to create the
// duplicate itself. By default each key has weight 1 and the threshold is 1.
MultiSigPublicKey keys_of(std::size_t n, uint8_t weight = 1, uint16_t threshold = 1) {
  MultiSigPublicKey pk;
  for (std::size_t i = 0; i < n; ++i) {
    Bytes32 b{};
    b[0] = static_cast<uint8_t>(i + 1);
    pk.pk_map.emplace_back(PublicKey{b}, weight);
  }
  pk.threshold = threshold;
  return pk;
}
// Default signatures are enough because init_and_validate is tested here on counts, weights and
// positions, not on cryptographic validity.
std::vector<CompressedSignature> sigs_of(std::size_t n) { return std::vector<CompressedSignature>(n); }
}  // namespace

TEST(Signatures, MultiSigValidation) {
  struct Row {
    const char* what;
    std::size_t sigs;
    uint16_t bitmap;
    MultiSigPublicKey pk;
    bool ok;
  };
  auto dup = keys_of(3);
  // Positions 0 and 2 are made equal, so comparing just neighbouring keys would miss the
  // duplicate.
  dup.pk_map[2].first = dup.pk_map[0].first;
  auto zero_weight = keys_of(3);
  zero_weight.pk_map[1].second = 0;
  // 1023 sets bits 0 to 9, one for each of ten keys, while 1024 sets bit 10. In the wide sum 10 *
  // 255 = 2550 meets the threshold exactly; in eight bits it would wrap to 246 and be refused.
  for (const auto& row : std::vector<Row>{
           {"ten keys, bitmap 1023", 1, 1023, keys_of(10, 1, 10), true},
           {"eleven keys", 1, 1, keys_of(11), false},
           {"zero threshold", 1, 1, keys_of(3, 1, 0), false},
           {"zero weight", 1, 1, zero_weight, false},
           {"weights below threshold", 1, 1, keys_of(3, 1, 4), false},
           {"weights summed wide", 1, 1, keys_of(10, 255, 2550), true},
           {"equal keys", 1, 1, dup, false},
           {"no signature", 0, 1, keys_of(3), false},
           {"more signatures than keys", 4, 1, keys_of(3), false},
           {"bitmap 1024", 1, 1024, keys_of(3), false},
       }) {
    auto m = MultiSig::init_and_validate(sigs_of(row.sigs), row.bitmap, row.pk);
    EXPECT_EQ(m.has_value(), row.ok) << row.what;
    if (!m) {
      EXPECT_EQ(m.error().to_string(), "Invalid value was given to the function") << row.what;
    }
  }
}

TEST(Signatures, MultiSigBytes) {
  auto bytes = unhex(vectors().at("multisig"));
  auto m = MultiSig::from_bytes(bytes);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->sigs().size(), 2u);
  // Bits 0 and 2 are set, which matches the two signatures.
  EXPECT_EQ(m->bitmap(), 0b101);
  EXPECT_EQ(std::vector<uint8_t>(m->as_bytes().begin(), m->as_bytes().end()), bytes);
  auto g = GenericSignature::from_bytes(bytes);
  ASSERT_TRUE(g && g->multisig());
  auto extra = bytes;
  extra.push_back(0);
  // A trailing byte is refused on both routes, but the texts differ: the multisig parser reports a
  // signature error and the generic parser a value error.
  EXPECT_EQ(MultiSig::from_bytes(extra).error().to_string(), "Invalid signature was given to the function");
  EXPECT_EQ(error_of(extra), "Invalid value was given to the function");
}

TEST(Validators, KeyForms) {
  std::array<uint8_t, 96> b96{};
  b96[0] = 0xab;
  AuthorityPublicKeyBytes apk(b96);
  // 96 bytes print as 192 hex digits: ab and then 190 zeros.
  EXPECT_EQ(platform::debug::to_string(apk), "k#ab" + std::string(190, '0'));
  // The extra 2 are the quotes that repr puts around the 128 Base64 characters.
  EXPECT_EQ(platform::value::repr(platform::dict::to_value(apk)).size(), 128u + 2);
  Bytes32 k{};
  NetworkPublicKey npk(k);
  EXPECT_EQ(platform::debug::to_string(npk), "NetworkPublicKey(AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=)");
  EXPECT_EQ(platform::debug::to_string(ProtocolPublicKey(k)).substr(0, 18), "ProtocolPublicKey(");
  EXPECT_FALSE(AuthorityPublicKeyBytes::from_bytes(std::vector<uint8_t>(95)));
}

namespace {
// Writes the low 16 bits, low byte first, and drops anything above them, so callers pass values up
// to 65535.
void put16(std::vector<uint8_t>& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// The portable format written by hand: one run container per key, each the full run 0..65535
// (cookie 12347 with the count, the run flags, key and count-1 per container, the offsets from
// four containers on, then per container one run: count 1, start 0, length-1 65535).
std::vector<uint8_t> full_runs(uint32_t containers) {
  std::vector<uint8_t> out;
  // The high half holds the count minus one, which lets 65536 containers fit into 16 bits.
  put32(out, 12347u | ((containers - 1) << 16));
  // One flag bit per container, rounded up to whole bytes: two containers need one byte.
  out.insert(out.end(), (containers + 7) / 8, 0xff);
  for (uint32_t k = 0; k < containers; ++k) {
    put16(out, k);
    put16(out, 65535);
  }
  if (containers >= 4) {
    // Offsets count from the start of the output, so the data begins after the offset table
    // itself, 4 bytes per container. Each run container takes 6 bytes, hence the step of 6.
    const std::size_t start = out.size() + 4u * containers;
    for (uint32_t k = 0; k < containers; ++k) put32(out, static_cast<uint32_t>(start + 6u * k));
  }
  for (uint32_t k = 0; k < containers; ++k) {
    put16(out, 1);
    put16(out, 0);
    put16(out, 65535);
  }
  return out;
}

// Without runs (cookie 12346, the container count, key and count-1, offsets): two bitset
// containers whose headers say 4097 positions each and whose 8192 bytes set all 65536.
std::vector<uint8_t> understated_bitsets() {
  std::vector<uint8_t> out;
  put32(out, 12346);
  put32(out, 2);
  for (uint32_t k = 0; k < 2; ++k) {
    put16(out, k);
    // The field is the count minus one, so 4096 states 4097, the smallest count the format stores
    // as a bitset. Two such headers claim 8194 positions, well below the limit, so a check of the
    // headers alone would let this input through.
    put16(out, 4096);
  }
  // The headers take 4 + 4 + 8 + 8 = 24 bytes, so the first bitset starts at 24 and the second
  // 8192 bytes later.
  put32(out, 24);
  put32(out, 24 + 8192);
  out.insert(out.end(), 2 * 8192, 0xff);
  return out;
}
}  // namespace

// Signer positions come from untrusted bytes, where a few bytes per 65536 positions describe
// up to 2^32 of them: more than SignerBitmap::kMaxSigners are refused with the peak resident
// set barely moved, however the bitmap states its count.
TEST(Validators, SignerBitmapRefusesMorePositionsThanTheLimit) {
  const std::string too_many = "invalid roaring bitmap: more than 65536 signers";
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string want;
  };
  // One full run sits exactly on the limit of 65536 and must pass. Two runs hold 131072 and must
  // not. The last row is too short to be a bitmap and gets the general error.
  const Row rows[] = {
      {"one full run: 65536 positions", full_runs(1), "65536 positions, 0 to 65535"},
      {"two full runs", full_runs(2), too_many},
      {"all 2^32 positions", full_runs(65536), too_many},
      {"bitsets stating fewer positions than they hold", understated_bitsets(), too_many},
      {"no bitmap", {0x3a, 0x30}, "invalid roaring bitmap"},
  };
  // Two full runs take 4 + 1 + 8 + 12 = 25 bytes, so the refused input is tiny next to the 131072
  // positions it describes.
  ASSERT_LT(full_runs(2).size(), 32u);
  for (const auto& row : rows) {
    // A process's peak resident set does not go down again, so each row is parsed in its own
    // child; otherwise one row's peak would hide the next. The lambda reports its outcome as text,
    // the error or the count with the first and last position.
    auto peak = platform::testing::peak_rss_in_child([&] {
      auto r = SignerBitmap::from_portable_bytes(row.bytes);
      if (!r) return r.error();
      const auto& i = r->indices();
      return std::to_string(i.size()) + " positions, " + std::to_string(*i.begin()) + " to " +
             std::to_string(*i.rbegin());
    });
    EXPECT_EQ(peak.result, row.want) << row.name;
    // A negative growth would slip under the upper bound below, so it is ruled out first.
    EXPECT_GE(peak.growth, 0) << row.name;
    EXPECT_LT(peak.growth, platform::testing::kBombRssBudget) << row.name;
  }
}

TEST(Validators, SignerBitmapMatchesPortableFormat) {
  for (const auto& row : golden::rows(vectors(), "bitmaps")) {
    SignerBitmap bm;
    for (const auto& i : row["indices"]) bm.insert(i.get<uint32_t>());
    auto bytes = bm.to_portable_bytes();
    ASSERT_TRUE(bytes);
    // Compares inside EXPECT_TRUE so that a failure prints the number of indices instead of two
    // long hex strings.
    EXPECT_TRUE(hex(*bytes) == row["bytes"].get<std::string>()) << row["indices"].size() << " indices";
    auto back = SignerBitmap::from_portable_bytes(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bm);
  }
  AuthorityQuorumSignInfo info{7, {}, SignerBitmap({0, 2})};
  auto v = info.try_to_value();
  ASSERT_TRUE(v);
  const auto& d = v->as<platform::value::Dict>();
  ASSERT_EQ(d.entries.size(), 3u);
  EXPECT_EQ(std::get<std::string>(d.entries[0].first), "epoch");
  EXPECT_EQ(std::get<std::string>(d.entries[2].first), "signers_map");
  // The signers go into the dictionary as one bytes value, the serialised bitmap, and not as a
  // list of positions.
  EXPECT_TRUE(d.entries[2].second.is<platform::value::Bytes>());
}

}  // namespace types_crypto_test
