#pragma once
// The wiping buffers that key derivation keeps its secrets in.
#include "platform/core/secret.hpp"

namespace keys {
using platform::SecretArray;
using platform::SecretBytes;
using platform::SecretString;
}  // namespace keys
