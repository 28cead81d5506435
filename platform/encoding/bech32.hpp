#pragma once
// Bech32 (BIP-173) with the classic checksum only; a Bech32m checksum
// (BIP-350) is told apart and refused. Data is handled as bytes: encoding
// regroups 8-bit bytes into 5-bit words (the last one zero-filled), decoding
// regroups back and requires fewer than 5 leftover bits, all zero.
//
// Private keys travel in this form, so nothing here keeps a copy of the data:
// temporaries are wiped, results are built in place with their final size,
// and decode_into writes the bytes only into the caller's buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::bech32 {

inline constexpr std::size_t kMaxLength = 90;
// The most bytes a text of kMaxLength characters can carry:
// (90 - 1 (hrp) - 1 (separator) - 6 (checksum)) * 5 / 8.
inline constexpr std::size_t kMaxDataBytes = 51;

// Every failure is this one error; the reason says what was wrong, for logs
// and tests. Callers that report a fixed text map the whole type to it.
struct Error {
  enum class Reason : std::uint8_t {
    TooLong,            // more than 90 characters
    InvalidCharacter,   // outside US-ASCII 33..126, or not a data character
    MixedCase,          // upper and lower case letters together
    MissingSeparator,   // no "1"
    EmptyHrp,           // nothing before the separator
    ShortChecksum,      // fewer than 6 characters after the separator
    InvalidChecksum,    // neither checksum holds
    Bech32mChecksum,    // the checksum is the Bech32m one
    InvalidPadding,     // 5 or more leftover bits, or non-zero leftover bits
    InvalidHrp,         // encode: empty, longer than 83, upper case or out-of-range characters
    OutputTooSmall,     // decode_into: the buffer cannot hold the data
  };
  Reason reason{};

  // "invalid bech32: " and the reason, e.g. "invalid bech32: bad checksum".
  std::string to_string() const;
  bool operator==(const Error&) const = default;
};

// hrp followed by "1", the data words and the checksum, all lower case.
// The returned string is allocated once at its final size: wiping its
// characters wipes the only copy of the text.
Result<std::string, Error> encode(std::string_view hrp, std::span<const std::uint8_t> data);

struct Decoded {
  std::string hrp;  // lower case
  std::vector<std::uint8_t> data;
};

// The data vector is allocated once at its final size.
Result<Decoded, Error> decode(std::string_view text);

struct DecodedInto {
  std::string hrp;    // lower case
  std::size_t size;   // bytes written to the front of `out`
};

// Like decode, but the data goes only to `out` (kMaxDataBytes always suffice).
// On failure nothing is left in `out`.
Result<DecodedInto, Error> decode_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace platform::bech32
