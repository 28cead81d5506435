#pragma once
// Canonical dumps of messages and of their tables, for the cross-checks against the Python
// protobuf runtime (tests/test_proto_*.py).
//
// Message dump: one JSON object per message holding only what the message carries, fields in
// number order: an optional field when present, a repeated field or map when non-empty, an
// implicit-presence field when not zero/empty, a one-of's member under the member's name.
// Integers and booleans are JSON numbers and booleans; text is a JSON string; bytes are
// "b:" + hex; float and double are "f32:" / "f64:" + the hex of their bits; a map is a list
// of [key, value] pairs in key order.
//
// Schema dump: "message <full name>" per message, then one line per field:
// "field <message> <number> <name> <label> <type>", label one of optional, repeated, map,
// implicit, oneof:<name>; type a scalar kind, a message's full name or map<key,value>.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/encoding/hex.hpp"
#include "rpc/proto/message.hpp"

namespace rpc::proto::tools {

inline void append_hex(std::string& out, const uint8_t* p, size_t n) {
  out += platform::hex::encode(std::span<const uint8_t>(p, n));
}

inline void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

template <class M>
void dump_message(const M& m, std::string& out);

template <class Codec, class V>
void dump_value(const V& v, std::string& out) {
  if constexpr (std::is_same_v<Codec, wire::Msg>) {
    dump_message(v, out);
  } else if constexpr (std::is_same_v<V, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<V, float>) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    char buf[24];
    std::snprintf(buf, sizeof buf, "\"f32:%08" PRIx32 "\"", bits);
    out += buf;
  } else if constexpr (std::is_same_v<V, double>) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    char buf[32];
    std::snprintf(buf, sizeof buf, "\"f64:%016" PRIx64 "\"", bits);
    out += buf;
  } else if constexpr (std::is_integral_v<V>) {
    out += std::to_string(v);
  } else if constexpr (std::is_same_v<V, std::string>) {
    append_json_string(out, v);
  } else {
    static_assert(std::is_same_v<V, Bytes>);
    out += "\"b:";
    append_hex(out, v.data(), v.size());
    out += '"';
  }
}

inline void dump_key(std::string_view name, bool& first, std::string& out) {
  if (!first) out += ',';
  first = false;
  append_json_string(out, name);
  out += ':';
}

template <class M, class C, class T, class Codec>
void dump_entry(const M& m, const wire::Field<C, T, Codec>& f, bool& first, std::string& out) {
  const T& v = m.*(f.member);
  if constexpr (detail::is_map_codec<Codec>::value) {
    if (v.empty()) return;
    dump_key(f.name, first, out);
    out += '[';
    bool first_entry = true;
    for (const auto& [k, val] : v) {
      if (!first_entry) out += ',';
      first_entry = false;
      out += '[';
      dump_value<decltype(Codec::key)>(k, out);
      out += ',';
      dump_value<decltype(Codec::value)>(val, out);
      out += ']';
    }
    out += ']';
  } else if constexpr (detail::is_vector_v<T>) {
    if (v.empty()) return;
    dump_key(f.name, first, out);
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      dump_value<Codec>(v[i], out);
    }
    out += ']';
  } else if constexpr (detail::is_optional_v<T>) {
    if (!v) return;
    dump_key(f.name, first, out);
    dump_value<Codec>(*v, out);
  } else {
    if (v == T{}) return;
    dump_key(f.name, first, out);
    dump_value<Codec>(v, out);
  }
}

template <class M, class C, class V, class... Ms>
void dump_entry(const M& m, const wire::Oneof<C, V, Ms...>& o, bool& first, std::string& out) {
  const V& v = m.*(o.member);
  if (!v) return;
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<size_t J>(std::integral_constant<size_t, J>) {
      if (v->index() != J) return;
      using Codec = typename std::tuple_element_t<J, std::tuple<Ms...>>::codec_type;
      dump_key(std::get<J>(o.members).name, first, out);
      dump_value<Codec>(std::get<J>(*v), out);
    };
    (one(std::integral_constant<size_t, I>{}), ...);
  }(std::index_sequence_for<Ms...>{});
}

template <class M>
void dump_message(const M& m, std::string& out) {
  out += '{';
  bool first = true;
  std::apply([&](const auto&... e) { (dump_entry(m, e, first, out), ...); }, M::fields());
  out += '}';
}

// --- schema ---
template <class Codec, class V>
std::string type_name() {
  if constexpr (std::is_same_v<Codec, wire::Msg>) return full_name<V>();
  else return std::string(Codec::kType);
}

template <class M, class C, class T, class Codec>
void schema_entry(const wire::Field<C, T, Codec>& f, std::string& out) {
  std::string label, type;
  if constexpr (detail::is_map_codec<Codec>::value) {
    label = "map";
    type = "map<" + type_name<decltype(Codec::key), typename T::key_type>() + "," +
           type_name<decltype(Codec::value), typename T::mapped_type>() + ">";
  } else {
    constexpr auto l = detail::label_of<T>();
    label = l == detail::Label::Repeated ? "repeated" : l == detail::Label::Optional ? "optional" : "implicit";
    type = type_name<Codec, detail::element_t<T>>();
  }
  out += "field " + full_name<M>() + " " + std::to_string(f.number) + " " + std::string(f.name) + " " + label +
         " " + type + "\n";
}

template <class M, class C, class V, class... Ms>
void schema_entry(const wire::Oneof<C, V, Ms...>& o, std::string& out) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<size_t J>(std::integral_constant<size_t, J>) {
      using Codec = typename std::tuple_element_t<J, std::tuple<Ms...>>::codec_type;
      using Alt = typename detail::variant_of<V>::template alt<J>;
      const auto& mem = std::get<J>(o.members);
      out += "field " + full_name<M>() + " " + std::to_string(mem.number) + " " + std::string(mem.name) +
             " oneof:" + std::string(o.name) + " " + type_name<Codec, Alt>() + "\n";
    };
    (one(std::integral_constant<size_t, I>{}), ...);
  }(std::index_sequence_for<Ms...>{});
}

template <class M>
void dump_schema(std::string& out) {
  out += "message " + full_name<M>() + "\n";
  std::apply([&](const auto&... e) { (schema_entry<M>(e, out), ...); }, M::fields());
}

}  // namespace rpc::proto::tools
