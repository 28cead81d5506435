/*
 * Turns BIP-39 phrases into entropy and back, and phrases into 64-byte seeds. Parsing splits the
 * text at white space, brings each word into NFKD, looks up its 11-bit index and compares the
 * trailing checksum bits with the SHA-256 of the entropy. Encoding runs the same bit layout the
 * other way, and a fresh phrase is the encoding of random bytes. Both directions give words joined
 * by single spaces, the form the seed step needs, since it hashes the phrase bytes as given.
 */
#include "keys/bip39.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <sodium.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "keys/wordlist.hpp"

namespace keys {

namespace {

using platform::Result;
using platform::TextError;
using platform::unexpected;

// The round count is fixed by BIP-39: another value would give other seeds, and so other keys, for
// the same phrase.
constexpr std::size_t kRounds = 2048;
// NFKD turns one UTF-16 unit into at most 18 (U+FDFA).
constexpr int32_t kMaxNfkdExpansion = 18;
// Inputs to NFKD are words and passphrases; a bound keeps the buffers sane.
constexpr std::size_t kMaxNormalizedInput = 1 << 16;
// The longest English word has 8 letters. NFKD never lowers the number of code
// points and a code point takes at most 4 bytes of UTF-8, so a word of more
// than 32 bytes cannot normalise to a listed word.
constexpr std::size_t kMaxWordBytes = 32;

// Three words carry 33 bits, 32 of entropy and one of checksum, so only multiples of three give
// whole bytes of entropy.
bool valid_word_count(std::size_t n) { return n >= 12 && n <= 24 && n % 3 == 0; }

bool is_ascii(std::string_view s) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One word of a phrase, located in the caller's text.
struct Span {
  // Byte offsets, half-open: `end` is the first byte after the word.
  std::size_t begin;
  std::size_t end;
};

// The words of `text`, split at runs of White_Space. Bytes that are not
// well-formed UTF-8 count as word characters.
std::vector<Span> split_words(std::string_view text) {
  std::vector<Span> words;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  bool in_word = false;
  std::size_t start = 0;
  while (i < length) {
    const int32_t at = i;
    UChar32 c;
    // U8_NEXT moves `i` past the whole sequence, hence the saved `at`. It sets `c` negative for
    // ill-formed bytes, which stay in their word and make it fail later in nfkd.
    U8_NEXT(s, i, length, c);
    const bool space = c >= 0 && is_white_space(static_cast<char32_t>(c));
    if (space && in_word) {
      words.push_back({start, static_cast<std::size_t>(at)});
      in_word = false;
    } else if (!space && !in_word) {
      start = static_cast<std::size_t>(at);
      in_word = true;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (in_word) words.push_back({start, text.size()});
  return words;
}

// The SHA-256 of `bytes`, wiped when dropped (it is a function of the entropy).
SecretArray<32> sha256(std::span<const std::uint8_t> bytes) {
  SecretArray<32> out;
  crypto_hash_sha256(out.data(), bytes.data(), bytes.size());
  return out;
}

// Bit 0 is the top bit of byte 0, the order in which the word indices are packed. Bit 11 is in
// byte 1, shifted down by 4.
bool bit_at(std::span<const std::uint8_t> bytes, std::size_t bit) {
  return (bytes[bit / 8] >> (7 - bit % 8)) & 1;
}

}  // namespace

std::string MnemonicError::to_string() const {
  switch (kind) {
    case Kind::InvalidWord:
      return "InvalidWord(" + std::to_string(value) + ")";
    case Kind::InvalidWordLength:
      return "InvalidWordLength(" + std::to_string(value) + ")";
    case Kind::InvalidChecksum:
      return "InvalidChecksum";
  }
  return "InvalidChecksum";
}

bool is_white_space(char32_t c) {
  // Unicode's White_Space property (PropList.txt); unchanged since Unicode 6.3.
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+200B, the zero-width space, lies just past this range and so does not separate words.
      return c >= 0x2000 && c <= 0x200A;
  }
}

Result<SecretString, TextError> nfkd(std::string_view text) {
  // This comes before the size bound, so ASCII text of any length, the empty text included, is
  // returned as it is.
  if (is_ascii(text)) return SecretString(text);  // ASCII is its own NFKD
  if (text.size() > kMaxNormalizedInput) return unexpected(TextError{"text too long to normalise"});
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* norm = unorm2_getNFKDInstance(&err);
  if (U_FAILURE(err)) return unexpected(TextError{std::string("NFKD unavailable: ") + u_errorName(err)});

  // UTF-8 -> UTF-16; every buffer holding the text is a wiping one.
  const auto in_len = static_cast<int32_t>(text.size());
  // A UTF-8 byte yields at most one UTF-16 unit (four bytes make a pair), so `in_len` units are
  // enough. A buffer filled to the brim gives only a "not terminated" warning, which U_FAILURE
  // does not count.
  SecretBytes utf16(static_cast<std::size_t>(in_len) * sizeof(UChar));
  int32_t utf16_len = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(utf16.data()), in_len, &utf16_len, text.data(), in_len, &err);
  if (U_FAILURE(err)) return unexpected(TextError{"text is not UTF-8"});

  // Room for the longest expansion up front: the normaliser then writes only
  // into this buffer and keeps no copy of its own (preflighting would).
  const int32_t capacity = utf16_len * kMaxNfkdExpansion + 1;
  SecretBytes normalized(static_cast<std::size_t>(capacity) * sizeof(UChar));
  err = U_ZERO_ERROR;
  const int32_t got = unorm2_normalize(norm, reinterpret_cast<const UChar*>(utf16.data()), utf16_len,
                                       reinterpret_cast<UChar*>(normalized.data()), capacity, &err);
  if (U_FAILURE(err)) return unexpected(TextError{std::string("NFKD failed: ") + u_errorName(err)});

  // One UTF-16 unit needs at most 3 bytes of UTF-8, and a surrogate pair needs 4 for its two
  // units; the extra byte leaves room for the terminator.
  SecretBytes utf8(static_cast<std::size_t>(got) * 3 + 1);
  int32_t utf8_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(reinterpret_cast<char*>(utf8.data()), static_cast<int32_t>(utf8.size()), &utf8_len,
              reinterpret_cast<const UChar*>(normalized.data()), got, &err);
  if (U_FAILURE(err)) return unexpected(TextError{std::string("NFKD failed: ") + u_errorName(err)});
  return SecretString(std::string_view(reinterpret_cast<const char*>(utf8.data()),
                                       static_cast<std::size_t>(utf8_len)));
}

Result<Mnemonic, MnemonicError> parse_mnemonic(std::string_view phrase) {
  using Kind = MnemonicError::Kind;
  const std::vector<Span> words = split_words(phrase);
  // Empty or all-white text is reported as a bad word at position 0, not as a word count of 0.
  if (words.empty()) return unexpected(MnemonicError{Kind::InvalidWord, 0});

  Mnemonic out;
  std::vector<unsigned> indices(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view raw = phrase.substr(words[i].begin, words[i].end - words[i].begin);
    // An overlong word gets an empty error without being normalised. The error's text is dropped
    // either way: any failure here leaves `index` unset and becomes InvalidWord.
    auto word = raw.size() <= kMaxWordBytes ? nfkd(raw)
                                            : Result<SecretString, TextError>(unexpected(TextError{}));
    std::optional<unsigned> index;
    if (word) index = english_word_index(word->view());
    if (!index) {
      // The indices spell out the phrase and std::vector does not wipe its memory, so they are
      // cleared before each return from here on.
      sodium_memzero(indices.data(), indices.size() * sizeof(unsigned));
      return unexpected(MnemonicError{Kind::InvalidWord, i});
    }
    indices[i] = *index;
    // The phrase is rebuilt from the normalised words, so the caller's separators and character
    // forms do not change the seed.
    if (i > 0) out.phrase.push_back(' ');
    out.phrase.append(word->view());
  }

  // The count is checked only after all words are known, so a phrase with both faults reports the
  // word.
  const std::size_t n = words.size();
  if (!valid_word_count(n)) {
    sodium_memzero(indices.data(), indices.size() * sizeof(unsigned));
    return unexpected(MnemonicError{Kind::InvalidWordLength, n});
  }

  // 11 bits per word: entropy (32 bits per 3 words), then the checksum.
  const std::size_t total_bits = n * 11;
  // For 12 words: 132 bits in all, 4 of checksum and 128 of entropy, which is 16 bytes. For 24
  // words: 264, 8 and 256.
  const std::size_t checksum_bits = n / 3;
  const std::size_t entropy_bits = total_bits - checksum_bits;
  SecretBytes bits((total_bits + 7) / 8);
  for (std::size_t w = 0; w < n; ++w) {
    for (std::size_t b = 0; b < 11; ++b) {
      // Indices are packed high bit first. The top bit of word 1 is bit 11, which sets 0x80 >> 3 =
      // 0x10 in byte 1.
      if ((indices[w] >> (10 - b)) & 1) {
        const std::size_t bit = w * 11 + b;
        bits[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
      }
    }
  }
  sodium_memzero(indices.data(), indices.size() * sizeof(unsigned));
  out.entropy = SecretBytes(bits.span().first(entropy_bits / 8));
  const SecretArray<32> hash = sha256(out.entropy.span());
  // The checksum is the first bits of the entropy's hash, 4 to 8 of them, and it follows the
  // entropy directly in `bits`.
  for (std::size_t b = 0; b < checksum_bits; ++b) {
    if (bit_at(bits.span(), entropy_bits + b) != bit_at(hash.span(), b)) {
      return unexpected(MnemonicError{Kind::InvalidChecksum, 0});
    }
  }
  return out;
}

Result<Mnemonic, TextError> mnemonic_from_entropy(std::span<const std::uint8_t> entropy) {
  const std::size_t len = entropy.size();
  if (len < 16 || len > 32 || len % 4 != 0) {
    return unexpected(TextError{"entropy must be 16, 20, 24, 28 or 32 bytes"});
  }
  const SecretArray<32> hash = sha256(entropy);
  const std::size_t entropy_bits = len * 8;
  // 16 bytes give (128 + 4) / 11 = 12 words and 32 bytes give (256 + 8) / 11 = 24; the division is
  // exact for each accepted length.
  const std::size_t n = (entropy_bits + entropy_bits / 32) / 11;
  Mnemonic out;
  out.entropy = SecretBytes(entropy);
  // Eight letters and a space is the most a word can take.
  out.phrase.reserve(n * 9);
  for (std::size_t w = 0; w < n; ++w) {
    unsigned index = 0;
    for (std::size_t b = 0; b < 11; ++b) {
      const std::size_t bit = w * 11 + b;
      // The last word straddles the border between entropy and checksum. With 16 bytes, word 11
      // covers bits 121 to 131: seven of entropy, then the first four of the hash.
      const bool set = bit < entropy_bits ? bit_at(entropy, bit) : bit_at(hash.span(), bit - entropy_bits);
      index = (index << 1) | (set ? 1u : 0u);
    }
    if (w > 0) out.phrase.push_back(' ');
    out.phrase.append(kEnglishWords[index]);
  }
  return out;
}

Result<Mnemonic, TextError> generate_mnemonic(std::size_t word_count) {
  if (!valid_word_count(word_count)) {
    return unexpected(TextError{"word count must be 12, 15, 18, 21 or 24"});
  }
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return unexpected(TextError{"random source unavailable"});
  SecretBytes entropy(word_count / 3 * 4);
  randombytes_buf(entropy.data(), entropy.size());
  return mnemonic_from_entropy(entropy.span());
}

// Only the passphrase is normalised here. The phrase must already be in the form parse_mnemonic
// builds, or the seed will differ from the one its words stand for.
Result<SecretArray<64>, TextError> seed_with_passphrase(std::string_view normalized_phrase,
                                                        std::string_view passphrase) {
  auto pass = nfkd(passphrase);
  if (!pass) return unexpected(pass.error());
  SecretString salt("mnemonic");
  salt.append(pass->view());
  // OpenSSL takes both lengths as int, so larger sizes must be refused before the casts below.
  if (normalized_phrase.size() > static_cast<std::size_t>(INT32_MAX) ||
      salt.size() > static_cast<std::size_t>(INT32_MAX)) {
    return unexpected(TextError{"phrase too long"});
  }
  SecretArray<64> seed;
  if (PKCS5_PBKDF2_HMAC(normalized_phrase.data(), static_cast<int>(normalized_phrase.size()),
                        reinterpret_cast<const unsigned char*>(salt.view().data()),
                        static_cast<int>(salt.size()), kRounds, EVP_sha512(),
                        static_cast<int>(seed.size()), seed.data()) != 1) {
    return unexpected(TextError{"PBKDF2-HMAC-SHA512 failed"});
  }
  return seed;
}

Result<SecretArray<64>, TextError> mnemonic_to_seed(const Mnemonic& mnemonic) {
  return seed_with_passphrase(mnemonic.phrase.view(), "");
}

std::optional<unsigned> english_word_index(std::string_view word) {
  // The binary search needs the list in ascending byte order, and a word's place in it is its
  // 11-bit value.
  const auto it = std::lower_bound(kEnglishWords.begin(), kEnglishWords.end(), word);
  // lower_bound stops at the first entry not below `word`; "aban" lands on "abandon", so equality
  // has to be checked.
  if (it == kEnglishWords.end() || *it != word) return std::nullopt;
  return static_cast<unsigned>(it - kEnglishWords.begin());
}

}  // namespace keys
