#pragma once
// The argument of Keypair.from_secret_key: 32 raw bytes, hex text (an
// optional lowercase "0x" first) or Bech32 private-key text ("mirnprivkey...").
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/python/object.hpp"
#include "python-sdk/src/errors.hpp"

namespace pysdk {

// Either 32 secret bytes or, when `encoded`, the Bech32 text to decode; both
// wiped when it goes.
struct SecretKeyArg {
  bool encoded = false;
  std::string text;
  std::array<std::uint8_t, 32> bytes{};
  SecretKeyArg() = default;
  SecretKeyArg(SecretKeyArg&&) = default;
  SecretKeyArg& operator=(SecretKeyArg&&) = default;
  ~SecretKeyArg();
};

// Hex text to exactly 32 bytes, with the texts of from_secret_key:
//   "Invalid hex string: Odd number of digits"
//   "Invalid hex string: Invalid character 'g' at position 3"
//   "Secret key must be exactly 32 bytes, got 33"
// Positions count bytes from after a leading "0x". The bytes go straight into `out`, which the
// caller wipes.
platform::Result<void, Err> secret_from_hex(std::string_view text, std::span<std::uint8_t, 32> out);

// Reads the argument in the order: a byte sequence, then a str. Leaves no
// Python exception set; every refusal is a ValueError.
platform::Result<SecretKeyArg, Err> read_secret_key_arg(PyObject* secret);

}  // namespace pysdk
