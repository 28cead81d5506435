#pragma once
// Account-address arguments.
#include <string_view>

#include "platform/core/result.hpp"
#include "python-sdk/src/errors.hpp"
#include "types/base.hpp"

namespace pysdk {

// "0x" and 0 to 64 hex digits (left-padded with zeros), or exactly 64 hex
// digits; anything else is ValueError
// "Unable to parse AccountAddress (must be hex string of length 32)".
// Needs no interpreter lock.
platform::Result<types::MirnAddress, Err> parse_address(std::string_view text);

}  // namespace pysdk
