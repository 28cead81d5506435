/*
 * Describes chain state as plain value structs that each carry their own serialization
 * description. A record pairs its data members with kName, kShape and fields(), and generic BCS
 * and dictionary code walks that list, so a type needs no encoder of its own. SystemState wraps
 * SystemStateV1, which owns the validator set, parameters, model registry, emission pool and
 * target counters by value; TargetV1 stands apart and is decoded from bytes. Choices, such as a
 * model's state or a target's status, are variants. The order of fields and of variant
 * alternatives is part of the byte format, so reordering either changes what existing bytes mean.
 */
#pragma once
// The network's system state at an epoch (validators, parameters, model registry, emissions,
// target generation) and the payload of a target object. Built from a full node's answer (or, for
// a target, decoded from the object's contents) and then only read.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/core/bcs.hpp"
#include "platform/core/record.hpp"
#include "platform/core/value.hpp"
#include "protocol-config/tensor.hpp"
#include "types/base.hpp"
#include "types/committee.hpp"
#include "types/crypto.hpp"
#include "types/digests.hpp"
#include "types/manifest.hpp"

// An ordered set of addresses in BCS: the count, then each element; decoding merges repeats.
template <>
struct platform::bcs::Codec<std::set<types::MirnAddress>> {
  // Elements are written in the set's ascending order, so equal sets give equal bytes whatever
  // order their addresses were inserted in. The specialization has to stand before the structs
  // that hold an AddressSet, since it must be declared before its first use.
  template <class S>
  static void enc(Encoder<S>& e, const std::set<types::MirnAddress>& v) {
    e.length(v.size());
    for (const auto& x : v) x.bcs_encode(e);
  }
  // Reads the count and then exactly that many addresses. The first failing read ends the decoding
  // with that element's error, and the addresses gathered so far are dropped, so a caller never
  // sees a partial set.
  static Res<std::set<types::MirnAddress>> dec(Decoder& d) {
    auto n = d.length();
    if (!n) return unexpected(n.error());
    std::set<types::MirnAddress> out;
    for (uint32_t i = 0; i < *n; ++i) {
      auto x = types::MirnAddress::bcs_decode(d);
      if (!x) return unexpected(x.error());
      // Neither order nor uniqueness of the input is checked here. A count of 3 followed by A, B,
      // A gives a set of two, which encodes again with a count of 2, so decoding and re-encoding
      // need not return the same bytes.
      out.insert(*x);
    }
    return out;
  }
};

namespace types {

using protocol_config::MirnTensor;
using AddressSet = std::set<MirnAddress>;

// Builds one entry of a fields() list and takes the key from the member's own spelling: MIRN_F(T,
// hits_ema) becomes platform::field("hits_ema", &T::hits_ema). Renaming a member therefore renames
// its dictionary key as well. Each fields() that uses it first declares T as an alias of its
// struct. The macro is undefined at the end of the header so that it does not reach includers.
#define MIRN_F(T, name) platform::field(#name, &T::name)

// The rate is kept as two amounts instead of a quotient, so no rounding is stored: 1100 against
// 1000 pool tokens makes 500 pool tokens worth 550. Both amounts default to zero, so code that
// divides by one of them has to deal with zero first.
struct PoolTokenExchangeRate {
  uint64_t mirn_amount = 0;
  uint64_t pool_token_amount = 0;

  static constexpr std::string_view kName = "PoolTokenExchangeRate";
  static constexpr auto kShape = platform::Shape::Struct;
  // This list, not the member declarations, decides what is serialized and in which order. A
  // member added to the struct but not listed here would still take part in the defaulted ==, yet
  // be absent from the serialized forms. The same holds for the other records below.
  static constexpr auto fields() {
    using T = PoolTokenExchangeRate;
    return std::tuple{MIRN_F(T, mirn_amount), MIRN_F(T, pool_token_amount)};
  }
  bool operator==(const PoolTokenExchangeRate&) const = default;
};

struct StakingPool {
  ObjectID id;
  // An empty value means that no epoch is recorded, which differs from epoch 0. Test for presence
  // before comparing; reading a missing value as 0 would make the pool look activated at the first
  // epoch.
  std::optional<uint64_t> activation_epoch;
  std::optional<uint64_t> deactivation_epoch;
  uint64_t mirn_balance = 0;  // krellons
  uint64_t rewards_pool = 0;
  uint64_t pool_token_balance = 0;
  // The map is sorted by epoch, so the newest recorded rate is the last entry. An epoch need not
  // have an entry, so look one up with find or a bound; operator[] would insert a zero rate.
  std::map<uint64_t, PoolTokenExchangeRate> exchange_rates;  // by epoch
  uint64_t pending_stake = 0;
  uint64_t pending_total_mirn_withdraw = 0;
  uint64_t pending_pool_token_withdraw = 0;

  static constexpr std::string_view kName = "StakingPool";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = StakingPool;
    return std::tuple{MIRN_F(T, id),
                      MIRN_F(T, activation_epoch),
                      MIRN_F(T, deactivation_epoch),
                      MIRN_F(T, mirn_balance),
                      MIRN_F(T, rewards_pool),
                      MIRN_F(T, pool_token_balance),
                      MIRN_F(T, exchange_rates),
                      MIRN_F(T, pending_stake),
                      MIRN_F(T, pending_total_mirn_withdraw),
                      MIRN_F(T, pending_pool_token_withdraw)};
  }
  bool operator==(const StakingPool&) const = default;
};

// Several members share a type, such as the network and worker keys or the four addresses.
// Swapping two of them in fields() still compiles, but puts each value under the other's position
// in the bytes.
struct ValidatorMetadata {
  MirnAddress mirn_address;
  BlsPublicKey protocol_pubkey;
  NetworkPublicKey network_pubkey;
  NetworkPublicKey worker_pubkey;
  Multiaddr net_address;
  Multiaddr p2p_address;
  Multiaddr primary_address;
  Multiaddr proxy_address;
  BlsSignature proof_of_possession;
  // From here on, each value is the replacement for a current one and is empty when no change is
  // recorded. The order does not mirror the current values: the worker key comes after the primary
  // address, and the proof of possession comes before the proxy address. Keep this order in
  // fields() and do not pair the two groups by position.
  std::optional<BlsPublicKey> next_epoch_protocol_pubkey;
  std::optional<NetworkPublicKey> next_epoch_network_pubkey;
  std::optional<Multiaddr> next_epoch_net_address;
  std::optional<Multiaddr> next_epoch_p2p_address;
  std::optional<Multiaddr> next_epoch_primary_address;
  std::optional<NetworkPublicKey> next_epoch_worker_pubkey;
  std::optional<BlsSignature> next_epoch_proof_of_possession;
  std::optional<Multiaddr> next_epoch_proxy_address;

  static constexpr std::string_view kName = "ValidatorMetadata";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = ValidatorMetadata;
    return std::tuple{MIRN_F(T, mirn_address),
                      MIRN_F(T, protocol_pubkey),
                      MIRN_F(T, network_pubkey),
                      MIRN_F(T, worker_pubkey),
                      MIRN_F(T, net_address),
                      MIRN_F(T, p2p_address),
                      MIRN_F(T, primary_address),
                      MIRN_F(T, proxy_address),
                      MIRN_F(T, proof_of_possession),
                      MIRN_F(T, next_epoch_protocol_pubkey),
                      MIRN_F(T, next_epoch_network_pubkey),
                      MIRN_F(T, next_epoch_net_address),
                      MIRN_F(T, next_epoch_p2p_address),
                      MIRN_F(T, next_epoch_primary_address),
                      MIRN_F(T, next_epoch_worker_pubkey),
                      MIRN_F(T, next_epoch_proof_of_possession),
                      MIRN_F(T, next_epoch_proxy_address)};
  }
  bool operator==(const ValidatorMetadata&) const = default;
};

struct Validator {
  ValidatorMetadata metadata;
  uint64_t voting_power = 0;
  // The pool is held by value together with its whole rate history, so copying a Validator copies
  // that map too. Pass validators by reference where a copy is not needed.
  StakingPool staking_pool;
  uint64_t commission_rate = 0;
  uint64_t next_epoch_stake = 0;
  uint64_t next_epoch_commission_rate = 0;

  static constexpr std::string_view kName = "Validator";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = Validator;
    return std::tuple{MIRN_F(T, metadata),        MIRN_F(T, voting_power),     MIRN_F(T, staking_pool),
                      MIRN_F(T, commission_rate), MIRN_F(T, next_epoch_stake), MIRN_F(T, next_epoch_commission_rate)};
  }
  bool operator==(const Validator&) const = default;
};

struct ValidatorSet {
  uint64_t total_stake = 0;
  // A plain vector whose positions carry the order of the validators. Finding one by address, for
  // example after a lookup in staking_pool_mappings, means scanning and comparing
  // metadata.mirn_address.
  std::vector<Validator> validators;
  std::vector<Validator> pending_validators;
  std::vector<uint32_t> pending_removals;
  std::map<ObjectID, MirnAddress> staking_pool_mappings;  // staking pool -> its validator
  // Holds complete Validator records, not references into the validators vector, so an entry here
  // stays readable whatever that vector contains.
  std::map<ObjectID, Validator> inactive_validators;
  std::map<MirnAddress, uint64_t> at_risk_validators;

  static constexpr std::string_view kName = "ValidatorSet";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = ValidatorSet;
    return std::tuple{MIRN_F(T, total_stake),           MIRN_F(T, validators),
                      MIRN_F(T, pending_validators),    MIRN_F(T, pending_removals),
                      MIRN_F(T, staking_pool_mappings), MIRN_F(T, inactive_validators),
                      MIRN_F(T, at_risk_validators)};
  }
  bool operator==(const ValidatorSet&) const = default;
};

struct EmissionPool {
  uint64_t balance = 0;
  uint64_t emission_per_epoch = 0;

  static constexpr std::string_view kName = "EmissionPool";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = EmissionPool;
    return std::tuple{MIRN_F(T, balance), MIRN_F(T, emission_per_epoch)};
  }
  bool operator==(const EmissionPool&) const = default;
};

// Chain parameters. Names ending in "_bps" are rates in basis points, "_ms" milliseconds; the
// three distance thresholds are one-value tensors.
struct SystemParameters {
  uint64_t epoch_duration_ms = 0;
  // A basis point is one ten-thousandth, so 250 means 2.5 percent: 1,000,000 * 250 / 10,000 =
  // 25,000. The product can exceed 64 bits for large amounts before the division brings it back
  // down, so compute it in a wider type or divide in parts.
  uint64_t validator_reward_allocation_bps = 0;
  uint64_t model_min_stake = 0;  // krellons
  uint64_t model_architecture_version = 0;
  uint64_t model_reveal_slash_rate_bps = 0;
  uint64_t model_tally_slash_rate_bps = 0;
  uint64_t target_epoch_fee_collection = 0;
  uint64_t base_fee = 0;
  uint64_t write_object_fee = 0;
  uint64_t value_fee_bps = 0;
  uint64_t min_value_fee_bps = 0;
  uint64_t max_value_fee_bps = 0;
  uint64_t fee_adjustment_rate_bps = 0;
  uint64_t target_models_per_target = 0;
  uint64_t target_embedding_dim = 0;
  // The initializer gives a default-built record a real one-value tensor of 0.0, just like the
  // other two thresholds and the one in TargetState. Like the zero integers around it, it is a
  // starting value to be overwritten, not a usable chain setting.
  MirnTensor target_initial_distance_threshold = MirnTensor::scalar(0.0f);
  uint64_t target_reward_allocation_bps = 0;
  uint64_t target_hits_per_epoch = 0;
  uint64_t target_hits_ema_decay_bps = 0;
  uint64_t target_difficulty_adjustment_rate_bps = 0;
  MirnTensor target_max_distance_threshold = MirnTensor::scalar(0.0f);
  MirnTensor target_min_distance_threshold = MirnTensor::scalar(0.0f);
  uint64_t target_initial_targets_per_epoch = 0;
  uint64_t target_submitter_reward_share_bps = 0;
  uint64_t target_model_reward_share_bps = 0;
  uint64_t target_claimer_incentive_bps = 0;
  uint64_t submission_bond_per_byte = 0;
  uint64_t max_submission_data_size = 0;

  static constexpr std::string_view kName = "SystemParameters";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = SystemParameters;
    // Nearly all of these fields are 64-bit integers, so a swapped pair would decode without any
    // error and merely give two parameters each other's values. The three tensors sit among the
    // integers and must keep their places too.
    return std::tuple{MIRN_F(T, epoch_duration_ms),
                      MIRN_F(T, validator_reward_allocation_bps),
                      MIRN_F(T, model_min_stake),
                      MIRN_F(T, model_architecture_version),
                      MIRN_F(T, model_reveal_slash_rate_bps),
                      MIRN_F(T, model_tally_slash_rate_bps),
                      MIRN_F(T, target_epoch_fee_collection),
                      MIRN_F(T, base_fee),
                      MIRN_F(T, write_object_fee),
                      MIRN_F(T, value_fee_bps),
                      MIRN_F(T, min_value_fee_bps),
                      MIRN_F(T, max_value_fee_bps),
                      MIRN_F(T, fee_adjustment_rate_bps),
                      MIRN_F(T, target_models_per_target),
                      MIRN_F(T, target_embedding_dim),
                      MIRN_F(T, target_initial_distance_threshold),
                      MIRN_F(T, target_reward_allocation_bps),
                      MIRN_F(T, target_hits_per_epoch),
                      MIRN_F(T, target_hits_ema_decay_bps),
                      MIRN_F(T, target_difficulty_adjustment_rate_bps),
                      MIRN_F(T, target_max_distance_threshold),
                      MIRN_F(T, target_min_distance_threshold),
                      MIRN_F(T, target_initial_targets_per_epoch),
                      MIRN_F(T, target_submitter_reward_share_bps),
                      MIRN_F(T, target_model_reward_share_bps),
                      MIRN_F(T, target_claimer_incentive_bps),
                      MIRN_F(T, submission_bond_per_byte),
                      MIRN_F(T, max_submission_data_size)};
  }
  bool operator==(const SystemParameters&) const = default;
};

// Weights committed by a model for a later epoch (no version key in its dictionary form).
struct PendingModelUpdate {
  // These five members are the same, in name, type and order, as the ones that end ModelPending.
  // Here they describe an update to a model that is already active, so the owner, pool and
  // commission stay in the enclosing ModelActive.
  Manifest manifest;
  ModelWeightsCommitment weights_commitment;
  EmbeddingCommitment embedding_commitment;
  DecryptionKeyCommitment decryption_key_commitment;
  uint64_t commit_epoch = 0;

  static constexpr std::string_view kName = "PendingModelUpdate";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = PendingModelUpdate;
    return std::tuple{MIRN_F(T, manifest), MIRN_F(T, weights_commitment), MIRN_F(T, embedding_commitment),
                      MIRN_F(T, decryption_key_commitment), MIRN_F(T, commit_epoch)};
  }
  bool operator==(const PendingModelUpdate&) const = default;
};

// The states of a model: created (no weights), pending (weights committed, key not revealed),
// active and inactive (key revealed, embedding known).
struct ModelCreated {
  // The first five members, from owner to next_epoch_commission_rate, are the same in all four
  // states. Code that needs only those can visit the variant with one generic lambda; anything
  // after them depends on the state.
  MirnAddress owner;
  uint64_t architecture_version = 0;
  StakingPool staking_pool;
  uint64_t commission_rate = 0;
  uint64_t next_epoch_commission_rate = 0;
  uint64_t create_epoch = 0;

  // The serialized name is that of the state alone, without the "Model" prefix of the C++ type,
  // because it names a case of the ModelV1 variant.
  static constexpr std::string_view kName = "Created";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = ModelCreated;
    return std::tuple{MIRN_F(T, owner),           MIRN_F(T, architecture_version),       MIRN_F(T, staking_pool),
                      MIRN_F(T, commission_rate), MIRN_F(T, next_epoch_commission_rate), MIRN_F(T, create_epoch)};
  }
  bool operator==(const ModelCreated&) const = default;
};

struct ModelPending {
  MirnAddress owner;
  uint64_t architecture_version = 0;
  StakingPool staking_pool;
  uint64_t commission_rate = 0;
  uint64_t next_epoch_commission_rate = 0;
  // From this member on the record differs from ModelCreated: the commitments replace
  // create_epoch. Only commitments are held in this state; the decryption key and the embedding
  // themselves first appear in ModelActive.
  Manifest manifest;
  ModelWeightsCommitment weights_commitment;
  EmbeddingCommitment embedding_commitment;
  DecryptionKeyCommitment decryption_key_commitment;
  uint64_t commit_epoch = 0;

  static constexpr std::string_view kName = "Pending";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = ModelPending;
    return std::tuple{MIRN_F(T, owner),
                      MIRN_F(T, architecture_version),
                      MIRN_F(T, staking_pool),
                      MIRN_F(T, commission_rate),
                      MIRN_F(T, next_epoch_commission_rate),
                      MIRN_F(T, manifest),
                      MIRN_F(T, weights_commitment),
                      MIRN_F(T, embedding_commitment),
                      MIRN_F(T, decryption_key_commitment),
                      MIRN_F(T, commit_epoch)};
  }
  bool operator==(const ModelPending&) const = default;
};

struct ModelActive {
  MirnAddress owner;
  uint64_t architecture_version = 0;
  StakingPool staking_pool;
  uint64_t commission_rate = 0;
  uint64_t next_epoch_commission_rate = 0;
  Manifest manifest;
  ModelWeightsCommitment weights_commitment;
  EmbeddingCommitment embedding_commitment;
  DecryptionKeyCommitment decryption_key_commitment;
  DecryptionKey decryption_key;
  MirnTensor embedding;
  // Empty when no new weights are waiting. When it is set, the members above still describe the
  // current weights with their revealed key and embedding, so both generations exist side by side
  // and must not be mixed.
  std::optional<PendingModelUpdate> pending_update;

  static constexpr std::string_view kName = "Active";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = ModelActive;
    return std::tuple{MIRN_F(T, owner),
                      MIRN_F(T, architecture_version),
                      MIRN_F(T, staking_pool),
                      MIRN_F(T, commission_rate),
                      MIRN_F(T, next_epoch_commission_rate),
                      MIRN_F(T, manifest),
                      MIRN_F(T, weights_commitment),
                      MIRN_F(T, embedding_commitment),
                      MIRN_F(T, decryption_key_commitment),
                      MIRN_F(T, decryption_key),
                      MIRN_F(T, embedding),
                      MIRN_F(T, pending_update)};
  }
  bool operator==(const ModelActive&) const = default;
};

// Has the members of ModelActive except pending_update, so a model that becomes inactive has no
// place to keep a waiting update.
struct ModelInactive {
  MirnAddress owner;
  uint64_t architecture_version = 0;
  StakingPool staking_pool;
  uint64_t commission_rate = 0;
  uint64_t next_epoch_commission_rate = 0;
  Manifest manifest;
  ModelWeightsCommitment weights_commitment;
  EmbeddingCommitment embedding_commitment;
  DecryptionKeyCommitment decryption_key_commitment;
  DecryptionKey decryption_key;
  MirnTensor embedding;

  static constexpr std::string_view kName = "Inactive";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = ModelInactive;
    return std::tuple{MIRN_F(T, owner),
                      MIRN_F(T, architecture_version),
                      MIRN_F(T, staking_pool),
                      MIRN_F(T, commission_rate),
                      MIRN_F(T, next_epoch_commission_rate),
                      MIRN_F(T, manifest),
                      MIRN_F(T, weights_commitment),
                      MIRN_F(T, embedding_commitment),
                      MIRN_F(T, decryption_key_commitment),
                      MIRN_F(T, decryption_key),
                      MIRN_F(T, embedding)};
  }
  bool operator==(const ModelInactive&) const = default;
};

// Holds exactly one of the four states. BCS marks the case with its position in Variant, so
// Created is 0, Pending 1, Active 2 and Inactive 3; a new state has to be appended at the end for
// existing bytes to keep their meaning.
struct ModelV1 {
  using Created = ModelCreated;
  using Pending = ModelPending;
  using Active = ModelActive;
  using Inactive = ModelInactive;
  using Variant = std::variant<Created, Pending, Active, Inactive>;
  static constexpr std::string_view kName = "ModelV1";
  Variant value;
  bool operator==(const ModelV1&) const = default;
};

// A model, versioned: {"V1": {state: {...}}}.
struct Model {
  // Gives the version its own named alternative. As a tuple struct with the single field "0" it
  // adds only the name "V1" in the dictionary form, and no bytes of its own in BCS beyond the
  // variant's index.
  struct V1 {
    ModelV1 inner;
    static constexpr std::string_view kName = "V1";
    static constexpr auto kShape = platform::Shape::TupleStruct;
    static constexpr auto fields() { return std::tuple{platform::field("0", &V1::inner)}; }
    bool operator==(const V1&) const = default;
  };
  using Variant = std::variant<V1>;
  static constexpr std::string_view kName = "Model";
  Variant value;

  static Model v1(ModelV1 inner) { return Model{V1{std::move(inner)}}; }
  // Returns a reference into this Model, so it must not outlive it; do not keep the result of a
  // call on a temporary. V1 is the only alternative today. If another were added, std::get would
  // throw std::bad_variant_access for a Model holding it, and callers would need to check first.
  const ModelV1& as_v1() const { return std::get<V1>(value).inner; }
  bool operator==(const Model&) const = default;
};

struct ModelRegistry {
  // A model's id exists only as the key here, since none of the model states stores it. Keep the
  // key at hand when passing a Model on.
  std::map<ObjectID, Model> models;
  // The reverse of the staking_pool.id inside each model's state, which saves a search through all
  // models. Code that builds a registry has to fill both consistently.
  std::map<ObjectID, ObjectID> staking_pool_mappings;  // staking pool -> its model
  uint64_t total_model_stake = 0;
  std::map<ObjectID, AddressSet> model_report_records;  // model -> its reporters

  static constexpr std::string_view kName = "ModelRegistry";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = ModelRegistry;
    return std::tuple{MIRN_F(T, models), MIRN_F(T, staking_pool_mappings), MIRN_F(T, total_model_stake),
                      MIRN_F(T, model_report_records)};
  }
  bool operator==(const ModelRegistry&) const = default;
};

// The state of target generation. A default value has the threshold 0.0 (shape [1]) and zero
// counters, as used when the full node reports none.
struct TargetState {
  MirnTensor distance_threshold = MirnTensor::scalar(0.0f);
  uint64_t targets_generated_this_epoch = 0;
  uint64_t hits_this_epoch = 0;
  uint64_t hits_ema = 0;
  uint64_t reward_per_target = 0;

  static constexpr std::string_view kName = "TargetState";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = TargetState;
    return std::tuple{MIRN_F(T, distance_threshold), MIRN_F(T, targets_generated_this_epoch),
                      MIRN_F(T, hits_this_epoch), MIRN_F(T, hits_ema), MIRN_F(T, reward_per_target)};
  }
  bool operator==(const TargetState&) const = default;
};

struct SystemStateV1 {
  uint64_t epoch = 0;
  uint64_t protocol_version = 0;
  ValidatorSet validators;
  SystemParameters parameters;
  uint64_t epoch_start_timestamp_ms = 0;
  std::map<MirnAddress, AddressSet> validator_report_records;  // reported validator -> reporters
  ModelRegistry model_registry;
  EmissionPool emission_pool;
  TargetState target_state;
  bool safe_mode = false;
  uint64_t safe_mode_accumulated_fees = 0;
  uint64_t safe_mode_accumulated_emissions = 0;

  static constexpr std::string_view kName = "SystemStateV1";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = SystemStateV1;
    return std::tuple{MIRN_F(T, epoch),
                      MIRN_F(T, protocol_version),
                      MIRN_F(T, validators),
                      MIRN_F(T, parameters),
                      MIRN_F(T, epoch_start_timestamp_ms),
                      MIRN_F(T, validator_report_records),
                      MIRN_F(T, model_registry),
                      MIRN_F(T, emission_pool),
                      MIRN_F(T, target_state),
                      MIRN_F(T, safe_mode),
                      MIRN_F(T, safe_mode_accumulated_fees),
                      MIRN_F(T, safe_mode_accumulated_emissions)};
  }
  bool operator==(const SystemStateV1&) const = default;
};

// The system state, versioned. Its dictionary form is that of its V1 content, without "V1".
struct SystemState {
  // The same wrapper as in Model, but to_value() below leaves it out of the dictionary, while the
  // BCS variant still has it.
  struct V1 {
    SystemStateV1 inner;
    static constexpr std::string_view kName = "V1";
    static constexpr auto kShape = platform::Shape::TupleStruct;
    static constexpr auto fields() { return std::tuple{platform::field("0", &V1::inner)}; }
    bool operator==(const V1&) const = default;
  };
  using Variant = std::variant<V1>;
  static constexpr std::string_view kName = "SystemState";
  Variant value;

  static SystemState v1(SystemStateV1 inner) { return SystemState{V1{std::move(inner)}}; }
  const SystemStateV1& as_v1() const { return std::get<V1>(value).inner; }
  // Converts the inner SystemStateV1 directly, so readers find "epoch" or "validators" at the top
  // level and not under a "V1" key. Model keeps its version key, so the two must be read
  // differently. The call goes through as_v1() and so depends on the value being V1.
  platform::value::Value to_value() const;
  bool operator==(const SystemState&) const = default;
};

// Where a target stands: open, filled in an epoch, or claimed.
struct TargetStatus {
  // As the first alternative this is what a default-built TargetStatus holds, so a new TargetV1
  // starts open.
  struct Open {
    static constexpr std::string_view kName = "Open";
    static constexpr auto kShape = platform::Shape::Unit;
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const Open&) const = default;
  };
  // The only status with data. In BCS the index 1 comes first, then the epoch as eight
  // little-endian bytes: fill epoch 7 is 01 07 00 00 00 00 00 00 00, nine bytes, where Open and
  // Claimed take one byte each.
  struct Filled {
    uint64_t fill_epoch = 0;
    static constexpr std::string_view kName = "Filled";
    static constexpr auto kShape = platform::Shape::Struct;
    static constexpr auto fields() { return std::tuple{platform::field("fill_epoch", &Filled::fill_epoch)}; }
    bool operator==(const Filled&) const = default;
  };
  // Carries no epoch, so the fill epoch can no longer be read from the status once it is Claimed.
  struct Claimed {
    static constexpr std::string_view kName = "Claimed";
    static constexpr auto kShape = platform::Shape::Unit;
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const Claimed&) const = default;
  };
  using Variant = std::variant<Open, Filled, Claimed>;
  static constexpr std::string_view kName = "TargetStatus";
  Variant value;
  bool operator==(const TargetStatus&) const = default;
};

// The payload of a target object: its contents after the 32-byte id.
struct TargetV1 {
  // This is the first field decoded, so the bytes given to from_bcs_bytes must begin after the
  // object's id, as ObjectData::payload() returns them. Passing the whole contents would read the
  // 32 id bytes as the start of this tensor.
  MirnTensor embedding;
  std::vector<ObjectID> model_ids;
  MirnTensor distance_threshold;
  uint64_t reward_pool = 0;
  uint64_t generation_epoch = 0;
  TargetStatus status;
  // The submitter and the winning_ members are separate optionals, and the type does not tie them
  // to status or to one another. Check each one before use instead of inferring its presence from
  // Filled or from a neighbouring value.
  std::optional<MirnAddress> submitter;
  std::optional<ObjectID> winning_model_id;
  std::optional<MirnAddress> winning_model_owner;
  uint64_t bond_amount = 0;
  std::optional<SubmissionManifest> winning_data_manifest;  // where the winning data can be fetched
  std::optional<MirnTensor> winning_embedding;
  std::optional<MirnTensor> winning_distance_score;
  std::optional<MirnTensor> winning_loss_score;
  // Read through the set codec at the top of this header, so a reporter repeated in the input
  // counts once, and the size is the number of distinct addresses.
  AddressSet submission_reporters;

  // The whole input must be one TargetV1; nesting is limited to 500 containers.
  static bcs::Res<TargetV1> from_bcs_bytes(std::span<const uint8_t> bytes);

  static constexpr std::string_view kName = "TargetV1";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    using T = TargetV1;
    return std::tuple{MIRN_F(T, embedding),
                      MIRN_F(T, model_ids),
                      MIRN_F(T, distance_threshold),
                      MIRN_F(T, reward_pool),
                      MIRN_F(T, generation_epoch),
                      MIRN_F(T, status),
                      MIRN_F(T, submitter),
                      MIRN_F(T, winning_model_id),
                      MIRN_F(T, winning_model_owner),
                      MIRN_F(T, bond_amount),
                      MIRN_F(T, winning_data_manifest),
                      MIRN_F(T, winning_embedding),
                      MIRN_F(T, winning_distance_score),
                      MIRN_F(T, winning_loss_score),
                      MIRN_F(T, submission_reporters)};
  }
  bool operator==(const TargetV1&) const = default;
};

#undef MIRN_F

}  // namespace types
