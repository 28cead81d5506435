/*
 * Value structs that carry message data along with a compile-time description of their own layout.
 * Each struct gives its schema name in kName, and its fields() returns a tuple that ties field
 * numbers and names to member pointers and wire kinds, so generic code can walk a message without
 * knowing its type in advance. The structs form two separate trees, one rooted at SystemState and
 * one at ListTargetsResponse, the response type of kListTargets. Children are declared before the
 * structs that hold them, because std::optional needs a complete type. The macro list at the end
 * must grow with the structs.
 */
#pragma once
// The network's system state (parameters, validators and their staking pools,
// emission pool, model registry, target state, report records) and the target
// listing of ListTargets.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "rpc/proto/message.hpp"
#include "rpc/proto/messages/reference.hpp"

namespace rpc::proto {

// A list wrapped in a message of its own. Protobuf map values cannot be repeated fields, so the
// three report maps that use this type, one in ModelRegistry and two in SystemState, hold a
// ReporterSet rather than a bare vector.
struct ReporterSet {
  static constexpr std::string_view kName = "ReporterSet";
  std::vector<std::string> reporters;  // address texts of the reporters
  // The defaulted comparison goes member by member, and vectors compare by position: reporters {a,
  // b} and {b, a} are unequal although they name the same addresses.
  friend bool operator==(const ReporterSet&, const ReporterSet&) = default;
  // Works from member pointers, so no object is needed. The using-directive stays inside the
  // function to keep short names such as String, Map and Msg out of rpc::proto. A new member joins
  // operator== by itself but not this tuple: without an entry here it would be compared yet
  // missing from the field description.
  static constexpr auto fields() {
    using namespace wire;
    // The kind names the element and the member's type shows how many there can be: String{}
    // stands here beside a vector, and in StakingPool::id beside an optional.
    return std::tuple{
        Field{1, "reporters", &ReporterSet::reporters, String{}},
    };
  }
};

// Keeps both amounts instead of their quotient, which would lose precision in integers: 3 over 2
// would be stored as 1. Code that divides has to deal with either amount being unset and with a
// divisor of zero, which are different states.
struct PoolTokenExchangeRate {
  static constexpr std::string_view kName = "PoolTokenExchangeRate";
  std::optional<uint64_t> mirn_amount;
  std::optional<uint64_t> pool_token_amount;
  friend bool operator==(const PoolTokenExchangeRate&, const PoolTokenExchangeRate&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "mirn_amount", &PoolTokenExchangeRate::mirn_amount, UInt64{}},
        Field{2, "pool_token_amount", &PoolTokenExchangeRate::pool_token_amount, UInt64{}},
    };
  }
};

// Held by both Validator and Model, so a change to this layout reaches the validator and the model
// branch of SystemState alike.
struct StakingPool {
  static constexpr std::string_view kName = "StakingPool";
  std::optional<std::string> id;
  // Unset and 0 are distinct for the epochs here. Test has_value(), since value_or(0) would turn a
  // missing epoch into epoch 0.
  std::optional<uint64_t> activation_epoch;
  std::optional<uint64_t> deactivation_epoch;
  std::optional<uint64_t> mirn_balance;
  std::optional<uint64_t> rewards_pool;
  std::optional<uint64_t> pool_token_balance;
  // The map holds an epoch at most once and iterates in ascending order. Look up with find():
  // given rates for epochs 3 and 7, operator[] on 5 would insert a rate with both amounts unset,
  // and the pool would no longer equal its former self.
  std::map<uint64_t, PoolTokenExchangeRate> exchange_rates;  // epoch to exchange rate
  std::optional<uint64_t> pending_stake;
  std::optional<uint64_t> pending_total_mirn_withdraw;
  std::optional<uint64_t> pending_pool_token_withdraw;
  friend bool operator==(const StakingPool&, const StakingPool&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // Entry 7 gives a kind for the key and one for the value. Msg{} does not say which message it
    // is; PoolTokenExchangeRate is known only from the type of the member pointed to.
    return std::tuple{
        Field{1, "id", &StakingPool::id, String{}},
        Field{2, "activation_epoch", &StakingPool::activation_epoch, UInt64{}},
        Field{3, "deactivation_epoch", &StakingPool::deactivation_epoch, UInt64{}},
        Field{4, "mirn_balance", &StakingPool::mirn_balance, UInt64{}},
        Field{5, "rewards_pool", &StakingPool::rewards_pool, UInt64{}},
        Field{6, "pool_token_balance", &StakingPool::pool_token_balance, UInt64{}},
        Field{7, "exchange_rates", &StakingPool::exchange_rates, Map{UInt64{}, Msg{}}},
        Field{8, "pending_stake", &StakingPool::pending_stake, UInt64{}},
        Field{9, "pending_total_mirn_withdraw", &StakingPool::pending_total_mirn_withdraw, UInt64{}},
        Field{10, "pending_pool_token_withdraw", &StakingPool::pending_pool_token_withdraw, UInt64{}},
    };
  }
};

// Upcoming values sit next to the current ones as next_epoch_ members, not in a nested message as
// Model does with pending_update. An unset next_epoch_ member is a different state from one set to
// the current value.
struct Validator {
  static constexpr std::string_view kName = "Validator";
  std::optional<std::string> mirn_address;
  std::optional<Bytes> protocol_pubkey;
  std::optional<Bytes> network_pubkey;
  std::optional<Bytes> worker_pubkey;
  std::optional<std::string> net_address;
  std::optional<std::string> p2p_address;
  std::optional<std::string> primary_address;
  std::optional<uint64_t> voting_power;
  std::optional<uint64_t> commission_rate;
  // Has no counterpart without the prefix in this struct, unlike next_epoch_commission_rate, which
  // pairs with commission_rate.
  std::optional<uint64_t> next_epoch_stake;
  std::optional<uint64_t> next_epoch_commission_rate;
  // Stored by value, so copying a Validator also copies the pool's whole exchange_rates map.
  // Iterate over validators by reference.
  std::optional<StakingPool> staking_pool;
  std::optional<Bytes> next_epoch_protocol_pubkey;
  std::optional<Bytes> next_epoch_network_pubkey;
  std::optional<Bytes> next_epoch_worker_pubkey;
  std::optional<std::string> next_epoch_net_address;
  std::optional<std::string> next_epoch_p2p_address;
  std::optional<std::string> next_epoch_primary_address;
  std::optional<std::string> proxy_address;
  std::optional<std::string> next_epoch_proxy_address;
  std::optional<Bytes> proof_of_possession;
  std::optional<Bytes> next_epoch_proof_of_possession;
  friend bool operator==(const Validator&, const Validator&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // The next_epoch_ numbers follow no single rule. The three keys and three addresses in 2 to 7
    // have theirs 11 higher, 13 to 18, but commission_rate goes from 9 to 11, proxy_address from
    // 19 to 20 and proof_of_possession from 21 to 22. Look the number up here instead of computing
    // it.
    return std::tuple{
        Field{1, "mirn_address", &Validator::mirn_address, String{}},
        Field{2, "protocol_pubkey", &Validator::protocol_pubkey, BytesF{}},
        Field{3, "network_pubkey", &Validator::network_pubkey, BytesF{}},
        Field{4, "worker_pubkey", &Validator::worker_pubkey, BytesF{}},
        Field{5, "net_address", &Validator::net_address, String{}},
        Field{6, "p2p_address", &Validator::p2p_address, String{}},
        Field{7, "primary_address", &Validator::primary_address, String{}},
        Field{8, "voting_power", &Validator::voting_power, UInt64{}},
        Field{9, "commission_rate", &Validator::commission_rate, UInt64{}},
        Field{10, "next_epoch_stake", &Validator::next_epoch_stake, UInt64{}},
        Field{11, "next_epoch_commission_rate", &Validator::next_epoch_commission_rate, UInt64{}},
        Field{12, "staking_pool", &Validator::staking_pool, Msg{}},
        Field{13, "next_epoch_protocol_pubkey", &Validator::next_epoch_protocol_pubkey, BytesF{}},
        Field{14, "next_epoch_network_pubkey", &Validator::next_epoch_network_pubkey, BytesF{}},
        Field{15, "next_epoch_worker_pubkey", &Validator::next_epoch_worker_pubkey, BytesF{}},
        Field{16, "next_epoch_net_address", &Validator::next_epoch_net_address, String{}},
        Field{17, "next_epoch_p2p_address", &Validator::next_epoch_p2p_address, String{}},
        Field{18, "next_epoch_primary_address", &Validator::next_epoch_primary_address, String{}},
        Field{19, "proxy_address", &Validator::proxy_address, String{}},
        Field{20, "next_epoch_proxy_address", &Validator::next_epoch_proxy_address, String{}},
        Field{21, "proof_of_possession", &Validator::proof_of_possession, BytesF{}},
        Field{22, "next_epoch_proof_of_possession", &Validator::next_epoch_proof_of_possession, BytesF{}},
    };
  }
};

// Full Validator records live in three containers: validators, pending_validators and the values
// of inactive_validators. The struct does not keep these or the lookup maps in step with each
// other, so code that edits one has to update the rest itself.
struct ValidatorSet {
  static constexpr std::string_view kName = "ValidatorSet";
  std::optional<uint64_t> total_stake;
  std::vector<Validator> validators;
  std::vector<Validator> pending_validators;
  // Plain 32-bit numbers, not the address or pool id strings that key the maps below, so an entry
  // cannot be used to look anything up in those maps.
  std::vector<uint32_t> pending_removals;
  // Answers only the direction from pool to validator; going from an address to its pool id means
  // scanning the values. The result is an address, not a position in validators, so the record
  // still has to be searched for.
  std::map<std::string, std::string> staking_pool_mappings;  // staking pool id to validator address
  std::map<std::string, Validator> inactive_validators;  // staking pool id to validator
  std::map<std::string, uint64_t> at_risk_validators;  // validator address to a count
  friend bool operator==(const ValidatorSet&, const ValidatorSet&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // The three maps share String{} keys and differ in the value kind, which has to match the
    // mapped type: String{} for text, Msg{} for Validator, UInt64{} for the count.
    return std::tuple{
        Field{1, "total_stake", &ValidatorSet::total_stake, UInt64{}},
        Field{2, "validators", &ValidatorSet::validators, Msg{}},
        Field{3, "pending_validators", &ValidatorSet::pending_validators, Msg{}},
        Field{4, "pending_removals", &ValidatorSet::pending_removals, UInt32{}},
        Field{5, "staking_pool_mappings", &ValidatorSet::staking_pool_mappings, Map{String{}, String{}}},
        Field{6, "inactive_validators", &ValidatorSet::inactive_validators, Map{String{}, Msg{}}},
        Field{7, "at_risk_validators", &ValidatorSet::at_risk_validators, Map{String{}, UInt64{}}},
    };
  }
};

// Field number 29 is not defined.
struct SystemParameters {
  // Apart from three float distance thresholds, every parameter is an optional uint64_t. Two
  // entries with swapped member pointers would therefore still compile, so check each name against
  // its pointer when editing fields().
  static constexpr std::string_view kName = "SystemParameters";
  std::optional<uint64_t> epoch_duration_ms;
  std::optional<uint64_t> validator_reward_allocation_bps;
  std::optional<uint64_t> model_min_stake;
  std::optional<uint64_t> model_architecture_version;
  std::optional<uint64_t> model_reveal_slash_rate_bps;
  std::optional<uint64_t> model_tally_slash_rate_bps;
  std::optional<uint64_t> target_epoch_fee_collection;
  std::optional<uint64_t> base_fee;
  std::optional<uint64_t> write_object_fee;
  std::optional<uint64_t> value_fee_bps;
  std::optional<uint64_t> min_value_fee_bps;
  std::optional<uint64_t> max_value_fee_bps;
  std::optional<uint64_t> fee_adjustment_rate_bps;
  std::optional<uint64_t> target_models_per_target;
  std::optional<uint64_t> target_embedding_dim;
  std::optional<float> target_initial_distance_threshold;
  std::optional<uint64_t> target_reward_allocation_bps;
  std::optional<uint64_t> target_hits_per_epoch;
  std::optional<uint64_t> target_hits_ema_decay_bps;
  std::optional<uint64_t> target_difficulty_adjustment_rate_bps;
  // The maximum comes before the minimum here, while min_value_fee_bps comes before
  // max_value_fee_bps. Positional initialisation has to follow this order, as both thresholds have
  // the same type.
  std::optional<float> target_max_distance_threshold;
  std::optional<float> target_min_distance_threshold;
  std::optional<uint64_t> target_initial_targets_per_epoch;
  std::optional<uint64_t> target_submitter_reward_share_bps;
  std::optional<uint64_t> target_model_reward_share_bps;
  std::optional<uint64_t> target_claimer_incentive_bps;
  std::optional<uint64_t> submission_bond_per_byte;
  std::optional<uint64_t> challenger_bond_per_byte;
  std::optional<uint64_t> max_submission_data_size;
  friend bool operator==(const SystemParameters&, const SystemParameters&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // A field's number is not its position in the tuple. There are 29 entries, and the last,
    // max_submission_data_size, sits at zero-based index 28 but carries number 30. Code that walks
    // the tuple has to take the number from the Field.
    return std::tuple{
        Field{1, "epoch_duration_ms", &SystemParameters::epoch_duration_ms, UInt64{}},
        Field{2, "validator_reward_allocation_bps", &SystemParameters::validator_reward_allocation_bps, UInt64{}},
        Field{3, "model_min_stake", &SystemParameters::model_min_stake, UInt64{}},
        Field{4, "model_architecture_version", &SystemParameters::model_architecture_version, UInt64{}},
        Field{5, "model_reveal_slash_rate_bps", &SystemParameters::model_reveal_slash_rate_bps, UInt64{}},
        Field{6, "model_tally_slash_rate_bps", &SystemParameters::model_tally_slash_rate_bps, UInt64{}},
        Field{7, "target_epoch_fee_collection", &SystemParameters::target_epoch_fee_collection, UInt64{}},
        Field{8, "base_fee", &SystemParameters::base_fee, UInt64{}},
        Field{9, "write_object_fee", &SystemParameters::write_object_fee, UInt64{}},
        Field{10, "value_fee_bps", &SystemParameters::value_fee_bps, UInt64{}},
        Field{11, "min_value_fee_bps", &SystemParameters::min_value_fee_bps, UInt64{}},
        Field{12, "max_value_fee_bps", &SystemParameters::max_value_fee_bps, UInt64{}},
        Field{13, "fee_adjustment_rate_bps", &SystemParameters::fee_adjustment_rate_bps, UInt64{}},
        Field{14, "target_models_per_target", &SystemParameters::target_models_per_target, UInt64{}},
        Field{15, "target_embedding_dim", &SystemParameters::target_embedding_dim, UInt64{}},
        Field{16, "target_initial_distance_threshold", &SystemParameters::target_initial_distance_threshold, Float{}},
        Field{17, "target_reward_allocation_bps", &SystemParameters::target_reward_allocation_bps, UInt64{}},
        Field{18, "target_hits_per_epoch", &SystemParameters::target_hits_per_epoch, UInt64{}},
        Field{19, "target_hits_ema_decay_bps", &SystemParameters::target_hits_ema_decay_bps, UInt64{}},
        Field{20, "target_difficulty_adjustment_rate_bps", &SystemParameters::target_difficulty_adjustment_rate_bps, UInt64{}},
        Field{21, "target_max_distance_threshold", &SystemParameters::target_max_distance_threshold, Float{}},
        Field{22, "target_min_distance_threshold", &SystemParameters::target_min_distance_threshold, Float{}},
        Field{23, "target_initial_targets_per_epoch", &SystemParameters::target_initial_targets_per_epoch, UInt64{}},
        Field{24, "target_submitter_reward_share_bps", &SystemParameters::target_submitter_reward_share_bps, UInt64{}},
        Field{25, "target_model_reward_share_bps", &SystemParameters::target_model_reward_share_bps, UInt64{}},
        Field{26, "target_claimer_incentive_bps", &SystemParameters::target_claimer_incentive_bps, UInt64{}},
        Field{27, "submission_bond_per_byte", &SystemParameters::submission_bond_per_byte, UInt64{}},
        Field{28, "challenger_bond_per_byte", &SystemParameters::challenger_bond_per_byte, UInt64{}},
        Field{30, "max_submission_data_size", &SystemParameters::max_submission_data_size, UInt64{}},
    };
  }
};

// Both amounts are unsigned, so compare before subtracting: a balance of 5 less an emission of 8
// would wrap to 2^64 - 3 instead of going negative.
struct EmissionPool {
  static constexpr std::string_view kName = "EmissionPool";
  std::optional<uint64_t> balance;
  std::optional<uint64_t> emission_per_epoch;
  friend bool operator==(const EmissionPool&, const EmissionPool&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "balance", &EmissionPool::balance, UInt64{}},
        Field{2, "emission_per_epoch", &EmissionPool::emission_per_epoch, UInt64{}},
    };
  }
};

// Repeats five members of Model under the same names and types, so an update can be held beside
// the values it would replace. Model's decryption_key has no counterpart here, only the commitment
// to it.
struct PendingModelUpdate {
  static constexpr std::string_view kName = "PendingModelUpdate";
  std::optional<Manifest> manifest;
  std::optional<Bytes> weights_commitment;
  std::optional<Bytes> embedding_commitment;
  std::optional<Bytes> decryption_key_commitment;
  std::optional<uint64_t> commit_epoch;
  friend bool operator==(const PendingModelUpdate&, const PendingModelUpdate&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // These numbers are two lower than those of the same members in Model: manifest is 1 here and
    // 3 there, commit_epoch 5 here and 7 there. Entries cannot be copied between the two tuples
    // unchanged.
    return std::tuple{
        Field{1, "manifest", &PendingModelUpdate::manifest, Msg{}},
        Field{2, "weights_commitment", &PendingModelUpdate::weights_commitment, BytesF{}},
        Field{3, "embedding_commitment", &PendingModelUpdate::embedding_commitment, BytesF{}},
        Field{4, "decryption_key_commitment", &PendingModelUpdate::decryption_key_commitment, BytesF{}},
        Field{5, "commit_epoch", &PendingModelUpdate::commit_epoch, UInt64{}},
    };
  }
};

struct Model {
  static constexpr std::string_view kName = "Model";
  std::optional<std::string> owner;
  std::optional<uint64_t> architecture_version;
  std::optional<Manifest> manifest;
  std::optional<Bytes> weights_commitment;
  std::optional<Bytes> embedding_commitment;
  std::optional<Bytes> decryption_key_commitment;
  std::optional<uint64_t> commit_epoch;
  std::optional<Bytes> decryption_key;
  // A vector has no unset state, so an absent embedding and one with no elements look the same
  // here, unlike the optional members around it.
  std::vector<float> embedding;
  std::optional<StakingPool> staking_pool;
  std::optional<uint64_t> commission_rate;
  std::optional<uint64_t> next_epoch_commission_rate;
  // Presence is a state of its own: an update whose members are all unset still makes has_value()
  // true and differs from no update at all.
  std::optional<PendingModelUpdate> pending_update;
  std::optional<std::string> state;  // "created", "pending", "active" or "inactive"
  std::optional<uint64_t> create_epoch;
  friend bool operator==(const Model&, const Model&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // Float{} on entry 9 describes one element; the vector member is what makes the field
    // repeated. Entries 3, 10 and 13 are all Msg{} and differ only in the type their member
    // pointer names.
    return std::tuple{
        Field{1, "owner", &Model::owner, String{}},
        Field{2, "architecture_version", &Model::architecture_version, UInt64{}},
        Field{3, "manifest", &Model::manifest, Msg{}},
        Field{4, "weights_commitment", &Model::weights_commitment, BytesF{}},
        Field{5, "embedding_commitment", &Model::embedding_commitment, BytesF{}},
        Field{6, "decryption_key_commitment", &Model::decryption_key_commitment, BytesF{}},
        Field{7, "commit_epoch", &Model::commit_epoch, UInt64{}},
        Field{8, "decryption_key", &Model::decryption_key, BytesF{}},
        Field{9, "embedding", &Model::embedding, Float{}},
        Field{10, "staking_pool", &Model::staking_pool, Msg{}},
        Field{11, "commission_rate", &Model::commission_rate, UInt64{}},
        Field{12, "next_epoch_commission_rate", &Model::next_epoch_commission_rate, UInt64{}},
        Field{13, "pending_update", &Model::pending_update, Msg{}},
        Field{14, "state", &Model::state, String{}},
        Field{15, "create_epoch", &Model::create_epoch, UInt64{}},
    };
  }
};

// Field numbers 1, 2 and 4 are not defined.
struct ModelRegistry {
  static constexpr std::string_view kName = "ModelRegistry";
  // Finding a pool's model takes two lookups: the pool id gives a model id here, and that id is
  // the key into models. Either step can miss, so use find() for both. ValidatorSet has a map of
  // the same name whose values are validator addresses.
  std::map<std::string, std::string> staking_pool_mappings;  // staking pool id to model id
  std::optional<uint64_t> total_model_stake;
  std::map<std::string, ReporterSet> model_report_records;  // model id to its reporters
  std::map<std::string, Model> models;  // model id to model
  friend bool operator==(const ModelRegistry&, const ModelRegistry&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // Four entries numbered 3, 5, 6 and 7, so the first one, at index 0, already has number 3.
    return std::tuple{
        Field{3, "staking_pool_mappings", &ModelRegistry::staking_pool_mappings, Map{String{}, String{}}},
        Field{5, "total_model_stake", &ModelRegistry::total_model_stake, UInt64{}},
        Field{6, "model_report_records", &ModelRegistry::model_report_records, Map{String{}, Msg{}}},
        Field{7, "models", &ModelRegistry::models, Map{String{}, Msg{}}},
    };
  }
};

struct TargetState {
  static constexpr std::string_view kName = "TargetState";
  // Compare with float literals. A stored 0.1f is widened when compared with the double 0.1, and
  // the two are not equal.
  std::optional<float> distance_threshold;
  std::optional<uint64_t> targets_generated_this_epoch;
  std::optional<uint64_t> hits_this_epoch;
  // Held as an integer like the hit count before it, so this message cannot carry a fractional
  // average.
  std::optional<uint64_t> hits_ema;
  std::optional<uint64_t> reward_per_target;
  friend bool operator==(const TargetState&, const TargetState&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "distance_threshold", &TargetState::distance_threshold, Float{}},
        Field{2, "targets_generated_this_epoch", &TargetState::targets_generated_this_epoch, UInt64{}},
        Field{3, "hits_this_epoch", &TargetState::hits_this_epoch, UInt64{}},
        Field{4, "hits_ema", &TargetState::hits_ema, UInt64{}},
        Field{5, "reward_per_target", &TargetState::reward_per_target, UInt64{}},
    };
  }
};

// The network's system state. Field numbers 8, 9 and 10 are not defined.
struct SystemState {
  // Root of the system state tree. Nested messages are optional, so reaching an inner value means
  // checking each level: parameters first, then for example base_fee inside it.
  static constexpr std::string_view kName = "SystemState";
  std::optional<uint64_t> epoch;
  std::optional<uint64_t> epoch_start_timestamp_ms;
  std::optional<uint64_t> protocol_version;
  std::optional<SystemParameters> parameters;
  // The name repeats one level down. This member is the whole ValidatorSet, and the list itself is
  // state.validators->validators, valid only when the optional holds a value.
  std::optional<ValidatorSet> validators;
  std::map<std::string, ReporterSet> validator_report_records;  // reported validator address to its reporters
  std::optional<EmissionPool> emission_pool;
  std::optional<ModelRegistry> model_registry;
  std::optional<TargetState> target_state;
  std::map<std::string, ReporterSet> submission_report_records;
  // Testing the optional alone asks whether the field is present, not whether it is true: with
  // safe_mode set to false, if (state.safe_mode) still takes the branch. Use value_or(false) or
  // compare with true.
  std::optional<bool> safe_mode;
  std::optional<uint64_t> safe_mode_accumulated_fees;
  std::optional<uint64_t> safe_mode_accumulated_emissions;
  friend bool operator==(const SystemState&, const SystemState&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // Numbers jump from 7 for emission_pool to 11 for model_registry, which are neighbours in the
    // tuple at indexes 6 and 7. The numbers after that run on to 16.
    return std::tuple{
        Field{1, "epoch", &SystemState::epoch, UInt64{}},
        Field{2, "epoch_start_timestamp_ms", &SystemState::epoch_start_timestamp_ms, UInt64{}},
        Field{3, "protocol_version", &SystemState::protocol_version, UInt64{}},
        Field{4, "parameters", &SystemState::parameters, Msg{}},
        Field{5, "validators", &SystemState::validators, Msg{}},
        Field{6, "validator_report_records", &SystemState::validator_report_records, Map{String{}, Msg{}}},
        Field{7, "emission_pool", &SystemState::emission_pool, Msg{}},
        Field{11, "model_registry", &SystemState::model_registry, Msg{}},
        Field{12, "target_state", &SystemState::target_state, Msg{}},
        Field{13, "submission_report_records", &SystemState::submission_report_records, Map{String{}, Msg{}}},
        Field{14, "safe_mode", &SystemState::safe_mode, Bool{}},
        Field{15, "safe_mode_accumulated_fees", &SystemState::safe_mode_accumulated_fees, UInt64{}},
        Field{16, "safe_mode_accumulated_emissions", &SystemState::safe_mode_accumulated_emissions, UInt64{}},
    };
  }
};

// Built from scalars, strings and vectors alone, with no other message inside, so models are
// referred to by id and a reader needs ModelRegistry::models to get at the records.
struct Target {
  static constexpr std::string_view kName = "Target";
  std::optional<std::string> id;
  std::vector<float> embedding;
  std::vector<std::string> model_ids;
  // Separate from TargetState::distance_threshold: a target carries its own value, and the struct
  // does not link the two.
  std::optional<float> distance_threshold;
  std::optional<uint64_t> reward_pool;
  std::optional<uint64_t> generation_epoch;
  // Free text with no check on its value, so code that branches on it needs a case for strings it
  // does not know.
  std::optional<std::string> status;
  std::optional<uint64_t> fill_epoch;
  std::optional<std::string> submitter;
  std::optional<std::string> winning_model_id;
  std::optional<std::string> winning_model_owner;
  std::optional<uint64_t> bond_amount;
  std::optional<std::string> data_url;
  friend bool operator==(const Target&, const Target&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "id", &Target::id, String{}},
        Field{2, "embedding", &Target::embedding, Float{}},
        Field{3, "model_ids", &Target::model_ids, String{}},
        Field{4, "distance_threshold", &Target::distance_threshold, Float{}},
        Field{5, "reward_pool", &Target::reward_pool, UInt64{}},
        Field{6, "generation_epoch", &Target::generation_epoch, UInt64{}},
        Field{7, "status", &Target::status, String{}},
        Field{8, "fill_epoch", &Target::fill_epoch, UInt64{}},
        Field{9, "submitter", &Target::submitter, String{}},
        Field{10, "winning_model_id", &Target::winning_model_id, String{}},
        Field{11, "winning_model_owner", &Target::winning_model_owner, String{}},
        Field{12, "bond_amount", &Target::bond_amount, UInt64{}},
        Field{13, "data_url", &Target::data_url, String{}},
    };
  }
};

// kListTargets is unary, so one call yields one of these messages, and further pages take further
// calls.
struct ListTargetsResponse {
  // method_info copies this constant into MethodInfo::response for the kListTargets entry of
  // kMethods, so renaming it changes that table too. It has no package prefix, unlike the service
  // names.
  static constexpr std::string_view kName = "ListTargetsResponse";
  std::vector<Target> targets;
  // Raw bytes, not text, so handle the token as opaque data. The optional keeps a missing token
  // apart from one that is present with zero length.
  std::optional<Bytes> next_page_token;
  friend bool operator==(const ListTargetsResponse&, const ListTargetsResponse&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "targets", &ListTargetsResponse::targets, Msg{}},
        Field{2, "next_page_token", &ListTargetsResponse::next_page_token, BytesF{}},
    };
  }
};

// The messages of this file, for the message list (all.hpp). Their codecs are compiled once,
// in codecs.cpp; the declarations below keep every other file from compiling them again.
#define MIRN_PROTO_SYSTEM_STATE_MESSAGES(X) \
  X(ReporterSet) \
  X(PoolTokenExchangeRate) \
  X(StakingPool) \
  X(Validator) \
  X(ValidatorSet) \
  X(SystemParameters) \
  X(EmissionPool) \
  X(PendingModelUpdate) \
  X(Model) \
  X(ModelRegistry) \
  X(TargetState) \
  X(SystemState) \
  X(Target) \
  X(ListTargetsResponse)
// Expands the given macro once for each of the 14 structs above, with nothing between the
// expansions, so the macro passed in has to bring its own terminators. The line stays inside
// rpc::proto and after the last struct because the list uses unqualified names. A new struct needs
// its own X(...) entry, and every line of the list except the last must end in a backslash.
MIRN_PROTO_SYSTEM_STATE_MESSAGES(MIRN_PROTO_EXTERN_CODEC)

}  // namespace rpc::proto
