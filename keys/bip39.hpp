#pragma once
// BIP-39 mnemonics over the English word list: phrase <-> entropy, fresh
// phrases, and the 64-byte seed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "keys/secret.hpp"
#include "platform/core/result.hpp"

namespace keys {

// Why a phrase was refused, in the order the checks run: a word not in the
// list (its position from 0), then a word count other than 12/15/18/21/24,
// then a checksum mismatch.
struct MnemonicError {
  enum class Kind { InvalidWord, InvalidWordLength, InvalidChecksum };
  Kind kind;
  std::size_t value = 0;  // word position or word count

  // "InvalidWord(2)", "InvalidWordLength(13)", "InvalidChecksum".
  std::string to_string() const;
  bool operator==(const MnemonicError&) const = default;
};

// A checked phrase: its normalised text (words in NFKD joined by single
// spaces) and its entropy (16 to 32 bytes). Both are wiped when dropped.
struct Mnemonic {
  SecretString phrase;
  SecretBytes entropy;
};

// Splits `phrase` at every run of Unicode White_Space, brings each word into
// NFKD and checks it against the English list, the word count and the checksum.
platform::Result<Mnemonic, MnemonicError> parse_mnemonic(std::string_view phrase);

// The phrase of 16, 20, 24, 28 or 32 bytes of entropy.
platform::Result<Mnemonic, platform::TextError> mnemonic_from_entropy(
    std::span<const std::uint8_t> entropy);

// A fresh phrase of `word_count` words (12, 15, 18, 21 or 24) from the
// operating system's random source.
platform::Result<Mnemonic, platform::TextError> generate_mnemonic(std::size_t word_count);

// The BIP-39 seed of a normalised phrase with the empty passphrase.
platform::Result<SecretArray<64>, platform::TextError> mnemonic_to_seed(const Mnemonic& mnemonic);

// The BIP-39 seed with a passphrase: PBKDF2-HMAC-SHA512, 2048 rounds, salt
// "mnemonic" + NFKD(passphrase). The product always uses the empty passphrase;
// this form exists for the published test vectors.
platform::Result<SecretArray<64>, platform::TextError> seed_with_passphrase(
    std::string_view normalized_phrase, std::string_view passphrase);

// NFKD of a UTF-8 text, into a wiping buffer. Fails on text that is not UTF-8.
platform::Result<SecretString, platform::TextError> nfkd(std::string_view text);

// Whether the code point is in Unicode's White_Space property.
bool is_white_space(char32_t c);

}  // namespace keys
