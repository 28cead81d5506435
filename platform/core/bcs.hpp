/*
 * Turns typed values into BCS bytes and back. encode and decode pick the Codec of a type at
 * compile time; the codecs of containers call them again for their elements, until the primitives
 * of Encoder and Decoder move the bytes. The encoder remembers its first error and drops later
 * output, so its callers look once at the end, while decoder reads return a Result and the caller
 * must stop at the first error. The entry points at the bottom set up an encoder or decoder for
 * one value and check the outcome.
 */
#pragma once
// BCS: the byte layout of every record that is hashed, signed or exchanged as bytes.
//
// One encoder template writes either into a byte buffer or straight into a BLAKE2b state, so a
// streamed digest and the buffered bytes can never differ. The decoder reads a byte span with a
// container-depth budget and never reserves memory from a count it has read.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/blake2b.hpp"
#include "platform/core/fault.hpp"
#include "platform/core/record.hpp"
#include "platform/core/result.hpp"

namespace platform::bcs {

inline constexpr uint32_t kMaxSequenceLength = 0x7FFFFFFF;
// Spent by enter and given back by leave, in both directions. Named records and tagged unions
// count; the codecs of vectors, options, tuples and maps do not.
inline constexpr uint32_t kMaxContainerDepth = 500;

// An error is its text: two errors are equal when their messages are, so rewording one changes
// what compares equal.
struct Error {
  std::string message;
  const std::string& to_string() const { return message; }
  bool operator==(const Error&) const = default;

  static Error eof() { return {"unexpected end of input"}; }
  static Error remaining_input() { return {"remaining input"}; }
  static Error expected_option() { return {"expected option type"}; }
  static Error expected_boolean() { return {"expected boolean"}; }
  static Error malformed_utf8() { return {"malformed utf8"}; }
  static Error uleb_not_minimal() { return {"ULEB128 encoding was not minimal in size"}; }
  static Error uleb_overflow() { return {"ULEB128-encoded integer did not fit in the target size"}; }
  static Error non_canonical_map() { return {"keys of serialized maps must be unique and in increasing order"}; }
  static Error expected_map_key() { return {"expected map key"}; }
  static Error expected_map_value() { return {"expected map value"}; }
  static Error missing_len() { return {"sequence missing length"}; }
  static Error not_supported(std::string_view what) { return {"not supported: " + std::string(what)}; }
  static Error io(std::string_view what) { return {"I/O error: " + std::string(what)}; }
  static Error max_len(uint64_t len) { return {"exceeded max sequence length: " + std::to_string(len)}; }
  static Error depth(std::string_view name) {
    return {"exceeded max container depth while entering: " + std::string(name)};
  }
  static Error custom(std::string text) { return {std::move(text)}; }
  // "invalid value: {unexpected}, expected {expected}"
  static Error invalid_value(std::string_view unexpected, std::string_view expected) {
    return {"invalid value: " + std::string(unexpected) + ", expected " + std::string(expected)};
  }
  static Error invalid_integer(uint64_t value, std::string_view expected) {
    return invalid_value("integer `" + std::to_string(value) + "`", expected);
  }
  // Index 7 of 3 reads: invalid value: integer `7`, expected variant index 0 <= i < 3.
  static Error invalid_variant(uint64_t index, uint32_t count) {
    return invalid_integer(index, "variant index 0 <= i < " + std::to_string(count));
  }
  // "invalid length {}, expected {}"
  static Error invalid_length(uint64_t len, std::string_view expected) {
    return {"invalid length " + std::to_string(len) + ", expected " + std::string(expected)};
  }
  static Error invalid_byte_array_length(uint64_t len, std::size_t size) {
    return invalid_length(len, "an byte array of size " + std::to_string(size));
  }
};

template <class T>
using Res = Result<T, Error>;

// ---- sinks ----

struct VecSink {
  // Borrowed, so the buffer must outlive the encoder. The encoder keeps a copy of the sink, and
  // through the pointer that copy still appends to the caller's vector.
  std::vector<uint8_t>* out;
  void put(const uint8_t* p, std::size_t n) { out->insert(out->end(), p, p + n); }
};

// Passes each write on to a borrowed hash and leaves finalizing to the hash's owner.
struct HashSink {
  Blake2b256* hash;
  void put(const uint8_t* p, std::size_t n) { hash->update(std::span<const uint8_t>(p, n)); }
};

// ---- encoder ----

template <class Sink>
class Encoder {
 public:
  explicit Encoder(Sink sink) : sink_(sink) {}

  // The one place where bytes reach the sink. After an error nothing more is written, but earlier
  // bytes stay there, so the output counts only once ok or finish has confirmed it.
  void raw(std::span<const uint8_t> bytes) {
    if (!error_) sink_.put(bytes.data(), bytes.size());
  }
  void u8(uint8_t v) { raw(std::span<const uint8_t>(&v, 1)); }
  void u16(uint16_t v) { le(v); }
  void u32(uint32_t v) { le(v); }
  void u64(uint64_t v) { le(v); }
  void u128(unsigned __int128 v) { le(v); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  // Seven bits a byte, lowest first, with the high bit set while more follow: 300 leaves 0x2C and
  // then 2, so it becomes AC 02. The do-while gives zero its single 00 byte, and 32 bits need at
  // most five groups, the size of buf.
  void uleb128(uint32_t v) {
    uint8_t buf[5];
    std::size_t n = 0;
    do {
      uint8_t b = v & 0x7F;
      v >>= 7;
      if (v) b |= 0x80;
      buf[n++] = b;
    } while (v);
    raw(std::span<const uint8_t>(buf, n));
  }
  void length(std::size_t n) {
    // Tested before the cast: a size beyond 32 bits would otherwise be cut down to a small,
    // plausible count.
    if (n > kMaxSequenceLength) return fail(Error::max_len(n));
    uleb128(static_cast<uint32_t>(n));
  }
  void bytes(std::span<const uint8_t> b) {
    // If the length is refused, the error is already set and the raw call that follows writes
    // nothing.
    length(b.size());
    raw(b);
  }
  void str(std::string_view s) { bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size())); }
  void variant(uint32_t index) { uleb128(index); }
  void option_tag(bool present) { u8(present ? 1 : 0); }

  // Containers count one level each; the 501st nested level fails.
  bool enter(std::string_view name) {
    // On false the caller must skip both the body and leave, since a leave without a successful
    // enter would raise the budget above its limit.
    if (depth_left_ == 0) {
      fail(Error::depth(name));
      return false;
    }
    --depth_left_;
    return true;
  }
  void leave() { ++depth_left_; }

  void fail(Error e) {
    // The first error stays because it names the cause; failures that follow from it do not
    // replace it.
    if (!error_) error_ = std::move(e);
  }
  bool ok() const { return !error_.has_value(); }
  Res<void> finish() const {
    if (error_) return unexpected(*error_);
    return {};
  }

 private:
  template <class T>
  void le(T v) {
    uint8_t buf[sizeof(T)];
    // Least significant byte first, by shifts rather than a memory copy, so the byte order of the
    // host does not matter: the u16 0x0102 becomes 02 01.
    for (std::size_t i = 0; i < sizeof(T); ++i) buf[i] = static_cast<uint8_t>(v >> (8 * i));
    raw(std::span<const uint8_t>(buf, sizeof(T)));
  }

  Sink sink_;
  uint32_t depth_left_ = kMaxContainerDepth;
  std::optional<Error> error_;
};

// ---- decoder ----

class Decoder {
 public:
  // Borrows the input, which must stay alive as long as the decoder and the views that raw and
  // input return.
  explicit Decoder(std::span<const uint8_t> input) : in_(input) {}

  std::size_t remaining() const { return in_.size() - pos_; }
  std::size_t position() const { return pos_; }
  std::span<const uint8_t> input() const { return in_; }

  Res<std::span<const uint8_t>> raw(std::size_t n) {
    // Comparing with what remains avoids the sum pos_ + n, which could wrap for a very large n. On
    // failure the position does not move.
    if (remaining() < n) return unexpected(Error::eof());
    auto s = in_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  Res<uint8_t> u8() {
    if (remaining() < 1) return unexpected(Error::eof());
    return in_[pos_++];
  }
  Res<uint16_t> u16() { return le<uint16_t>(); }
  Res<uint32_t> u32() { return le<uint32_t>(); }
  Res<uint64_t> u64() { return le<uint64_t>(); }
  Res<unsigned __int128> u128() { return le<unsigned __int128>(); }
  Res<bool> boolean();
  Res<uint32_t> uleb128();
  // A sequence length: ULEB128, at most 2^31 - 1.
  Res<uint32_t> length();
  Res<std::vector<uint8_t>> bytes();
  Res<std::string> str();
  Res<bool> option_tag();
  Res<uint32_t> variant(uint32_t count);

  Res<void> enter(std::string_view name) {
    // The codecs call leave only on success. After an error the budget stays lowered and the
    // position lies mid-value, so the decoder has to be dropped.
    if (depth_left_ == 0) return unexpected(Error::depth(name));
    --depth_left_;
    return {};
  }
  void leave() { ++depth_left_; }

  // Decoding must consume the whole input.
  Res<void> finish() const {
    if (remaining() != 0) return unexpected(Error::remaining_input());
    return {};
  }

 private:
  template <class T>
  Res<T> le() {
    if (remaining() < sizeof(T)) return unexpected(Error::eof());
    T v = 0;
    // Each byte is widened to T before the shift, since shifting a plain int by 32 or more is
    // undefined. 34 12 reads as the u16 0x1234.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(in_[pos_ + i]) << (8 * i);
    pos_ += sizeof(T);
    return v;
  }

  std::span<const uint8_t> in_;
  std::size_t pos_ = 0;
  uint32_t depth_left_ = kMaxContainerDepth;
};

// ---- the codec of each type ----
//
// A type takes part by being a Record or a TaggedUnion (record.hpp), or by having the members
//   template <class S> void bcs_encode(Encoder<S>&) const;
//   static Res<T> bcs_decode(Decoder&);
// or by a specialisation of Codec<T>.

template <class T, class = void>
struct Codec;

// Declared ahead of the codecs, whose templates call encode and decode for nested values.
template <class S, class T>
void encode(Encoder<S>& e, const T& v);
template <class T>
Res<T> decode(Decoder& d);

// Only the VecSink form of bcs_encode is tested here. A member written for that sink alone would
// pass the concept and then fail to compile in digest, which uses HashSink.
template <class T>
concept CustomBcs = requires(const T& v, Encoder<VecSink>& e, Decoder& d) {
  v.bcs_encode(e);
  { T::bcs_decode(d) } -> std::same_as<Res<T>>;
};

// fn names a method of both Encoder and Decoder, which keeps the two directions paired. Signed
// integers get no codec from this list.
#define MIRN_BCS_INT(T, fn)                                          \
  template <>                                                        \
  struct Codec<T> {                                                  \
    template <class S>                                               \
    static void enc(Encoder<S>& e, T v) { e.fn(v); }                 \
    static Res<T> dec(Decoder& d) { return d.fn(); }                 \
  };
MIRN_BCS_INT(uint8_t, u8)
MIRN_BCS_INT(uint16_t, u16)
MIRN_BCS_INT(uint32_t, u32)
MIRN_BCS_INT(uint64_t, u64)
MIRN_BCS_INT(unsigned __int128, u128)
MIRN_BCS_INT(bool, boolean)
#undef MIRN_BCS_INT

template <>
struct Codec<std::string> {
  template <class S>
  static void enc(Encoder<S>& e, const std::string& v) { e.str(v); }
  static Res<std::string> dec(Decoder& d) { return d.str(); }
};

// No length prefix, because N is part of the type: the array {1, 2} is 01 02, while a vector of
// the same bytes is 02 01 02. Swapping one type for the other changes the bytes and the digests.
template <std::size_t N>
struct Codec<std::array<uint8_t, N>> {
  template <class S>
  static void enc(Encoder<S>& e, const std::array<uint8_t, N>& v) { e.raw(v); }
  static Res<std::array<uint8_t, N>> dec(Decoder& d) {
    auto s = d.raw(N);
    if (!s) return unexpected(s.error());
    std::array<uint8_t, N> out;
    std::copy(s->begin(), s->end(), out.begin());
    return out;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  template <class S>
  static void enc(Encoder<S>& e, const std::vector<T>& v) {
    // A u8 encodes as one raw byte, so the bulk path gives the same bytes as the loop would,
    // without a call for each element.
    if constexpr (std::is_same_v<T, uint8_t>) {
      e.bytes(v);
    } else {
      e.length(v.size());
      for (const auto& x : v) encode(e, x);
    }
  }
  static Res<std::vector<T>> dec(Decoder& d) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      return d.bytes();
    } else {
      auto n = d.length();
      if (!n) return unexpected(n.error());
      // For example, a count of 1,000,000 with 10 bytes left and elements of 8 bytes in memory
      // reserves min(1000000, 10, 131072) = 10.
      std::vector<T> out;
      // Never trust the count: reserve at most what the remaining input could hold, and at most
      // 1 MiB of elements; the vector grows past that only as elements arrive.
      out.reserve(std::min({std::size_t{*n}, d.remaining(), std::max<std::size_t>(1, (1u << 20) / sizeof(T))}));
      for (uint32_t i = 0; i < *n; ++i) {
        auto x = decode<T>(d);
        if (!x) return unexpected(x.error());
        out.push_back(std::move(*x));
      }
      return out;
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  template <class S>
  static void enc(Encoder<S>& e, const std::optional<T>& v) {
    // The tag decides whether a value follows: an empty option is 00, and one holding the u8 5 is
    // 01 05.
    e.option_tag(v.has_value());
    if (v) encode(e, *v);
  }
  static Res<std::optional<T>> dec(Decoder& d) {
    auto tag = d.option_tag();
    if (!tag) return unexpected(tag.error());
    if (!*tag) return std::optional<T>{};
    auto x = decode<T>(d);
    if (!x) return unexpected(x.error());
    return std::optional<T>{std::move(*x)};
  }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  template <class S>
  static void enc(Encoder<S>& e, const std::tuple<Ts...>& v) {
    // The comma fold runs left to right and adds neither a count nor a separator: the u8 5 and
    // true give 05 01.
    std::apply([&](const auto&... x) { (encode(e, x), ...); }, v);
  }
  static Res<std::tuple<Ts...>> dec(Decoder& d) {
    std::tuple<Ts...> out;
    // A fold cannot be left early, so a set err turns the remaining steps into no-ops. Without
    // that, later elements would be read from a position that is already off. The elements must be
    // default constructible, as out exists before they are read.
    std::optional<Error> err;
    std::apply(
        [&](auto&... x) {
          ((err ? void() : [&] {
             auto r = decode<std::remove_reference_t<decltype(x)>>(d);
             if (r) x = std::move(*r); else err = r.error();
           }()), ...);
        },
        out);
    if (err) return unexpected(*err);
    return out;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  template <class S>
  static void enc(Encoder<S>& e, const std::pair<A, B>& v) {
    encode(e, v.first);
    encode(e, v.second);
  }
  // The bytes match those of a tuple of two, but early returns are possible here and neither type
  // needs a default constructor.
  static Res<std::pair<A, B>> dec(Decoder& d) {
    auto a = decode<A>(d);
    if (!a) return unexpected(a.error());
    auto b = decode<B>(d);
    if (!b) return unexpected(b.error());
    return std::pair<A, B>{std::move(*a), std::move(*b)};
  }
};

// Maps: entries in increasing order of their keys' BCS bytes; decoding refuses any other order.
template <class K, class V, class C>
struct Codec<std::map<K, V, C>> {
  template <class S>
  static void enc(Encoder<S>& e, const std::map<K, V, C>& m) {
    // Sort entries by the serialized key bytes.
    std::vector<std::pair<std::vector<uint8_t>, const V*>> entries;
    // Each key is encoded into its own buffer because the order depends on its bytes. Values stay
    // in m and are only pointed to, which holds because m does not change here.
    entries.reserve(m.size());
    for (const auto& [k, v] : m) {
      std::vector<uint8_t> kb;
      Encoder<VecSink> ke{VecSink{&kb}};
      encode(ke, k);
      entries.emplace_back(std::move(kb), &v);
    }
    // The map's own order can differ from the byte order: the u16 keys 1 and 256 are 01 00 and 00
    // 01, so 256 is written first.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    e.length(entries.size());
    for (const auto& [kb, v] : entries) {
      // kb is already the key's full encoding, so it goes out raw; bytes would add a length that
      // the decoder does not expect.
      e.raw(kb);
      encode(e, *v);
    }
  }
  static Res<std::map<K, V, C>> dec(Decoder& d) {
    auto n = d.length();
    if (!n) return unexpected(n.error());
    std::map<K, V, C> out;
    std::span<const uint8_t> prev;
    for (uint32_t i = 0; i < *n; ++i) {
      // Marks where the key begins, so that its exact input bytes can be compared afterwards
      // without encoding it again.
      const std::size_t start = d.position();
      auto k = decode<K>(d);
      if (!k) return unexpected(k.error());
      auto key_bytes = d.input().subspan(start, d.position() - start);
      // The comparison is strict, so a repeated key is refused as well as a smaller one. The first
      // key has no predecessor and is exempt.
      if (i > 0 && !std::lexicographical_compare(prev.begin(), prev.end(), key_bytes.begin(), key_bytes.end()))
        return unexpected(Error::non_canonical_map());
      // A view into the input rather than a copy; it stays valid while later entries are read.
      prev = key_bytes;
      auto v = decode<V>(d);
      if (!v) return unexpected(v.error());
      out.emplace(std::move(*k), std::move(*v));
    }
    return out;
  }
};

// ---- records and tagged unions ----

namespace detail {

template <Record T, class S>
void encode_fields(Encoder<S>& e, const T& v) {
  // Fields follow each other in the order for_each_field visits them, without names or a count.
  // Reordering, adding or removing a field therefore changes the bytes and every digest made from
  // them.
  for_each_field<T>([&](const auto& fd) { encode(e, v.*(fd.member)); });
}

template <Record T>
Res<void> decode_fields(Decoder& d, T& out) {
  // Once err is set the remaining visits do nothing, so no field is read from a wrong position and
  // the first error is the one returned.
  std::optional<Error> err;
  for_each_field<T>([&](const auto& fd) {
    if (err) return;
    using M = typename std::remove_cvref_t<decltype(fd)>::Type;
    auto r = decode<M>(d);
    if (r) out.*(fd.member) = std::move(*r);
    else err = r.error();
  });
  if (err) return unexpected(*err);
  return {};
}

// Turns the run-time index into a compile-time one by recursion: index 2 passes I = 0 and I = 1
// and matches at I = 2. Running past the last alternative ends in the invalid-variant error.
template <class V, std::size_t I = 0>
Res<V> decode_alternative(Decoder& d, uint32_t index) {
  if constexpr (I < std::variant_size_v<V>) {
    if (index == I) {
      using Alt = std::variant_alternative_t<I, V>;
      Alt alt{};
      auto r = decode_fields(d, alt);
      if (!r) return unexpected(r.error());
      // Built by index rather than by type, so a variant that lists one type twice still gets the
      // right slot.
      return V{std::in_place_index<I>, std::move(alt)};
    }
    return decode_alternative<V, I + 1>(d, index);
  } else {
    return unexpected(Error::invalid_variant(index, std::variant_size_v<V>));
  }
}

}  // namespace detail

// A record may check its invariants after decoding with `Res<void> bcs_validate() const`.
template <class T>
concept ValidatedBcs = requires(const T& v) {
  { v.bcs_validate() } -> std::same_as<Res<void>>;
};

// The container name feeds the depth count and its error text and is not written to the output. A
// record with an empty name costs no level.
template <class T>
struct Codec<T, std::enable_if_t<Record<T> && !CustomBcs<T>>> {
  template <class S>
  static void enc(Encoder<S>& e, const T& v) {
    constexpr auto name = container_name<T>();
    if constexpr (!name.empty()) {
      // enter has already stored the error, so returning is enough: the encoder stays silent from
      // here on.
      if (!e.enter(name)) return;
    }
    detail::encode_fields(e, v);
    if constexpr (!name.empty()) e.leave();
  }
  static Res<T> dec(Decoder& d) {
    constexpr auto name = container_name<T>();
    if constexpr (!name.empty()) {
      if (auto r = d.enter(name); !r) return unexpected(r.error());
    }
    T out{};
    if (auto r = detail::decode_fields(d, out); !r) return unexpected(r.error());
    // Runs once all fields are in, so a nested record with its own codec has been validated before
    // the record that holds it. Encoding does not call this check.
    if constexpr (ValidatedBcs<T>) {
      if (auto r = out.bcs_validate(); !r) return unexpected(r.error());
    }
    if constexpr (!name.empty()) d.leave();
    return out;
  }
};

// The index of the active alternative, then its fields. The alternative goes through encode_fields
// rather than its own codec, so the union and its content cost one level together.
template <class T>
struct Codec<T, std::enable_if_t<TaggedUnion<T> && !CustomBcs<T> && !Record<T>>> {
  template <class S>
  static void enc(Encoder<S>& e, const T& v) {
    if (!e.enter(T::kName)) return;
    // The index is the alternative's position in the variant, so reordering alternatives changes
    // the bytes. A third alternative with one u8 field of 9 gives 02 09.
    e.variant(static_cast<uint32_t>(v.value.index()));
    std::visit([&](const auto& alt) { detail::encode_fields(e, alt); }, v.value);
    e.leave();
  }
  static Res<T> dec(Decoder& d) {
    if (auto r = d.enter(T::kName); !r) return unexpected(r.error());
    // The bound comes from the variant type itself, so an added alternative is accepted without a
    // change here.
    auto idx = d.variant(std::variant_size_v<typename T::Variant>);
    if (!idx) return unexpected(idx.error());
    auto alt = detail::decode_alternative<typename T::Variant>(d, *idx);
    if (!alt) return unexpected(alt.error());
    d.leave();
    T out{};
    out.value = std::move(*alt);
    return out;
  }
};

// The record and union codecs exclude CustomBcs types, so a type's own members win without
// ambiguity. Such a type must do its own enter and leave if it is to count as a level.
template <CustomBcs T>
struct Codec<T> {
  template <class S>
  static void enc(Encoder<S>& e, const T& v) { v.bcs_encode(e); }
  static Res<T> dec(Decoder& d) { return T::bcs_decode(d); }
};

template <class S, class T>
void encode(Encoder<S>& e, const T& v) {
  Codec<T>::enc(e, v);
}

template <class T>
Res<T> decode(Decoder& d) {
  return Codec<T>::dec(d);
}

// ---- entry points ----

template <class T>
Res<std::vector<uint8_t>> to_bytes(const T& v) {
  std::vector<uint8_t> out;
  Encoder<VecSink> e{VecSink{&out}};
  encode(e, v);
  // On failure the partly filled buffer is dropped and only the error is returned.
  if (auto r = e.finish(); !r) return unexpected(r.error());
  return out;
}

// Appends to an existing buffer (a frame body, say).
template <class T>
Res<void> append_bytes(const T& v, std::vector<uint8_t>& out) {
  // What out already holds is kept. On failure the bytes written before the error stay appended,
  // so the caller has to discard or shorten the buffer.
  Encoder<VecSink> e{VecSink{&out}};
  encode(e, v);
  return e.finish();
}

// Decodes one value that must take the whole input.
template <class T>
Res<T> from_bytes(std::span<const uint8_t> bytes) {
  Decoder d(bytes);
  auto v = decode<T>(d);
  if (!v) return unexpected(v.error());
  // Without this check trailing bytes would go unnoticed: 01 00 read as a bool gives true with one
  // byte left, and fails here.
  if (auto r = d.finish(); !r) return unexpected(r.error());
  return v;
}

// The record digest: BLAKE2b-256 over "{type_name}::" and the record's BCS bytes, streamed.
// An in-memory record always serializes; a failure is an internal fault.
template <class T>
Hash32 digest(std::string_view type_name, const T& v) {
  // The name goes in first, so records of different types with equal bytes hash different input.
  Blake2b256 h;
  h.update(type_name);
  h.update(std::string_view("::"));
  Encoder<HashSink> e{HashSink{&h}};
  encode(e, v);
  // Checked before finalize, because a failed encoder has dropped output and the hash would cover
  // only part of the record.
  if (!e.ok()) internal_fault("Message serialization should not fail");
  return h.finalize();
}

}  // namespace platform::bcs
