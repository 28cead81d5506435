/*
 * Implements the key, address and signature formats together with the signer bitmap of a quorum
 * signature. Serialized signatures and private keys start with a flag byte that tells the scheme,
 * and the parsers choose their path and their error by it. Key pairs keep only the seed and public
 * key and rebuild libsodium's longer secret form for signing. Multi-signatures go through one
 * validating constructor whether they are assembled or parsed. Signer sets travel as portable
 * Roaring bitmaps, with the number of signers bounded on reading.
 */
#include "types/crypto.hpp"

#include <roaring/roaring.h>

#include <algorithm>
#include <memory>

#include "platform/core/blake2b.hpp"
#include "platform/core/debug.hpp"
#include "platform/core/fault.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/bech32.hpp"
#include "platform/encoding/hex.hpp"

namespace types {

namespace {
CryptoError invalid_input() { return CryptoError{std::string(kInvalidInput)}; }
CryptoError invalid_signature() { return CryptoError{std::string(kInvalidSignatureText)}; }
}  // namespace

std::string base64_of(std::span<const uint8_t> bytes) { return platform::base64::encode(bytes); }

// ---- public keys and addresses ----

bcs::Res<PublicKey> PublicKey::bcs_decode(bcs::Decoder& d) {
  if (auto r = d.enter("PublicKey"); !r) return unexpected(r.error());
  // The index is checked and then dropped, since the struct holds nothing but an Ed25519 key.
  if (auto v = d.variant(1); !v) return unexpected(v.error());
  auto b = bcs::decode<Bytes32>(d);
  if (!b) return unexpected(b.error());
  d.leave();
  return PublicKey{*b};
}

void PublicKey::debug_fmt(std::string& out) const { out += "Ed25519(" + base64_of(ed25519) + ")"; }

// Hashes 33 bytes, the 0x00 scheme flag and then the 32 key bytes. The flag is part of the input,
// so leaving it out or moving it would change the resulting address.
MirnAddress address_from_public_key(const PublicKey& key) {
  platform::Blake2b256 h;
  const uint8_t flag = 0x00;
  h.update(std::span<const uint8_t>(&flag, 1));
  h.update(key.ed25519);
  return MirnAddress(h.finalize());
}

// ---- signatures ----

Signature Signature::pack(std::span<const uint8_t, 64> signature, std::span<const uint8_t, 32> public_key) {
  Signature s;
  // Layout: flag at 0, signature at 1 to 64, public key at 65 to 96.
  s.bytes_[0] = static_cast<uint8_t>(SignatureScheme::Ed25519);
  std::copy(signature.begin(), signature.end(), s.bytes_.begin() + 1);
  std::copy(public_key.begin(), public_key.end(), s.bytes_.begin() + 65);
  return s;
}

Result<Signature, CryptoError> Signature::from_bytes(std::span<const uint8_t> bytes) {
  // The size test comes first, so bytes[0] is not read from empty input. Only length and flag are
  // checked here; the signature is not verified.
  if (bytes.size() != kLength || bytes[0] != 0x00) return unexpected(invalid_signature());
  Signature s;
  std::copy(bytes.begin(), bytes.end(), s.bytes_.begin());
  return s;
}

// ---- key pairs ----

MirnKeyPair MirnKeyPair::from_seed(std::span<const uint8_t, 32> seed) {
  // libsodium must be initialized before its functions are used.
  platform::crypto_init();
  MirnKeyPair kp;
  std::copy(seed.begin(), seed.end(), kp.secret_.data());
  SecretArray<crypto_sign_SECRETKEYBYTES> expanded;
  // Also writes libsodium's 64-byte secret key, which is dropped; sign puts it together again from
  // the seed and public key.
  crypto_sign_seed_keypair(kp.public_.data(), expanded.data(), kp.secret_.data());
  return kp;
}

MirnKeyPair MirnKeyPair::generate() {
  // Needed here as well, because the random bytes are drawn before from_seed makes its own call.
  platform::crypto_init();
  SecretArray<32> seed;
  randombytes_buf(seed.data(), seed.size());
  return from_seed(seed.span());
}

// The flag is judged before the length, so a lone 0x01 byte reports "Invalid flag byte" and not a
// length problem. Flag 0x00 needs exactly 33 bytes: the flag and a 32-byte seed.
Result<MirnKeyPair, CryptoError> MirnKeyPair::from_bytes(std::span<const uint8_t> flagged) {
  if (flagged.empty()) return unexpected(CryptoError{"Invalid length"});
  const uint8_t flag = flagged[0];
  if (flag == 0x01 || flag == 0x02) return unexpected(CryptoError{"Invalid flag byte"});
  if (flag >= 0x03) return unexpected(CryptoError{"Invalid bytes"});
  if (flagged.size() != 33) return unexpected(invalid_input());
  return from_seed(flagged.subspan<1, 32>());
}

// The inverse of decode: the flag and seed, 33 bytes, as Bech32 text under the private key prefix.
// The public key is left out because from_seed derives it again.
std::string MirnKeyPair::encode() const {
  SecretArray<33> flagged;
  flagged.data()[0] = 0x00;
  std::copy(secret_.data(), secret_.data() + 32, flagged.data() + 1);
  auto text = platform::bech32::encode(kPrivateKeyHrp, flagged.span());
  // The input has a fixed size and prefix, so a failure here is treated as an internal fault and
  // not as a result for the caller.
  if (!text) platform::internal_fault("Bech32 encoding should not fail");
  return std::move(*text);
}

Result<MirnKeyPair, CryptoError> MirnKeyPair::decode(std::string_view text) {
  SecretArray<platform::bech32::kMaxDataBytes> buf;
  auto decoded = platform::bech32::decode_into(text, buf.span());
  // Malformed text and a wrong prefix give the same error; flag and length errors come from
  // from_bytes with their own messages.
  if (!decoded || decoded->hrp != kPrivateKeyHrp) return unexpected(invalid_input());
  // Only the decoded part is passed on; the buffer is sized for the largest input, and its full
  // length would fail the 33-byte check.
  return from_bytes(std::span<const uint8_t>(buf.data(), decoded->size));
}

// Signs the message bytes exactly as given, with no prefix or digest added here, so the caller
// must supply the final form. The result carries the public key along.
Signature MirnKeyPair::sign(std::span<const uint8_t> message) const {
  SecretArray<crypto_sign_SECRETKEYBYTES> expanded;  // libsodium's form: seed then public key
  std::copy(secret_.data(), secret_.data() + 32, expanded.data());
  std::copy(public_.begin(), public_.end(), expanded.data() + 32);
  std::array<uint8_t, 64> sig;
  // The length output is not needed, because a detached Ed25519 signature has 64 bytes.
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), expanded.data());
  return Signature::pack(sig, public_);
}

// ---- multi-signatures ----

bcs::Res<CompressedSignature> CompressedSignature::bcs_decode(bcs::Decoder& d) {
  if (auto r = d.enter("CompressedSignature"); !r) return unexpected(r.error());
  if (auto v = d.variant(1); !v) return unexpected(v.error());
  auto b = bcs::decode<std::array<uint8_t, 64>>(d);
  if (!b) return unexpected(b.error());
  d.leave();
  return CompressedSignature{*b};
}

// The single place where a MultiSig is checked and its serialized form built. It allows 1 to 10
// distinct keys with nonzero weights, a nonzero threshold that the weights can reach, and no more
// signatures than keys.
Result<MultiSig, CryptoError> MultiSig::init_and_validate(std::vector<CompressedSignature> sigs, uint16_t bitmap,
                                                          MultiSigPublicKey pk) {
  // A reference into pk, so it must not be used once pk is moved below.
  const auto& keys = pk.pk_map;
  if (sigs.empty() || sigs.size() > keys.size()) return unexpected(invalid_input());
  // Leaves 10 bits, matching the limit of 10 keys.
  if (bitmap >= 1024) return unexpected(invalid_input());
  if (keys.empty() || keys.size() > 10) return unexpected(invalid_input());
  if (pk.threshold == 0) return unexpected(invalid_input());
  uint32_t sum = 0;  // wide enough that no sum of weights can wrap
  for (const auto& [key, weight] : keys) {
    if (weight == 0) return unexpected(invalid_input());
    sum += weight;
  }
  // Otherwise even all signers together could not meet the threshold: weights 1, 1 and 2 allow a
  // threshold of 4 but not 5.
  if (sum < pk.threshold) return unexpected(invalid_input());
  // A key listed twice would have its weight counted twice. Comparing pairs is cheap, with at most
  // 45 of them for 10 keys.
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t j = i + 1; j < keys.size(); ++j)
      if (keys[i].first == keys[j].first) return unexpected(invalid_input());

  MultiSig m;
  m.sigs_ = std::move(sigs);
  m.bitmap_ = bitmap;
  m.multisig_pk_ = std::move(pk);
  Fields f{m.sigs_, m.bitmap_, m.multisig_pk_};
  // The flag goes in before the BCS body is appended, because from_bytes expects it at index 0 and
  // decodes from index 1.
  m.bytes_.push_back(static_cast<uint8_t>(SignatureScheme::MultiSig));
  if (!bcs::append_bytes(f, m.bytes_)) return unexpected(invalid_input());
  return m;
}

Result<MultiSig, CryptoError> MultiSig::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes[0] != static_cast<uint8_t>(SignatureScheme::MultiSig)) return unexpected(invalid_input());
  auto f = bcs::from_bytes<Fields>(bytes.subspan(1));
  if (!f) return unexpected(invalid_signature());
  // Parsed input passes the same checks as assembled input, and the stored bytes are encoded anew
  // from the decoded fields.
  return init_and_validate(std::move(f->sigs), f->bitmap, std::move(f->multisig_pk));
}

// ---- generic signatures ----

Result<GenericSignature, CryptoError> GenericSignature::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return unexpected(CryptoError{"Expected input of length at least 0"});
  // The flag is only looked at, not consumed; the chosen parser receives the full input and checks
  // the flag itself.
  switch (bytes[0]) {
    case 0x00: {
      auto s = Signature::from_bytes(bytes);
      if (!s) return unexpected(s.error());
      return GenericSignature(*s);
    }
    case 0x02: {
      auto m = MultiSig::from_bytes(bytes);
      // Replaces the multi-signature parser's error with the general one, whereas a single
      // signature's error is passed through.
      if (!m) return unexpected(invalid_input());
      return GenericSignature(std::move(*m));
    }
    default:
      return unexpected(invalid_input());
  }
}

std::span<const uint8_t> GenericSignature::as_bytes() const {
  // Whichever form is held supplies its own bytes. The returned span owns nothing, so it must not
  // be kept longer than the signature.
  return std::visit([](const auto& v) { return v.as_bytes(); }, value_);
}

bcs::Res<GenericSignature> GenericSignature::bcs_decode(bcs::Decoder& d) {
  if (auto r = d.enter("GenericSignature"); !r) return unexpected(r.error());
  // Read as one byte string: the flag inside it, not a BCS variant index, selects the form.
  auto b = d.bytes();
  if (!b) return unexpected(b.error());
  auto s = from_bytes(*b);
  // The decoder has its own error type, so only the message text is carried over.
  if (!s) return unexpected(bcs::Error::custom(s.error().message));
  d.leave();
  return std::move(*s);
}

// ---- validator keys ----

Result<AuthorityPublicKeyBytes, CryptoError> AuthorityPublicKeyBytes::from_bytes(std::span<const uint8_t> bytes) {
  // Checks the length only. Whether the bytes are a curve point shows when BlsPublicKey decodes
  // them.
  if (bytes.size() != kLength) return unexpected(invalid_input());
  std::array<uint8_t, kLength> b;
  std::copy(bytes.begin(), bytes.end(), b.begin());
  return AuthorityPublicKeyBytes(b);
}

// Debug text is hex behind "k#", while the dictionary value and key are Base64.
void AuthorityPublicKeyBytes::debug_fmt(std::string& out) const { out += "k#" + platform::hex::encode(bytes_); }
platform::value::Value AuthorityPublicKeyBytes::to_value() const { return base64_of(bytes_); }
platform::value::Key AuthorityPublicKeyBytes::to_key() const { return base64_of(bytes_); }

template <class Tag>
std::string ValidatorEd25519Key<Tag>::base64() const {
  return base64_of(bytes_);
}
// The member template is defined in this source file, so other files link only against the tags
// instantiated here; a new tag needs its own line.
template class ValidatorEd25519Key<ProtocolPublicKeyTag>;
template class ValidatorEd25519Key<NetworkPublicKeyTag>;

// ---- signer bitmaps ----

namespace {
// Lets unique_ptr free the C library's bitmap on all return paths, early errors included.
struct RoaringDeleter {
  void operator()(roaring_bitmap_t* r) const { roaring_bitmap_free(r); }
};
using RoaringPtr = std::unique_ptr<roaring_bitmap_t, RoaringDeleter>;
}  // namespace

Result<std::vector<uint8_t>, std::string> SignerBitmap::to_portable_bytes() const {
  RoaringPtr r(roaring_bitmap_create());
  if (!r) return unexpected(std::string("byte serialization failed, cause by: out of memory"));
  for (uint32_t i : indices_) roaring_bitmap_add(r.get(), i);
  // The serializer is given no buffer size, so the buffer has to be sized from the same bitmap
  // beforehand.
  std::vector<uint8_t> out(roaring_bitmap_portable_size_in_bytes(r.get()));
  const std::size_t n = roaring_bitmap_portable_serialize(r.get(), reinterpret_cast<char*>(out.data()));
  if (n != out.size()) return unexpected(std::string("byte serialization failed, cause by: short write"));
  return out;
}

Result<SignerBitmap, std::string> SignerBitmap::from_portable_bytes(std::span<const uint8_t> bytes) {
  // This variant takes the input length and does not read past it; null means the bytes were not a
  // readable bitmap.
  RoaringPtr r(roaring_bitmap_portable_deserialize_safe(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!r) return unexpected(std::string("invalid roaring bitmap"));
  const std::string too_many = "invalid roaring bitmap: more than " + std::to_string(kMaxSigners) + " signers";
  // The cardinality refuses the big run and array bitmaps at once, but a bitset container's
  // count is taken from its header unchecked (4097 announced, 65536 set): the copy is bounded too.
  if (roaring_bitmap_get_cardinality(r.get()) > kMaxSigners) return unexpected(too_many);
  std::unique_ptr<roaring_uint32_iterator_t, void (*)(roaring_uint32_iterator_t*)> it(
      roaring_create_iterator(r.get()), roaring_free_uint32_iterator);
  if (!it) return unexpected(std::string("invalid roaring bitmap"));
  SignerBitmap out;
  // A new iterator already stands on the first value, and for an empty bitmap has_value is false,
  // which gives an empty set.
  for (; it->has_value; roaring_advance_uint32_iterator(it.get())) {
    // Tested before the insert, so the set never grows past kMaxSigners while exactly that many
    // are still accepted.
    if (out.indices_.size() == kMaxSigners) return unexpected(too_many);
    out.indices_.insert(it->current_value);
  }
  return out;
}

Result<platform::value::Value, std::string> AuthorityQuorumSignInfo::try_to_value() const {
  // The only step that can fail, so it runs before the dictionary is begun.
  auto bitmap = signers_map.to_portable_bytes();
  if (!bitmap) return unexpected(bitmap.error());
  platform::value::Dict d;
  d.add("epoch", epoch);
  d.add("signature", base64_of(signature));
  // Kept as raw bytes, unlike the signature, which becomes Base64 text.
  d.add("signers_map", platform::value::Bytes{std::move(*bitmap)});
  return platform::value::Value(std::move(d));
}

void AuthorityQuorumSignInfo::debug_fmt(std::string& out) const {
  out += "AuthorityQuorumSignInfo { epoch: " + std::to_string(epoch) + ", signature: " + base64_of(signature) +
         ", signers_map: ";
  // Prints the signer indices as a list of numbers and not the serialized bitmap, so debug output
  // has no failure to handle.
  platform::debug::write(out, std::vector<uint32_t>(signers_map.indices().begin(), signers_map.indices().end()));
  out += " }";
}

}  // namespace types
