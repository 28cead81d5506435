#pragma once
// The validator committee of one epoch: voting rights, decoded keys and member records.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/bls/bls.hpp"
#include "platform/core/record.hpp"
#include "platform/core/result.hpp"
#include "platform/core/value.hpp"
#include "types/base.hpp"
#include "types/crypto.hpp"

namespace types {

// A decoded BLS12-381 public key (a G2 point), kept in its 96-byte compressed form. Debug text
// and dictionary form are the standard Base64 of that form.
class BlsPublicKey {
 public:
  BlsPublicKey() = default;  // the point at infinity
  explicit BlsPublicKey(platform::bls::PublicKey key) : key_(key) {}
  // 96 compressed bytes or 192 uncompressed ones that decode to a curve point.
  static Result<BlsPublicKey, CryptoError> from_bytes(std::span<const uint8_t> bytes);
  // Exactly the 96-byte compressed form.
  static Result<BlsPublicKey, CryptoError> from_compressed(std::span<const uint8_t> bytes);
  static Result<BlsPublicKey, CryptoError> from_key_bytes(const AuthorityPublicKeyBytes& bytes) {
    return from_compressed(bytes.bytes());
  }

  const std::array<uint8_t, 96>& to_bytes() const { return key_.to_bytes(); }
  AuthorityPublicKeyBytes key_bytes() const { return AuthorityPublicKeyBytes(key_.to_bytes()); }
  std::string base64() const { return key_.to_base64(); }
  void debug_fmt(std::string& out) const { out += base64(); }
  platform::value::Value to_value() const { return base64(); }
  auto operator<=>(const BlsPublicKey&) const = default;

 private:
  platform::bls::PublicKey key_;
};

// A decoded BLS12-381 signature (a G1 point), kept in its 48-byte compressed form.
class BlsSignature {
 public:
  BlsSignature() = default;  // the point at infinity
  explicit BlsSignature(platform::bls::Signature sig) : sig_(sig) {}
  // 48 compressed bytes or 96 uncompressed ones that decode to a curve point.
  static Result<BlsSignature, CryptoError> from_bytes(std::span<const uint8_t> bytes);
  static Result<BlsSignature, CryptoError> from_compressed(std::span<const uint8_t> bytes);

  const std::array<uint8_t, 48>& to_bytes() const { return sig_.to_bytes(); }
  std::string base64() const { return sig_.to_base64(); }
  void debug_fmt(std::string& out) const { out += base64(); }
  platform::value::Value to_value() const { return base64(); }
  auto operator<=>(const BlsSignature&) const = default;

 private:
  platform::bls::Signature sig_;
};

// A committee member.
struct Authority {
  uint64_t stake = 0;  // the member's voting power
  Multiaddr address;   // consensus address
  std::string hostname;
  ProtocolPublicKey protocol_key;
  NetworkPublicKey network_key;
  BlsPublicKey authority_key;

  static constexpr std::string_view kName = "Authority";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("stake", &Authority::stake), platform::field("address", &Authority::address),
                      platform::field("hostname", &Authority::hostname),
                      platform::field("protocol_key", &Authority::protocol_key),
                      platform::field("network_key", &Authority::network_key),
                      platform::field("authority_key", &Authority::authority_key)};
  }
  bool operator==(const Authority&) const = default;
};

// Why a committee could not be made.
struct CommitteeError {
  enum class Kind { Empty, AllZero, TotalNot10000, InvalidKey };
  Kind kind = Kind::Empty;
  // The total for TotalNot10000 (128 bits: the sum of 64-bit powers does not wrap).
  unsigned __int128 total = 0;
  std::string to_string() const;
  bool operator==(const CommitteeError&) const = default;
};

class Committee {
 public:
  static constexpr uint64_t kTotalVotingPower = 10000;

  using VotingRights = std::vector<std::pair<AuthorityPublicKeyBytes, uint64_t>>;

  // The one way to make a committee; see `CommitteeError` for what it refuses, checked in this
  // order: no member, every power zero, powers not adding up to 10000, a key that is not a point.
  static Result<Committee, CommitteeError> make(uint64_t epoch, std::map<AuthorityPublicKeyBytes, uint64_t> voting_rights,
                                                std::map<AuthorityPublicKeyBytes, Authority> authorities);

  uint64_t epoch() const { return epoch_; }
  // Sorted by the key bytes.
  const VotingRights& voting_rights() const { return voting_rights_; }
  const std::map<AuthorityPublicKeyBytes, BlsPublicKey>& expanded_keys() const { return expanded_keys_; }
  // Each key's position in `voting_rights`.
  const std::map<AuthorityPublicKeyBytes, uint32_t>& index_map() const { return index_map_; }
  const std::map<AuthorityPublicKeyBytes, Authority>& authorities() const { return authorities_; }

  static constexpr std::string_view kName = "Committee";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("epoch", &Committee::epoch_),
                      platform::field("voting_rights", &Committee::voting_rights_),
                      platform::field("expanded_keys", &Committee::expanded_keys_),
                      platform::field("index_map", &Committee::index_map_),
                      platform::field("authorities", &Committee::authorities_)};
  }
  bool operator==(const Committee&) const = default;

 private:
  Committee() = default;

  uint64_t epoch_ = 0;
  VotingRights voting_rights_;
  std::map<AuthorityPublicKeyBytes, BlsPublicKey> expanded_keys_;
  std::map<AuthorityPublicKeyBytes, uint32_t> index_map_;
  std::map<AuthorityPublicKeyBytes, Authority> authorities_;
};

}  // namespace types
