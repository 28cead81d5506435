/*
 * Rebuilds the system state from its wire message, taking messages by value so that strings, maps
 * and nested records can be moved out. The top conversion calls one conversion per nested record,
 * down to single fields, which go through small converters giving a value or an error text. Steps
 * run in the order written and the first failure leaves every level at once, so that order decides
 * which error a caller sees. The text does not tell which record was at fault: a staking pool
 * without its id gives "Missing id" whichever validator or model holds it.
 */
#include "rpc/utils/system_state.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "rpc/utils/float_tensor.hpp"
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

// A failure being passed on: it returns from a conversion (a result) and from a group of steps
// (a Failure) alike.
struct Fail {
  // Moved out by either conversion, which is why both accept only an expiring Fail.
  Error error;
  template <class T>
  operator StateResult<T>() && {  // NOLINT
    return unexpected(std::move(error));
  }
  operator Failure() && { return std::move(error); }  // NOLINT
};
// The argument must hold an error, since it is dereferenced without a test; callers check it
// first.
Fail fail(Failure&& f) { return Fail{std::move(*f)}; }
Failure missing(std::string_view name) { return Error{"Missing " + std::string(name)}; }

// Required field: "Missing {name}" when absent, else `convert(value, name)` into `out`.
template <class Out, class In, class Convert>
Failure take(Out& out, std::optional<In>& in, std::string_view name, Convert convert) {
  // `out` is written only after a successful conversion. `in` is handed over as an rvalue yet
  // stays engaged, so a field should be taken once: a second read could find a moved-from value.
  if (!in) return missing(name);
  auto v = convert(std::move(*in), name);
  if (!v) return std::move(v.error());
  out = std::move(*v);
  return std::nullopt;
}

// Optional field: absent stays absent.
template <class Out, class In, class Convert>
Failure take_optional(std::optional<Out>& out, std::optional<In>& in, std::string_view name, Convert convert) {
  // Absence leaves `out` untouched and is no failure, but a value that is present and bad still
  // fails.
  if (!in) return std::nullopt;
  auto v = convert(std::move(*in), name);
  if (!v) return std::move(v.error());
  out = std::move(*v);
  return std::nullopt;
}

// Pass on the failure of a step.
#define MIRN_STEP(expr)                                            \
  do {                                                             \
    if (Failure failed_ = (expr)) return fail(std::move(failed_)); \
  } while (0)
// A field of the same name on both sides: `m.name` into `dst.name`.
#define MIRN_REQUIRED(dst, name, convert) MIRN_STEP(take(dst.name, m.name, #name, convert))
// Both field macros expect the wire message to be called `m`, and they may return from the
// enclosing function, whose result type must be constructible from a Fail. `#name` makes the
// field's identifier part of the error text, so renaming a field also changes what callers read.
#define MIRN_OPTIONAL(dst, name, convert) MIRN_STEP(take_optional(dst.name, m.name, #name, convert))

// The converters: each takes the wire value and the field's name (for its texts) and gives the
// domain value or the step's text.
constexpr auto as_is = [](auto v, std::string_view) -> StateResult<decltype(v)> { return v; };

// The parser's own reason is dropped: a bad address gives the same text whichever field it came
// from.
StateResult<dom::MirnAddress> address(std::string_view text) {
  auto a = dom::MirnAddress::from_str(text);
  if (!a) return unexpected(Error{"Invalid MirnAddress"});
  return *a;
}

// The caller supplies the whole error text, because objects and models share one id format and
// only the wording tells them apart.
StateResult<dom::ObjectID> object_id(std::string_view text, std::string_view invalid_text) {
  auto id = dom::ObjectID::from_str(text);
  if (!id) return unexpected(Error{std::string(invalid_text)});
  return *id;
}

// These adapters give the parsers the (value, field name) shape that take, take_optional,
// convert_map and convert_list call. The name goes unused, as the texts are fixed.
constexpr auto an_address = [](const std::string& text, std::string_view) { return address(text); };
constexpr auto an_object_id = [](const std::string& text, std::string_view) { return object_id(text, "Invalid ObjectID"); };
constexpr auto a_model_id = [](const std::string& text, std::string_view) { return object_id(text, "Invalid ModelId"); };
// For the keys of the registry's model and report maps; the different text separates them from a
// bad model id stored as a mapping's value.
constexpr auto a_model_key = [](const std::string& text, std::string_view) {
  return object_id(text, "Invalid ModelId/ObjectID");
};

// A nested record: its own conversion, run whole at its place in the order.
template <auto Convert>
constexpr auto part = [](auto&& message, std::string_view) { return Convert(std::move(message)); };

// Puts the field in front of the decoder's reason, so a bad worker_pubkey starts with "Invalid
// worker_pubkey: ".
std::string invalid_field(std::string_view field, const std::string& cause) {
  return "Invalid " + std::string(field) + ": " + cause;
}

// Keys keep the field's name in their text because one validator carries several of a kind, such
// as protocol_pubkey and next_epoch_protocol_pubkey, and both arrive here.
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
  // Checked before the copy because `out` takes exactly 32 bytes: 31 would leave one byte not
  // filled from the wire, and 33 would write past the end.
  if (b.size() != 32) return unexpected(Error{std::string(field) + " must be 32 bytes"});
  dom::Bytes32 out;
  std::copy(b.begin(), b.end(), out.begin());
  return T(out);
}

// Binds the domain type, so commitments and keys share one length check yet stay distinct types.
template <class T>
constexpr auto fixed32 = [](const proto::Bytes& b, std::string_view field) { return bytes32<T>(b, field); };

constexpr auto a_scalar = [](float v, std::string_view) -> StateResult<dom::MirnTensor> { return scalar_tensor(v); };

// Reuses the manifest conversion of from_proto.hpp and flattens its structured error into text.
// The field's name is not added in front.
constexpr auto manifest = [](proto::Manifest&& m, std::string_view) -> StateResult<dom::Manifest> {
  auto converted = manifest_from_proto(std::move(m));
  if (!converted) return unexpected(Error{converted.error().to_string()});
  return std::move(*converted);
};

// Converts every entry in wire order, key then value; a later key equal to an earlier one once
// converted replaces its value.
template <class K, class V, class WK, class WV, class KeyConv, class ValueConv>
Failure convert_map(std::map<K, V>& out, std::map<WK, WV>& in, KeyConv key_conv, ValueConv value_conv) {
  // `in` is a std::map, so entries come in key order; keys are const and only read, while values
  // are moved out. Converters receive an empty field name here, so one that builds its text from
  // the name, such as fixed32 or multiaddr, would give a text lacking it.
  for (auto& [wk, wv] : in) {
    auto k = key_conv(wk, {});
    if (!k) return std::move(k.error());
    auto v = value_conv(std::move(wv), {});
    if (!v) return std::move(v.error());
    out.insert_or_assign(std::move(*k), std::move(*v));
  }
  return std::nullopt;
}

// Keeps the order and any duplicates. A bad element ends the loop with the earlier ones still in
// `out`, which callers drop together with their unfinished record.
template <class T, class W, class Convert>
Failure convert_list(std::vector<T>& out, std::vector<W>& in, Convert convert) {
  out.reserve(in.size());
  for (auto& m : in) {
    auto v = convert(std::move(m), {});
    if (!v) return std::move(v.error());
    out.push_back(std::move(*v));
  }
  return std::nullopt;
}

// MIRN_STEP returns from this lambda, not from the conversion that uses it; convert_map then
// passes the failure on. The set is built only once all addresses have converted.
constexpr auto reporters = [](proto::ReporterSet&& set, std::string_view) -> StateResult<dom::AddressSet> {
  std::vector<dom::MirnAddress> list;
  MIRN_STEP(convert_list(list, set.reporters, an_address));
  return dom::AddressSet(list.begin(), list.end());
};

// One row of the parameters' table: the wire field, the domain field and its name.
template <class W, class D>
struct Param {
  std::string_view name;
  // Optional on the wire but required here: an absent parameter fails the conversion instead of
  // taking a default.
  std::optional<W> proto::SystemParameters::*from;
  D dom::SystemParameters::*to;
};
// Deduces both types from the member pointers. Rows therefore differ in type, which is why the
// table is a tuple and not an array.
template <class W, class D>
constexpr Param<W, D> param(std::string_view name, std::optional<W> proto::SystemParameters::*from,
                            D dom::SystemParameters::*to) {
  return {name, from, to};
}

// Relies on the same identifier in both structs; a field that either side lacks does not compile.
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
// The numbers 1 to 27 give 27 rows and number 30 one more, 28 in all. The count catches a dropped
// or added row, but not two rows that changed places, which would change the order of errors.
static_assert(std::tuple_size_v<decltype(kParameters)> == 28);

// The fields every model state has, read before the state text is looked at.
struct ModelCommon {
  dom::MirnAddress owner;
  uint64_t architecture_version = 0;
  dom::StakingPool staking_pool;
  uint64_t commission_rate = 0;
  uint64_t next_epoch_commission_rate = 0;

  // Starts a state of the chosen kind from the common fields and leaves its other fields for the
  // caller to fill. It needs an expiring object because the staking pool is moved out, so the
  // source must not be used afterwards.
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
// (Also the order of a pending model update's first four fields.)
template <class Out, class In>
Failure take_commitments(Out& s, In& m) {
  // Serves models and pending updates alike, since the template asks only for these four field
  // names. A failure returns as a Failure, which the caller's MIRN_STEP passes on.
  MIRN_REQUIRED(s, manifest, manifest);
  MIRN_REQUIRED(s, weights_commitment, fixed32<dom::ModelWeightsCommitment>);
  MIRN_REQUIRED(s, embedding_commitment, fixed32<dom::EmbeddingCommitment>);
  MIRN_REQUIRED(s, decryption_key_commitment, fixed32<dom::DecryptionKeyCommitment>);
  return std::nullopt;
}

// The revealed key and the embedding of an active or inactive model.
template <class State>
Failure take_revealed(State& s, proto::Model& m) {
  MIRN_REQUIRED(s, decryption_key, fixed32<dom::DecryptionKey>);
  // The embedding has no presence test: an empty list goes to vector_tensor like any other, while
  // the key before it is required.
  s.embedding = vector_tensor(m.embedding);
  return std::nullopt;
}

}  // namespace

StateResult<dom::SystemParameters> system_parameters_from_proto(proto::SystemParameters m) {
  dom::SystemParameters out;
  // Holds the outcome of the latest row, because a step inside the fold cannot return from the
  // enclosing function itself.
  Failure failed;
  auto step = [&](const auto& p) {
    using D = std::remove_reference_t<decltype(out.*(p.to))>;
    // The domain field's type picks the converter at compile time: a float becomes a scalar tensor
    // where the domain keeps a tensor, and other values pass unchanged. A plain `if` would have to
    // compile both branches for each row.
    if constexpr (std::is_same_v<D, dom::MirnTensor>) {
      failed = take(out.*(p.to), m.*(p.from), p.name, a_scalar);
    } else {
      failed = take(out.*(p.to), m.*(p.from), p.name, as_is);
    }
    return !failed;
  };
  // The && fold stops at the first false, so later rows are not read and `failed` keeps the first
  // error. With base_fee and value_fee_bps both absent the text is "Missing base_fee".
  std::apply([&](const auto&... p) { (step(p) && ...); }, kParameters);
  if (failed) return fail(std::move(failed));
  return out;
}

StateResult<dom::PoolTokenExchangeRate> exchange_rate_from_proto(proto::PoolTokenExchangeRate m) {
  dom::PoolTokenExchangeRate out;
  // Only absence fails; a zero that is present passes as it is.
  MIRN_REQUIRED(out, mirn_amount, as_is);
  MIRN_REQUIRED(out, pool_token_amount, as_is);
  return out;
}

StateResult<dom::StakingPool> staking_pool_from_proto(proto::StakingPool m) {
  dom::StakingPool out;
  MIRN_REQUIRED(out, id, an_object_id);
  // One incomplete rate fails the whole pool: an entry without its mirn_amount gives "Missing
  // mirn_amount", with no hint of the entry's key.
  MIRN_STEP(convert_map(out.exchange_rates, m.exchange_rates, as_is, part<exchange_rate_from_proto>));
  MIRN_REQUIRED(out, mirn_balance, as_is);
  MIRN_REQUIRED(out, rewards_pool, as_is);
  MIRN_REQUIRED(out, pool_token_balance, as_is);
  MIRN_REQUIRED(out, pending_stake, as_is);
  MIRN_REQUIRED(out, pending_total_mirn_withdraw, as_is);
  MIRN_REQUIRED(out, pending_pool_token_withdraw, as_is);
  // Both epochs are copied with their absence, so a pool lacking either is still accepted.
  out.activation_epoch = m.activation_epoch;
  out.deactivation_epoch = m.deactivation_epoch;
  return out;
}

StateResult<dom::Validator> validator_from_proto(proto::Validator m) {
  dom::Validator out;
  // An alias into `out`, so the metadata and the validator's own fields are filled in one pass,
  // with only the macro's first argument changing.
  auto& meta = out.metadata;
  MIRN_REQUIRED(meta, mirn_address, an_address);
  MIRN_REQUIRED(meta, protocol_pubkey, bls_public_key);
  MIRN_REQUIRED(meta, network_pubkey, ed25519_key);
  MIRN_REQUIRED(meta, worker_pubkey, ed25519_key);
  MIRN_REQUIRED(meta, net_address, multiaddr);
  MIRN_REQUIRED(meta, p2p_address, multiaddr);
  MIRN_REQUIRED(meta, primary_address, multiaddr);
  // A next-epoch field may be absent, but one that is present is decoded as strictly as its
  // current counterpart.
  MIRN_OPTIONAL(meta, next_epoch_protocol_pubkey, bls_public_key);
  MIRN_OPTIONAL(meta, next_epoch_network_pubkey, ed25519_key);
  MIRN_OPTIONAL(meta, next_epoch_worker_pubkey, ed25519_key);
  MIRN_OPTIONAL(meta, next_epoch_net_address, multiaddr);
  MIRN_OPTIONAL(meta, next_epoch_p2p_address, multiaddr);
  MIRN_OPTIONAL(meta, next_epoch_primary_address, multiaddr);
  // An absent proxy address is the empty multiaddr.
  if (m.proxy_address) MIRN_REQUIRED(meta, proxy_address, multiaddr);
  // Unlike proxy_address, this field is optional in the domain too, so its absence is stored as
  // absence.
  MIRN_OPTIONAL(meta, next_epoch_proxy_address, multiaddr);
  MIRN_REQUIRED(meta, proof_of_possession, bls_signature);
  MIRN_OPTIONAL(meta, next_epoch_proof_of_possession, bls_signature);
  // Runs before the plain numbers, so a faulty pool hides a missing voting_power.
  MIRN_REQUIRED(out, staking_pool, part<staking_pool_from_proto>);
  MIRN_REQUIRED(out, voting_power, as_is);
  MIRN_REQUIRED(out, commission_rate, as_is);
  MIRN_REQUIRED(out, next_epoch_stake, as_is);
  MIRN_REQUIRED(out, next_epoch_commission_rate, as_is);
  return out;
}

StateResult<dom::ValidatorSet> validator_set_from_proto(proto::ValidatorSet m) {
  dom::ValidatorSet out;
  constexpr auto validator = part<validator_from_proto>;
  // The listed, pending and inactive validators all use the same conversion, so one incomplete
  // inactive validator fails the whole set.
  MIRN_STEP(convert_list(out.validators, m.validators, validator));
  MIRN_STEP(convert_list(out.pending_validators, m.pending_validators, validator));
  // Needs no conversion, so the container is moved over whole and cannot fail.
  out.pending_removals = std::move(m.pending_removals);
  // Key and value are both text. A bad key gives "Invalid ObjectID" before its value is read, and
  // a bad value gives "Invalid MirnAddress".
  MIRN_STEP(convert_map(out.staking_pool_mappings, m.staking_pool_mappings, an_object_id, an_address));
  MIRN_STEP(convert_map(out.inactive_validators, m.inactive_validators, an_object_id, validator));
  MIRN_STEP(convert_map(out.at_risk_validators, m.at_risk_validators, an_address, as_is));
  MIRN_REQUIRED(out, total_stake, as_is);
  return out;
}

StateResult<dom::EmissionPool> emission_pool_from_proto(proto::EmissionPool m) {
  dom::EmissionPool out;
  MIRN_REQUIRED(out, balance, as_is);
  MIRN_REQUIRED(out, emission_per_epoch, as_is);
  return out;
}

// The same step that system_state_from_proto runs on its own report records, offered for a map
// standing alone. The map comes by value because its reporter sets are moved out.
StateResult<std::map<dom::MirnAddress, dom::AddressSet>> convert_report_records(
    std::map<std::string, proto::ReporterSet> records) {
  std::map<dom::MirnAddress, dom::AddressSet> out;
  MIRN_STEP(convert_map(out, records, an_address, reporters));
  return out;
}

StateResult<dom::PendingModelUpdate> pending_model_update_from_proto(proto::PendingModelUpdate m) {
  dom::PendingModelUpdate out;
  // Leaves commit_epoch for last, the same reading order as a pending model.
  MIRN_STEP(take_commitments(out, m));
  MIRN_REQUIRED(out, commit_epoch, as_is);
  return out;
}

StateResult<dom::Model> model_from_proto(proto::Model m) {
  // Tested first, so a model without a state reports that whatever else is missing. An unknown
  // state is noticed only at the end: "retired" on a model with no owner gives "Missing owner".
  if (!m.state) return unexpected(Error{"Missing state field on Model"});
  ModelCommon common;
  MIRN_REQUIRED(common, owner, an_address);
  MIRN_REQUIRED(common, architecture_version, as_is);
  MIRN_REQUIRED(common, staking_pool, part<staking_pool_from_proto>);
  MIRN_REQUIRED(common, commission_rate, as_is);
  MIRN_REQUIRED(common, next_epoch_commission_rate, as_is);

  // A reference into `m`, which lives until the return; none of the later steps moves this field.
  const std::string& state = *m.state;
  // The comparison is exact, so "Created" with a capital matches no branch and ends as an unknown
  // state.
  if (state == "created") {
    auto s = std::move(common).into<dom::ModelV1::Created>();
    MIRN_REQUIRED(s, create_epoch, as_is);
    return dom::Model::v1(dom::ModelV1{std::move(s)});
  }
  if (state == "pending") {
    auto s = std::move(common).into<dom::ModelV1::Pending>();
    // A pending model has commitments only; a decryption key or embedding sent with it is not read
    // and causes no error.
    MIRN_STEP(take_commitments(s, m));
    MIRN_REQUIRED(s, commit_epoch, as_is);
    return dom::Model::v1(dom::ModelV1{std::move(s)});
  }
  if (state == "active") {
    auto s = std::move(common).into<dom::ModelV1::Active>();
    MIRN_STEP(take_commitments(s, m));
    MIRN_STEP(take_revealed(s, m));
    // Read for active models alone. In the other states a pending update on the wire is ignored,
    // even a malformed one.
    MIRN_OPTIONAL(s, pending_update, part<pending_model_update_from_proto>);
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
  // Each model is converted whole, so a single bad one fails the registry and with it the system
  // state.
  MIRN_STEP(convert_map(out.models, m.models, a_model_key, part<model_from_proto>));
  // The two sides have their own texts: "Invalid ObjectID" for the pool's id and "Invalid ModelId"
  // for the model it maps to.
  MIRN_STEP(convert_map(out.staking_pool_mappings, m.staking_pool_mappings, an_object_id, a_model_id));
  MIRN_STEP(convert_map(out.model_report_records, m.model_report_records, a_model_key, reporters));
  MIRN_REQUIRED(out, total_model_stake, as_is);
  return out;
}

StateResult<dom::TargetState> target_state_from_proto(proto::TargetState m) {
  dom::TargetState out;
  // Arrives as a float and is stored as a tensor; the fields after it are copied unchanged.
  MIRN_REQUIRED(out, distance_threshold, a_scalar);
  MIRN_REQUIRED(out, targets_generated_this_epoch, as_is);
  MIRN_REQUIRED(out, hits_this_epoch, as_is);
  MIRN_REQUIRED(out, hits_ema, as_is);
  MIRN_REQUIRED(out, reward_per_target, as_is);
  return out;
}

StateResult<dom::SystemState> system_state_from_proto(proto::SystemState m) {
  // Filled in place and wrapped only at the end, so a section skipped below keeps the default this
  // record starts with.
  dom::SystemStateV1 out;
  MIRN_REQUIRED(out, epoch, as_is);
  MIRN_REQUIRED(out, protocol_version, as_is);
  MIRN_REQUIRED(out, epoch_start_timestamp_ms, as_is);
  MIRN_REQUIRED(out, parameters, part<system_parameters_from_proto>);
  MIRN_REQUIRED(out, validators, part<validator_set_from_proto>);
  MIRN_REQUIRED(out, emission_pool, part<emission_pool_from_proto>);
  MIRN_STEP(convert_map(out.validator_report_records, m.validator_report_records, an_address, reporters));
  // Absent: the empty registry and the default target state.
  if (m.model_registry) MIRN_REQUIRED(out, model_registry, part<model_registry_from_proto>);
  // The guard forgives absence only. A target state that is present must be complete, and one
  // without hits_ema fails the whole conversion.
  if (m.target_state) MIRN_REQUIRED(out, target_state, part<target_state_from_proto>);
  // These three cannot fail: absence reads as safe mode off with nothing accumulated.
  out.safe_mode = m.safe_mode.value_or(false);
  out.safe_mode_accumulated_fees = m.safe_mode_accumulated_fees.value_or(0);
  out.safe_mode_accumulated_emissions = m.safe_mode_accumulated_emissions.value_or(0);
  return dom::SystemState::v1(std::move(out));
}

#undef MIRN_STEP

}  // namespace rpc::utils
