#pragma once
// Weights encryption and commitments.
//
// A commitment is BLAKE2b-256 (32-byte output, no key, salt or personalisation)
// of the whole input. Weights are encrypted with AES-256 in counter mode: the
// counter block is a 128-bit big-endian integer starting at zero (an all-zero
// IV), wrapping modulo 2^128; the output has the input's length, with no header,
// nonce, padding or tag, and encryption and decryption are the same operation.
// There is no nonce, so reusing a key reuses its key stream: peers rely on this
// format.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace sdk::crypto_utils {

using Commitment = std::array<std::uint8_t, 32>;
using WeightsKey = std::array<std::uint8_t, 32>;

// BLAKE2b-256 of `data`.
Commitment commitment(std::span<const std::uint8_t> data);

// The commitment as Base58 text (Bitcoin alphabet).
std::string commitment_base58(std::span<const std::uint8_t> data);

struct EncryptedWeights {
  std::vector<std::uint8_t> ciphertext;
  WeightsKey key{};  // the key given, or the random one drawn
};

// Encrypts `data` under `key`, or under a fresh random key when none is given.
// Fails only if the cipher library does (an allocation failure).
platform::Result<EncryptedWeights, platform::TextError> encrypt_weights(
    std::span<const std::uint8_t> data, const std::optional<WeightsKey>& key = std::nullopt);

// The counter-mode key stream of `key` XORed over `in` into `out`, which has the
// same length (encryption and decryption alike): for callers that own the output
// buffer. Touches no memory besides the two spans and needs no lock. From 8 MiB on
// the work is split at block boundaries over up to four threads (the caller's and
// short-lived ones of its own), never more than the processors the process may run
// on (platform::runtime::available_parallelism, as the runtime's workers): writing a
// fresh output costs more in page faults than in the cipher, and both spread over
// cores. Each thread is inside a
// LibrarySection (platform/runtime) while it ciphers and lets a fork go ahead
// every few MiB, so a fork of another thread waits milliseconds, not for the rest.
// At the process's exit, before OpenSSL's own cleanup, the threads stop there for
// good (a daemon thread may be ciphering when Python exits).
platform::Result<void, platform::TextError> weights_cipher_into(std::span<const std::uint8_t> in,
                                                                std::span<std::uint8_t> out, const WeightsKey& key);

// A fresh random key; fails only when the random source cannot be set up.
platform::Result<WeightsKey, platform::TextError> random_weights_key();

// Decrypts `data`. No integrity check: a wrong key gives wrong bytes of the
// right length.
platform::Result<std::vector<std::uint8_t>, platform::TextError> decrypt_weights(
    std::span<const std::uint8_t> data, const WeightsKey& key);

// A key given as raw bytes: "key must be exactly 32 bytes" unless it has 32.
platform::Result<WeightsKey, platform::TextError> key_from_bytes(std::span<const std::uint8_t> bytes);

// A key given as Base58 text: "Invalid base58 key: Invalid value was given to
// the function" for a character outside the alphabet, then "key must be
// exactly 32 bytes" for a text that decodes to another length.
platform::Result<WeightsKey, platform::TextError> key_from_base58(std::string_view text);

namespace detail {
// The counter-mode key stream of `key` from block `first_block` on (counter block
// `first_block`, big-endian), XORed over `in` into `out` (same length), fed to the
// cipher `chunk` bytes at a time (below 2 GiB: the cipher library's lengths are
// `int`), with a fork_point between two.
platform::Result<void, platform::TextError> aes256_ctr(std::span<const std::uint8_t> in,
                                                       std::span<std::uint8_t> out, const WeightsKey& key,
                                                       std::size_t chunk, std::uint64_t first_block = 0);

// aes256_ctr from block zero with `in` cut into `parts` pieces of whole blocks (the
// last takes the rest), each run on a thread of its own and the first on the
// caller's; a thread that cannot be started leaves its piece to the caller.
platform::Result<void, platform::TextError> aes256_ctr_parts(std::span<const std::uint8_t> in,
                                                             std::span<std::uint8_t> out, const WeightsKey& key,
                                                             unsigned parts);
}  // namespace detail

}  // namespace sdk::crypto_utils
