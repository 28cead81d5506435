/*
 * Gives fixed 32-byte values a Base58 text form and a BCS form, with a distinct C++ type per name
 * so that one kind does not silently convert to another. NamedDigest wraps Digest and passes the
 * byte work down to it, adding its tag's name as an outer BCS container and a debug style. Text
 * parsing and the length check on decoding sit in digest_detail, shared by all the instantiations.
 */
#pragma once
// Digests and the other 32-byte values printed in Base58: one template over a tag per name.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/bcs.hpp"
#include "platform/core/result.hpp"
#include "platform/core/value.hpp"

namespace types {

using platform::Result;
using Bytes32 = std::array<uint8_t, 32>;

// The crypto layer's texts, also used by other value parsers.
inline constexpr std::string_view kInvalidInput = "Invalid value was given to the function";
inline constexpr std::string_view kInvalidDigestLength = "Invalid digest length. Expected 32 bytes";

using ParseError = platform::TextError;

namespace digest_detail {
// Text that does not decode fails with the invalid-input error, and valid Base58 of another size
// with the length error.
Result<Bytes32, ParseError> parse_base58(std::string_view text);
std::string base58(const Bytes32& bytes);
// Reads a length and then that many bytes, accepting only 32. Entering and leaving the container
// is left to the caller.
platform::bcs::Res<Bytes32> decode_digest_bytes(platform::bcs::Decoder& d);
}  // namespace digest_detail

// The bare digest: 32 bytes, BCS as a byte string (0x20 then the bytes) in container "Digest".
class Digest {
 public:
  // A default digest is 32 zero bytes; the type has no separate unset state.
  constexpr Digest() : bytes_{} {}
  constexpr explicit Digest(const Bytes32& b) : bytes_(b) {}

  static Result<Digest, ParseError> from_str(std::string_view text) {
    auto b = digest_detail::parse_base58(text);
    if (!b) return platform::unexpected(b.error());
    return Digest(*b);
  }

  const Bytes32& bytes() const { return bytes_; }
  std::string to_string() const { return digest_detail::base58(bytes_); }
  void debug_fmt(std::string& out) const { out += to_string(); }
  platform::value::Value to_value() const { return to_string(); }
  platform::value::Key to_key() const { return to_string(); }

  template <class S>
  void bcs_encode(platform::bcs::Encoder<S>& e) const {
    // A false return means the container was not entered, so leave, which pairs with a successful
    // enter, is skipped.
    if (!e.enter("Digest")) return;
    e.bytes(bytes_);
    e.leave();
  }
  static platform::bcs::Res<Digest> bcs_decode(platform::bcs::Decoder& d) {
    if (auto r = d.enter("Digest"); !r) return platform::unexpected(r.error());
    auto b = digest_detail::decode_digest_bytes(d);
    // An error here returns without leave, so the decoder's containers are no longer balanced and
    // decoding should stop.
    if (!b) return platform::unexpected(b.error());
    d.leave();
    return Digest(*b);
  }

  // Orders by the unsigned bytes from first to last, not by the Base58 text.
  auto operator<=>(const Digest&) const = default;

 private:
  Bytes32 bytes_;
};

enum class DebugStyle {
  Bare,     // the Base58 text
  Named,    // Name(text)
  ObjectO,  // o#text
};

// A named digest: a newtype over Digest with its own container name and debug form.
template <class Tag>
class NamedDigest {
 public:
  static constexpr std::string_view kName = Tag::kName;

  constexpr NamedDigest() = default;
  constexpr explicit NamedDigest(const Bytes32& b) : inner_(b) {}
  constexpr explicit NamedDigest(const Digest& d) : inner_(d) {}

  static Result<NamedDigest, ParseError> from_str(std::string_view text) {
    auto b = digest_detail::parse_base58(text);
    if (!b) return platform::unexpected(b.error());
    return NamedDigest(*b);
  }

  const Bytes32& bytes() const { return inner_.bytes(); }
  const Digest& digest() const { return inner_; }
  std::string to_string() const { return inner_.to_string(); }
  void debug_fmt(std::string& out) const {
    if constexpr (Tag::kDebug == DebugStyle::ObjectO) {
      out += "o#" + to_string();
    } else if constexpr (Tag::kDebug == DebugStyle::Named) {
      out += std::string(kName) + "(" + to_string() + ")";
    } else {
      out += to_string();
    }
  }
  platform::value::Value to_value() const { return to_string(); }
  platform::value::Key to_key() const { return to_string(); }

  template <class S>
  void bcs_encode(platform::bcs::Encoder<S>& e) const {
    if (!e.enter(kName)) return;
    // Goes through Digest's own encoder, so the containers nest: for a Checksum, "Checksum" and
    // then "Digest". bcs_decode has to enter them in the same order.
    inner_.bcs_encode(e);
    e.leave();
  }
  static platform::bcs::Res<NamedDigest> bcs_decode(platform::bcs::Decoder& d) {
    if (auto r = d.enter(kName); !r) return platform::unexpected(r.error());
    auto inner = Digest::bcs_decode(d);
    if (!inner) return platform::unexpected(inner.error());
    d.leave();
    return NamedDigest(*inner);
  }

  auto operator<=>(const NamedDigest&) const = default;

 private:
  Digest inner_;
};

// MIRN_NAMED_DIGEST(Checksum, Named) makes ChecksumTag and the alias Checksum for
// NamedDigest<ChecksumTag>. The stringified name is the BCS container name and, in the Named
// style, the debug prefix, so renaming a type here changes both.
#define MIRN_NAMED_DIGEST(Name, Style)                      \
  struct Name##Tag {                                        \
    static constexpr std::string_view kName = #Name;        \
    static constexpr DebugStyle kDebug = DebugStyle::Style; \
  };                                                        \
  using Name = NamedDigest<Name##Tag>;

// Only ObjectDigest prints as o#text; the rest print as Name(text).
MIRN_NAMED_DIGEST(ObjectDigest, ObjectO)
MIRN_NAMED_DIGEST(TransactionDigest, Named)
MIRN_NAMED_DIGEST(TransactionEffectsDigest, Named)
MIRN_NAMED_DIGEST(CheckpointDigest, Named)
MIRN_NAMED_DIGEST(CheckpointContentsDigest, Named)
MIRN_NAMED_DIGEST(CheckpointArtifactsDigest, Named)
MIRN_NAMED_DIGEST(ConsensusCommitDigest, Named)
MIRN_NAMED_DIGEST(AdditionalConsensusStateDigest, Named)
MIRN_NAMED_DIGEST(ModelWeightsCommitment, Named)
MIRN_NAMED_DIGEST(EmbeddingCommitment, Named)
MIRN_NAMED_DIGEST(DecryptionKeyCommitment, Named)
MIRN_NAMED_DIGEST(DataCommitment, Named)
MIRN_NAMED_DIGEST(DecryptionKey, Named)
MIRN_NAMED_DIGEST(Checksum, Named)
#undef MIRN_NAMED_DIGEST

// Exactly 32 bytes give a checksum; any other length is refused.
Result<Checksum, ParseError> checksum_from_bytes(std::span<const uint8_t> bytes);

}  // namespace types
