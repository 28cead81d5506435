/*
 * Turns text and raw bytes into 32-byte values for the digest templates, and prints them back as
 * Base58. Every path into the fixed array checks for exactly 32 bytes before std::copy, which has
 * no bound of its own. Failures come back as error results.
 */
#include "types/digests.hpp"

#include <algorithm>

#include "platform/encoding/base58.hpp"

namespace types::digest_detail {

Result<Bytes32, ParseError> parse_base58(std::string_view text) {
  // No text longer than 44 characters spells 32 bytes; refuse it without the quadratic decode.
  if (text.size() > 44) {
    // Fifty characters that are all in the alphabet give the length error; one foreign character
    // among them gives the invalid-input error instead.
    const bool all_valid = text.find_first_not_of(platform::base58::kAlphabet) == std::string_view::npos;
    return platform::unexpected(ParseError{std::string(all_valid ? kInvalidDigestLength : kInvalidInput)});
  }
  auto raw = platform::base58::decode(text);
  if (!raw) return platform::unexpected(ParseError{std::string(kInvalidInput)});
  if (raw->size() != 32) return platform::unexpected(ParseError{std::string(kInvalidDigestLength)});
  Bytes32 out;
  std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

std::string base58(const Bytes32& bytes) { return platform::base58::encode(bytes); }

platform::bcs::Res<Bytes32> decode_digest_bytes(platform::bcs::Decoder& d) {
  auto n = d.length();
  if (!n) return platform::unexpected(n.error());
  auto raw = d.raw(*n);
  if (!raw) return platform::unexpected(raw.error());
  // Checked after the read, so a failed read is reported ahead of a wrong length.
  if (*n != 32) return platform::unexpected(platform::bcs::Error::invalid_byte_array_length(*n, 32));
  Bytes32 out;
  std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

}  // namespace types::digest_detail

namespace types {

Result<Checksum, ParseError> checksum_from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 32) return platform::unexpected(ParseError{std::string(kInvalidInput)});
  Bytes32 b;
  std::copy(bytes.begin(), bytes.end(), b.begin());
  return Checksum(b);
}

}  // namespace types
