// Non-template parts of the wire codec: keys, skipping unknown fields, UTF-8, error texts.
#include "rpc/proto/message.hpp"

namespace rpc::proto {

// Puts the stack entries in front of the description in stored order: entries (A, b) and (C, d)
// give "A.b: C.d: " and then the description.
std::string DecodeError::to_string() const {
  std::string s = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : stack) {
    s.append(message);
    s.push_back('.');
    s.append(field);
    s.append(": ");
  }
  s.append(description);
  return s;
}

namespace wire {

std::string_view wire_type_name(WireType t) {
  switch (t) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  return "?";
}

// A key is a varint holding the field number shifted left by three, with the wire type in the low
// three bits: 0x1a is 26, so type 2 and number 3.
Result<Key, DecodeError> read_key(Reader& r) {
  auto v = read_varint(r);
  if (!v) return tl::unexpected(std::move(v.error()));
  // Keys must fit 32 bits, which keeps the number at or below 536870911 and makes the narrowing
  // below lossless.
  if (*v > 0xffffffffu) return fail("invalid key value: " + std::to_string(*v));
  const uint32_t type = static_cast<uint32_t>(*v & 7);
  // Three bits can also hold 6 and 7, which name no wire type; refusing them makes the later cast
  // to WireType yield a real enumerator.
  if (type > 5) return fail("invalid wire type value: " + std::to_string(type));
  const uint32_t number = static_cast<uint32_t>(*v >> 3);
  if (number == 0) return fail("invalid tag value: 0");
  return Key{number, static_cast<WireType>(type)};
}

// Moves the reader past one value whose key has already been read. The number matters only for a
// group, whose end key must repeat it.
Result<void, DecodeError> skip_field(Reader& r, uint32_t number, WireType type, int depth) {
  switch (type) {
    case WireType::Varint: {
      auto v = read_varint(r);
      if (!v) return tl::unexpected(std::move(v.error()));
      return {};
    }
    case WireType::SixtyFourBit:
      // Checked before the pointer moves, so it cannot pass the end of the buffer.
      if (r.remaining() < 8) return fail("buffer underflow");
      r.p += 8;
      return {};
    case WireType::ThirtyTwoBit:
      if (r.remaining() < 4) return fail("buffer underflow");
      r.p += 4;
      return {};
    case WireType::LengthDelimited: {
      auto sub = read_delimited(r);
      if (!sub) return tl::unexpected(std::move(sub.error()));
      return {};
    }
    case WireType::StartGroup: {
      // A group nests like a message and spends the same budget.
      if (depth <= 0) return fail("recursion limit reached");
      // Reads fields until the matching end key: a group numbered 3 opens with 0x1b and closes
      // with 0x1c. Running out of bytes first is an error.
      for (;;) {
        if (r.empty()) return fail("buffer underflow");
        auto key = read_key(r);
        if (!key) return tl::unexpected(std::move(key.error()));
        if (key->type == WireType::EndGroup) {
          if (key->number != number) return fail("unexpected end group tag");
          return {};
        }
        // With a depth of 1 a group may hold plain fields, but a group nested inside it gets 0 and
        // is refused.
        auto res = skip_field(r, key->number, key->type, depth - 1);
        if (!res) return res;
      }
    }
    // The loop above consumes the end key of an open group itself, so one arriving here has no
    // group to close.
    case WireType::EndGroup:
      return fail("unexpected end group tag");
  }
  return fail("invalid wire type value: " + std::to_string(static_cast<int>(type)));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint8_t lo = 0x80, hi = 0xbf;  // range of the second byte
    if (b >= 0xc2 && b <= 0xdf) {
      len = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
      len = 3;
      if (b == 0xe0) lo = 0xa0;       // overlong
      else if (b == 0xed) hi = 0x9f;  // surrogates
    } else if (b >= 0xf0 && b <= 0xf4) {
      len = 4;
      if (b == 0xf0) lo = 0x90;       // overlong
      else if (b == 0xf4) hi = 0x8f;  // above U+10FFFF
    } else {
      // Lead bytes 0x80 to 0xc1 and 0xf5 upwards land here: continuation bytes, leads that could
      // only start overlong pairs, and values beyond the Unicode range.
      return false;
    }
    // Must come before the continuation bytes are read, or a sequence cut off at the end would be
    // read past the buffer.
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xbf) return false;
    i += len;
  }
  return true;
}

}  // namespace wire
}  // namespace rpc::proto
