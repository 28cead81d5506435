#pragma once
// Declaring a record's fields once: the BCS codec, the debug text and the dictionary form
// are all derived from the same list, so they cannot drift apart.
//
//   struct Shared {
//     Version initial_shared_version;
//     static constexpr std::string_view kName = "Shared";
//     static constexpr auto kShape = platform::Shape::Struct;
//     static constexpr auto fields() { return std::tuple{platform::field("initial_shared_version", &Shared::initial_shared_version)}; }
//     bool operator==(const Shared&) const = default;
//   };
//
// A tagged union is a type with `using Variant = std::variant<Alt...>`, a member `Variant value`
// and `kName`; each alternative is a record whose `kName` is the variant's name.
#include <concepts>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

enum class Shape {
  Struct,       // Name { a: .., b: .. }; a BCS container named kName
  TupleStruct,  // Name(.., ..); a one-field tuple struct is a newtype
  Tuple,        // (.., ..): anonymous, no container
  Unit,         // Name
};

template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
  using Class = C;
  using Type = M;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return {name, member};
}

template <class T>
concept Record = requires {
  { T::kShape } -> std::convertible_to<Shape>;
  T::fields();
};

template <class T>
concept TaggedUnion = requires(const T& t) {
  typename T::Variant;
  { T::kName } -> std::convertible_to<std::string_view>;
  t.value;
};

// Calls f(field_descriptor) for each field in declaration order.
template <Record T, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... fd) { (f(fd), ...); }, T::fields());
}

template <Record T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(T::fields())>;
}

// The container name a record enters when it is (de)serialized on its own.
template <Record T>
constexpr std::string_view container_name() {
  if constexpr (T::kShape == Shape::Tuple) {
    return {};
  } else {
    return T::kName;
  }
}

}  // namespace platform
