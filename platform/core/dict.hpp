/*
 * Turns a C++ value into a `Value` tree, choosing one conversion branch at compile time from the
 * type. `to_value` recurses through containers and hands records and union alternatives to
 * `detail::fields_value`, which walks `fields()` and calls `to_value` again on each member; map
 * keys go through `detail::to_key`. The order of the branches is part of the behaviour, since some
 * types match more than one test.
 */
#pragma once
// Dictionary forms: records become ordered dictionaries of their fields, tagged unions become a
// variant name or a one-entry dictionary, options None or the value, lists lists, pairs and
// triples tuples, maps dictionaries in map order. A type gives its own form with
// `platform::value::Value to_value() const`; as a map key with `value::Key to_key() const`.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/record.hpp"
#include "platform/core/traits.hpp"
#include "platform/core/value.hpp"

namespace platform::dict {

using value::Value;

template <class T>
concept CustomValue = requires(const T& v) {
  { v.to_value() } -> std::convertible_to<Value>;
};

// Declared ahead of its definition because the helpers in `detail` call it, and argument-dependent
// lookup would not find it for types such as `uint64_t`.
template <class T>
Value to_value(const T& v);

namespace detail {

template <class K>
value::Key to_key(const K& k) {
  if constexpr (requires { { k.to_key() } -> std::convertible_to<value::Key>; }) {
    return k.to_key();
  } else if constexpr (std::is_integral_v<K>) {
    return static_cast<uint64_t>(k);
  } else if constexpr (std::is_convertible_v<const K&, std::string>) {
    return std::string(k);
  } else {
    // A key type that matches no branch above is converted as a value first, and must come out as
    // text or an unsigned integer, the two kinds read here.
    Value v = to_value(k);
    if (v.is<std::string>()) return v.as<std::string>();
    return v.as<uint64_t>();
  }
}

template <Record T>
Value fields_value(const T& v) {
  if constexpr (T::kShape == Shape::Unit) {
    return std::string(T::kName);
  } else if constexpr (T::kShape == Shape::Struct) {
    value::Dict d;
    for_each_field<T>([&](const auto& fd) { d.add(std::string(fd.name), to_value(v.*(fd.member))); });
    return d;
  } else if constexpr (T::kShape == Shape::TupleStruct && field_count<T>() == 1) {
    // A newtype vanishes: its single field's form is returned without a tuple of one around it.
    Value out;
    for_each_field<T>([&](const auto& fd) { out = to_value(v.*(fd.member)); });
    return out;
  } else {
    value::Tuple t;
    for_each_field<T>([&](const auto& fd) { t.items.push_back(to_value(v.*(fd.member))); });
    return t;
  }
}

}  // namespace detail

template <class T>
Value to_value(const T& v) {
  if constexpr (CustomValue<T>) {
    return v.to_value();
  } else if constexpr (std::is_same_v<T, bool>) {
    // Must precede the unsigned branch: `bool` is also an unsigned integral type and would
    // otherwise become 0 or 1.
    return Value(v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return Value(static_cast<uint64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return Value(static_cast<int64_t>(v));
  } else if constexpr (std::is_same_v<T, __int128>) {
    return Value(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return Value(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string>) {
    return Value(std::string(v));
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    // Has to come before the vector branch, or {1, 255} would become a list of two integers
    // instead of bytes.
    return Value(value::Bytes{v});
  } else if constexpr (traits::is_optional_v<T>) {
    return v ? to_value(*v) : Value();
  } else if constexpr (traits::is_vector_v<T> || traits::is_set_v<T>) {
    value::List l;
    l.items.reserve(v.size());
    for (const auto& x : v) l.items.push_back(to_value(x));
    return l;
  } else if constexpr (traits::is_map_v<T>) {
    value::Dict d;
    for (const auto& [k, x] : v) d.add(detail::to_key(k), to_value(x));
    return d;
  } else if constexpr (traits::is_tuple_v<T>) {
    value::Tuple t;
    std::apply([&](const auto&... x) { (t.items.push_back(to_value(x)), ...); }, v);
    return t;
  } else if constexpr (Record<T>) {
    return detail::fields_value(v);
  } else if constexpr (TaggedUnion<T>) {
    return std::visit(
        [](const auto& alt) -> Value {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          if constexpr (Alt::kShape == Shape::Unit) {
            // `fields_value` would give the name here too, so tagging a unit alternative would
            // repeat its name as both key and value.
            return std::string(Alt::kName);
          } else {
            return value::tagged(std::string(Alt::kName), detail::fields_value(alt));
          }
        },
        v.value);
  } else {
    // The condition depends on `T`, so it fails when an unsupported type is instantiated, not when
    // the template is parsed.
    static_assert(sizeof(T) == 0, "type has no dictionary form");
  }
}

}  // namespace platform::dict
