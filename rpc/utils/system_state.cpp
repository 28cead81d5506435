#include "rpc/utils/system_state.hpp"

#include <bit>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "rpc/utils/from_proto.hpp"
#include "rpc/utils/validator_keys.hpp"

namespace rpc::utils {

namespace proto = rpc::proto;
namespace dom = ::types;
using platform::unexpected;
using Error = StateConversionError;

namespace {

// A step's failure, or nothing when it went through.
using Failure = std::optional<Error>;

unexpected<Error> fail(Failure&& f) { return unexpected(std::move(*f)); }
Failure failure(std::string text) { return Error{std::move(text)}; }
Failure missing(std::string_view name) { return failure("Missing " + std::string(name)); }

// Required field: "Missing {name}" when absent, else `convert(value, name)` into `out`.
template <class Out, class In, class Convert>
Failure take(Out& out, std::optional<In>& in, std::string_view name, Convert convert) {
  if (!in) return missing(name);
  auto v = convert(std::move(*in), name);
  if (!v) return std::move(v.error());
  out = std::move(*v);
  return std::nullopt;
}

// Optional field: absent stays absent.
template <class Out, class In, class Convert>
Failure take_optional(std::optional<Out>& out, std::optional<In>& in, std::string_view name, Convert convert) {
  if (!in) return std::nullopt;
  auto v = convert(std::move(*in), name);
  if (!v) return std::move(v.error());
  out = std::move(*v);
  return std::nullopt;
}

// Pass on the folded failure of a step.
#define MIRN_STEP(expr)                                 \
  do {                                                  \
    if (Failure failed_ = (expr)) return fail(std::move(failed_)); \
  } while (0)

constexpr auto as_is = [](auto v, std::string_view) -> StateResult<decltype(v)> { return v; };

StateResult<dom::MirnAddress> address(std::string_view text) {
  auto a = dom::MirnAddress::from_str(text);
  if (!a) return unexpected(Error{"Invalid MirnAddress"});
  return *a;
}

StateResult<dom::ObjectID> object_id(std::string_view text, std::string_view invalid_text) {
  auto id = dom::ObjectID::from_str(text);
  if (!id) return unexpected(Error{std::string(invalid_text)});
  return *id;
}

constexpr auto an_address = [](const std::string& text, std::string_view) { return address(text); };
constexpr auto an_object_id = [](const std::string& text, std::string_view) { return object_id(text, "Invalid ObjectID"); };

std::string invalid_field(std::string_view field, const std::string& cause) {
  return "Invalid " + std::string(field) + ": " + cause;
}

constexpr auto bls_public_key = [](const proto::Bytes& b, std::string_view field) -> StateResult<dom::BlsPublicKey> {
  auto k = dom::BlsPublicKey::from_bytes(b.span());
  if (!k) return unexpected(Error{invalid_field(field, k.error().to_string())});
  return *k;
};

constexpr auto bls_signature = [](const proto::Bytes& b, std::string_view field) -> StateResult<dom::BlsSignature> {
  auto s = dom::BlsSignature::from_bytes(b.span());
  if (!s) return unexpected(Error{invalid_field(field, s.error().to_string())});
  return *s;
};

constexpr auto ed25519_key = [](const proto::Bytes& b, std::string_view field) -> StateResult<dom::NetworkPublicKey> {
  auto k = ed25519_key_from_bytes<dom::NetworkPublicKey>(b.span());
  if (!k) return unexpected(Error{invalid_field(field, k.error().to_string())});
  return *k;
};

constexpr auto multiaddr = [](const std::string& text, std::string_view field) -> StateResult<dom::Multiaddr> {
  auto a = dom::Multiaddr::from_str(text);
  if (!a) return unexpected(Error{invalid_field(field, a.error().to_string())});
  return std::move(*a);
};

// A commitment or key of exactly 32 bytes.
template <class T>
StateResult<T> bytes32(const proto::Bytes& b, std::string_view field) {
  if (b.size() != 32) return unexpected(Error{std::string(field) + " must be 32 bytes"});
  dom::Bytes32 out;
  std::copy(b.begin(), b.end(), out.begin());
  return T(out);
}

template <class T>
constexpr auto fixed32 = [](const proto::Bytes& b, std::string_view field) { return bytes32<T>(b, field); };

// The float's own 32 bits, never widened: every NaN payload survives.
dom::MirnTensor scalar(float v) {
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  return dom::MirnTensor::from_bits(std::span<const uint32_t>(&bits, 1), {1}).value();
}

dom::MirnTensor vector_tensor(const std::vector<float>& values) {
  std::vector<uint32_t> bits;
  bits.reserve(values.size());
  for (float v : values) bits.push_back(std::bit_cast<uint32_t>(v));
  return dom::MirnTensor::from_bits(bits, {static_cast<uint32_t>(bits.size())}).value();
}

constexpr auto a_scalar = [](float v, std::string_view) -> StateResult<dom::MirnTensor> { return scalar(v); };

constexpr auto manifest = [](proto::Manifest&& m, std::string_view) -> StateResult<dom::Manifest> {
  auto converted = manifest_from_proto(std::move(m));
  if (!converted) return unexpected(Error{converted.error().to_string()});
  return std::move(*converted);
};

// Converts every entry in wire order, key then value; a later key equal to an earlier one once
// converted replaces its value.
template <class K, class V, class WK, class WV, class KeyConv, class ValueConv>
Failure convert_map(std::map<K, V>& out, std::map<WK, WV>& in, KeyConv key_conv, ValueConv value_conv) {
  for (auto& [wk, wv] : in) {
    auto k = key_conv(wk);
    if (!k) return std::move(k.error());
    auto v = value_conv(std::move(wv));
    if (!v) return std::move(v.error());
    out.insert_or_assign(std::move(*k), std::move(*v));
  }
  return std::nullopt;
}

StateResult<dom::AddressSet> reporters(proto::ReporterSet&& set) {
  dom::AddressSet out;
  for (const auto& text : set.reporters) {
    auto a = address(text);
    if (!a) return unexpected(std::move(a.error()));
    out.insert(*a);
  }
  return out;
}

template <class Convert>
Failure convert_list(std::vector<dom::Validator>& out, std::vector<proto::Validator>& in, Convert convert) {
  out.reserve(in.size());
  for (auto& m : in) {
    auto v = convert(std::move(m));
    if (!v) return std::move(v.error());
    out.push_back(std::move(*v));
  }
  return std::nullopt;
}

// One row of the parameters' table: the wire field, the domain field and its name.
template <class W, class D>
struct Param {
  std::string_view name;
  std::optional<W> proto::SystemParameters::*from;
  D dom::SystemParameters::*to;
};
template <class W, class D>
constexpr Param<W, D> param(std::string_view name, std::optional<W> proto::SystemParameters::*from,
                            D dom::SystemParameters::*to) {
  return {name, from, to};
}

#define MIRN_PARAM(name) param(#name, &proto::SystemParameters::name, &dom::SystemParameters::name)
// In wire-number order (1 to 27, then 30); 28 challenger_bond_per_byte is not carried.
constexpr auto kParameters = std::tuple{
    MIRN_PARAM(epoch_duration_ms),
    MIRN_PARAM(validator_reward_allocation_bps),
    MIRN_PARAM(model_min_stake),
    MIRN_PARAM(model_architecture_version),
    MIRN_PARAM(model_reveal_slash_rate_bps),
    MIRN_PARAM(model_tally_slash_rate_bps),
    MIRN_PARAM(target_epoch_fee_collection),
    MIRN_PARAM(base_fee),
    MIRN_PARAM(write_object_fee),
    MIRN_PARAM(value_fee_bps),
    MIRN_PARAM(min_value_fee_bps),
    MIRN_PARAM(max_value_fee_bps),
    MIRN_PARAM(fee_adjustment_rate_bps),
    MIRN_PARAM(target_models_per_target),
    MIRN_PARAM(target_embedding_dim),
    MIRN_PARAM(target_initial_distance_threshold),
    MIRN_PARAM(target_reward_allocation_bps),
    MIRN_PARAM(target_hits_per_epoch),
    MIRN_PARAM(target_hits_ema_decay_bps),
    MIRN_PARAM(target_difficulty_adjustment_rate_bps),
    MIRN_PARAM(target_max_distance_threshold),
    MIRN_PARAM(target_min_distance_threshold),
    MIRN_PARAM(target_initial_targets_per_epoch),
    MIRN_PARAM(target_submitter_reward_share_bps),
    MIRN_PARAM(target_model_reward_share_bps),
    MIRN_PARAM(target_claimer_incentive_bps),
    MIRN_PARAM(submission_bond_per_byte),
    MIRN_PARAM(max_submission_data_size),
};
#undef MIRN_PARAM
static_assert(std::tuple_size_v<decltype(kParameters)> == 28);

// The fields every model state has, read before the state text is looked at.
struct ModelCommon {
  dom::MirnAddress owner;
  uint64_t architecture_version = 0;
  dom::StakingPool staking_pool;
  uint64_t commission_rate = 0;
  uint64_t next_epoch_commission_rate = 0;

  template <class State>
  State into() && {
    State s;
    s.owner = owner;
    s.architecture_version = architecture_version;
    s.staking_pool = std::move(staking_pool);
    s.commission_rate = commission_rate;
    s.next_epoch_commission_rate = next_epoch_commission_rate;
    return s;
  }
};

// The weights a pending, active or inactive model has committed, in reading order.
template <class State>
Failure take_commitments(State& s, proto::Model& m) {
  if (auto f = take(s.manifest, m.manifest, "manifest", manifest)) return f;
  if (auto f = take(s.weights_commitment, m.weights_commitment, "weights_commitment",
                    fixed32<dom::ModelWeightsCommitment>))
    return f;
  if (auto f = take(s.embedding_commitment, m.embedding_commitment, "embedding_commitment",
                    fixed32<dom::EmbeddingCommitment>))
    return f;
  return take(s.decryption_key_commitment, m.decryption_key_commitment, "decryption_key_commitment",
              fixed32<dom::DecryptionKeyCommitment>);
}

// The revealed key and the embedding of an active or inactive model.
template <class State>
Failure take_revealed(State& s, proto::Model& m) {
  if (auto f = take(s.decryption_key, m.decryption_key, "decryption_key", fixed32<dom::DecryptionKey>)) return f;
  s.embedding = vector_tensor(m.embedding);
  return std::nullopt;
}

}  // namespace

StateResult<dom::SystemParameters> system_parameters_from_proto(proto::SystemParameters m) {
  dom::SystemParameters out;
  Failure failed;
  auto step = [&](const auto& p) {
    using D = std::remove_reference_t<decltype(out.*(p.to))>;
    if constexpr (std::is_same_v<D, dom::MirnTensor>) {
      failed = take(out.*(p.to), m.*(p.from), p.name, a_scalar);
    } else {
      failed = take(out.*(p.to), m.*(p.from), p.name, as_is);
    }
    return !failed;
  };
  std::apply([&](const auto&... p) { (step(p) && ...); }, kParameters);
  if (failed) return fail(std::move(failed));
  return out;
}

StateResult<dom::PoolTokenExchangeRate> exchange_rate_from_proto(proto::PoolTokenExchangeRate m) {
  dom::PoolTokenExchangeRate out;
  MIRN_STEP(take(out.mirn_amount, m.mirn_amount, "mirn_amount", as_is));
  MIRN_STEP(take(out.pool_token_amount, m.pool_token_amount, "pool_token_amount", as_is));
  return out;
}

StateResult<dom::StakingPool> staking_pool_from_proto(proto::StakingPool m) {
  dom::StakingPool out;
  MIRN_STEP(take(out.id, m.id, "id", an_object_id));
  MIRN_STEP(convert_map(
      out.exchange_rates, m.exchange_rates, [](uint64_t epoch) -> StateResult<uint64_t> { return epoch; },
      [](proto::PoolTokenExchangeRate&& r) { return exchange_rate_from_proto(std::move(r)); }));
  MIRN_STEP(take(out.mirn_balance, m.mirn_balance, "mirn_balance", as_is));
  MIRN_STEP(take(out.rewards_pool, m.rewards_pool, "rewards_pool", as_is));
  MIRN_STEP(take(out.pool_token_balance, m.pool_token_balance, "pool_token_balance", as_is));
  MIRN_STEP(take(out.pending_stake, m.pending_stake, "pending_stake", as_is));
  MIRN_STEP(take(out.pending_total_mirn_withdraw, m.pending_total_mirn_withdraw, "pending_total_mirn_withdraw", as_is));
  MIRN_STEP(take(out.pending_pool_token_withdraw, m.pending_pool_token_withdraw, "pending_pool_token_withdraw", as_is));
  out.activation_epoch = m.activation_epoch;
  out.deactivation_epoch = m.deactivation_epoch;
  return out;
}

StateResult<dom::Validator> validator_from_proto(proto::Validator m) {
  dom::Validator out;
  auto& meta = out.metadata;
  MIRN_STEP(take(meta.mirn_address, m.mirn_address, "mirn_address", an_address));
  MIRN_STEP(take(meta.protocol_pubkey, m.protocol_pubkey, "protocol_pubkey", bls_public_key));
  MIRN_STEP(take(meta.network_pubkey, m.network_pubkey, "network_pubkey", ed25519_key));
  MIRN_STEP(take(meta.worker_pubkey, m.worker_pubkey, "worker_pubkey", ed25519_key));
  MIRN_STEP(take(meta.net_address, m.net_address, "net_address", multiaddr));
  MIRN_STEP(take(meta.p2p_address, m.p2p_address, "p2p_address", multiaddr));
  MIRN_STEP(take(meta.primary_address, m.primary_address, "primary_address", multiaddr));
  MIRN_STEP(take_optional(meta.next_epoch_protocol_pubkey, m.next_epoch_protocol_pubkey, "next_epoch_protocol_pubkey",
                          bls_public_key));
  MIRN_STEP(take_optional(meta.next_epoch_network_pubkey, m.next_epoch_network_pubkey, "next_epoch_network_pubkey",
                          ed25519_key));
  MIRN_STEP(take_optional(meta.next_epoch_worker_pubkey, m.next_epoch_worker_pubkey, "next_epoch_worker_pubkey",
                          ed25519_key));
  MIRN_STEP(take_optional(meta.next_epoch_net_address, m.next_epoch_net_address, "next_epoch_net_address", multiaddr));
  MIRN_STEP(take_optional(meta.next_epoch_p2p_address, m.next_epoch_p2p_address, "next_epoch_p2p_address", multiaddr));
  MIRN_STEP(take_optional(meta.next_epoch_primary_address, m.next_epoch_primary_address, "next_epoch_primary_address",
                          multiaddr));
  // An absent proxy address is the empty multiaddr.
  if (m.proxy_address) MIRN_STEP(take(meta.proxy_address, m.proxy_address, "proxy_address", multiaddr));
  MIRN_STEP(take_optional(meta.next_epoch_proxy_address, m.next_epoch_proxy_address, "next_epoch_proxy_address",
                          multiaddr));
  MIRN_STEP(take(meta.proof_of_possession, m.proof_of_possession, "proof_of_possession", bls_signature));
  MIRN_STEP(take_optional(meta.next_epoch_proof_of_possession, m.next_epoch_proof_of_possession,
                          "next_epoch_proof_of_possession", bls_signature));
  MIRN_STEP(take(out.staking_pool, m.staking_pool, "staking_pool",
                 [](proto::StakingPool&& p, std::string_view) { return staking_pool_from_proto(std::move(p)); }));
  MIRN_STEP(take(out.voting_power, m.voting_power, "voting_power", as_is));
  MIRN_STEP(take(out.commission_rate, m.commission_rate, "commission_rate", as_is));
  MIRN_STEP(take(out.next_epoch_stake, m.next_epoch_stake, "next_epoch_stake", as_is));
  MIRN_STEP(take(out.next_epoch_commission_rate, m.next_epoch_commission_rate, "next_epoch_commission_rate", as_is));
  return out;
}

StateResult<dom::ValidatorSet> validator_set_from_proto(proto::ValidatorSet m) {
  dom::ValidatorSet out;
  auto validator = [](proto::Validator&& v) { return validator_from_proto(std::move(v)); };
  auto address_key = [](const std::string& k) { return address(k); };
  auto pool_key = [](const std::string& k) { return object_id(k, "Invalid ObjectID"); };
  MIRN_STEP(convert_list(out.validators, m.validators, validator));
  MIRN_STEP(convert_list(out.pending_validators, m.pending_validators, validator));
  out.pending_removals = std::move(m.pending_removals);
  MIRN_STEP(convert_map(out.staking_pool_mappings, m.staking_pool_mappings, pool_key,
                        [](std::string&& v) { return address(v); }));
  MIRN_STEP(convert_map(out.inactive_validators, m.inactive_validators, pool_key, validator));
  MIRN_STEP(convert_map(out.at_risk_validators, m.at_risk_validators, address_key,
                        [](uint64_t v) -> StateResult<uint64_t> { return v; }));
  MIRN_STEP(take(out.total_stake, m.total_stake, "total_stake", as_is));
  return out;
}

StateResult<dom::EmissionPool> emission_pool_from_proto(proto::EmissionPool m) {
  dom::EmissionPool out;
  MIRN_STEP(take(out.balance, m.balance, "balance", as_is));
  MIRN_STEP(take(out.emission_per_epoch, m.emission_per_epoch, "emission_per_epoch", as_is));
  return out;
}

StateResult<std::map<dom::MirnAddress, dom::AddressSet>> convert_report_records(
    std::map<std::string, proto::ReporterSet> records) {
  std::map<dom::MirnAddress, dom::AddressSet> out;
  MIRN_STEP(convert_map(out, records, [](const std::string& k) { return address(k); }, reporters));
  return out;
}

StateResult<dom::PendingModelUpdate> pending_model_update_from_proto(proto::PendingModelUpdate m) {
  dom::PendingModelUpdate out;
  MIRN_STEP(take(out.manifest, m.manifest, "manifest", manifest));
  MIRN_STEP(take(out.weights_commitment, m.weights_commitment, "weights_commitment",
                 fixed32<dom::ModelWeightsCommitment>));
  MIRN_STEP(take(out.embedding_commitment, m.embedding_commitment, "embedding_commitment",
                 fixed32<dom::EmbeddingCommitment>));
  MIRN_STEP(take(out.decryption_key_commitment, m.decryption_key_commitment, "decryption_key_commitment",
                 fixed32<dom::DecryptionKeyCommitment>));
  MIRN_STEP(take(out.commit_epoch, m.commit_epoch, "commit_epoch", as_is));
  return out;
}

StateResult<dom::Model> model_from_proto(proto::Model m) {
  if (!m.state) return unexpected(Error{"Missing state field on Model"});
  ModelCommon common;
  MIRN_STEP(take(common.owner, m.owner, "owner", an_address));
  MIRN_STEP(take(common.architecture_version, m.architecture_version, "architecture_version", as_is));
  MIRN_STEP(take(common.staking_pool, m.staking_pool, "staking_pool",
                 [](proto::StakingPool&& p, std::string_view) { return staking_pool_from_proto(std::move(p)); }));
  MIRN_STEP(take(common.commission_rate, m.commission_rate, "commission_rate", as_is));
  MIRN_STEP(take(common.next_epoch_commission_rate, m.next_epoch_commission_rate, "next_epoch_commission_rate", as_is));

  const std::string& state = *m.state;
  if (state == "created") {
    auto s = std::move(common).into<dom::ModelV1::Created>();
    MIRN_STEP(take(s.create_epoch, m.create_epoch, "create_epoch", as_is));
    return dom::Model::v1(dom::ModelV1{std::move(s)});
  }
  if (state == "pending") {
    auto s = std::move(common).into<dom::ModelV1::Pending>();
    MIRN_STEP(take_commitments(s, m));
    MIRN_STEP(take(s.commit_epoch, m.commit_epoch, "commit_epoch", as_is));
    return dom::Model::v1(dom::ModelV1{std::move(s)});
  }
  if (state == "active") {
    auto s = std::move(common).into<dom::ModelV1::Active>();
    MIRN_STEP(take_commitments(s, m));
    MIRN_STEP(take_revealed(s, m));
    MIRN_STEP(take_optional(s.pending_update, m.pending_update, "pending_update",
                            [](proto::PendingModelUpdate&& u, std::string_view) {
                              return pending_model_update_from_proto(std::move(u));
                            }));
    return dom::Model::v1(dom::ModelV1{std::move(s)});
  }
  if (state == "inactive") {
    auto s = std::move(common).into<dom::ModelV1::Inactive>();
    MIRN_STEP(take_commitments(s, m));
    MIRN_STEP(take_revealed(s, m));
    return dom::Model::v1(dom::ModelV1{std::move(s)});
  }
  return unexpected(Error{"Unknown model state: " + state});
}

StateResult<dom::ModelRegistry> model_registry_from_proto(proto::ModelRegistry m) {
  dom::ModelRegistry out;
  auto model_key = [](const std::string& k) { return object_id(k, "Invalid ModelId/ObjectID"); };
  MIRN_STEP(convert_map(out.models, m.models, model_key, [](proto::Model&& v) { return model_from_proto(std::move(v)); }));
  MIRN_STEP(convert_map(
      out.staking_pool_mappings, m.staking_pool_mappings, [](const std::string& k) { return object_id(k, "Invalid ObjectID"); },
      [](std::string&& v) { return object_id(v, "Invalid ModelId"); }));
  MIRN_STEP(convert_map(out.model_report_records, m.model_report_records, model_key, reporters));
  MIRN_STEP(take(out.total_model_stake, m.total_model_stake, "total_model_stake", as_is));
  return out;
}

StateResult<dom::TargetState> target_state_from_proto(proto::TargetState m) {
  dom::TargetState out;
  MIRN_STEP(take(out.distance_threshold, m.distance_threshold, "distance_threshold", a_scalar));
  MIRN_STEP(take(out.targets_generated_this_epoch, m.targets_generated_this_epoch, "targets_generated_this_epoch", as_is));
  MIRN_STEP(take(out.hits_this_epoch, m.hits_this_epoch, "hits_this_epoch", as_is));
  MIRN_STEP(take(out.hits_ema, m.hits_ema, "hits_ema", as_is));
  MIRN_STEP(take(out.reward_per_target, m.reward_per_target, "reward_per_target", as_is));
  return out;
}

StateResult<dom::SystemState> system_state_from_proto(proto::SystemState m) {
  dom::SystemStateV1 out;
  MIRN_STEP(take(out.epoch, m.epoch, "epoch", as_is));
  MIRN_STEP(take(out.protocol_version, m.protocol_version, "protocol_version", as_is));
  MIRN_STEP(take(out.epoch_start_timestamp_ms, m.epoch_start_timestamp_ms, "epoch_start_timestamp_ms", as_is));
  MIRN_STEP(take(out.parameters, m.parameters, "parameters", [](proto::SystemParameters&& p, std::string_view) {
    return system_parameters_from_proto(std::move(p));
  }));
  MIRN_STEP(take(out.validators, m.validators, "validators", [](proto::ValidatorSet&& v, std::string_view) {
    return validator_set_from_proto(std::move(v));
  }));
  MIRN_STEP(take(out.emission_pool, m.emission_pool, "emission_pool", [](proto::EmissionPool&& e, std::string_view) {
    return emission_pool_from_proto(std::move(e));
  }));
  auto records = convert_report_records(std::move(m.validator_report_records));
  if (!records) return unexpected(std::move(records.error()));
  out.validator_report_records = std::move(*records);
  // Absent: the empty registry and the default target state.
  if (m.model_registry) {
    auto registry = model_registry_from_proto(std::move(*m.model_registry));
    if (!registry) return unexpected(std::move(registry.error()));
    out.model_registry = std::move(*registry);
  }
  if (m.target_state) {
    auto target = target_state_from_proto(std::move(*m.target_state));
    if (!target) return unexpected(std::move(target.error()));
    out.target_state = std::move(*target);
  }
  out.safe_mode = m.safe_mode.value_or(false);
  out.safe_mode_accumulated_fees = m.safe_mode_accumulated_fees.value_or(0);
  out.safe_mode_accumulated_emissions = m.safe_mode_accumulated_emissions.value_or(0);
  return dom::SystemState::v1(std::move(out));
}

#undef MIRN_STEP

}  // namespace rpc::utils
