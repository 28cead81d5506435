/*
 * Defines small value types that carry an identifier or a version number and know their own text,
 * dictionary and BCS forms. Construction from raw bytes cannot fail, so checks happen only when
 * text or BCS input is parsed, and those paths return a Result. An object id encodes itself
 * through an account address, which ties the two wire formats together. Default construction gives
 * all-zero bytes or version 0, and the defaulted comparisons let the types serve as ordered map
 * keys.
 */
#pragma once
// Account addresses, object ids, versions and peer ids.
#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/bcs.hpp"
#include "platform/core/result.hpp"
#include "platform/core/value.hpp"
#include "platform/encoding/multiaddr.hpp"
#include "types/digests.hpp"

namespace types {

namespace bcs = platform::bcs;
using platform::Result;
using platform::unexpected;
using Bytes32 = std::array<uint8_t, 32>;

// Carries no detail: a missing prefix, a bad digit and a wrong length look the same to the caller,
// and two of these errors compare equal.
struct AccountAddressParseError {
  static constexpr std::size_t kLength = 32;
  std::string to_string() const;
  std::string debug_string() const { return "AccountAddressParseError"; }
  bool operator==(const AccountAddressParseError&) const = default;
};

// An account address. All 32-byte values are accepted, and the explicit constructor keeps a plain
// byte array from turning into an address unnoticed.
class MirnAddress {
 public:
  static constexpr std::size_t kLength = 32;

  constexpr MirnAddress() : bytes_{} {}
  constexpr explicit MirnAddress(const Bytes32& bytes) : bytes_(bytes) {}

  // "0x" plus up to 64 hex digits (left-padded), or exactly 64 hex digits.
  static Result<MirnAddress, AccountAddressParseError> from_str(std::string_view text);
  // Requires the "0x" prefix and refuses more than 64 digits after it; fewer are padded on the
  // left.
  static Result<MirnAddress, AccountAddressParseError> from_hex_literal(std::string_view text);

  // Refers to the member, so it must not outlive this address.
  const Bytes32& bytes() const { return bytes_; }
  // 64 lowercase hex digits, no prefix: display, debug and `to_hex` alike.
  std::string to_string() const;
  std::string to_hex() const { return to_string(); }
  // "0x" and the 64 digits.
  std::string to_hex_literal() const;

  void debug_fmt(std::string& out) const { out += to_string(); }
  platform::value::Value to_value() const { return to_string(); }
  platform::value::Key to_key() const { return to_string(); }

  // Writes the 32 bytes raw, since bcs_decode reads back a fixed-size array. Both sides must use
  // the same container name and order.
  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    // A refused enter writes nothing and skips leave, which may only pair with an enter that
    // succeeded.
    if (!e.enter("AccountAddress")) return;
    e.raw(bytes_);
    e.leave();
  }
  static bcs::Res<MirnAddress> bcs_decode(bcs::Decoder& d);

  // Compares bytes from the first on, which is also the order of the lowercase hex texts.
  auto operator<=>(const MirnAddress&) const = default;

 private:
  Bytes32 bytes_;
};

struct ObjectIDParseError {
  // HexLiteralPrefixMissing means the text had no "0x" when a literal was required;
  // TryFromSliceError covers both bad digits and a wrong length.
  enum class Kind { HexLiteralPrefixMissing, TryFromSliceError };
  Kind kind;
  std::string to_string() const;
  std::string debug_string() const;
  bool operator==(const ObjectIDParseError&) const = default;
};

// Holds the same 32 bytes as an address but is a separate type, so one cannot be passed for the
// other without going through bytes().
class ObjectID {
 public:
  static constexpr std::size_t kLength = 32;

  constexpr ObjectID() : bytes_{} {}
  constexpr explicit ObjectID(const Bytes32& bytes) : bytes_(bytes) {}

  // Takes 64 digits with or without "0x", or a shorter literal, which needs the prefix.
  static Result<ObjectID, ObjectIDParseError> from_str(std::string_view text);
  static Result<ObjectID, ObjectIDParseError> from_hex_literal(std::string_view text);

  // The id of the object a transaction creates: BLAKE2b-256 of the digest's 32 bytes and the
  // creation number as 8 little-endian bytes.
  static ObjectID derive_id(const TransactionDigest& digest, uint64_t creation_num);

  const Bytes32& bytes() const { return bytes_; }
  // "0x" and 64 lowercase hex digits: display and debug alike.
  std::string to_string() const;
  std::string to_hex() const;  // without the prefix

  void debug_fmt(std::string& out) const { out += to_string(); }
  platform::value::Value to_value() const { return to_string(); }
  platform::value::Key to_key() const { return to_string(); }

  // Encodes through MirnAddress, so two containers are entered, "ObjectID" and then
  // "AccountAddress". Writing the bytes directly would break the match with bcs_decode, which
  // enters both.
  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    if (!e.enter("ObjectID")) return;
    MirnAddress(bytes_).bcs_encode(e);
    e.leave();
  }
  static bcs::Res<ObjectID> bcs_decode(bcs::Decoder& d);

  auto operator<=>(const ObjectID&) const = default;

 private:
  Bytes32 bytes_;
};

// An object's version number.
struct Version {
  uint64_t value = 0;

  constexpr Version() = default;
  // Explicit, so a bare integer does not silently become a version.
  constexpr explicit Version(uint64_t v) : value(v) {}

  // Debug text names the type, as in "Version(7)", while the dictionary value and key are the bare
  // number 7.
  void debug_fmt(std::string& out) const { out += "Version(" + std::to_string(value) + ")"; }
  platform::value::Value to_value() const { return value; }
  platform::value::Key to_key() const { return value; }

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    if (!e.enter("Version")) return;
    e.u64(value);
    e.leave();
  }
  static bcs::Res<Version> bcs_decode(bcs::Decoder& d);

  auto operator<=>(const Version&) const = default;
};

// A 32-byte peer identifier.
class PeerId {
 public:
  constexpr PeerId() : bytes_{} {}
  constexpr explicit PeerId(const Bytes32& bytes) : bytes_(bytes) {}
  const Bytes32& bytes() const { return bytes_; }
  // 64 lowercase hex digits; with a precision, only the first `precision` bytes.
  std::string to_string() const;
  std::string to_string(std::size_t precision) const;
  // Unlike addresses and object ids, the debug text wraps the digits in the type name.
  void debug_fmt(std::string& out) const { out += "PeerId(" + to_string() + ")"; }
  platform::value::Value to_value() const { return to_string(); }
  auto operator<=>(const PeerId&) const = default;

 private:
  Bytes32 bytes_;
};

// A network address in the multiaddr format.
class Multiaddr {
 public:
  using Error = platform::multiaddr::Error;
  Multiaddr() = default;
  explicit Multiaddr(platform::multiaddr::Multiaddr inner) : inner_(std::move(inner)) {}
  static Multiaddr empty() { return Multiaddr(); }
  // A parse failure is handed on unchanged, so callers see the platform's own multiaddr error.
  static Result<Multiaddr, Error> from_str(std::string_view text) {
    auto m = platform::multiaddr::Multiaddr::parse(text);
    if (!m) return unexpected(m.error());
    return Multiaddr(std::move(*m));
  }
  const platform::multiaddr::Multiaddr& inner() const { return inner_; }
  std::string to_string() const { return inner_.to_string(); }
  // Uses the inner debug form, which is a separate call from the display text that to_value
  // returns.
  void debug_fmt(std::string& out) const { out += "Multiaddr(" + inner_.debug_string() + ")"; }
  platform::value::Value to_value() const { return to_string(); }
  auto operator<=>(const Multiaddr&) const = default;

 private:
  platform::multiaddr::Multiaddr inner_;
};

}  // namespace types
