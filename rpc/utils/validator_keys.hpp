#pragma once
// Validator keys arriving as bytes from the full node, checked before they become domain keys.
//
// An Ed25519 key must be exactly 32 bytes that decode to a point of the curve, by the decoding
// of RFC 8032 section 5.1.3: the 255-bit y below p = 2^255 - 19, an x with
// x^2 = (y^2 - 1) / (d y^2 + 1) that exists, and no "negative zero" (x = 0 with the sign bit
// set). There is no subgroup or small-order check: the keys are carried and printed, never used
// to verify anything. Every refusal is the crypto layer's invalid-input error.
#include <cstdint>
#include <span>
#include <string>

#include "platform/core/result.hpp"
#include "types/crypto.hpp"

namespace rpc::utils {

// The arithmetic is done here, on 64-bit limbs: the check is small and keeps the conversions
// free of a big-number library.
bool is_ed25519_point(std::span<const uint8_t> bytes);

// A `ProtocolPublicKey` or `NetworkPublicKey` from 32 bytes that decode to a curve point.
template <class Key>
platform::Result<Key, ::types::CryptoError> ed25519_key_from_bytes(std::span<const uint8_t> bytes) {
  if (!is_ed25519_point(bytes)) return platform::unexpected(::types::CryptoError{std::string(::types::kInvalidInput)});
  return Key::from_bytes(bytes);
}

}  // namespace rpc::utils
