/*
 * Derives Ed25519 key pairs from BIP-39 phrases along SLIP-0010 paths. A phrase, given or freshly
 * generated, becomes a seed with the empty passphrase. The path is then validated or defaulted,
 * and a chain of HMAC-SHA512 steps leads from the seed to the 32-byte key that the pair is built
 * from. Path and scheme errors start as KeyError and are flattened to text by the two functions
 * that begin with a phrase.
 */
#include "keys/key_derive.hpp"

#include <charconv>

#include <fmt/format.h>
#include <sodium.h>

namespace keys::key_derive {

namespace {

using platform::Result;
using platform::TextError;
using platform::unexpected;

constexpr std::uint32_t kPurpose = 44;
constexpr std::uint32_t kCoinType = 784;

// The streaming interface is used because it takes a key of any length: the master step passes the
// 12-byte curve label, later steps a 32-byte chain code. The state depends on the key, so it is
// wiped after use.
void hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                 SecretArray<64>& out) {
  crypto_auth_hmacsha512_state state;
  crypto_auth_hmacsha512_init(&state, key.data(), key.size());
  crypto_auth_hmacsha512_update(&state, data.data(), data.size());
  crypto_auth_hmacsha512_final(&state, out.data());
  sodium_memzero(&state, sizeof state);
}

// The left half of the HMAC output is the private key and the right half the chain code. Both
// fields are overwritten, so the input for the next level must be hashed before this runs.
void split(const SecretArray<64>& i, Slip10Node& node) {
  std::copy(i.data(), i.data() + 32, node.key.data());
  std::copy(i.data() + 32, i.data() + 64, node.chain_code.data());
}


// The match is exact: "12" or "Word12" gives nullopt, which the caller turns into an error.
std::optional<std::size_t> word_count(std::string_view text) {
  if (text == "word12") return 12;
  if (text == "word15") return 15;
  if (text == "word18") return 18;
  if (text == "word21") return 21;
  if (text == "word24") return 24;
  return std::nullopt;
}

}  // namespace

std::string_view scheme_name(KeyScheme scheme) {
  switch (scheme) {
    case KeyScheme::ED25519: return "ED25519";
    case KeyScheme::BLS12381: return "BLS12381";
    case KeyScheme::MultiSig: return "MultiSig";
  }
  return "Unknown";
}

namespace {
KeyError signature_key_gen(std::string text) { return KeyError{KeyError::SignatureKeyGenError{std::move(text)}}; }
KeyError unsupported_feature(std::string text) { return KeyError{KeyError::UnsupportedFeatureError{std::move(text)}}; }
}  // namespace

// Each turn of the loop takes one "/n" or "/n'" and fails on anything else, such as "m/" or
// "m/44''". A bare "m" parses to a path of no levels, which validate_path then refuses.
Result<DerivationPath, TextError> parse_derivation_path(std::string_view text) {
  const TextError error{"invalid derivation path"};
  if (text.empty() || text[0] != 'm') return unexpected(error);
  std::string_view rest = text.substr(1);
  DerivationPath path;
  while (!rest.empty()) {
    if (rest[0] != '/') return unexpected(error);
    rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    if (end == 0) return unexpected(error);
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, value);
    // Numbers from 2^31 up are refused because bit 31 is the hardened flag: "2147483648" would
    // otherwise read as 0'. With the apostrophe, 44 becomes 0x8000002C.
    if (ec != std::errc() || ptr != rest.data() + end || value >= kHardened) return unexpected(error);
    rest.remove_prefix(end);
    if (!rest.empty() && rest[0] == '\'') {
      value |= kHardened;
      rest.remove_prefix(1);
    }
    path.push_back(value);
  }
  return path;
}

std::string default_derivation_path_text() {
  return fmt::format("m/{}'/{}'", kPurpose, kCoinType) + "/0'/0'/0'";
}

// The scheme is checked before the path, so an unsupported scheme is reported even when the path
// is wrong too.
Result<DerivationPath, KeyError> validate_path(KeyScheme scheme, const std::optional<DerivationPath>& path) {
  if (scheme != KeyScheme::ED25519) {
    return unexpected(unsupported_feature(
        std::string("key derivation not supported ") + std::string(scheme_name(scheme))));
  }
  if (!path) {
    auto parsed = parse_derivation_path(default_derivation_path_text());
    if (!parsed) return unexpected(signature_key_gen("Cannot parse path"));
    return std::move(*parsed);
  }
  const DerivationPath& p = *path;
  // The first two levels must match exactly, flag included; the last three may hold any number as
  // long as it is hardened. So m/44'/784'/7'/0'/0' passes and m/44'/784'/0/0'/0' does not.
  const bool ok = p.size() == 5 && p[0] == (kHardened | kPurpose) && p[1] == (kHardened | kCoinType) &&
                  (p[2] & kHardened) && (p[3] & kHardened) && (p[4] & kHardened);
  if (!ok) return unexpected(signature_key_gen("Invalid path"));
  return p;
}

// The master node is the HMAC of the seed under the curve label, and each level replaces it with
// its child. An empty path returns the master node itself.
Slip10Node slip10_ed25519(std::span<const std::uint8_t> seed, std::span<const std::uint32_t> path) {
  static constexpr std::string_view kCurve = "ed25519 seed";
  Slip10Node node;
  SecretArray<64> i;
  hmac_sha512({reinterpret_cast<const std::uint8_t*>(kCurve.data()), kCurve.size()}, seed, i);
  split(i, node);
  SecretArray<37> data;  // 0x00 || key || child (big-endian)
  for (const std::uint32_t level : path) {
    // Ed25519 has only hardened children in SLIP-0010, so levels 0 and 0' give the same node here.
    // Callers that must tell them apart have to check the path first, as validate_path does.
    const std::uint32_t child = level | kHardened;
    data[0] = 0;
    std::copy(node.key.data(), node.key.data() + 32, data.data() + 1);
    // The child number goes in big-endian: 44' is written as 80 00 00 2C.
    data[33] = static_cast<std::uint8_t>(child >> 24);
    data[34] = static_cast<std::uint8_t>(child >> 16);
    data[35] = static_cast<std::uint8_t>(child >> 8);
    data[36] = static_cast<std::uint8_t>(child);
    // The parent's chain code is the HMAC key and its private key is part of the data; swapping
    // the two would give unrelated keys.
    hmac_sha512(node.chain_code.span(), data.span(), i);
    split(i, node);
  }
  return node;
}

Result<DerivedKey, KeyError> derive_key_pair_from_path(std::span<const std::uint8_t> seed,
                                                       const std::optional<DerivationPath>& path,
                                                       KeyScheme scheme) {
  auto validated = validate_path(scheme, path);
  if (!validated) return unexpected(validated.error());
  if (scheme != KeyScheme::ED25519) {
    return unexpected(unsupported_feature(
        std::string("key derivation not supported ") + std::string(scheme_name(scheme))));
  }
  const Slip10Node node = slip10_ed25519(seed, *validated);
  auto key_pair = types::MirnKeyPair::from_seed(node.key.span());
  // The address is taken while `key_pair` still holds the key, before it is moved into the result.
  const auto address = key_pair.address();
  return DerivedKey{address, std::move(key_pair)};
}

Result<DerivedKey, TextError> key_pair_from_mnemonic(std::string_view phrase) {
  auto mnemonic = parse_mnemonic(phrase);
  // The message carries the kind of failure and a position or count, not the words of the phrase.
  if (!mnemonic) return unexpected(TextError{"Invalid mnemonic: " + mnemonic.error().to_string()});
  auto seed = mnemonic_to_seed(*mnemonic);
  if (!seed) return unexpected(TextError{"Key derivation failed: " + seed.error().to_string()});
  auto derived = derive_key_pair_from_path(seed->span(), std::nullopt, KeyScheme::ED25519);
  if (!derived) return unexpected(TextError{"Key derivation failed: " + derived.error().debug_string()});
  return std::move(*derived);
}

// The word length is checked before anything is generated, but scheme and path only once the
// phrase and its seed exist. A bad path therefore still costs a full PBKDF2 run.
Result<GeneratedKey, TextError> generate_new_key(KeyScheme scheme, const std::optional<DerivationPath>& path,
                                                 const std::optional<std::string_view>& word_length) {
  std::size_t words = 12;
  if (word_length) {
    const auto n = word_count(*word_length);
    if (!n) return unexpected(TextError{"Invalid word length"});
    words = *n;
  }
  auto mnemonic = generate_mnemonic(words);
  if (!mnemonic) return unexpected(mnemonic.error());
  auto seed = mnemonic_to_seed(*mnemonic);
  if (!seed) return unexpected(seed.error());
  auto derived = derive_key_pair_from_path(seed->span(), path, scheme);
  if (!derived) return unexpected(TextError{"Failed to generate keypair: " + derived.error().debug_string()});
  // The phrase is moved out last, since the seed had to be computed from it first. It is the
  // caller's one chance to keep it.
  return GeneratedKey{derived->address, std::move(derived->key_pair), scheme, std::move(mnemonic->phrase)};
}

}  // namespace keys::key_derive
