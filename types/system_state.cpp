/*
 * Converts the system state to a dictionary through its V1 content and decodes targets from BCS.
 */
#include "types/system_state.hpp"

#include "platform/core/dict.hpp"

namespace types {

platform::value::Value SystemState::to_value() const { return platform::dict::to_value(as_v1()); }

bcs::Res<TargetV1> TargetV1::from_bcs_bytes(std::span<const uint8_t> bytes) { return bcs::from_bytes<TargetV1>(bytes); }

}  // namespace types
