/*
 * Holds the factories and renderings that the effects types keep out of their header. The
 * factories move their argument into the variant, and the renderings hand over to the platform's
 * debug and dictionary code.
 */
#include "types/effects.hpp"

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"

namespace types {

ExecutionStatus ExecutionStatus::success() { return {Success{}}; }
ExecutionStatus ExecutionStatus::failure(ExecutionFailureStatus error) { return {Failure{std::move(error)}}; }
TransactionEffects TransactionEffects::v1(TransactionEffectsV1 effects) { return {V1{std::move(effects)}}; }

std::string ExecutionStatus::debug_string() const { return platform::debug::to_string(*this); }

platform::value::Value TransactionEffects::to_value() const {
  // The tag is spelled by hand and has to match V1::kName.
  return platform::value::tagged("V1", platform::dict::to_value(as_v1()));
}

}  // namespace types
