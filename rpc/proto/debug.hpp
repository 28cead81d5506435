#pragma once
// The debug text of a wire message, for log events: every field of the table in table order,
// in the record form of platform/core/debug.hpp:
//   Object { object_id: Some("0x01"), version: Some(3), owner: Some(Owner { kind: Some(1), ... }),
//            contents: Some([1, 2]), ... }
// Optional fields print Some(..) or None, repeated fields and maps as lists and maps, bytes as a
// list of numbers, an enumeration as its number, a set one-of member as Some(member_name(..)).
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/core/debug.hpp"
#include "rpc/proto/message.hpp"

namespace rpc::proto {

template <class M>
void debug_fmt(std::string& out, const M& m);

namespace debug_detail {

template <class Codec, class V>
void value(std::string& out, const V& v) {
  if constexpr (std::is_same_v<Codec, wire::Msg>) {
    debug_fmt(out, v);
  } else if constexpr (std::is_same_v<V, Bytes>) {
    platform::debug::write(out, static_cast<const std::vector<uint8_t>&>(v));
  } else {
    platform::debug::write(out, v);
  }
}

template <class M, class C, class T, class Codec>
void entry(std::string& out, const M& m, const wire::Field<C, T, Codec>& f) {
  const T& v = m.*(f.member);
  out += f.name;
  out += ": ";
  if constexpr (detail::is_map_codec<Codec>::value) {
    out += '{';
    platform::debug::write_joined(out, v.begin(), v.end(), [&](const auto& kv) {
      value<decltype(Codec::key)>(out, kv.first);
      out += ": ";
      value<decltype(Codec::value)>(out, kv.second);
    });
    out += '}';
  } else if constexpr (detail::is_vector_v<T> && !std::is_same_v<T, Bytes>) {
    out += '[';
    platform::debug::write_joined(out, v.begin(), v.end(), [&](const auto& x) { value<Codec>(out, x); });
    out += ']';
  } else if constexpr (detail::is_optional_v<T>) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    value<Codec>(out, *v);
    out += ')';
  } else {
    value<Codec>(out, v);
  }
}

template <class M, class C, class V, class... Ms>
void entry(std::string& out, const M& m, const wire::Oneof<C, V, Ms...>& o) {
  const V& v = m.*(o.member);
  out += o.name;
  out += ": ";
  if (!v) {
    out += "None";
    return;
  }
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      if (v->index() != J) return;
      using Codec = typename std::tuple_element_t<J, std::tuple<Ms...>>::codec_type;
      out += "Some(";
      out += std::get<J>(o.members).name;
      out += '(';
      value<Codec>(out, std::get<J>(*v));
      out += "))";
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
  }(std::index_sequence_for<Ms...>{});
}

}  // namespace debug_detail

template <class M>
void debug_fmt(std::string& out, const M& m) {
  out += M::kName;
  out += " {";
  bool first = true;
  std::apply(
      [&](const auto&... e) {
        ((out += first ? " " : ", ", first = false, debug_detail::entry(out, m, e)), ...);
      },
      M::fields());
  out += first ? "}" : " }";
}

template <class M>
std::string debug_string(const M& m) {
  std::string out;
  debug_fmt(out, m);
  return out;
}

}  // namespace rpc::proto
