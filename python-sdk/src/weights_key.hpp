#pragma once
// The key argument of encrypt_weights and decrypt_weights.
#include <array>
#include <cstdint>

#include "platform/core/result.hpp"
#include "platform/python/object.hpp"
#include "python-sdk/src/errors.hpp"

namespace pysdk {

// A 32-byte AES-256 key, wiped when it goes.
struct WeightsKey {
  std::array<std::uint8_t, 32> bytes{};
  WeightsKey() = default;
  explicit WeightsKey(const std::array<std::uint8_t, 32>& b) : bytes(b) {}
  WeightsKey(const WeightsKey&) = default;
  WeightsKey& operator=(const WeightsKey&) = default;
  ~WeightsKey();
};

// Tried in this order: a byte sequence (bytes, bytearray, or a sequence of
// ints 0..255, not a str) of exactly 32 bytes; a str holding the Base58 text
// of exactly 32 bytes; anything else (None included) is refused:
//   ValueError "key must be exactly 32 bytes"
//   ValueError "Invalid base58 key: Invalid value was given to the function"
//   ValueError "key must be bytes or a base58 string"
// Leaves no Python exception set.
platform::Result<WeightsKey, Err> weights_key(PyObject* key);

}  // namespace pysdk
