/*
 * Converts bytes to lowercase hex and hex of either case to bytes. The two encoders share
 * encode_raw and the two decoders share decode_pairs; these helpers check no lengths, so the
 * public functions settle sizes before calling them.
 */
#include "platform/encoding/hex.hpp"

#include "platform/core/fault.hpp"
#include "platform/encoding/alphabet.hpp"

namespace platform::hex {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Caller guarantees text.size() == 2 * out.size().
Result<void, Error> decode_pairs(std::string_view text, std::uint8_t* out) {
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit_value(text[i]);
    // The high digit is tested before the low one is read, so the error names the leftmost bad
    // character.
    if (hi < 0) return unexpected(Error{Error::Kind::InvalidDigit, i, text[i], 0});
    const int lo = digit_value(text[i + 1]);
    if (lo < 0) return unexpected(Error{Error::Kind::InvalidDigit, i + 1, text[i + 1], 0});
    // "7f" gives 7 << 4 | 15, which is 127.
    out[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return {};
}

void encode_raw(std::span<const std::uint8_t> bytes, char* out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
}

}  // namespace

std::string Error::to_string() const {
  switch (kind) {
    case Kind::OddLength:
      return "invalid hex: odd number of digits (" + std::to_string(position) + ")";
    case Kind::InvalidDigit:
      return "invalid hex: character " + encoding::quote_char(character) + " at position " +
             std::to_string(position) + " is not a hex digit";
    case Kind::WrongLength:
      // For this kind position holds the text length and expected counts bytes, hence the
      // doubling: 32 bytes print as 64 digits.
      return "invalid hex: expected " + std::to_string(expected * 2) + " digits, got " +
             std::to_string(position);
  }
  return "invalid hex";
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  encode_raw(bytes, out.data());
  return out;
}

void encode_into(std::span<const std::uint8_t> bytes, std::span<char> out) {
  if (out.size() != 2 * bytes.size()) internal_fault("hex::encode_into: the text buffer does not fit the bytes");
  encode_raw(bytes, out.data());
}

Result<std::vector<std::uint8_t>, Error> decode(std::string_view text) {
  if (text.size() % 2 != 0) return unexpected(Error{Error::Kind::OddLength, text.size(), 0, 0});
  std::vector<std::uint8_t> out(text.size() / 2);
  // On a bad digit the partly filled vector is dropped with the return.
  if (auto r = decode_pairs(text, out.data()); !r) return unexpected(r.error());
  return out;
}

Result<void, Error> decode_into(std::string_view text, std::span<std::uint8_t> out) {
  // The parity test cannot be left to the size test: 5 digits / 2 equals a 2-byte buffer, and
  // decode_pairs would then read past the end of the text.
  if (text.size() % 2 != 0) return unexpected(Error{Error::Kind::OddLength, text.size(), 0, 0});
  if (text.size() / 2 != out.size())
    return unexpected(Error{Error::Kind::WrongLength, text.size(), 0, out.size()});
  return decode_pairs(text, out.data());
}

}  // namespace platform::hex
