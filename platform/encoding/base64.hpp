#pragma once
// Base64 with the standard alphabet (RFC 4648 section 4), "=" padded.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::base64 {

struct Error {
  enum class Kind : std::uint8_t {
    InvalidCharacter,  // `character` at `position` is outside the alphabet
    InvalidLength,     // the length cannot be Base64 (or lacks padding when it is required)
    InvalidPadding,    // misplaced or wrong number of "=", or non-zero bits in the last digit
  };
  Kind kind{};
  std::size_t position = 0;  // InvalidLength: the text length
  char character = 0;        // InvalidCharacter only

  // "invalid base64: character '*' at position 3", "invalid base64: bad length 5",
  // "invalid base64: bad padding at position 6"
  std::string to_string() const;
  bool operator==(const Error&) const = default;
};

// Padding::Required accepts only texts padded to a multiple of four characters.
// Padding::Optional also accepts the same text with its "=" left out (as the
// gRPC "-bin" metadata values may come), but never a partial padding.
enum class Padding : std::uint8_t { Required, Optional };

// Standard alphabet, padded with "=" to a multiple of four characters.
std::string encode(std::span<const std::uint8_t> bytes);

// Strict decoding: no whitespace or line breaks, "=" only at the end, and the
// unused low bits of the last digit must be zero, so every accepted text is the
// encoding of its result (with or without its padding).
Result<std::vector<std::uint8_t>, Error> decode(std::string_view text,
                                                Padding padding = Padding::Required);

}  // namespace platform::base64
