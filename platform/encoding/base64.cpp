/*
 * Encodes three bytes as four digits of six bits and decodes them strictly. Decoding first
 * separates the trailing padding, then checks the characters, then the length and padding, and
 * only after that builds bytes, so the digit lookups need no checks of their own. When a text has
 * several faults, this order decides which one is reported.
 */
#include "platform/encoding/base64.hpp"

#include <array>

#include "platform/encoding/alphabet.hpp"

namespace platform::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The array converts to a string_view that stops before its terminating NUL, so a NUL byte is not
// taken for a digit.
constexpr auto kTable = encoding::decoding_table(kAlphabet);

}  // namespace

std::string Error::to_string() const {
  switch (kind) {
    case Kind::InvalidCharacter:
      return "invalid base64: character " + encoding::quote_char(character) + " at position " +
             std::to_string(position);
    case Kind::InvalidLength:
      return "invalid base64: bad length " + std::to_string(position);
    case Kind::InvalidPadding:
      return "invalid base64: bad padding at position " + std::to_string(position);
  }
  // Reached only if kind holds a value outside its enumerators.
  return "invalid base64";
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes take (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Bytes 4D 61 6E join to 0x4D616E, which splits into 19, 22, 5, 46: "TWFu".
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One byte fills two digits, the second padded with four zero bits: 4D gives "TQ==".
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

Result<std::vector<std::uint8_t>, Error> decode(std::string_view text, Padding padding) {
  // Split off the padding: at most two "=" at the very end.
  std::size_t data_len = text.size();
  while (data_len > 0 && text.size() - data_len < 2 && text[data_len - 1] == '=') --data_len;
  const std::size_t pad = text.size() - data_len;

  // Every character before the padding must be a digit; a stray "=" there is a
  // padding error, anything else a character error.
  for (std::size_t i = 0; i < data_len; ++i) {
    if (kTable[static_cast<unsigned char>(text[i])] < 0) {
      // At most two "=" were split off, so "TQ===" still has one at position 2 and fails here.
      if (text[i] == '=') return unexpected(Error{Error::Kind::InvalidPadding, i, 0});
      return unexpected(Error{Error::Kind::InvalidCharacter, i, text[i]});
    }
  }

  const std::size_t tail = data_len % 4;  // digits in the last, partial group
  // A lone digit carries six bits, too few for a byte, so this length is refused in both padding
  // modes.
  if (tail == 1) return unexpected(Error{Error::Kind::InvalidLength, text.size(), 0});
  if (pad != 0) {
    // Padding must complete the last group exactly.
    if (tail == 0 || tail + pad != 4) return unexpected(Error{Error::Kind::InvalidPadding, data_len, 0});
  } else if (tail != 0 && padding == Padding::Required) {
    // Without padding, a partial group is accepted only in Optional mode; a text of whole groups
    // passes either way.
    return unexpected(Error{Error::Kind::InvalidLength, text.size(), 0});
  }

  std::vector<std::uint8_t> out;
  // A partial group of two digits gives one byte and one of three gives two.
  out.reserve(data_len / 4 * 3 + (tail ? tail - 1 : 0));
  auto digit = [&](std::size_t i) { return static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]); };
  std::size_t i = 0;
  for (; i + 4 <= data_len; i += 4) {
    const std::uint32_t v = (digit(i) << 18) | (digit(i + 1) << 12) | (digit(i + 2) << 6) | digit(i + 3);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  if (tail == 2) {
    const std::uint32_t v = (digit(i) << 18) | (digit(i + 1) << 12);
    // Two digits hold 12 bits but only 8 are used. "TR==" gives 0x4D1000, whose leftover 0x1000 is
    // refused; otherwise it would decode to the same byte as "TQ==". The position is that of the
    // last digit.
    if (v & 0xffff) return unexpected(Error{Error::Kind::InvalidPadding, i + 1, 0});
    out.push_back(static_cast<std::uint8_t>(v >> 16));
  } else if (tail == 3) {
    const std::uint32_t v = (digit(i) << 18) | (digit(i + 1) << 12) | (digit(i + 2) << 6);
    // Three digits hold 18 bits for two bytes, so the two spare bits, the top of the low byte,
    // must be zero.
    if (v & 0xff) return unexpected(Error{Error::Kind::InvalidPadding, i + 2, 0});
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace platform::base64
