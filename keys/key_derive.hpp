#pragma once
// Key derivation: BIP-39 phrases to Ed25519 key pairs along SLIP-0010 paths.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys/bip39.hpp"
#include "keys/secret.hpp"
#include "platform/core/result.hpp"
#include "types/crypto.hpp"
#include "types/error.hpp"

namespace keys::key_derive {

// The key scheme derivation is asked for; only ED25519 is supported.
enum class KeyScheme : std::uint8_t { ED25519 = 0, BLS12381 = 1, MultiSig = 2 };

// "ED25519", "BLS12381", "MultiSig".
std::string_view scheme_name(KeyScheme scheme);

// The failures of key derivation are the domain error's variants
// SignatureKeyGenError(text) and UnsupportedFeatureError { error }.
using KeyError = types::MirnError;

constexpr std::uint32_t kHardened = 0x80000000u;

// A BIP-32 derivation path: one child number per level.
using DerivationPath = std::vector<std::uint32_t>;

// Parses BIP-32 notation: "m", then "/n" per level, n a decimal number below
// 2^31, a trailing apostrophe marking a hardened level ("m/44'/784'/0'/0'/0'").
platform::Result<DerivationPath, platform::TextError> parse_derivation_path(std::string_view text);

// The default path m/44'/784'/0'/0'/0' as text.
std::string default_derivation_path_text();

// The path to derive along: the default path when none is given; a given path
// must have five levels, 44' then 784' then three hardened levels.
platform::Result<DerivationPath, KeyError> validate_path(KeyScheme scheme,
                                                         const std::optional<DerivationPath>& path);

// A SLIP-0010 node: the private key and its chain code.
struct Slip10Node {
  SecretArray<32> key;
  SecretArray<32> chain_code;
};

// SLIP-0010 Ed25519 derivation of `seed` along `path`; every level is hardened
// (bit 31 forced on).
Slip10Node slip10_ed25519(std::span<const std::uint8_t> seed, std::span<const std::uint32_t> path);

struct DerivedKey {
  types::MirnAddress address;
  types::MirnKeyPair key_pair;
};

// The key pair at `path` (default path when none) below a BIP-39 seed.
platform::Result<DerivedKey, KeyError> derive_key_pair_from_path(
    std::span<const std::uint8_t> seed, const std::optional<DerivationPath>& path, KeyScheme scheme);

// The default-path key pair of a BIP-39 English phrase with the empty
// passphrase. Failures: "Invalid mnemonic: " and the kind ("InvalidWord(2)"),
// or "Key derivation failed: " and the debug form of the derivation error.
// The phrase, its entropy and the seed are wiped on every path.
platform::Result<DerivedKey, platform::TextError> key_pair_from_mnemonic(std::string_view phrase);

struct GeneratedKey {
  types::MirnAddress address;
  types::MirnKeyPair key_pair;
  KeyScheme scheme = KeyScheme::ED25519;
  SecretString phrase;
};

// A key pair from a fresh mnemonic. `word_length` is "word12" (the default),
// "word15", "word18", "word21" or "word24".
platform::Result<GeneratedKey, platform::TextError> generate_new_key(
    KeyScheme scheme, const std::optional<DerivationPath>& path,
    const std::optional<std::string_view>& word_length);

}  // namespace keys::key_derive
