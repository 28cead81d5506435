// Committees: the invariants of Committee::make, key decoding, debug text and dictionary form.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "platform/core/tests/golden.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "types/committee.hpp"

namespace types_committee_new_test {

using namespace types;

namespace {

const nlohmann::json& bls_vectors() { return golden::file("bls.json"); }

// Both value() calls throw on bad input, so the hex must decode to a key of the right size. The
// bytes need not be a point on the curve, which is what lets bad_key use this helper.
AuthorityPublicKeyBytes key_bytes(const std::string& hex) {
  auto b = platform::hex::decode(hex).value();
  return AuthorityPublicKeyBytes::from_bytes(b).value();
}

// Valid compressed G2 keys from the py_ecc vectors, and a 96-byte x that is not on the curve.
std::vector<AuthorityPublicKeyBytes> valid_keys() {
  // Requiring bytes to equal compressed drops the uncompressed rows, whose bytes field holds the
  // longer form. Keys are returned in file order with no sorting, so callers must not expect them
  // in byte order.
  std::vector<AuthorityPublicKeyBytes> keys;
  for (const auto& row : golden::rows(bls_vectors(), "g2")) {
    if (row.at("ok").get<bool>() && row.at("bytes") == row.at("compressed") &&
        std::string(row.at("name")).starts_with("multiple"))
      keys.push_back(key_bytes(row.at("compressed")));
  }
  return keys;
}

// The byte wrapper accepts this key because it does not test the curve. The refusal is left to
// Committee::make, which is what the tests want to see.
AuthorityPublicKeyBytes bad_key() {
  for (const auto& row : golden::rows(bls_vectors(), "g2"))
    if (row.at("name") == "x not on curve") return key_bytes(row.at("bytes"));
  throw std::runtime_error("no bad key");
}

Authority authority_for(const AuthorityPublicKeyBytes& key, uint64_t stake) {
  Authority a;
  a.stake = stake;
  a.address = Multiaddr::from_str("/ip4/127.0.0.1/tcp/8080").value();
  a.hostname = "validator-0";
  a.protocol_key = ProtocolPublicKey(Bytes32{1});
  a.network_key = NetworkPublicKey(Bytes32{2});
  // For a key that does not decode, authority_key keeps its default and the helper still succeeds,
  // so Committee::make is the one to report the bad key.
  if (auto k = BlsPublicKey::from_key_bytes(key)) a.authority_key = *k;
  return a;
}

// Fills both maps from one list so that their members agree, then returns the result unopened for
// the caller to inspect. A key listed twice would collapse into one member, with the later power
// kept.
Result<Committee, CommitteeError> make_with(const std::vector<std::pair<AuthorityPublicKeyBytes, uint64_t>>& rights) {
  std::map<AuthorityPublicKeyBytes, uint64_t> voting;
  std::map<AuthorityPublicKeyBytes, Authority> authorities;
  for (const auto& [k, w] : rights) {
    voting[k] = w;
    authorities[k] = authority_for(k, w);
  }
  return Committee::make(7, std::move(voting), std::move(authorities));
}

// One set of voting powers and its expected outcome. An empty error means the committee must be
// built.
struct InvariantCase {
  std::string name;
  std::vector<uint64_t> powers;  // one valid key each
  bool with_bad_key;             // an extra member with power 0 whose key is not a point
  std::optional<CommitteeError::Kind> error;
};

class CommitteeInvariants : public ::testing::TestWithParam<InvariantCase> {};

TEST_P(CommitteeInvariants, RefusesOrBuilds) {
  const auto& c = GetParam();
  const auto keys = valid_keys();
  // Each power needs its own key, so this guards the indexing of keys below.
  ASSERT_GE(keys.size(), c.powers.size());
  std::vector<std::pair<AuthorityPublicKeyBytes, uint64_t>> rights;
  for (std::size_t i = 0; i < c.powers.size(); ++i) rights.emplace_back(keys[i], c.powers[i]);
  // Power 0 leaves the total as it was. With {10000} the sum still passes, so the key is the sole
  // reason left to refuse.
  if (c.with_bad_key) rights.emplace_back(bad_key(), 0);
  auto committee = make_with(rights);
  if (c.error) {
    ASSERT_FALSE(committee.has_value());
    EXPECT_EQ(committee.error().kind, *c.error);
  } else {
    ASSERT_TRUE(committee.has_value()) << committee.error().to_string();
    // Members with zero power are kept: {0, 10000, 0} gives three voting rights.
    EXPECT_EQ(committee->voting_rights().size(), rights.size());
  }
}

using K = CommitteeError::Kind;
// Serves the overflow case, whose true sum lies just above what 64 bits can hold.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The rows step around each limit: 9999 and 10001 are refused, 10000 passes. Where two faults are
// present, the expected kind shows which check runs first. The lambda turns each name into part of
// the test's name, so GoogleTest needs names that are unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommitteeInvariants,
    ::testing::Values(
        InvariantCase{"empty", {}, false, K::Empty},
        InvariantCase{"all_zero", {0, 0}, false, K::AllZero},
        InvariantCase{"total_9999", {9999}, false, K::TotalNot10000},
        InvariantCase{"total_10001", {5000, 5001}, false, K::TotalNot10000},
        InvariantCase{"one_member_10000", {10000}, false, std::nullopt},
        InvariantCase{"zero_powers_accepted", {0, 10000, 0}, false, std::nullopt},
        InvariantCase{"four_members", {2500, 2500, 2500, 2500}, false, std::nullopt},
        // 2^64 - 1 + 10001 wraps to 10000 in 64 bits; the sum must not wrap.
        InvariantCase{"sum_wraps_in_64_bits", {kMax, 10001}, false, K::TotalNot10000},
        InvariantCase{"bad_key", {10000}, true, K::InvalidKey},
        // The order of the checks: all-zero and the total come before a bad key.
        InvariantCase{"all_zero_before_bad_key", {0}, true, K::AllZero},
        InvariantCase{"total_before_bad_key", {9000}, true, K::TotalNot10000}),
    [](const auto& info) { return info.param.name; });

TEST(Committee, ErrorTexts) {
  EXPECT_EQ(make_with({}).error().to_string(), "committee has no members");
  const auto keys = valid_keys();
  EXPECT_EQ(make_with({{keys[0], 0}}).error().to_string(), "committee voting powers are all zero");
  // The true sum is 18446744073709551615 + 10001 = 18446744073709561616. Printing it in full needs
  // a total wider than 64 bits, both in the sum and in the error.
  EXPECT_EQ(make_with({{keys[0], kMax}, {keys[1], 10001}}).error().to_string(),
            "committee voting powers add up to 18446744073709561616, expected 10000");
  // The committee's message is a prefix followed by the text of the key's own decoding error.
  EXPECT_EQ(make_with({{keys[0], 10000}, {bad_key(), 0}}).error().to_string(),
            "invalid authority key in committee: Invalid value was given to the function");
}

TEST(Committee, OrdersMembersByKeyBytes) {
  const auto keys = valid_keys();
  // Four different powers, so a power that came loose from its key during sorting would show up
  // below.
  auto committee = make_with({{keys[0], 1000}, {keys[1], 2000}, {keys[2], 3000}, {keys[3], 4000}});
  ASSERT_TRUE(committee.has_value());
  const auto& rights = committee->voting_rights();
  ASSERT_EQ(rights.size(), 4u);
  // Strictly increasing bytes prove both the order and the absence of duplicates. Writing i + 1 <
  // size avoids the unsigned wrap that size - 1 would give on an empty list.
  for (std::size_t i = 0; i + 1 < rights.size(); ++i) EXPECT_LT(rights[i].first.bytes(), rights[i + 1].first.bytes());
  for (std::size_t i = 0; i < rights.size(); ++i) {
    // The index map must give each key's position in voting_rights, so it has to be built after
    // the sorting. The expanded key must compress back to the same bytes, and the authority's
    // stake must equal the voting power.
    EXPECT_EQ(committee->index_map().at(rights[i].first), i);
    EXPECT_EQ(committee->expanded_keys().at(rights[i].first).to_bytes(), rights[i].first.bytes());
    EXPECT_EQ(committee->authorities().at(rights[i].first).stake, rights[i].second);
  }
  EXPECT_EQ(committee->epoch(), 7u);
}

class CommitteeForms : public ::testing::Test {
 protected:
  // Runs anew before each test. If the ASSERT fails, GoogleTest skips the test body, so the tests
  // can dereference committee without checking it.
  void SetUp() override {
    key = valid_keys()[0];
    b64 = platform::base64::encode(key.bytes());
    auto c = make_with({{key, 10000}});
    ASSERT_TRUE(c.has_value());
    committee = *c;
  }
  AuthorityPublicKeyBytes key;
  std::string b64;
  std::optional<Committee> committee;
};

TEST_F(CommitteeForms, DictionaryForm) {
  const std::string ed1 = platform::base64::encode(Bytes32{1});
  const std::string ed2 = platform::base64::encode(Bytes32{2});
  // 96 bytes make 128 Base64 characters with no padding, and 32 bytes make 44 including one equals
  // sign. Checking the sizes first separates an encoding fault from a fault in the dictionary's
  // layout.
  ASSERT_EQ(b64.size(), 128u);
  ASSERT_EQ(ed1.size(), 44u);
  const std::string q = "\"" + b64 + "\"";
  const std::string authority = "{\"stake\": 10000, \"address\": \"/ip4/127.0.0.1/tcp/8080\", \"hostname\": \"validator-0\", "
                                "\"protocol_key\": \"" + ed1 + "\", \"network_key\": \"" + ed2 +
                                "\", \"authority_key\": " + q + "}";
  // Voting rights are a list of pairs, while the other collections are dictionaries keyed by the
  // Base64 key. In expanded_keys the key and its value print alike, since the decoded key is
  // written in the same compressed form.
  EXPECT_EQ(platform::value::repr(platform::dict::to_value(*committee)),
            "{\"epoch\": 7, \"voting_rights\": [(" + q + ", 10000)], \"expanded_keys\": {" + q + ": " + q +
                "}, \"index_map\": {" + q + ": 0}, \"authorities\": {" + q + ": " + authority + "}}");
}

TEST_F(CommitteeForms, DebugText) {
  // In debug text the key bytes print as k# and hex, while the decoded BLS key prints as bare
  // Base64. The same 96 bytes therefore appear in two spellings within one string.
  const std::string k = "k#" + platform::hex::encode(key.bytes());
  const std::string authority =
      "Authority { stake: 10000, address: Multiaddr(/ip4/127.0.0.1/tcp/8080), hostname: \"validator-0\", "
      "protocol_key: ProtocolPublicKey(" + platform::base64::encode(Bytes32{1}) +
      "), network_key: NetworkPublicKey(" + platform::base64::encode(Bytes32{2}) + "), authority_key: " + b64 + " }";
  EXPECT_EQ(platform::debug::to_string(*committee),
            "Committee { epoch: 7, voting_rights: [(" + k + ", 10000)], expanded_keys: {" + k + ": " + b64 +
                "}, index_map: {" + k + ": 0}, authorities: {" + k + ": " + authority + "} }");
}

TEST(BlsKeys, UncompressedKeyKeepsCompressedForm) {
  for (const auto& row : golden::rows(bls_vectors(), "g2")) {
    if (row.at("name") != "multiple 0 uncompressed") continue;
    auto bytes = platform::hex::decode(std::string(row.at("bytes"))).value();
    auto key = BlsPublicKey::from_bytes(bytes);
    ASSERT_TRUE(key.has_value());
    // from_bytes takes the uncompressed form, but to_bytes gives the compressed one, so two
    // encodings of one point end as equal bytes.
    EXPECT_EQ(platform::hex::encode(key->to_bytes()), row.at("compressed").get<std::string>());
    EXPECT_FALSE(BlsPublicKey::from_compressed(bytes).has_value());
    // 100 bytes is neither the 96 of a compressed G2 point nor the 192 of an uncompressed one.
    EXPECT_EQ(BlsPublicKey::from_bytes(std::span(bytes).first(100)).error().to_string(),
              "Invalid value was given to the function");
  }
}

}  // namespace

}  // namespace types_committee_new_test
