/*
 * Makes an account key from a fresh mnemonic, a phrase, raw bytes or encoded text, and signs
 * transactions with it. Bad input ends in a key error before a Keypair exists, so signing needs no
 * check of the pair.
 */
#include "sdk/keypair.hpp"

#include "keys/key_derive.hpp"
#include "platform/core/fault.hpp"

namespace sdk::keypair {

Keypair Keypair::generate() {
  auto key = keys::key_derive::generate_new_key(keys::key_derive::KeyScheme::ED25519, std::nullopt, std::nullopt);
  // No caller input is involved, so a failure here is an internal fault and not an error to
  // handle.
  if (!key) platform::internal_fault("Ed25519 key generation should not fail");
  return Keypair(std::move(key->key_pair));
}

platform::Result<Keypair, sdk::Error> Keypair::from_mnemonic(std::string_view phrase) {
  auto key = keys::key_derive::key_pair_from_mnemonic(phrase);
  if (!key) return platform::unexpected(sdk::Error::key(key.error().message));
  return Keypair(std::move(key->key_pair));
}

platform::Result<Keypair, sdk::Error> Keypair::from_secret_key(std::span<const uint8_t> secret) {
  // Must come before first<32>(), which is undefined on a shorter span; 31 and 33 bytes are both
  // refused, never padded or cut.
  if (secret.size() != 32)
    return platform::unexpected(sdk::Error::key("Invalid secret key: " + std::string(types::kInvalidInput)));
  return Keypair(types::MirnKeyPair::from_seed(secret.first<32>()));
}

platform::Result<Keypair, sdk::Error> Keypair::from_encoded(std::string_view text) {
  auto pair = types::MirnKeyPair::decode(text);
  if (!pair) return platform::unexpected(sdk::Error::key("Failed to decode key: " + pair.error().message));
  return Keypair(std::move(*pair));
}

types::Transaction Keypair::sign_transaction(const types::TransactionData& data) const {
  return types::sign_transaction(data, pair_);
}

platform::Result<std::vector<uint8_t>, std::string> Keypair::sign_bcs(std::span<const uint8_t> tx_data_bcs) const {
  // Nothing is signed unless the bytes decode as TransactionData.
  auto data = types::TransactionData::from_bcs_bytes(tx_data_bcs);
  if (!data) return platform::unexpected(data.error().to_string());
  auto bytes = platform::bcs::to_bytes(sign_transaction(*data));
  if (!bytes) return platform::unexpected(bytes.error().to_string());
  return std::move(*bytes);
}

}  // namespace sdk::keypair
