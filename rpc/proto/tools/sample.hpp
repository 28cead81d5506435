#pragma once
// Generic sample messages built from the tables (seeds for the mutation tests and fuzzers),
// and the property every decode must keep.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rpc/proto/message.hpp"

namespace rpc::proto::tools {

template <class M>
void fill_sample(M& m, uint32_t variant, int depth);

template <class Codec, class V>
V sample_value(uint32_t variant, int depth) {
  V v{};
  if constexpr (std::is_same_v<Codec, wire::Msg>) {
    if (depth > 0) fill_sample(v, variant, depth - 1);
  } else if constexpr (std::is_same_v<V, bool>) {
    v = variant % 2 == 0;
  } else if constexpr (std::is_same_v<V, float>) {
    v = 1.5f * static_cast<float>(variant);
  } else if constexpr (std::is_same_v<V, double>) {
    v = -2.25 * variant;
  } else if constexpr (std::is_signed_v<V>) {
    v = variant % 3 == 0 ? V{-1} : static_cast<V>(variant * 1000);
  } else if constexpr (std::is_unsigned_v<V>) {
    v = variant % 3 == 0 ? static_cast<V>(~V{0}) : static_cast<V>(300 + variant);
  } else if constexpr (std::is_same_v<V, std::string>) {
    v = "s\xc3\xa9" + std::to_string(variant);
  } else {
    v = Bytes{1, 2, static_cast<uint8_t>(variant)};
  }
  return v;
}

template <class M, class C, class T, class Codec>
void fill_entry(M& m, const wire::Field<C, T, Codec>& f, uint32_t variant, int depth) {
  T& v = m.*(f.member);
  if constexpr (detail::is_map_codec<Codec>::value) {
    using KC = decltype(Codec::key);
    using VC = decltype(Codec::value);
    for (uint32_t i = 0; i < 2; ++i)
      v.insert_or_assign(sample_value<KC, typename T::key_type>(variant + i, depth),
                         sample_value<VC, typename T::mapped_type>(variant + i, depth));
  } else if constexpr (detail::is_vector_v<T>) {
    for (uint32_t i = 0; i < 2; ++i) v.push_back(sample_value<Codec, typename T::value_type>(variant + i, depth));
  } else if constexpr (detail::is_optional_v<T>) {
    v = sample_value<Codec, typename T::value_type>(variant, depth);
  } else {
    v = sample_value<Codec, T>(variant + 1, depth);
  }
}

template <class M, class C, class V, class... Ms>
void fill_entry(M& m, const wire::Oneof<C, V, Ms...>& o, uint32_t variant, int depth) {
  V& v = m.*(o.member);
  const size_t pick = variant % sizeof...(Ms);
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<size_t J>(std::integral_constant<size_t, J>) {
      if (pick != J) return;
      using Codec = typename std::tuple_element_t<J, std::tuple<Ms...>>::codec_type;
      using Alt = typename detail::variant_of<V>::template alt<J>;
      v.emplace(std::in_place_index<J>, sample_value<Codec, Alt>(variant, depth));
    };
    (one(std::integral_constant<size_t, I>{}), ...);
  }(std::index_sequence_for<Ms...>{});
  (void)o;
}

// Sets every field of the message (nested messages down to `depth` levels); `variant`
// varies the values and the one-of members chosen.
template <class M>
void fill_sample(M& m, uint32_t variant, int depth) {
  std::apply([&](const auto&... e) { (fill_entry(m, e, variant, depth), ...); }, M::fields());
}

// Seeds: the default message and a few filled ones.
template <class M>
std::vector<std::vector<uint8_t>> seeds() {
  std::vector<std::vector<uint8_t>> out{encode(M{})};
  for (uint32_t v = 0; v < 4; ++v) {
    M m{};
    fill_sample(m, v, 5);
    out.push_back(encode(m));
  }
  return out;
}

// Whatever the bytes, decoding ends in a value or an error; a value re-encodes to exactly
// encoded_len bytes, and those decode and encode again to the same bytes. Returns false when
// the property does not hold.
template <class M>
bool decode_property_holds(std::span<const uint8_t> bytes) {
  auto m = decode<M>(bytes);
  if (!m) return !m.error().to_string().empty();
  auto once = encode(*m);
  if (once.size() != encoded_len(*m)) return false;
  auto again = decode<M>(once);
  if (!again) return false;
  return encode(*again) == once;
}

}  // namespace rpc::proto::tools
