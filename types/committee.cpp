/*
 * Wraps the platform's BLS decoding in this namespace's error type and builds validated
 * committees. Committee::make checks the voting powers first, then decodes the keys, and only then
 * fills the private fields, so a caller gets either a complete committee or an error. The sorted
 * list of voting rights is the base from which the key index is made.
 */
#include "types/committee.hpp"

#include <algorithm>

namespace types {
namespace {

CryptoError bls_error(const platform::bls::Error& e) { return CryptoError{e.to_string()}; }

// std::to_string has no 128-bit overload. Digits come out lowest first and are inserted at the
// front; the do-while makes 0 print as "0".
std::string u128_text(unsigned __int128 v) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v);
  return digits;
}

}  // namespace

Result<BlsPublicKey, CryptoError> BlsPublicKey::from_bytes(std::span<const uint8_t> bytes) {
  auto k = platform::bls::PublicKey::from_bytes(bytes);
  if (!k) return unexpected(bls_error(k.error()));
  return BlsPublicKey(*k);
}

Result<BlsPublicKey, CryptoError> BlsPublicKey::from_compressed(std::span<const uint8_t> bytes) {
  auto k = platform::bls::PublicKey::from_compressed(bytes);
  if (!k) return unexpected(bls_error(k.error()));
  return BlsPublicKey(*k);
}

Result<BlsSignature, CryptoError> BlsSignature::from_bytes(std::span<const uint8_t> bytes) {
  auto s = platform::bls::Signature::from_bytes(bytes);
  if (!s) return unexpected(bls_error(s.error()));
  return BlsSignature(*s);
}

Result<BlsSignature, CryptoError> BlsSignature::from_compressed(std::span<const uint8_t> bytes) {
  auto s = platform::bls::Signature::from_compressed(bytes);
  if (!s) return unexpected(bls_error(s.error()));
  return BlsSignature(*s);
}

std::string CommitteeError::to_string() const {
  switch (kind) {
    case Kind::Empty:
      return "committee has no members";
    case Kind::AllZero:
      return "committee voting powers are all zero";
    case Kind::TotalNot10000:
      return "committee voting powers add up to " + u128_text(total) + ", expected 10000";
    case Kind::InvalidKey:
      return "invalid authority key in committee: " + std::string(kInvalidInput);
  }
  // Reached only when kind holds a value outside the enumeration.
  return {};
}

Result<Committee, CommitteeError> Committee::make(uint64_t epoch, std::map<AuthorityPublicKeyBytes, uint64_t> voting_rights,
                                                  std::map<AuthorityPublicKeyBytes, Authority> authorities) {
  VotingRights rights(voting_rights.begin(), voting_rights.end());
  // Must precede the all-zero test, because all_of is true for an empty range and would report
  // AllZero instead.
  if (rights.empty()) return unexpected(CommitteeError{CommitteeError::Kind::Empty});
  // A single zero among other powers is allowed: 0 and 10000 pass.
  if (std::all_of(rights.begin(), rights.end(), [](const auto& r) { return r.second == 0; }))
    return unexpected(CommitteeError{CommitteeError::Kind::AllZero});
  // Already in key order when it comes from the map; a stable sort keeps that promise explicit.
  std::stable_sort(rights.begin(), rights.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // In 64 bits, powers of 2^63 and 2^63 + 10000 would wrap to exactly 10000 and be accepted.
  unsigned __int128 total = 0;
  for (const auto& r : rights) total += r.second;
  if (total != kTotalVotingPower) return unexpected(CommitteeError{CommitteeError::Kind::TotalNot10000, total});

  Committee c;
  for (const auto& [key, _] : rights) {
    auto expanded = BlsPublicKey::from_key_bytes(key);
    // One undecodable key refuses the whole committee.
    if (!expanded) return unexpected(CommitteeError{CommitteeError::Kind::InvalidKey});
    c.expanded_keys_.emplace(key, *expanded);
  }
  // Positions are taken after the sort and before rights is moved away below; with keys A < B, A
  // maps to 0 and B to 1.
  for (std::size_t i = 0; i < rights.size(); ++i) c.index_map_.emplace(rights[i].first, static_cast<uint32_t>(i));
  c.epoch_ = epoch;
  c.voting_rights_ = std::move(rights);
  c.authorities_ = std::move(authorities);
  return c;
}

}  // namespace types
