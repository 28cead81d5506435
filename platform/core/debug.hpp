#pragma once
// Debug texts of the domain's records and unions, in one derived form:
//   records   Name { a: 1, b: "x" }      tuple structs  Name(1, 2)      units  Name
//   tuples    (1, 2)   lists [1, 2]   maps {k: v}   options Some(1) / None
//   texts     "quoted", with \" \\ \t \r \n \0 and \u{..} for characters that are not printable.
// A type prints its own form by having `void debug_fmt(std::string&) const`.
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/record.hpp"
#include "platform/core/traits.hpp"

namespace platform::debug {

// Characters that print as \u{..}: control, format, unassigned, private-use and separator
// characters other than the ASCII space, and grapheme extenders.
bool needs_escape(char32_t c);

// Appends the escaped text without quotes.
void write_escaped(std::string& out, std::string_view text);
// Appends the text in double quotes, escaped.
void write_quoted(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// Floating-point numbers as the system prints them in debug texts ("1.0", "0.5", "1e20", "NaN").
void write_f64(std::string& out, double v);
void write_f32(std::string& out, float v);

template <class T>
concept CustomDebug = requires(const T& v, std::string& out) { v.debug_fmt(out); };

template <class T>
void write(std::string& out, const T& v);

template <class T>
std::string to_string(const T& v) {
  std::string out;
  write(out, v);
  return out;
}

// Writes "a, b, c" of a range with the element writer.
template <class It, class F>
void write_joined(std::string& out, It first, It last, F&& each) {
  bool firstel = true;
  for (; first != last; ++first) {
    if (!firstel) out += ", ";
    firstel = false;
    each(*first);
  }
}

namespace detail {

template <Record T>
void write_record_body(std::string& out, const T& v) {
  if constexpr (T::kShape == Shape::Unit) {
    out += T::kName;
  } else if constexpr (T::kShape == Shape::Struct) {
    out += T::kName;
    if constexpr (field_count<T>() == 0) {
      return;
    } else {
      out += " { ";
      bool first = true;
      for_each_field<T>([&](const auto& fd) {
        if (!first) out += ", ";
        first = false;
        out += fd.name;
        out += ": ";
        write(out, v.*(fd.member));
      });
      out += " }";
    }
  } else {
    if constexpr (T::kShape == Shape::TupleStruct) out += T::kName;
    out += '(';
    bool first = true;
    for_each_field<T>([&](const auto& fd) {
      if (!first) out += ", ";
      first = false;
      write(out, v.*(fd.member));
    });
    out += ')';
  }
}

}  // namespace detail

template <class T>
void write(std::string& out, const T& v) {
  if constexpr (CustomDebug<T>) {
    v.debug_fmt(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> || std::is_same_v<T, unsigned __int128> || std::is_same_v<T, __int128>) {
    if constexpr (sizeof(T) > 8) {
      // 128-bit: print via repeated division.
      using U = unsigned __int128;
      bool neg = false;
      U u;
      if constexpr (std::is_signed_v<T> || std::is_same_v<T, __int128>) {
        neg = v < 0;
        u = neg ? U(0) - static_cast<U>(v) : static_cast<U>(v);
      } else {
        u = v;
      }
      char buf[48];
      int i = 48;
      do {
        buf[--i] = static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
      } while (u);
      if (neg) buf[--i] = '-';
      out.append(buf + i, 48 - i);
    } else {
      out += std::to_string(v);
    }
  } else if constexpr (std::is_same_v<T, double>) {
    write_f64(out, v);
  } else if constexpr (std::is_same_v<T, float>) {
    write_f32(out, v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    write_quoted(out, std::string_view(v));
  } else if constexpr (traits::is_optional_v<T>) {
    if (v) {
      out += "Some(";
      write(out, *v);
      out += ')';
    } else {
      out += "None";
    }
  } else if constexpr (traits::is_vector_v<T> || traits::is_array_v<T>) {
    out += '[';
    write_joined(out, v.begin(), v.end(), [&](const auto& x) { write(out, x); });
    out += ']';
  } else if constexpr (traits::is_map_v<T>) {
    out += '{';
    write_joined(out, v.begin(), v.end(), [&](const auto& kv) {
      write(out, kv.first);
      out += ": ";
      write(out, kv.second);
    });
    out += '}';
  } else if constexpr (traits::is_tuple_v<T>) {
    out += '(';
    bool first = true;
    std::apply(
        [&](const auto&... x) {
          ((out += first ? "" : ", ", first = false, write(out, x)), ...);
        },
        v);
    out += ')';
  } else if constexpr (Record<T>) {
    detail::write_record_body(out, v);
  } else if constexpr (TaggedUnion<T>) {
    std::visit([&](const auto& alt) { detail::write_record_body(out, alt); }, v.value);
  } else {
    static_assert(sizeof(T) == 0, "type has no debug form");
  }
}

}  // namespace platform::debug
