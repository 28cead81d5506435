/*
 * Ties a signature to what it covers: sign_transaction puts the data under the transaction intent,
 * new_secure hashes and signs that message, and envelope_from_data stores the data and the same
 * intent beside the signature. The signature matches only while both are built from equal parts.
 * Some types give a field list for the codec to walk; others write bcs_encode and bcs_decode by
 * hand, and there both must keep the same member order.
 */
#pragma once
// Intents and the signed transaction envelope, generic over the signed data.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/bcs.hpp"
#include "platform/core/blake2b.hpp"
#include "platform/core/fault.hpp"
#include "platform/core/record.hpp"
#include "types/crypto.hpp"

namespace types {

// scope (0-8), version (0), app id (0-1); user transactions use 00 00 01.
struct Intent {
  // The defaults spell the same 00 00 01 as transaction_data(), so a default Intent is that of a
  // user transaction.
  uint8_t scope = 0;
  uint8_t version = 0;
  uint8_t app_id = 1;

  static constexpr Intent transaction_data() { return Intent{0, 0, 1}; }

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    // Nothing is returned from here, so a refused enter shows only in the encoder's state, which
    // new_secure reads through ok().
    if (!e.enter("Intent")) return;
    e.u8(scope);
    e.u8(version);
    e.u8(app_id);
    e.leave();
  }
  static bcs::Res<Intent> bcs_decode(bcs::Decoder& d);
  bool operator==(const Intent&) const = default;
};

// The intent is listed first, so its three bytes lead the signed bytes: the same value under
// another scope gives another digest and needs another signature.
template <class T>
struct IntentMessage {
  Intent intent;
  T value;
  static constexpr std::string_view kName = "IntentMessage";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("intent", &IntentMessage::intent), platform::field("value", &IntentMessage::value)};
  }
  bool operator==(const IntentMessage&) const = default;
};

// BLAKE2b-256 of the intent message's BCS (no name prefix), signed with Ed25519.
template <class T>
Signature new_secure(const IntentMessage<T>& message, const MirnKeyPair& signer) {
  // The sink holds a pointer to h, so h must outlive e; the message is hashed while it is encoded.
  platform::Blake2b256 h;
  bcs::Encoder<bcs::HashSink> e{bcs::HashSink{&h}};
  bcs::encode(e, message);
  // Has to come before finalize(): after a failed encoding the hash would cover only part of the
  // message.
  if (!e.ok()) platform::internal_fault("Message serialization should not fail");
  const auto digest = h.finalize();
  return signer.sign(digest);
}

// The codec is written by hand because encoding enters "SenderSignedTransaction" and decoding
// enters "SignedTxn", and one kName cannot serve both.
template <class T>
struct SenderSignedTransaction {
  IntentMessage<T> intent_message;
  std::vector<GenericSignature> tx_signatures;

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    if (!e.enter("SenderSignedTransaction")) return;
    bcs::encode(e, intent_message);
    bcs::encode(e, tx_signatures);
    e.leave();
  }
  // Decoded through a record of the same fields named "SignedTxn".
  static bcs::Res<SenderSignedTransaction> bcs_decode(bcs::Decoder& d) {
    if (auto r = d.enter("SignedTxn"); !r) return platform::unexpected(r.error());
    auto msg = bcs::decode<IntentMessage<T>>(d);
    if (!msg) return platform::unexpected(msg.error());
    auto sigs = bcs::decode<std::vector<GenericSignature>>(d);
    if (!sigs) return platform::unexpected(sigs.error());
    d.leave();
    return SenderSignedTransaction{std::move(*msg), std::move(*sigs)};
  }
  bool operator==(const SenderSignedTransaction&) const = default;
};

inline constexpr std::string_view kExpectedVecOfSizeOne = "Expected a vec of size 1";

// A list of exactly one element.
template <class T>
struct SizeOneVec {
  T element;

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    // BCS writes a length as ULEB128, so this puts the single byte 01 ahead of the element.
    e.length(1);
    bcs::encode(e, element);
  }
  // The elements are decoded first; only then is the count checked.
  static bcs::Res<SizeOneVec> bcs_decode(bcs::Decoder& d) {
    auto all = bcs::decode<std::vector<T>>(d);
    if (!all) return platform::unexpected(all.error());
    // An empty list and a list of two both fail here, so front() below has an element to read.
    if (all->size() != 1) return platform::unexpected(bcs::Error::custom(std::string(kExpectedVecOfSizeOne)));
    return SizeOneVec{std::move(all->front())};
  }
  bool operator==(const SizeOneVec&) const = default;
};

template <class T>
struct SenderSignedData {
  SizeOneVec<SenderSignedTransaction<T>> inner;

  const SenderSignedTransaction<T>& transaction() const { return inner.element; }

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    if (!e.enter("SenderSignedData")) return;
    bcs::encode(e, inner);
    e.leave();
  }
  static bcs::Res<SenderSignedData> bcs_decode(bcs::Decoder& d) {
    if (auto r = d.enter("SenderSignedData"); !r) return platform::unexpected(r.error());
    auto v = bcs::decode<SizeOneVec<SenderSignedTransaction<T>>>(d);
    if (!v) return platform::unexpected(v.error());
    d.leave();
    return SenderSignedData{std::move(*v)};
  }
  bool operator==(const SenderSignedData&) const = default;
};

// With no fields it adds no bytes, so an envelope over it encodes as its data alone.
struct EmptySignInfo {
  static constexpr std::string_view kName = "EmptySignInfo";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() { return std::tuple{}; }
  bool operator==(const EmptySignInfo&) const = default;
};

template <class Data, class AuthSig>
struct Envelope {
  Data data;
  AuthSig auth_signature;
  static constexpr std::string_view kName = "Envelope";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("data", &Envelope::data), platform::field("auth_signature", &Envelope::auth_signature)};
  }
  bool operator==(const Envelope&) const = default;
};

// The signed user transaction over data of type T.
template <class T>
using SignedEnvelope = Envelope<SenderSignedData<T>, EmptySignInfo>;

// Intent 00 00 01, the data, each signature as a GenericSignature in order, no authority signature.
template <class T>
SignedEnvelope<T> envelope_from_data(T data, std::vector<Signature> signatures) {
  // The caller has to pass signatures made over this data under the same transaction intent, as
  // sign_transaction does. An empty list gives an envelope without signatures.
  std::vector<GenericSignature> sigs;
  sigs.reserve(signatures.size());
  for (auto& s : signatures) sigs.emplace_back(std::move(s));
  return SignedEnvelope<T>{
      SenderSignedData<T>{SizeOneVec<SenderSignedTransaction<T>>{
          SenderSignedTransaction<T>{IntentMessage<T>{Intent::transaction_data(), std::move(data)}, std::move(sigs)}}},
      EmptySignInfo{}};
}

// Signs the data under the transaction intent and wraps it with the one signature.
template <class T>
SignedEnvelope<T> sign_transaction(T data, const MirnKeyPair& signer) {
  // The message takes a copy because the original is moved into the envelope below, once the
  // signature exists.
  IntentMessage<T> msg{Intent::transaction_data(), data};
  Signature sig = new_secure(msg, signer);
  return envelope_from_data(std::move(data), {sig});
}

}  // namespace types
