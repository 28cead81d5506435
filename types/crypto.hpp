#pragma once
// Account keys, signatures, multi-signatures and the validator key forms.
#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <sodium.h>

#include "platform/core/bcs.hpp"
#include "platform/core/record.hpp"
#include "platform/core/result.hpp"
#include "platform/core/secret.hpp"
#include "platform/core/value.hpp"
#include "types/base.hpp"

namespace types {

using CryptoError = platform::TextError;

inline constexpr std::string_view kInvalidSignatureText = "Invalid signature was given to the function";
inline constexpr std::string_view kPrivateKeyHrp = "mirnprivkey";

enum class SignatureScheme : uint8_t { Ed25519 = 0x00, MultiSig = 0x02 };

using platform::SecretArray;

// The public key of an account: the single variant Ed25519 (index 0), 32 bytes without a length.
struct PublicKey {
  Bytes32 ed25519{};

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    if (!e.enter("PublicKey")) return;
    e.variant(0);
    e.raw(ed25519);
    e.leave();
  }
  static bcs::Res<PublicKey> bcs_decode(bcs::Decoder& d);
  void debug_fmt(std::string& out) const;
  auto operator<=>(const PublicKey&) const = default;
};

// BLAKE2b-256 of the flag byte 0x00 and the 32 key bytes.
MirnAddress address_from_public_key(const PublicKey& key);

// flag 0x00, the 64-byte Ed25519 signature, the signer's 32-byte public key.
class Signature {
 public:
  static constexpr std::size_t kLength = 97;
  Signature() : bytes_{} {}
  static Signature pack(std::span<const uint8_t, 64> signature, std::span<const uint8_t, 32> public_key);
  // Exactly 97 bytes with the flag 0x00; nothing else is examined.
  static Result<Signature, CryptoError> from_bytes(std::span<const uint8_t> bytes);

  std::span<const uint8_t> as_bytes() const { return bytes_; }
  std::span<const uint8_t, 64> signature() const { return std::span<const uint8_t, 97>(bytes_).subspan<1, 64>(); }
  std::span<const uint8_t, 32> public_key() const { return std::span<const uint8_t, 97>(bytes_).subspan<65, 32>(); }
  auto operator<=>(const Signature&) const = default;

 private:
  std::array<uint8_t, kLength> bytes_;
};

// The account key pair (Ed25519). The secret is wiped when the pair goes.
class MirnKeyPair {
 public:
  // The pair of a 32-byte Ed25519 secret seed.
  static MirnKeyPair from_seed(std::span<const uint8_t, 32> seed);
  static MirnKeyPair generate();
  // Flagged bytes: 0x00 and the 32-byte secret.
  static Result<MirnKeyPair, CryptoError> from_bytes(std::span<const uint8_t> flagged);
  // Private-key text: Bech32 (classic checksum), hrp "mirnprivkey", over the flagged bytes.
  static Result<MirnKeyPair, CryptoError> decode(std::string_view text);
  std::string encode() const;

  const SecretArray<32>& to_bytes_no_flag() const { return secret_; }
  PublicKey public_key() const { return PublicKey{public_}; }
  MirnAddress address() const { return address_from_public_key(public_key()); }
  // Ed25519 (deterministic) over exactly these bytes, packed with the flag and the public key.
  Signature sign(std::span<const uint8_t> message) const;

  bool operator==(const MirnKeyPair& o) const { return secret_ == o.secret_; }

 private:
  MirnKeyPair() = default;
  SecretArray<32> secret_;
  Bytes32 public_{};
};

// One Ed25519 signature inside a multi-signature: variant 0, 64 bytes without a length.
struct CompressedSignature {
  std::array<uint8_t, 64> ed25519{};
  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    if (!e.enter("CompressedSignature")) return;
    e.variant(0);
    e.raw(ed25519);
    e.leave();
  }
  static bcs::Res<CompressedSignature> bcs_decode(bcs::Decoder& d);
  auto operator<=>(const CompressedSignature&) const = default;
};

struct MultiSigPublicKey {
  std::vector<std::pair<PublicKey, uint8_t>> pk_map;
  uint16_t threshold = 0;
  static constexpr std::string_view kName = "MultiSigPublicKey";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("pk_map", &MultiSigPublicKey::pk_map),
                      platform::field("threshold", &MultiSigPublicKey::threshold)};
  }
  bool operator==(const MultiSigPublicKey&) const = default;
};

class MultiSig {
 public:
  // Checks the shape rules and fills the byte form; any failure is the invalid-input error.
  static Result<MultiSig, CryptoError> init_and_validate(std::vector<CompressedSignature> sigs, uint16_t bitmap,
                                                         MultiSigPublicKey multisig_pk);
  // 0x02 then the BCS of the multi-signature.
  static Result<MultiSig, CryptoError> from_bytes(std::span<const uint8_t> bytes);

  const std::vector<CompressedSignature>& sigs() const { return sigs_; }
  uint16_t bitmap() const { return bitmap_; }
  const MultiSigPublicKey& multisig_pk() const { return multisig_pk_; }
  // The flagged byte form, filled when the value is made.
  std::span<const uint8_t> as_bytes() const { return bytes_; }

  bool operator==(const MultiSig& o) const { return bytes_ == o.bytes_; }

  // The record as BCS lays it out (no flag).
  struct Fields {
    std::vector<CompressedSignature> sigs;
    uint16_t bitmap = 0;
    MultiSigPublicKey multisig_pk;
    static constexpr std::string_view kName = "MultiSig";
    static constexpr auto kShape = platform::Shape::Struct;
    static constexpr auto fields() {
      return std::tuple{platform::field("sigs", &Fields::sigs), platform::field("bitmap", &Fields::bitmap),
                        platform::field("multisig_pk", &Fields::multisig_pk)};
    }
  };

 private:
  std::vector<CompressedSignature> sigs_;
  uint16_t bitmap_ = 0;
  MultiSigPublicKey multisig_pk_;
  std::vector<uint8_t> bytes_;
};

// A single signature or a multi-signature; in BCS a byte string of its byte form.
class GenericSignature {
 public:
  GenericSignature(Signature s) : value_(std::move(s)) {}
  GenericSignature(MultiSig m) : value_(std::move(m)) {}

  static Result<GenericSignature, CryptoError> from_bytes(std::span<const uint8_t> bytes);
  std::span<const uint8_t> as_bytes() const;
  const Signature* signature() const { return std::get_if<Signature>(&value_); }
  const MultiSig* multisig() const { return std::get_if<MultiSig>(&value_); }

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    if (!e.enter("GenericSignature")) return;
    e.bytes(as_bytes());
    e.leave();
  }
  static bcs::Res<GenericSignature> bcs_decode(bcs::Decoder& d);

  bool operator==(const GenericSignature&) const = default;

 private:
  std::variant<MultiSig, Signature> value_;
};

// The 96-byte compressed BLS12-381 public key of an authority.
class AuthorityPublicKeyBytes {
 public:
  static constexpr std::size_t kLength = 96;
  AuthorityPublicKeyBytes() : bytes_{} {}
  explicit AuthorityPublicKeyBytes(const std::array<uint8_t, kLength>& b) : bytes_(b) {}
  static Result<AuthorityPublicKeyBytes, CryptoError> from_bytes(std::span<const uint8_t> bytes);
  const std::array<uint8_t, kLength>& bytes() const { return bytes_; }
  void debug_fmt(std::string& out) const;                // "k#" and 192 hex digits
  platform::value::Value to_value() const;               // standard Base64
  platform::value::Key to_key() const;
  auto operator<=>(const AuthorityPublicKeyBytes&) const = default;

 private:
  std::array<uint8_t, kLength> bytes_;
};

// A validator's 32-byte Ed25519 key: debug "Name(base64)", dictionary form Base64.
template <class Tag>
class ValidatorEd25519Key {
 public:
  ValidatorEd25519Key() : bytes_{} {}
  explicit ValidatorEd25519Key(const Bytes32& b) : bytes_(b) {}
  static Result<ValidatorEd25519Key, CryptoError> from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() != 32) return unexpected(CryptoError{std::string(kInvalidInput)});
    Bytes32 b;
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return ValidatorEd25519Key(b);
  }
  const Bytes32& bytes() const { return bytes_; }
  std::string base64() const;
  void debug_fmt(std::string& out) const { out += std::string(Tag::kName) + "(" + base64() + ")"; }
  platform::value::Value to_value() const { return base64(); }
  auto operator<=>(const ValidatorEd25519Key&) const = default;

 private:
  Bytes32 bytes_;
};

struct ProtocolPublicKeyTag {
  static constexpr std::string_view kName = "ProtocolPublicKey";
};
struct NetworkPublicKeyTag {
  static constexpr std::string_view kName = "NetworkPublicKey";
};
using ProtocolPublicKey = ValidatorEd25519Key<ProtocolPublicKeyTag>;
using NetworkPublicKey = ValidatorEd25519Key<NetworkPublicKeyTag>;

std::string base64_of(std::span<const uint8_t> bytes);

// A validator's Ed25519 network key pair.
class NetworkKeyPair {
 public:
  static NetworkKeyPair from_seed(std::span<const uint8_t, 32> seed) { return NetworkKeyPair(MirnKeyPair::from_seed(seed)); }
  NetworkKeyPair clone() const { return *this; }
  NetworkPublicKey public_key() const { return NetworkPublicKey(pair_.public_key().ed25519); }

 private:
  explicit NetworkKeyPair(MirnKeyPair p) : pair_(std::move(p)) {}
  MirnKeyPair pair_;
};

// A set of signer positions, written in the portable roaring-bitmap byte format.
class SignerBitmap {
 public:
  SignerBitmap() = default;
  explicit SignerBitmap(std::set<uint32_t> indices) : indices_(std::move(indices)) {}
  void insert(uint32_t index) { indices_.insert(index); }
  const std::set<uint32_t>& indices() const { return indices_; }
  // Values inserted one by one, without run containers, so the bytes are stable.
  Result<std::vector<uint8_t>, std::string> to_portable_bytes() const;
  // Untrusted bytes: under a megabyte of run containers holds all 2^32 positions,
  // so a bitmap of more than kMaxSigners positions is refused with no more than that copied:
  // "invalid roaring bitmap: more than 65536 signers". Bytes that are no bitmap: "invalid roaring bitmap".
  static constexpr std::size_t kMaxSigners = std::size_t{1} << 16;
  static Result<SignerBitmap, std::string> from_portable_bytes(std::span<const uint8_t> bytes);
  bool operator==(const SignerBitmap&) const = default;

 private:
  std::set<uint32_t> indices_;
};

// The authorities' signature on a checkpoint.
struct AuthorityQuorumSignInfo {
  uint64_t epoch = 0;
  std::array<uint8_t, 48> signature{};  // aggregated BLS12-381 signature, compressed
  SignerBitmap signers_map;

  // {"epoch", "signature" (Base64), "signers_map" (portable roaring bytes)}.
  Result<platform::value::Value, std::string> try_to_value() const;
  void debug_fmt(std::string& out) const;
  bool operator==(const AuthorityQuorumSignInfo&) const = default;
};

}  // namespace types
