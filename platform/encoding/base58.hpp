#pragma once
// Base58 with the Bitcoin alphabet, no check bytes.
// "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"; each leading
// zero byte is written as one "1".
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::base58 {

inline constexpr std::string_view kAlphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// The only decoding failure: a character outside the alphabet (spaces included).
struct Error {
  std::size_t position = 0;
  char character = 0;

  // "invalid base58: character '0' at position 3 is not in the alphabet"
  std::string to_string() const;
  bool operator==(const Error&) const = default;
};

std::string encode(std::span<const std::uint8_t> bytes);

// The empty text decodes to no bytes. Any length is safe; the work grows with
// the square of the length (about 0.1 s for 100,000 characters), so callers
// expecting a fixed size may bound the text first: no text longer than 44
// characters decodes to 32 bytes.
Result<std::vector<std::uint8_t>, Error> decode(std::string_view text);

}  // namespace platform::base58
