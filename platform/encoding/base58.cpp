/*
 * Converts between bytes and Base58 text by treating the input as one big number and changing its
 * base. Both directions count the leading zeros first, since a number cannot hold them, then
 * multiply and add small groups of input into a growing list of limbs, and finally write the limbs
 * out most significant first behind the restored zeros.
 */
#include "platform/encoding/base58.hpp"

#include <algorithm>
#include <array>

#include "platform/encoding/alphabet.hpp"

namespace platform::base58 {
namespace {

// The big number is held in 32-bit limbs, least significant first. Decoding
// folds in five digits at a time (58^5 < 2^32); encoding works in base 58^5
// and folds in three bytes at a time, so both stay within 64-bit products.
constexpr std::uint64_t kBase5 = 58ull * 58 * 58 * 58 * 58;  // 656356768

constexpr auto kTable = encoding::decoding_table(kAlphabet);

}  // namespace

std::string Error::to_string() const {
  return "invalid base58: character " + encoding::quote_char(character) + " at position " +
         std::to_string(position) + " is not in the alphabet";
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;

  std::vector<std::uint32_t> limbs;  // base 58^5, least significant first
  // An estimate of the size: a byte takes about 1.37 digits (log 256 / log 58), and a limb holds
  // five.
  limbs.reserve((bytes.size() - zeros) * 138 / 100 / 5 + 1);
  for (std::size_t i = zeros; i < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint64_t carry = 0;
    std::uint64_t mul = 1;
    // The last group may be short, so mul is built along with the carry: 256 for one byte, 65536
    // for two.
    for (std::size_t k = 0; k < n; ++k, ++i) {
      carry = (carry << 8) | bytes[i];
      mul <<= 8;
    }
    for (auto& limb : limbs) {
      // The carry stays below mul, at most 2^24, and a limb below 2^30, so t cannot overflow.
      const std::uint64_t t = limb * mul + carry;
      limb = static_cast<std::uint32_t>(t % kBase5);
      carry = t / kBase5;
    }
    while (carry != 0) {
      limbs.push_back(static_cast<std::uint32_t>(carry % kBase5));
      carry /= kBase5;
    }
  }

  std::string digits;  // least significant first
  digits.reserve(limbs.size() * 5);
  for (auto limb : limbs) {
    for (int k = 0; k < 5; ++k) {
      // Each limb yields five digits, zeros included, because inner zeros count; only the topmost
      // ones are surplus and are trimmed below.
      digits.push_back(kAlphabet[limb % 58]);
      limb /= 58;
    }
  }
  while (!digits.empty() && digits.back() == kAlphabet[0]) digits.pop_back();

  // Bytes 00 01 give one zero and the digits "2", hence "12".
  std::string out(zeros, kAlphabet[0]);
  out.append(digits.rbegin(), digits.rend());
  return out;
}

Result<std::vector<std::uint8_t>, Error> decode(std::string_view text) {
  // Checking the whole text first reports the earliest bad character and guarantees that the
  // lookups below never see -1.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kTable[static_cast<unsigned char>(text[i])] < 0) return unexpected(Error{i, text[i]});
  }
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == kAlphabet[0]) ++zeros;

  std::vector<std::uint32_t> limbs;  // base 2^32, least significant first
  limbs.reserve((text.size() - zeros) * 733 / 1000 / 4 + 1);
  for (std::size_t i = zeros; i < text.size();) {
    const std::size_t n = std::min<std::size_t>(5, text.size() - i);
    std::uint64_t carry = 0;
    std::uint64_t mul = 1;
    for (std::size_t k = 0; k < n; ++k, ++i) {
      carry = carry * 58 + static_cast<std::uint64_t>(kTable[static_cast<unsigned char>(text[i])]);
      mul *= 58;
    }
    for (auto& limb : limbs) {
      // Just fits: with carry < mul <= 58^5 and a limb below 2^32, t stays under 2^32 * 58^5,
      // which is less than 2^64.
      const std::uint64_t t = limb * mul + carry;
      limb = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    while (carry != 0) {
      limbs.push_back(static_cast<std::uint32_t>(carry));
      carry >>= 32;
    }
  }

  std::vector<std::uint8_t> out(zeros, 0);
  out.reserve(zeros + limbs.size() * 4);
  bool started = false;
  for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      const auto b = static_cast<std::uint8_t>(*it >> shift);
      // Skips only the zero bytes above the number's first non-zero byte; later zeros are data.
      // "12" gives the limb 1, whose bytes 0 0 0 1 shrink to 1 behind the one restored zero.
      if (b == 0 && !started) continue;
      started = true;
      out.push_back(b);
    }
  }
  return out;
}

}  // namespace platform::base58
