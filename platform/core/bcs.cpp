/*
 * Reads the BCS primitives that carry a rule beyond their width: flag bytes, ULEB128 numbers,
 * sequence lengths, byte strings, text and union indices. They all read through u8 or raw, which
 * check the remaining input, and they hand the first error back. Payload reads go through length
 * and so through uleb128, which refuses a bad count before the payload is touched.
 */
#include "platform/core/bcs.hpp"

#include "platform/core/utf8.hpp"

namespace platform::bcs {

Res<bool> Decoder::boolean() {
  auto b = u8();
  if (!b) return unexpected(b.error());
  if (*b > 1) return unexpected(Error::expected_boolean());
  return *b == 1;
}

Res<bool> Decoder::option_tag() {
  auto b = u8();
  if (!b) return unexpected(b.error());
  if (*b > 1) return unexpected(Error::expected_option());
  return *b == 1;
}

// At most five groups; the last group must not be zero (minimal form); the value must fit 32 bits.
Res<uint32_t> Decoder::uleb128() {
  uint64_t value = 0;
  for (unsigned shift = 0; shift < 32; shift += 7) {
    auto b = u8();
    if (!b) return unexpected(b.error());
    const uint8_t digit = *b & 0x7F;
    // Low groups come first: 80 01 gives 0 | 1 << 7 = 128. The accumulator has 64 bits so that a
    // fifth group, shifted by 28, keeps its bits above bit 31 for the range test below.
    value |= static_cast<uint64_t>(digit) << shift;
    if (digit == *b) {
      // 80 00 would be a second spelling of 0; a lone 00 passes because shift is still 0.
      if (shift > 0 && digit == 0) return unexpected(Error::uleb_not_minimal());
      if (value > 0xFFFFFFFFull) return unexpected(Error::uleb_overflow());
      return static_cast<uint32_t>(value);
    }
  }
  return unexpected(Error::uleb_overflow());
}

Res<uint32_t> Decoder::length() {
  auto n = uleb128();
  if (!n) return n;
  if (*n > kMaxSequenceLength) return unexpected(Error::max_len(*n));
  return n;
}

Res<std::vector<uint8_t>> Decoder::bytes() {
  auto n = length();
  if (!n) return unexpected(n.error());
  // raw tests the count against the remaining input before the copy allocates, so a huge count on
  // a short input ends as eof.
  auto s = raw(*n);
  if (!s) return unexpected(s.error());
  return std::vector<uint8_t>(s->begin(), s->end());
}

Res<std::string> Decoder::str() {
  auto n = length();
  if (!n) return unexpected(n.error());
  auto s = raw(*n);
  if (!s) return unexpected(s.error());
  std::string out(reinterpret_cast<const char*>(s->data()), s->size());
  if (!utf8::valid(out)) return unexpected(Error::malformed_utf8());
  return out;
}

Res<uint32_t> Decoder::variant(uint32_t count) {
  auto idx = uleb128();
  if (!idx) return idx;
  if (*idx >= count) return unexpected(Error::invalid_variant(*idx, count));
  return idx;
}

}  // namespace platform::bcs
