#pragma once
// The wire system state (GetEpoch) straight into the domain records, in one pass. Each
// conversion consumes its message and fails with a text that is the whole error, for example
// "Missing total_stake", "Invalid MirnAddress", "Invalid net_address: " and the multiaddr
// parser's text, or "weights_commitment must be 32 bytes". A failure deep inside surfaces
// unchanged, with nothing added about where it was.
//
// Rules every conversion keeps:
// - The checks run in the order of the conversion's steps (not the order of the fields), and
//   the first failure decides; a nested record is converted whole at its place in that order.
// - A required field that is absent gives "Missing {wire name}"; zero, false and "" are present.
// - Addresses parse by MirnAddress::from_str, ids by ObjectID::from_str; their own errors are
//   dropped for the fixed texts "Invalid MirnAddress", "Invalid ObjectID", "Invalid ModelId" and
//   "Invalid ModelId/ObjectID".
// - BLS public keys: 96 compressed or 192 uncompressed bytes on the curve; BLS signatures: 48 or
//   96; Ed25519 keys: 32 bytes that decode to a point. Refusals read
//   "Invalid {field}: Invalid value was given to the function".
// - Fixed-size byte fields check presence, then length ("{field} must be 32 bytes").
// - Floats keep their 32-bit pattern, NaN payloads included: one becomes a tensor of shape [1],
//   a list one of shape [n].
// - Maps convert entry by entry in wire order (ascending key), key before value; entries whose
//   keys parse to the same id or address collapse to the later one ("0x1" after "0x01"). Sets of
//   reporters merge repeats.
#include <map>
#include <string>

#include "platform/core/result.hpp"
#include "rpc/proto/messages/system_state.hpp"
#include "types/system_state.hpp"

namespace rpc::utils {

using StateConversionError = platform::TextError;
template <class T>
using StateResult = platform::Result<T, StateConversionError>;

// The one entry point of the typed client; the others are its parts.
StateResult<::types::SystemState> system_state_from_proto(rpc::proto::SystemState m);

StateResult<::types::SystemParameters> system_parameters_from_proto(rpc::proto::SystemParameters m);
StateResult<::types::ValidatorSet> validator_set_from_proto(rpc::proto::ValidatorSet m);
StateResult<::types::Validator> validator_from_proto(rpc::proto::Validator m);
StateResult<::types::StakingPool> staking_pool_from_proto(rpc::proto::StakingPool m);
StateResult<::types::PoolTokenExchangeRate> exchange_rate_from_proto(rpc::proto::PoolTokenExchangeRate m);
StateResult<::types::EmissionPool> emission_pool_from_proto(rpc::proto::EmissionPool m);
// Reported address to its reporters; keys and reporters must be addresses.
StateResult<std::map<::types::MirnAddress, ::types::AddressSet>> convert_report_records(
    std::map<std::string, rpc::proto::ReporterSet> records);
StateResult<::types::ModelRegistry> model_registry_from_proto(rpc::proto::ModelRegistry m);
// The state text ("created", "pending", "active", "inactive", byte for byte) is checked after
// the fields common to all states, and each state reads only its own fields.
StateResult<::types::Model> model_from_proto(rpc::proto::Model m);
StateResult<::types::PendingModelUpdate> pending_model_update_from_proto(rpc::proto::PendingModelUpdate m);
StateResult<::types::TargetState> target_state_from_proto(rpc::proto::TargetState m);

}  // namespace rpc::utils
