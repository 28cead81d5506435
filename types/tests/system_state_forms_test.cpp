// Dictionary forms of the system state and its records.
#include <gtest/gtest.h>

#include "platform/core/dict.hpp"
#include "platform/encoding/base64.hpp"
#include "types/system_state.hpp"
#include "types/tests/values.hpp"

namespace types_system_state_forms_test {

using namespace types;
using platform::value::Dict;
using platform::value::repr;
using platform::value::Value;

namespace {

using types::test_values::filled;

// Returns the keys in stored order, so comparisons with it pin the order of the fields as well as
// their names. It works for text keys only: std::get throws on an integer key, which is why the
// exchange rates are checked through repr instead.
std::vector<std::string> keys_of(const Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.as<Dict>().entries) out.push_back(std::get<std::string>(k));
  return out;
}

// Throws with the key's name, so a missing field ends the test with a readable message and not
// with a null dereference. The reference points into v, so the outermost value must be kept in a
// local while nested results are used.
const Value& at(const Value& v, std::string_view key) {
  const Value* found = v.as<Dict>().find(key);
  if (!found) throw std::runtime_error("missing key " + std::string(key));
  return *found;
}

std::string hex_of(uint8_t b) { return MirnAddress(filled(b)).to_string(); }
// Object ids are written with a leading "0x" and addresses as bare hex, so mixing up these two
// helpers makes a comparison fail even for the same fill byte.
std::string id_of(uint8_t b) { return ObjectID(filled(b)).to_string(); }

Manifest manifest() {
  return Manifest::v1(Url::parse("https://models.example.org/w.bin").value(),
                      Metadata::v1(Checksum(filled(9)), 100));
}

// The fields that each model state puts first, in this order. The lists are compared as vectors,
// so a state that wrote them after its own fields would fail.
const std::vector<std::string> kCommon = {"owner", "architecture_version", "staking_pool", "commission_rate",
                                          "next_epoch_commission_rate"};

// Takes base by value: the shared kCommon is copied and stays unchanged for the next case.
std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<const char*> more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// The name serves twice, as the expected key for the state in the dictionary and as the suffix of
// the generated test. It must therefore be unique and made of characters that gtest accepts in a
// test name.
struct ModelCase {
  std::string name;
  ModelV1 model;
  std::vector<std::string> keys;
};

class ModelStates : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelStates, KeysOfEachState) {
  const auto& c = GetParam();
  // The form has two layers around the fields, the version and then the state, as in {"V1":
  // {"Active": {...}}}. Both outer layers must hold exactly one key.
  const Value v = platform::dict::to_value(Model::v1(c.model));
  ASSERT_EQ(keys_of(v), std::vector<std::string>{"V1"});
  const Value& inner = at(v, "V1");
  ASSERT_EQ(keys_of(inner), std::vector<std::string>{c.name});
  EXPECT_EQ(keys_of(at(inner, c.name)), c.keys);
}

// The state cannot be deduced, as there is no parameter, so callers name it. Only the manifest is
// filled in; the other fields keep their defaults, which is enough for a test that looks at key
// names.
template <class State>
ModelV1 with_manifest() {
  State s;
  s.manifest = manifest();
  return ModelV1{s};
}

// Fills the optional parts as well, so that the pending update has a dictionary to look into. The
// fill bytes 1, 2 and 3 differ so that a commitment written under a neighbour's key can be told
// apart.
ModelV1 active_with_update() {
  ModelV1::Active a;
  a.manifest = manifest();
  a.embedding = MirnTensor::scalar(1.5f);
  a.pending_update = PendingModelUpdate{manifest(), ModelWeightsCommitment(filled(1)), EmbeddingCommitment(filled(2)),
                                        DecryptionKeyCommitment(filled(3)), 9};
  return ModelV1{a};
}

// The states differ in their tail: Created has just an epoch, Pending has the commitments and a
// commit epoch, Active adds the revealed key, the embedding and a pending update, and Inactive is
// Active without that update.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelStates,
    ::testing::Values(
        ModelCase{"Created", ModelV1{ModelV1::Created{}}, with(kCommon, {"create_epoch"})},
        ModelCase{"Pending", with_manifest<ModelV1::Pending>(),
                  with(kCommon, {"manifest", "weights_commitment", "embedding_commitment", "decryption_key_commitment",
                                 "commit_epoch"})},
        ModelCase{"Active", active_with_update(),
                  with(kCommon, {"manifest", "weights_commitment", "embedding_commitment", "decryption_key_commitment",
                                 "decryption_key", "embedding", "pending_update"})},
        ModelCase{"Inactive", with_manifest<ModelV1::Inactive>(),
                  with(kCommon, {"manifest", "weights_commitment", "embedding_commitment", "decryption_key_commitment",
                                 "decryption_key", "embedding"})}),
    [](const auto& info) { return info.param.name; });

TEST(SystemStateForms, PendingUpdateHasNoVersionKey) {
  const Value v = platform::dict::to_value(Model::v1(active_with_update()));
  // The update sits directly under its key, with no "V1" layer between, unlike the manifest inside
  // it, which keeps its own.
  const Value& update = at(at(at(v, "V1"), "Active"), "pending_update");
  EXPECT_EQ(keys_of(update), (std::vector<std::string>{"manifest", "weights_commitment", "embedding_commitment",
                                                       "decryption_key_commitment", "commit_epoch"}));
  EXPECT_EQ(repr(at(update, "weights_commitment")), "\"" + ModelWeightsCommitment(filled(1)).to_string() + "\"");
  EXPECT_EQ(keys_of(at(update, "manifest")), std::vector<std::string>{"V1"});
}

TEST(SystemStateForms, ExchangeRatesKeepIntegerKeys) {
  StakingPool pool;
  pool.id = ObjectID(filled(0xab));
  // Zero is a real epoch and must come out as 0. The deactivation epoch is left unset and must
  // come out as None, so the two cannot be confused.
  pool.activation_epoch = 0;
  // The second key is the largest 64-bit value, 2^64 - 1. A conversion through a signed type would
  // print it as -1, and one through a double would lose digits.
  pool.exchange_rates = {{0, {1, 1}}, {18446744073709551615ULL, {5, 7}}};
  const Value v = platform::dict::to_value(pool);
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"id", "activation_epoch", "deactivation_epoch", "mirn_balance",
                                                  "rewards_pool", "pool_token_balance", "exchange_rates",
                                                  "pending_stake", "pending_total_mirn_withdraw",
                                                  "pending_pool_token_withdraw"}));
  EXPECT_EQ(repr(at(v, "id")), "\"" + id_of(0xab) + "\"");
  EXPECT_EQ(repr(at(v, "activation_epoch")), "0");
  EXPECT_EQ(repr(at(v, "deactivation_epoch")), "None");
  const Value& rates = at(v, "exchange_rates");
  // The keys stay integers and are not turned into text, so the repr below shows them without
  // quotes.
  EXPECT_FALSE(rates.as<Dict>().all_text_keys());
  EXPECT_EQ(repr(rates),
            "{0: {\"mirn_amount\": 1, \"pool_token_amount\": 1}, "
            "18446744073709551615: {\"mirn_amount\": 5, \"pool_token_amount\": 7}}");
}

TEST(SystemStateForms, IdentifiersByTypeInMapsAndSets) {
  SystemStateV1 s;
  // Reporters inserted out of order come out in ascending byte order.
  s.validator_report_records[MirnAddress(filled(5))] = {MirnAddress(filled(9)), MirnAddress(filled(2))};
  // The two pool mappings have the same name but different values: here a pool id leads to a
  // validator address, in the model registry to a model id. The text of the value shows which type
  // was converted.
  s.validators.staking_pool_mappings[ObjectID(filled(1))] = MirnAddress(filled(5));
  s.validators.at_risk_validators[MirnAddress(filled(5))] = 3;
  s.model_registry.staking_pool_mappings[ObjectID(filled(3))] = ObjectID(filled(4));
  // Id 4 stands for the same model in the pool mapping, the reports and the model table, so the
  // registry entries belong together.
  s.model_registry.model_report_records[ObjectID(filled(4))] = {MirnAddress(filled(7))};
  ModelV1::Created created;
  created.owner = MirnAddress(filled(6));
  s.model_registry.models[ObjectID(filled(4))] = Model::v1(ModelV1{created});

  const Value v = SystemState::v1(s).to_value();
  // The system state's own form leaves out the version layer: the versioned wrapper and the bare
  // record give equal values, whereas a Model keeps its "V1" key.
  EXPECT_EQ(v, platform::dict::to_value(s));
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"epoch", "protocol_version", "validators", "parameters",
                                                  "epoch_start_timestamp_ms", "validator_report_records",
                                                  "model_registry", "emission_pool", "target_state", "safe_mode",
                                                  "safe_mode_accumulated_fees", "safe_mode_accumulated_emissions"}));
  // A set becomes a list, and 9 inserted before 2 comes out as 2, 9. A stable order keeps the text
  // form reproducible.
  EXPECT_EQ(repr(at(v, "validator_report_records")),
            "{\"" + hex_of(5) + "\": [\"" + hex_of(2) + "\", \"" + hex_of(9) + "\"]}");
  const Value& set = at(v, "validators");
  EXPECT_EQ(keys_of(set), (std::vector<std::string>{"total_stake", "validators", "pending_validators",
                                                    "pending_removals", "staking_pool_mappings",
                                                    "inactive_validators", "at_risk_validators"}));
  EXPECT_EQ(repr(at(set, "staking_pool_mappings")), "{\"" + id_of(1) + "\": \"" + hex_of(5) + "\"}");
  EXPECT_EQ(repr(at(set, "at_risk_validators")), "{\"" + hex_of(5) + "\": 3}");
  // Empty containers are still written, a list as [] and a map as {}, so a reader finds the same
  // keys in a fresh state.
  EXPECT_EQ(repr(at(set, "pending_removals")), "[]");
  EXPECT_EQ(repr(at(set, "inactive_validators")), "{}");
  const Value& registry = at(v, "model_registry");
  EXPECT_EQ(keys_of(registry), (std::vector<std::string>{"models", "staking_pool_mappings", "total_model_stake",
                                                         "model_report_records"}));
  EXPECT_EQ(repr(at(registry, "staking_pool_mappings")), "{\"" + id_of(3) + "\": \"" + id_of(4) + "\"}");
  EXPECT_EQ(repr(at(registry, "model_report_records")), "{\"" + id_of(4) + "\": [\"" + hex_of(7) + "\"]}");
  EXPECT_EQ(keys_of(at(registry, "models")), std::vector<std::string>{id_of(4)});
  // The text form follows Python, so a false flag is written False and an unset option None.
  EXPECT_EQ(repr(at(v, "safe_mode")), "False");
  EXPECT_EQ(repr(at(v, "emission_pool")), "{\"balance\": 0, \"emission_per_epoch\": 0}");
}

TEST(SystemStateForms, ValidatorKeysAsBase64) {
  Validator val;
  val.metadata.mirn_address = MirnAddress(filled(1));
  val.metadata.network_pubkey = NetworkPublicKey(filled(2));
  val.metadata.net_address = Multiaddr::from_str("/ip4/10.0.0.1/tcp/8080").value();
  val.metadata.next_epoch_worker_pubkey = NetworkPublicKey(filled(3));
  val.staking_pool.exchange_rates[1] = {2, 3};
  const Value v = platform::dict::to_value(val);
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"metadata", "voting_power", "staking_pool", "commission_rate",
                                                  "next_epoch_stake", "next_epoch_commission_rate"}));
  const Value& m = at(v, "metadata");
  // The next-epoch keys are not in the order of the current ones: the worker key follows the
  // primary address there, but the network key here. The list cannot be derived by adding a prefix
  // to the first half.
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{
                           "mirn_address", "protocol_pubkey", "network_pubkey", "worker_pubkey", "net_address",
                           "p2p_address", "primary_address", "proxy_address", "proof_of_possession",
                           "next_epoch_protocol_pubkey", "next_epoch_network_pubkey", "next_epoch_net_address",
                           "next_epoch_p2p_address", "next_epoch_primary_address", "next_epoch_worker_pubkey",
                           "next_epoch_proof_of_possession", "next_epoch_proxy_address"}));
  EXPECT_EQ(repr(at(m, "mirn_address")), "\"" + hex_of(1) + "\"");
  // The default keys are the points at infinity: 96 and 48 compressed bytes.
  EXPECT_EQ(at(m, "protocol_pubkey").as<std::string>().size(), 128u);
  // Base64 turns three bytes into four characters, so 96 bytes give 128 and 48 bytes give 64, both
  // without padding.
  EXPECT_EQ(at(m, "proof_of_possession").as<std::string>().size(), 64u);
  EXPECT_EQ(at(m, "network_pubkey").as<std::string>(), platform::base64::encode(filled(2)));
  // 32 bytes fill ten groups of three and leave two bytes over, which makes eleven groups of four
  // characters, 44 with one padding sign.
  EXPECT_EQ(at(m, "network_pubkey").as<std::string>().size(), 44u);
  EXPECT_EQ(repr(at(m, "net_address")), "\"/ip4/10.0.0.1/tcp/8080\"");
  // An unset option keeps its key and has the value None. The worker key below is set, and is
  // written in the same base64 form as a current key.
  EXPECT_EQ(repr(at(m, "next_epoch_protocol_pubkey")), "None");
  EXPECT_EQ(at(m, "next_epoch_worker_pubkey").as<std::string>(), platform::base64::encode(filled(3)));
}

TEST(SystemStateForms, ParametersAndDefaultTargetState) {
  SystemParameters p;
  // The largest 64-bit value, to show below that a parameter is printed in full and unsigned.
  p.model_min_stake = 18446744073709551615ULL;
  p.target_embedding_dim = 768;
  p.target_max_distance_threshold = MirnTensor::scalar(2.0f);
  const Value v = platform::dict::to_value(p);
  // The complete list in order, so that adding, renaming or moving a parameter has to be repeated
  // here.
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"epoch_duration_ms",
                                                  "validator_reward_allocation_bps",
                                                  "model_min_stake",
                                                  "model_architecture_version",
                                                  "model_reveal_slash_rate_bps",
                                                  "model_tally_slash_rate_bps",
                                                  "target_epoch_fee_collection",
                                                  "base_fee",
                                                  "write_object_fee",
                                                  "value_fee_bps",
                                                  "min_value_fee_bps",
                                                  "max_value_fee_bps",
                                                  "fee_adjustment_rate_bps",
                                                  "target_models_per_target",
                                                  "target_embedding_dim",
                                                  "target_initial_distance_threshold",
                                                  "target_reward_allocation_bps",
                                                  "target_hits_per_epoch",
                                                  "target_hits_ema_decay_bps",
                                                  "target_difficulty_adjustment_rate_bps",
                                                  "target_max_distance_threshold",
                                                  "target_min_distance_threshold",
                                                  "target_initial_targets_per_epoch",
                                                  "target_submitter_reward_share_bps",
                                                  "target_model_reward_share_bps",
                                                  "target_claimer_incentive_bps",
                                                  "submission_bond_per_byte",
                                                  "max_submission_data_size"}));
  EXPECT_EQ(repr(at(v, "model_min_stake")), "18446744073709551615");
  // Compares with the tensor's own form, so this test does not depend on how a tensor is laid out
  // in a dictionary.
  EXPECT_EQ(at(v, "target_max_distance_threshold"), MirnTensor::scalar(2.0f).to_value());

  const TargetState t;
  // A scalar is held as a tensor of one dimension with one element, not as one with an empty
  // shape. The default threshold must already have that shape.
  EXPECT_EQ(t.distance_threshold.shape(), std::vector<uint64_t>{1});
  EXPECT_EQ(t.distance_threshold.to_vec(), std::vector<float>{0.0f});
  // The tensor's text is spliced in from a scalar of 0, which also shows that the default
  // threshold and an explicit zero have the same form.
  EXPECT_EQ(repr(platform::dict::to_value(t)),
            "{\"distance_threshold\": " + repr(MirnTensor::scalar(0.0f).to_value()) +
                ", \"targets_generated_this_epoch\": 0, \"hits_this_epoch\": 0, \"hits_ema\": 0, "
                "\"reward_per_target\": 0}");
}

}  // namespace

}  // namespace types_system_state_forms_test
