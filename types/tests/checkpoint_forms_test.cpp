// Checkpoint summaries: dictionary forms, including the end-of-epoch data's camel-case keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "platform/core/tests/golden.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "types/checkpoint.hpp"
#include "types/tests/values.hpp"

namespace types_checkpoint_forms_test {

using namespace types;
using platform::value::repr;

namespace {

using types::test_values::filled;

// Expected texts are built from the same small number as the summary's digest. This goes through
// Digest::to_string, so these tests check where a digest lands and how it is quoted, not the
// Base58 encoding itself.
std::string b58(uint8_t b) { return Digest(filled(b)).to_string(); }

// A one-member committee on the G2 generator.
Committee generator_committee() {
  // Looks the key up by row name and throws at the end if it is absent, so a renamed vector stops
  // the test with a clear message.
  for (const auto& row : golden::rows("bls.json", "g2")) {
    if (row.at("name") != "generator compressed") continue;
    const auto bytes = platform::hex::decode(std::string(row.at("compressed"))).value();
    const auto key = AuthorityPublicKeyBytes::from_bytes(bytes).value();
    Authority a;
    // Committee::make requires voting powers that add up to 10000, so a single member has to hold
    // all of it. The voting rights below repeat the same figure.
    a.stake = 10000;
    a.address = Multiaddr::from_str("/dns/v0.example/tcp/8080").value();
    a.hostname = "v0";
    a.authority_key = BlsPublicKey::from_key_bytes(key).value();
    // The same key indexes both maps, one for the voting power and one for the authority's
    // details. Epoch 3 follows the summary's epoch 2.
    return Committee::make(3, {{key, 10000}}, {{key, a}}).value();
  }
  throw std::runtime_error("no generator in bls.json");
}

// Sets the plain fields and leaves the optional digest, the commitments, the end-of-epoch data and
// the version bytes unset, so each test adds just what it examines.
CheckpointSummary base_summary() {
  CheckpointSummary s;
  s.epoch = 2;
  // The largest 64-bit value, 2^64 - 1. It would print differently if it passed through a signed
  // integer or a double on the way to the dictionary.
  s.sequence_number = 18446744073709551615ULL;
  s.network_total_transactions = 0;
  s.content_digest = CheckpointContentsDigest(filled(1));
  s.epoch_rolling_transaction_fees = TransactionFee{1, 2, 3, 6};
  s.timestamp_ms = 1700000000000;
  return s;
}

TEST(CheckpointForms, AbsentOptionsAreNone) {
  const auto s = base_summary();
  // Comparing the whole text fixes the order of the keys as well as their values. Unset options
  // stay in the dictionary as None, and empty lists print as [].
  EXPECT_EQ(repr(platform::dict::to_value(s)),
            "{\"epoch\": 2, \"sequence_number\": 18446744073709551615, \"network_total_transactions\": 0, "
            "\"content_digest\": \"" + b58(1) + "\", \"previous_digest\": None, "
            "\"epoch_rolling_transaction_fees\": {\"base_fee\": 1, \"operation_fee\": 2, \"value_fee\": 3, \"total_fee\": 6}, "
            "\"timestamp_ms\": 1700000000000, \"checkpoint_commitments\": [], \"end_of_epoch_data\": None, "
            "\"version_specific_data\": []}");
}

TEST(CheckpointForms, CommitmentsDigestAndBytes) {
  auto s = base_summary();
  s.previous_digest = CheckpointDigest(filled(2));
  // One commitment of each of two kinds, because their forms differ: the first wraps its digest in
  // an inner dictionary under the key digest, while the second maps its name straight to the
  // digest text.
  s.checkpoint_commitments = {
      CheckpointCommitment{CheckpointCommitment::ECMHLiveObjectSetDigest{Digest(filled(3))}},
      CheckpointCommitment{CheckpointCommitment::CheckpointArtifactsDigest{CheckpointArtifactsDigest(filled(4))}}};
  s.version_specific_data.bytes = {1, 2, 255};
  const auto v = platform::dict::to_value(s);
  const auto& d = v.as<platform::value::Dict>();
  EXPECT_EQ(repr(*d.find("previous_digest")), "\"" + b58(2) + "\"");
  EXPECT_EQ(repr(*d.find("checkpoint_commitments")),
            "[{\"ECMHLiveObjectSetDigest\": {\"digest\": \"" + b58(3) + "\"}}, {\"CheckpointArtifactsDigest\": \"" +
                b58(4) + "\"}]");
  // A list of integers, not a bytes value.
  EXPECT_EQ(repr(*d.find("version_specific_data")), "[1, 2, 255]");
}

TEST(CheckpointForms, EndOfEpochDataUsesCamelCaseKeys) {
  auto s = base_summary();
  const Committee committee = generator_committee();
  // The three members follow the order of the expected keys: next committee, protocol version 42,
  // and the epoch's commitments.
  s.end_of_epoch_data = EndOfEpochData{
      committee, 42, {CheckpointCommitment{CheckpointCommitment::ECMHLiveObjectSetDigest{Digest(filled(5))}}}};
  const auto v = platform::dict::to_value(s);
  const auto* eoe = v.as<platform::value::Dict>().find("end_of_epoch_data");
  // Stops the test when the key is missing, before the pointer is followed.
  ASSERT_NE(eoe, nullptr);
  const auto& d = eoe->as<platform::value::Dict>();
  // The size is asserted before entries are read by index. Reading by index also makes the order
  // of the three keys part of what is tested.
  ASSERT_EQ(d.entries.size(), 3u);
  EXPECT_EQ(std::get<std::string>(d.entries[0].first), "nextEpochValidatorCommittee");
  EXPECT_EQ(std::get<std::string>(d.entries[1].first), "nextEpochProtocolVersion");
  EXPECT_EQ(std::get<std::string>(d.entries[2].first), "epochCommitments");
  // The committee inside keeps its own snake-case form.
  EXPECT_EQ(d.entries[0].second, platform::dict::to_value(committee));
  // The equality above converts the committee the same way on both sides, so it would still hold
  // if the keys were renamed. Looking up voting_rights by name ties down the snake-case spelling.
  EXPECT_NE(d.entries[0].second.as<platform::value::Dict>().find("voting_rights"), nullptr);
  EXPECT_EQ(repr(d.entries[1].second), "42");
  EXPECT_EQ(repr(d.entries[2].second), "[{\"ECMHLiveObjectSetDigest\": {\"digest\": \"" + b58(5) + "\"}}]");
}

TEST(CheckpointForms, CertifiedSummary) {
  // No signature is made or verified here. The default sign info gets an epoch and two signers
  // that are not neighbours, 0 and 3, which is enough to test the form.
  CertifiedCheckpointSummary certified{base_summary(), AuthorityQuorumSignInfo{}};
  certified.auth_signature.epoch = 2;
  certified.auth_signature.signers_map.insert(0);
  certified.auth_signature.signers_map.insert(3);
  auto v = certified_checkpoint_to_value(certified);
  // This conversion returns a result and not a bare value, so it is asserted before use and its
  // error is printed on failure.
  ASSERT_TRUE(v.has_value()) << v.error();
  const auto& d = v->as<platform::value::Dict>();
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(std::get<std::string>(d.entries[0].first), "data");
  // Both expected values come from the members' own conversions. What this test adds is the
  // wrapper: exactly two entries, data and then auth_signature.
  EXPECT_EQ(d.entries[0].second, platform::dict::to_value(certified.data));
  EXPECT_EQ(std::get<std::string>(d.entries[1].first), "auth_signature");
  EXPECT_EQ(d.entries[1].second, certified.auth_signature.try_to_value().value());
}

}  // namespace

}  // namespace types_checkpoint_forms_test
