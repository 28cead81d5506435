/*
 * Turns address and digest text into 32-byte arrays and renders the two parse errors for
 * debugging. Both parsers return failure as a value and leave unfilled bytes zero, but they align
 * in opposite ways: hex is packed against the end of the array, like a number, while Base58 bytes
 * start at index 0.
 */
#include "rpc/types/types.hpp"

#include <algorithm>

#include "platform/core/debug.hpp"
#include "platform/encoding/base58.hpp"
#include "platform/encoding/hex.hpp"

namespace rpc::types {

namespace {

using platform::hex::digit_value;

AddressParseError bad_digit(std::string_view text, std::size_t pos) {
  return AddressParseError{"invalid character " + platform::debug::quote(text.substr(pos, 1)) + " at position " +
                           std::to_string(pos)};
}

}  // namespace

std::string AddressParseError::debug() const { return "AddressParseError { hex_error: " + platform::debug::quote(hex_error) + " }"; }

std::string DigestParseError::debug() const {
  return "DigestParseError { bs58_error: " + platform::debug::quote(bs58_error) + " }";
}

Result<Bytes32, AddressParseError> hex_address_bytes(std::string_view text) {
  Bytes32 out{};
  if (text.empty()) return platform::unexpected(AddressParseError{"empty text"});
  // A lone digit is the low half of the last byte: "a" gives 31 zero bytes and then 0x0a.
  if (text.size() == 1) {
    const int v = digit_value(text[0]);
    if (v < 0) return platform::unexpected(bad_digit(text, 0));
    out[31] = static_cast<uint8_t>(v);
    return out;
  }
  std::string_view digits = text;
  if (digits.starts_with("0x")) digits.remove_prefix(2);
  // Either 0 or 2, added back so that errors count positions in the caller's text: in "0x1g" the
  // bad digit has index 1 in digits and is reported at position 3.
  const std::size_t offset = text.size() - digits.size();
  if (digits.size() > 64) {
    return platform::unexpected(AddressParseError{"more than 64 hex digits (" + std::to_string(digits.size()) + ")"});
  }
  // From the right end: each pair one byte, filling from the last byte.
  std::size_t byte = 32;
  // For "abc" the first round writes 0xbc to byte 31 and the second writes 0x0a to byte 30. The
  // 64-digit limit above keeps byte from passing below 0.
  std::size_t end = digits.size();
  while (end > 0) {
    --byte;
    const std::size_t lo_pos = end - 1;
    const int lo = digit_value(digits[lo_pos]);
    if (lo < 0) return platform::unexpected(bad_digit(text, offset + lo_pos));
    int hi = 0;
    if (end >= 2) {
      hi = digit_value(digits[end - 2]);
      if (hi < 0) return platform::unexpected(bad_digit(text, offset + end - 2));
      end -= 2;
    } else {
      end = 0;
    }
    out[byte] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

Result<Bytes32, DigestParseError> digest_bytes(std::string_view text) {
  // No text of more than 44 characters spells at most 32 bytes; refuse it without decoding.
  if (text.size() > 44) {
    return platform::unexpected(DigestParseError{"text of " + std::to_string(text.size()) + " characters is too long"});
  }
  auto raw = platform::base58::decode(text);
  if (!raw) return platform::unexpected(DigestParseError{raw.error().to_string()});
  // The character limit alone does not bound the size: 33 characters "1" pass it and decode to 33
  // zero bytes.
  if (raw->size() > 32) {
    return platform::unexpected(DigestParseError{"decodes to " + std::to_string(raw->size()) + " bytes"});
  }
  Bytes32 out{};
  std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

}  // namespace rpc::types
