#pragma once
// BLS12-381 points as validator keys and signatures carry them (min-sig variant: public keys in
// G2, signatures in G1), in the ZCash byte forms:
//   the top bit of the first byte marks the compressed form, the next one the point at infinity,
//   the third one (compressed only) which of the two y coordinates the point has.
// A G1 point is 48 bytes compressed or 96 uncompressed, a G2 point 96 or 192 bytes; a G2
// coordinate is written imaginary part first.
//
// Decoding checks the flags, that every coordinate is below the field modulus and that the point
// lies on the curve. It makes no subgroup check and accepts the point at infinity: these values
// are carried and printed, never used to verify anything.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/core/result.hpp"

namespace platform::bls {

inline constexpr std::string_view kInvalidValueText = "Invalid value was given to the function";

struct Error {
  std::string message{kInvalidValueText};
  const std::string& to_string() const { return message; }
  bool operator==(const Error&) const = default;
};

// A public key: a point of G2, kept in its 96-byte compressed form.
class PublicKey {
 public:
  static constexpr std::size_t kCompressedLength = 96;
  static constexpr std::size_t kUncompressedLength = 192;

  // 96 bytes with the compression bit set or 192 bytes with it clear.
  static Result<PublicKey, Error> from_bytes(std::span<const uint8_t> bytes);
  // Exactly the 96-byte compressed form.
  static Result<PublicKey, Error> from_compressed(std::span<const uint8_t> bytes);

  const std::array<uint8_t, kCompressedLength>& to_bytes() const { return compressed_; }
  // Standard Base64 of the compressed form (128 characters).
  std::string to_base64() const;

  // The point at infinity (what a default value holds).
  PublicKey() : compressed_{0xc0} {}

  auto operator<=>(const PublicKey&) const = default;

 private:
  std::array<uint8_t, kCompressedLength> compressed_;
};

// A signature: a point of G1, kept in its 48-byte compressed form.
class Signature {
 public:
  static constexpr std::size_t kCompressedLength = 48;
  static constexpr std::size_t kUncompressedLength = 96;

  // 48 bytes with the compression bit set or 96 bytes with it clear.
  static Result<Signature, Error> from_bytes(std::span<const uint8_t> bytes);
  // Exactly the 48-byte compressed form.
  static Result<Signature, Error> from_compressed(std::span<const uint8_t> bytes);

  const std::array<uint8_t, kCompressedLength>& to_bytes() const { return compressed_; }
  std::string to_base64() const;

  // The point at infinity (what a default value holds).
  Signature() : compressed_{0xc0} {}

  auto operator<=>(const Signature&) const = default;

 private:
  std::array<uint8_t, kCompressedLength> compressed_;
};

}  // namespace platform::bls
