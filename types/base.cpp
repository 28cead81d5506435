/*
 * Converts 32-byte addresses, object ids and peer ids to and from hex text, derives new object ids
 * by hashing, and reads these types back from BCS. The two parsers differ in which form they try
 * first and in how much their errors tell, but both left-pad a short "0x" literal with zeros to 64
 * digits before decoding. The BCS readers mirror the writers in the header: enter a named
 * container, read the content, then leave, stopping at the first error.
 */
#include "types/base.hpp"

#include <algorithm>

#include "platform/core/blake2b.hpp"
#include "platform/encoding/hex.hpp"
#include "types/digests.hpp"

namespace types {

namespace hex = platform::hex;

namespace {

// 64 hex digits, either case, into 32 bytes.
bool decode64(std::string_view digits, Bytes32& out) { return hex::decode_into(digits, out).has_value(); }

// The object-id hex decoder: one leading "0x" skipped, an even number of digits, either case.
bool decode_object_hex(std::string_view text, Bytes32& out) {
  // The prefix goes before the length test, so "0x" plus 64 digits and 64 bare digits both pass
  // it.
  if (text.starts_with("0x")) text.remove_prefix(2);
  if (text.size() != 64) return false;  // any other even length gives other than 32 bytes
  return decode64(text, out);
}

}  // namespace

std::string AccountAddressParseError::to_string() const {
  return "Unable to parse AccountAddress (must be hex string of length " + std::to_string(kLength) + ")";
}

Result<MirnAddress, AccountAddressParseError> MirnAddress::from_hex_literal(std::string_view text) {
  if (!text.starts_with("0x")) return unexpected(AccountAddressParseError{});
  std::string_view digits = text.substr(2);
  if (digits.size() > 64) return unexpected(AccountAddressParseError{});
  // Zeros go on the left, so the text reads as a number: "0xabc" has 3 digits and gets 61 zeros,
  // ending in bytes 0a bc. "0x" alone gives the zero address. The length check above must come
  // first, because 64 minus a larger size would wrap around.
  std::string padded(64 - digits.size(), '0');
  padded += digits;
  Bytes32 b;
  if (!decode64(padded, b)) return unexpected(AccountAddressParseError{});
  return MirnAddress(b);
}

Result<MirnAddress, AccountAddressParseError> MirnAddress::from_str(std::string_view text) {
  if (auto a = from_hex_literal(text)) return a;
  Bytes32 b;
  // Text without "0x" is not padded here; it has to be the full 64 digits.
  if (decode64(text, b)) return MirnAddress(b);
  return unexpected(AccountAddressParseError{});
}

std::string MirnAddress::to_string() const { return hex::encode(bytes_); }
std::string MirnAddress::to_hex_literal() const { return "0x" + to_string(); }

bcs::Res<MirnAddress> MirnAddress::bcs_decode(bcs::Decoder& d) {
  if (auto r = d.enter("AccountAddress"); !r) return unexpected(r.error());
  auto b = bcs::decode<Bytes32>(d);
  if (!b) return unexpected(b.error());
  d.leave();
  return MirnAddress(*b);
}

std::string ObjectIDParseError::to_string() const {
  return kind == Kind::HexLiteralPrefixMissing ? "ObjectID hex literal must start with 0x"
                                               : "Could not convert from bytes slice";
}

std::string ObjectIDParseError::debug_string() const {
  return kind == Kind::HexLiteralPrefixMissing ? "HexLiteralPrefixMissing" : "TryFromSliceError";
}

Result<ObjectID, ObjectIDParseError> ObjectID::from_hex_literal(std::string_view text) {
  if (!text.starts_with("0x")) return unexpected(ObjectIDParseError{ObjectIDParseError::Kind::HexLiteralPrefixMissing});
  std::string_view digits = text.substr(2);
  std::string padded;
  // Longer text gets no padding, which keeps the subtraction from wrapping, and is left to the
  // decoder's length test to refuse.
  if (digits.size() < 64) padded.assign(64 - digits.size(), '0');
  padded += digits;
  Bytes32 b;
  if (!decode_object_hex(padded, b)) return unexpected(ObjectIDParseError{ObjectIDParseError::Kind::TryFromSliceError});
  return ObjectID(b);
}

Result<ObjectID, ObjectIDParseError> ObjectID::from_str(std::string_view text) {
  Bytes32 b;
  if (decode_object_hex(text, b)) return ObjectID(b);
  // Short literals such as "0x5" land here. The error returned is the literal parser's, so "5"
  // reports HexLiteralPrefixMissing.
  return from_hex_literal(text);
}

ObjectID ObjectID::derive_id(const TransactionDigest& digest, uint64_t creation_num) {
  platform::Blake2b256 h;
  h.update(digest.bytes());
  uint8_t n[8];
  // Shifting fixes the byte order whatever the host's: 258 becomes 02 01 00 00 00 00 00 00.
  // Another order would derive different ids.
  for (int i = 0; i < 8; ++i) n[i] = static_cast<uint8_t>(creation_num >> (8 * i));
  h.update(std::span<const uint8_t>(n, 8));
  return ObjectID(h.finalize());
}

std::string ObjectID::to_string() const { return "0x" + hex::encode(bytes_); }
std::string ObjectID::to_hex() const { return hex::encode(bytes_); }

bcs::Res<ObjectID> ObjectID::bcs_decode(bcs::Decoder& d) {
  if (auto r = d.enter("ObjectID"); !r) return unexpected(r.error());
  // The address is a container nested in this one, matching what bcs_encode writes.
  auto a = MirnAddress::bcs_decode(d);
  if (!a) return unexpected(a.error());
  d.leave();
  return ObjectID(a->bytes());
}

bcs::Res<Version> Version::bcs_decode(bcs::Decoder& d) {
  if (auto r = d.enter("Version"); !r) return unexpected(r.error());
  auto v = d.u64();
  if (!v) return unexpected(v.error());
  d.leave();
  return Version(*v);
}

std::string PeerId::to_string() const { return hex::encode(bytes_); }
std::string PeerId::to_string(std::size_t precision) const {
  // Clamped to the 32 bytes held, so 4 gives 8 digits, 0 gives an empty string and 100 gives all
  // 64 digits.
  return hex::encode(std::span<const uint8_t>(bytes_.data(), std::min<std::size_t>(precision, 32)));
}

}  // namespace types
