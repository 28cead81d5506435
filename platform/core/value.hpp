#pragma once
// The dictionary-form value tree: what a domain record turns into before the Python layer
// makes Python objects of it. Built without Python so every form can be tested in C++.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform::value {

struct Value;

struct None {
  bool operator==(const None&) const = default;
};
struct Bytes {
  std::vector<uint8_t> data;
  bool operator==(const Bytes&) const = default;
};
struct List {
  std::vector<Value> items;
  bool operator==(const List&) const;
};
struct Tuple {
  std::vector<Value> items;
  bool operator==(const Tuple&) const;
};
// Map keys are texts or unsigned integers.
using Key = std::variant<std::string, uint64_t>;
// An ordered dictionary: entries in insertion order.
struct Dict {
  std::vector<std::pair<Key, Value>> entries;
  bool operator==(const Dict&) const;
  Dict& add(Key key, Value value);
  // True when every key is a text (such a dictionary becomes an attribute object).
  bool all_text_keys() const;
  const Value* find(std::string_view key) const;
};

struct Value {
  using Kind = std::variant<None, bool, uint64_t, int64_t, __int128, double, std::string, Bytes, List, Tuple, Dict>;
  Kind v;

  Value() : v(None{}) {}
  Value(None n) : v(n) {}
  Value(bool b) : v(b) {}
  Value(uint64_t n) : v(n) {}
  Value(uint32_t n) : v(uint64_t{n}) {}
  Value(int64_t n) : v(n) {}
  Value(__int128 n) : v(n) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Bytes b) : v(std::move(b)) {}
  Value(List l) : v(std::move(l)) {}
  Value(Tuple t) : v(std::move(t)) {}
  Value(Dict d) : v(std::move(d)) {}

  bool operator==(const Value&) const = default;

  template <class T>
  bool is() const { return std::holds_alternative<T>(v); }
  template <class T>
  const T& as() const { return std::get<T>(v); }
};

inline bool List::operator==(const List& o) const { return items == o.items; }
inline bool Tuple::operator==(const Tuple& o) const { return items == o.items; }
inline bool Dict::operator==(const Dict& o) const { return entries == o.entries; }

inline Dict& Dict::add(Key key, Value value) {
  entries.emplace_back(std::move(key), std::move(value));
  return *this;
}

inline bool Dict::all_text_keys() const {
  for (const auto& [k, _] : entries)
    if (!std::holds_alternative<std::string>(k)) return false;
  return true;
}

inline const Value* Dict::find(std::string_view key) const {
  for (const auto& [k, v] : entries)
    if (const auto* s = std::get_if<std::string>(&k); s && *s == key) return &v;
  return nullptr;
}

// A one-entry dictionary {name: value}: the form of a tagged-union variant with a payload.
inline Value tagged(std::string name, Value inner) {
  Dict d;
  d.add(std::move(name), std::move(inner));
  return d;
}

// A compact, deterministic text of a value for tests and diagnostics (Python-like).
std::string repr(const Value& value);

}  // namespace platform::value
