#pragma once
// Hex: lowercase encoding, decoding of either case.
// Plain codec: no "0x" handling; callers apply their own prefix rules and texts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::hex {

struct Error {
  enum class Kind : std::uint8_t {
    OddLength,     // the text has an odd number of characters
    InvalidDigit,  // `character` at `position` is not a hex digit
    WrongLength,   // decode_into: the text does not spell exactly `expected` bytes
  };
  Kind kind{};
  std::size_t position = 0;  // InvalidDigit: index of the character; otherwise the text length
  char character = 0;        // InvalidDigit only
  std::size_t expected = 0;  // WrongLength only: the number of bytes wanted

  // "invalid hex: odd number of digits (3)",
  // "invalid hex: character 'g' at position 2 is not a hex digit",
  // "invalid hex: expected 64 digits, got 62".
  std::string to_string() const;
  bool operator==(const Error&) const = default;
};

// Two lowercase digits per byte, high nibble first.
std::string encode(std::span<const std::uint8_t> bytes);

// The same digits written into `out`, which must hold exactly 2 * bytes.size() characters (an
// internal fault otherwise). Writes nothing else anywhere, so the text of a secret can stay in a
// buffer that the caller wipes.
void encode_into(std::span<const std::uint8_t> bytes, std::span<char> out);

// The value of one digit of either case, or -1: for readers with their own rules of length,
// prefix and error text (the lenient address text of the wire, URL hosts).
int digit_value(char c);

// Decodes an even number of hex digits (either case).
Result<std::vector<std::uint8_t>, Error> decode(std::string_view text);

// Decodes into `out`, which the text must fill exactly (2 * out.size() digits).
// Writes nothing else anywhere, so a caller holding a secret can wipe `out`
// itself. On failure `out` may be partly written.
Result<void, Error> decode_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace platform::hex
