/*
 * Compile-time tests that tell generic code which standard container a type is, so it can branch
 * with if constexpr. Each test is a primary template that answers false and a partial
 * specialisation that answers true, read through a shorter _v constant. The match is on the exact
 * type: const std::vector<int> or a reference to a vector answers false, so callers strip
 * qualifiers first, for instance with std::decay_t.
 */
#pragma once
// Recognising the standard containers that the generic codecs and forms treat alike.
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::traits {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
// The comparator and allocator are parameters too, so a map with a custom order still matches;
// std::unordered_map does not.
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct is_set : std::false_type {};
template <class T, class C, class A>
struct is_set<std::set<T, C, A>> : std::true_type {};
// std::tuple and std::pair.
template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct is_tuple<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
// Matches std::array only; a built-in array such as int[3] stays false.
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

template <class T>
inline constexpr bool is_vector_v = is_vector<T>::value;
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;
template <class T>
inline constexpr bool is_map_v = is_map<T>::value;
template <class T>
inline constexpr bool is_set_v = is_set<T>::value;
template <class T>
inline constexpr bool is_tuple_v = is_tuple<T>::value;
template <class T>
inline constexpr bool is_array_v = is_array<T>::value;

}  // namespace platform::traits
