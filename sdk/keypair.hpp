#pragma once
// The client library's account key: one Ed25519 key pair, wiped when dropped.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/core/secret.hpp"
#include "sdk/error.hpp"
#include "types/crypto.hpp"
#include "types/envelope.hpp"

namespace sdk::keypair {

class Keypair {
 public:
  // The default-path key of a fresh 12-word mnemonic; the phrase is discarded.
  static Keypair generate();
  static platform::Result<Keypair, sdk::Error> from_mnemonic(std::string_view phrase);
  static platform::Result<Keypair, sdk::Error> from_secret_key(std::span<const uint8_t> secret);
  static platform::Result<Keypair, sdk::Error> from_encoded(std::string_view text);

  platform::SecretArray<32> to_secret_key() const { return pair_.to_bytes_no_flag(); }
  std::string to_encoded() const { return pair_.encode(); }
  types::MirnAddress address() const { return pair_.address(); }
  types::PublicKey public_key() const { return pair_.public_key(); }
  Keypair copy() const { return *this; }

  // Intent 00 00 01, one signature, the signed envelope.
  types::Transaction sign_transaction(const types::TransactionData& data) const;
  // Decodes BCS transaction data (the whole input), signs it and returns the signed
  // transaction's BCS; a decoding failure gives the BCS error text.
  platform::Result<std::vector<uint8_t>, std::string> sign_bcs(std::span<const uint8_t> tx_data_bcs) const;

 private:
  explicit Keypair(types::MirnKeyPair pair) : pair_(std::move(pair)) {}
  types::MirnKeyPair pair_;
};

}  // namespace sdk::keypair
