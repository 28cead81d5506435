#pragma once
// The protobuf message layer: plain structs described by a constexpr field table, and one
// generic encoder, encoded-length function and decoder that fold over the table.
//
// Declaring a message
// -------------------
//   struct ObjectReference {
//     static constexpr std::string_view kName = "ObjectReference";  // name in error paths
//     std::optional<std::string> object_id;
//     std::optional<uint64_t> version;
//     friend bool operator==(const ObjectReference&, const ObjectReference&) = default;
//     static constexpr auto fields() {
//       using namespace wire;
//       return std::tuple{
//           Field{1, "object_id", &ObjectReference::object_id, String{}},
//           Field{2, "version", &ObjectReference::version, UInt64{}},
//       };
//     }
//   };
//
// The message's full protobuf name is "mirn.rpc." + kName unless it declares
// `static constexpr std::string_view kFullName`.
//
// Codec tags (namespace wire) and the member types they go with:
//   String{}  std::string (strict UTF-8)       BytesF{}  rpc::proto::Bytes
//   Bool{}    bool                             Float{}   float      Double{}  double
//   UInt32{}  uint32_t    UInt64{}  uint64_t   Int32{}   int32_t    Int64{}   int64_t
//   Enum{}    int32_t (open enumeration: any number is kept)
//   Msg{}     any message struct
//   Map{K{}, V{}}  std::map<key, value>; entries are written in key order
// The member's shape gives the label:
//   std::optional<T>  explicit presence: written whenever present, even when zero or empty
//   std::vector<T>    repeated; numeric kinds are written packed and read packed or unpacked
//   std::map<K, V>    map (with a Map codec)
//   plain T           implicit presence (well-known types only): written when not zero/empty
// One-of: Oneof{"kind", &T::kind, Member{6, "transfer_coin", Msg{}}, Member{7, "memo", String{}}}
//   with member std::optional<std::variant<TransferCoin, std::string>>; the i-th Member is
//   the variant's i-th alternative (alternatives may repeat a type; access is by index).
//
// Table order rule: list the entries so that every field number of the table, taking a
// one-of's members in their listed order at the one-of's place, is strictly increasing.
// A one-of's members must therefore be consecutive in number among the message's fields
// (no plain field numbered between two members of one one-of); the schema keeps to this,
// and it makes the table order the encoding order. encode/merge static_assert the rule.
//
// Decoding failures carry a path: each enclosing message adds "Message.field" (the one-of's
// name for a one-of member), innermost first; a map entry adds nothing of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/traits.hpp"
#include "platform/core/result.hpp"

namespace rpc::proto {

using platform::Result;

// An opaque byte string: a type of its own so that text and bytes cannot be mixed up.
class Bytes : public std::vector<uint8_t> {
 public:
  using std::vector<uint8_t>::vector;
  Bytes() = default;
  explicit Bytes(std::vector<uint8_t> v) : std::vector<uint8_t>(std::move(v)) {}
  explicit Bytes(std::span<const uint8_t> s) : std::vector<uint8_t>(s.begin(), s.end()) {}
  std::span<const uint8_t> span() const { return {data(), size()}; }
  friend bool operator==(const Bytes& a, const Bytes& b) {
    return static_cast<const std::vector<uint8_t>&>(a) == static_cast<const std::vector<uint8_t>&>(b);
  }
};

// Nesting budget of a decode: messages, map entries and skipped groups below the outermost.
inline constexpr int kRecursionLimit = 100;

struct DecodeError {
  std::string description;
  // (message, field) per nesting level, innermost first.
  std::vector<std::pair<std::string_view, std::string_view>> stack;

  DecodeError() = default;
  explicit DecodeError(std::string d) : description(std::move(d)) {}
  void push(std::string_view message, std::string_view field) { stack.emplace_back(message, field); }
  // "failed to decode Protobuf message: " + "Message.field: " per level + description.
  std::string to_string() const;
  bool operator==(const DecodeError&) const = default;
};

namespace wire {

enum class WireType : uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};
std::string_view wire_type_name(WireType t);

// --- encoding primitives ---
constexpr size_t varint_len(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}
inline void put_varint(uint64_t v, std::vector<uint8_t>& out) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}
constexpr size_t key_len(uint32_t number) { return varint_len(uint64_t{number} << 3); }
inline void put_key(uint32_t number, WireType t, std::vector<uint8_t>& out) {
  put_varint((uint64_t{number} << 3) | static_cast<uint8_t>(t), out);
}
inline void put_fixed32(uint32_t v, std::vector<uint8_t>& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_fixed64(uint64_t v, std::vector<uint8_t>& out) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// --- decoding primitives ---
// A window over the bytes of one message (or one length-delimited value).
struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  explicit Reader(std::span<const uint8_t> s) : p(s.data()), end(s.data() + s.size()) {}
  Reader(const uint8_t* b, const uint8_t* e) : p(b), end(e) {}
  size_t remaining() const { return static_cast<size_t>(end - p); }
  bool empty() const { return p == end; }
};

inline tl::unexpected<DecodeError> fail(std::string description) {
  return tl::unexpected<DecodeError>(DecodeError(std::move(description)));
}

// At most ten bytes, the tenth at most 1; a varint cut short by the end is invalid as well.
inline Result<uint64_t, DecodeError> read_varint(Reader& r) {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (r.p == r.end) return fail("invalid varint");
    uint8_t b = *r.p++;
    if (i == 9 && b > 1) return fail("invalid varint");
    v |= uint64_t{static_cast<uint8_t>(b & 0x7f)} << (7 * i);
    if ((b & 0x80) == 0) return v;
  }
  return fail("invalid varint");
}
inline Result<uint32_t, DecodeError> read_fixed32(Reader& r) {
  if (r.remaining() < 4) return fail("buffer underflow");
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{r.p[i]} << (8 * i);
  r.p += 4;
  return v;
}
inline Result<uint64_t, DecodeError> read_fixed64(Reader& r) {
  if (r.remaining() < 8) return fail("buffer underflow");
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{r.p[i]} << (8 * i);
  r.p += 8;
  return v;
}
// A length prefix, checked against the bytes left; returns the window of the value and
// moves the reader past it.
inline Result<Reader, DecodeError> read_delimited(Reader& r) {
  auto len = read_varint(r);
  if (!len) return tl::unexpected(std::move(len.error()));
  if (*len > r.remaining()) return fail("buffer underflow");
  Reader sub(r.p, r.p + *len);
  r.p += *len;
  return sub;
}

struct Key {
  uint32_t number;
  WireType type;
};
Result<Key, DecodeError> read_key(Reader& r);
// Skips one field the message does not define (a group up to its matching end key).
Result<void, DecodeError> skip_field(Reader& r, uint32_t number, WireType type, int depth);
bool valid_utf8(const uint8_t* p, size_t n);

// --- codec tags ---
struct Bool {
  using value_type = bool;
  static constexpr WireType kWire = WireType::Varint;
  static constexpr bool kPackable = true;
  static constexpr std::string_view kType = "bool";
  static size_t value_len(bool) { return 1; }
  static void put(bool v, std::vector<uint8_t>& out) { out.push_back(v ? 1 : 0); }
  static Result<void, DecodeError> get(Reader& r, bool& v, int) {
    auto x = read_varint(r);
    if (!x) return tl::unexpected(std::move(x.error()));
    v = *x != 0;
    return {};
  }
};

template <class T>
struct VarintCodec {
  using value_type = T;
  static constexpr WireType kWire = WireType::Varint;
  static constexpr bool kPackable = true;
  // Signed values are sign-extended to 64 bits (a negative int32 takes ten bytes).
  static uint64_t raw(T v) {
    if constexpr (std::is_signed_v<T>) return static_cast<uint64_t>(static_cast<int64_t>(v));
    else return static_cast<uint64_t>(v);
  }
  static size_t value_len(T v) { return varint_len(raw(v)); }
  static void put(T v, std::vector<uint8_t>& out) { put_varint(raw(v), out); }
  static Result<void, DecodeError> get(Reader& r, T& v, int) {
    auto x = read_varint(r);
    if (!x) return tl::unexpected(std::move(x.error()));
    v = static_cast<T>(*x);  // 32-bit kinds keep the low 32 bits
    return {};
  }
};
struct UInt32 : VarintCodec<uint32_t> {
  static constexpr std::string_view kType = "uint32";
};
struct UInt64 : VarintCodec<uint64_t> {
  static constexpr std::string_view kType = "uint64";
};
struct Int32 : VarintCodec<int32_t> {
  static constexpr std::string_view kType = "int32";
};
struct Int64 : VarintCodec<int64_t> {
  static constexpr std::string_view kType = "int64";
};
// An open enumeration: carried as an int32 varint; every number is kept.
struct Enum : VarintCodec<int32_t> {
  static constexpr std::string_view kType = "enum";
};

struct Float {
  using value_type = float;
  static constexpr WireType kWire = WireType::ThirtyTwoBit;
  static constexpr bool kPackable = true;
  static constexpr std::string_view kType = "float";
  static size_t value_len(float) { return 4; }
  static void put(float v, std::vector<uint8_t>& out) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_fixed32(bits, out);
  }
  static Result<void, DecodeError> get(Reader& r, float& v, int) {
    auto x = read_fixed32(r);
    if (!x) return tl::unexpected(std::move(x.error()));
    uint32_t bits = *x;
    std::memcpy(&v, &bits, 4);
    return {};
  }
};
struct Double {
  using value_type = double;
  static constexpr WireType kWire = WireType::SixtyFourBit;
  static constexpr bool kPackable = true;
  static constexpr std::string_view kType = "double";
  static size_t value_len(double) { return 8; }
  static void put(double v, std::vector<uint8_t>& out) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    put_fixed64(bits, out);
  }
  static Result<void, DecodeError> get(Reader& r, double& v, int) {
    auto x = read_fixed64(r);
    if (!x) return tl::unexpected(std::move(x.error()));
    uint64_t bits = *x;
    std::memcpy(&v, &bits, 8);
    return {};
  }
};

struct String {
  using value_type = std::string;
  static constexpr WireType kWire = WireType::LengthDelimited;
  static constexpr bool kPackable = false;
  static constexpr std::string_view kType = "string";
  static size_t value_len(const std::string& v) { return varint_len(v.size()) + v.size(); }
  static void put(const std::string& v, std::vector<uint8_t>& out) {
    put_varint(v.size(), out);
    out.insert(out.end(), v.begin(), v.end());
  }
  static Result<void, DecodeError> get(Reader& r, std::string& v, int) {
    auto sub = read_delimited(r);
    if (!sub) return tl::unexpected(std::move(sub.error()));
    if (!valid_utf8(sub->p, sub->remaining()))
      return fail("invalid string value: data is not UTF-8 encoded");
    v.assign(reinterpret_cast<const char*>(sub->p), sub->remaining());
    return {};
  }
};

struct BytesF {
  using value_type = Bytes;
  static constexpr WireType kWire = WireType::LengthDelimited;
  static constexpr bool kPackable = false;
  static constexpr std::string_view kType = "bytes";
  static size_t value_len(const Bytes& v) { return varint_len(v.size()) + v.size(); }
  static void put(const Bytes& v, std::vector<uint8_t>& out) {
    put_varint(v.size(), out);
    out.insert(out.end(), v.begin(), v.end());
  }
  static Result<void, DecodeError> get(Reader& r, Bytes& v, int) {
    auto sub = read_delimited(r);
    if (!sub) return tl::unexpected(std::move(sub.error()));
    v.assign(sub->p, sub->end);
    return {};
  }
};

// A nested message; the member's type says which.
struct Msg {
  static constexpr WireType kWire = WireType::LengthDelimited;
  static constexpr bool kPackable = false;
  template <class M>
  static size_t value_len(const M& m);
  template <class M>
  static void put(const M& m, std::vector<uint8_t>& out);
  // Merges the value into `m` (a second occurrence of a message field merges).
  template <class M>
  static Result<void, DecodeError> get(Reader& r, M& m, int depth);
};

template <class KC, class VC>
struct Map {
  KC key;
  VC value;
  constexpr Map(KC k, VC v) : key(k), value(v) {}
};

template <class C, class T, class Codec>
struct Field {
  uint32_t number;
  std::string_view name;
  T C::*member;
  Codec codec;
  constexpr Field(uint32_t n, std::string_view nm, T C::*m, Codec c)
      : number(n), name(nm), member(m), codec(c) {}
};

template <class Codec>
struct Member {
  using codec_type = Codec;
  uint32_t number;
  std::string_view name;
  Codec codec;
  constexpr Member(uint32_t n, std::string_view nm, Codec c) : number(n), name(nm), codec(c) {}
};

template <class C, class V, class... Ms>
struct Oneof {
  std::string_view name;
  V C::*member;
  std::tuple<Ms...> members;
  constexpr Oneof(std::string_view nm, V C::*m, Ms... ms) : name(nm), member(m), members(ms...) {}
};

}  // namespace wire

// ---------------------------------------------------------------------------------------
// Type traits over members and table entries.
namespace detail {

using platform::traits::is_map;
using platform::traits::is_optional;
using platform::traits::is_vector;
template <class T>
struct is_map_codec : std::false_type {};
template <class K, class V>
struct is_map_codec<wire::Map<K, V>> : std::true_type {};
template <class T>
struct is_field : std::false_type {};
template <class C, class T, class Codec>
struct is_field<wire::Field<C, T, Codec>> : std::true_type {};
template <class T>
struct is_oneof : std::false_type {};
template <class C, class V, class... Ms>
struct is_oneof<wire::Oneof<C, V, Ms...>> : std::true_type {};

using platform::traits::is_map_v;
using platform::traits::is_optional_v;
using platform::traits::is_vector_v;

enum class Label { Optional, Repeated, Map, Implicit };
template <class T>
constexpr Label label_of() {
  if constexpr (is_map_v<T>) return Label::Map;
  else if constexpr (is_vector_v<T>) return Label::Repeated;
  else if constexpr (is_optional_v<T>) return Label::Optional;
  else return Label::Implicit;
}
// The element type of a member: T of optional<T> / vector<T>, else the member itself.
template <class T>
struct element {
  using type = T;
};
template <class T>
struct element<std::optional<T>> {
  using type = T;
};
template <class T, class A>
struct element<std::vector<T, A>> {
  using type = T;
};
template <class T>
using element_t = typename element<T>::type;

// A codec accepts a value type: scalar codecs theirs exactly, Msg any message.
template <class Codec, class V>
constexpr bool codec_accepts() {
  if constexpr (std::is_same_v<Codec, wire::Msg>) return requires { V::fields(); };
  else return std::is_same_v<typename Codec::value_type, V>;
}

template <class E>
constexpr size_t entry_count(const E&) {
  if constexpr (is_oneof<E>::value) return std::tuple_size_v<decltype(std::declval<E>().members)>;
  else return 1;
}

template <class M>
constexpr size_t number_count() {
  return std::apply([](const auto&... e) { return (size_t{0} + ... + entry_count(e)); }, M::fields());
}

template <class M>
constexpr auto all_numbers() {
  std::array<uint32_t, number_count<M>()> out{};
  size_t i = 0;
  std::apply(
      [&](const auto&... e) {
        auto one = [&](const auto& entry) {
          using E = std::decay_t<decltype(entry)>;
          if constexpr (is_oneof<E>::value)
            std::apply([&](const auto&... m) { ((out[i++] = m.number), ...); }, entry.members);
          else
            out[i++] = entry.number;
        };
        (one(e), ...);
        (void)one;  // an empty table
      },
      M::fields());
  return out;
}

// Field numbers are 1..2^29-1 outside the reserved 19000..19999, strictly increasing in
// table order (see the table order rule at the top).
template <class M>
constexpr bool table_numbers_ok() {
  constexpr auto nums = all_numbers<M>();
  for (size_t i = 0; i < nums.size(); ++i) {
    if (nums[i] < 1 || nums[i] > (1u << 29) - 1) return false;
    if (nums[i] >= 19000 && nums[i] <= 19999) return false;
    if (i > 0 && nums[i] <= nums[i - 1]) return false;
  }
  return true;
}

template <class C, class T, class Codec>
constexpr bool field_types_ok(const wire::Field<C, T, Codec>&) {
  if constexpr (is_map_codec<Codec>::value) {
    if constexpr (!is_map_v<T>) {
      return false;
    } else {
      using KC = decltype(Codec::key);
      using VC = decltype(Codec::value);
      using K = typename T::key_type;
      using V = typename T::mapped_type;
      constexpr bool key_kind = std::is_same_v<KC, wire::String> || std::is_same_v<KC, wire::UInt64> ||
                                std::is_same_v<KC, wire::UInt32> || std::is_same_v<KC, wire::Int32> ||
                                std::is_same_v<KC, wire::Int64> || std::is_same_v<KC, wire::Bool>;
      return key_kind && codec_accepts<KC, K>() && codec_accepts<VC, V>();
    }
  } else if constexpr (is_map_v<T>) {
    return false;
  } else {
    return codec_accepts<Codec, element_t<T>>();
  }
}

template <class V>
struct variant_of {
  static constexpr bool ok = false;
};
template <class... Alts>
struct variant_of<std::optional<std::variant<Alts...>>> {
  static constexpr bool ok = true;
  static constexpr size_t size = sizeof...(Alts);
  template <size_t I>
  using alt = std::variant_alternative_t<I, std::variant<Alts...>>;
};

template <class C, class V, class... Ms>
constexpr bool field_types_ok(const wire::Oneof<C, V, Ms...>&) {
  if constexpr (!variant_of<V>::ok) {
    return false;
  } else if constexpr (variant_of<V>::size != sizeof...(Ms)) {
    return false;
  } else {
    return []<size_t... I>(std::index_sequence<I...>) {
      return (codec_accepts<typename std::tuple_element_t<I, std::tuple<Ms...>>::codec_type,
                            typename variant_of<V>::template alt<I>>() &&
              ...);
    }(std::index_sequence_for<Ms...>{});
  }
}

template <class M>
constexpr bool table_types_ok() {
  return std::apply([](const auto&... e) { return (true && ... && field_types_ok(e)); }, M::fields());
}

template <class M>
constexpr void check_table() {
  static_assert(table_numbers_ok<M>(),
                "field numbers must be valid and strictly increasing in table order "
                "(one-of members counted at the one-of's place)");
  static_assert(table_types_ok<M>(), "a member's type does not fit its codec");
}

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Encoding.
template <class M>
size_t encoded_len(const M& m);
template <class M>
void encode_to(const M& m, std::vector<uint8_t>& out);

namespace detail {

template <class Codec, class V>
size_t value_len(const V& v) {
  return Codec::value_len(v);
}

template <class KC, class VC, class K, class V>
size_t map_entry_len(const K& k, const V& v) {
  return wire::key_len(1) + KC::value_len(k) + wire::key_len(2) + VC::value_len(v);
}

template <class V>
bool is_default_value(const V& v) {
  return v == V{};
}

template <class M, class C, class T, class Codec>
size_t entry_len(const M& m, const wire::Field<C, T, Codec>& f) {
  const T& v = m.*(f.member);
  const size_t key = wire::key_len(f.number);
  if constexpr (is_map_codec<Codec>::value) {
    using KC = decltype(Codec::key);
    using VC = decltype(Codec::value);
    size_t n = 0;
    for (const auto& [k, val] : v) {
      size_t e = map_entry_len<KC, VC>(k, val);
      n += key + wire::varint_len(e) + e;
    }
    return n;
  } else if constexpr (is_vector_v<T>) {
    if constexpr (Codec::kPackable) {
      if (v.empty()) return 0;
      size_t body = 0;
      for (const auto& e : v) body += Codec::value_len(e);
      return key + wire::varint_len(body) + body;
    } else {
      size_t n = 0;
      for (const auto& e : v) n += key + Codec::value_len(e);
      return n;
    }
  } else if constexpr (is_optional_v<T>) {
    return v ? key + Codec::value_len(*v) : 0;
  } else {
    return is_default_value(v) ? 0 : key + Codec::value_len(v);
  }
}

template <class M, class C, class V, class... Ms>
size_t entry_len(const M& m, const wire::Oneof<C, V, Ms...>& o) {
  const V& v = m.*(o.member);
  if (!v) return 0;
  size_t n = 0;
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<size_t J>(std::integral_constant<size_t, J>) {
      if (v->index() != J) return;
      using Codec = typename std::tuple_element_t<J, std::tuple<Ms...>>::codec_type;
      n = wire::key_len(std::get<J>(o.members).number) + Codec::value_len(std::get<J>(*v));
    };
    (one(std::integral_constant<size_t, I>{}), ...);
  }(std::index_sequence_for<Ms...>{});
  return n;
}

template <class M, class C, class T, class Codec>
void entry_put(const M& m, const wire::Field<C, T, Codec>& f, std::vector<uint8_t>& out) {
  using wire::WireType;
  const T& v = m.*(f.member);
  if constexpr (is_map_codec<Codec>::value) {
    using KC = decltype(Codec::key);
    using VC = decltype(Codec::value);
    for (const auto& [k, val] : v) {
      wire::put_key(f.number, WireType::LengthDelimited, out);
      wire::put_varint(map_entry_len<KC, VC>(k, val), out);
      wire::put_key(1, KC::kWire, out);
      KC::put(k, out);
      wire::put_key(2, VC::kWire, out);
      VC::put(val, out);
    }
  } else if constexpr (is_vector_v<T>) {
    if constexpr (Codec::kPackable) {
      if (v.empty()) return;
      size_t body = 0;
      for (const auto& e : v) body += Codec::value_len(e);
      wire::put_key(f.number, WireType::LengthDelimited, out);
      wire::put_varint(body, out);
      for (const auto& e : v) Codec::put(e, out);
    } else {
      for (const auto& e : v) {
        wire::put_key(f.number, Codec::kWire, out);
        Codec::put(e, out);
      }
    }
  } else if constexpr (is_optional_v<T>) {
    if (v) {
      wire::put_key(f.number, Codec::kWire, out);
      Codec::put(*v, out);
    }
  } else {
    if (!is_default_value(v)) {
      wire::put_key(f.number, Codec::kWire, out);
      Codec::put(v, out);
    }
  }
}

template <class M, class C, class V, class... Ms>
void entry_put(const M& m, const wire::Oneof<C, V, Ms...>& o, std::vector<uint8_t>& out) {
  const V& v = m.*(o.member);
  if (!v) return;
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<size_t J>(std::integral_constant<size_t, J>) {
      if (v->index() != J) return;
      using Codec = typename std::tuple_element_t<J, std::tuple<Ms...>>::codec_type;
      wire::put_key(std::get<J>(o.members).number, Codec::kWire, out);
      Codec::put(std::get<J>(*v), out);
    };
    (one(std::integral_constant<size_t, I>{}), ...);
  }(std::index_sequence_for<Ms...>{});
}

}  // namespace detail

template <class M>
size_t encoded_len(const M& m) {
  detail::check_table<M>();
  return std::apply([&](const auto&... e) { return (size_t{0} + ... + detail::entry_len(m, e)); }, M::fields());
}

// Appends the message's bytes (present fields in increasing field-number order).
template <class M>
void encode_to(const M& m, std::vector<uint8_t>& out) {
  detail::check_table<M>();
  std::apply([&](const auto&... e) { (detail::entry_put(m, e, out), ...); }, M::fields());
}

template <class M>
std::vector<uint8_t> encode(const M& m) {
  std::vector<uint8_t> out;
  out.reserve(encoded_len(m));
  encode_to(m, out);
  return out;
}

template <class M>
size_t wire::Msg::value_len(const M& m) {
  size_t n = encoded_len(m);
  return varint_len(n) + n;
}
template <class M>
void wire::Msg::put(const M& m, std::vector<uint8_t>& out) {
  put_varint(encoded_len(m), out);
  encode_to(m, out);
}

// ---------------------------------------------------------------------------------------
// Decoding.
namespace detail {

template <class M>
Result<void, DecodeError> merge_body(M& m, wire::Reader& r, int depth);

inline tl::unexpected<DecodeError> wrong_wire_type(wire::WireType got, wire::WireType expected) {
  return wire::fail("invalid wire type: " + std::string(wire::wire_type_name(got)) + " (expected " +
                    std::string(wire::wire_type_name(expected)) + ")");
}

// One map entry: key at 1, value at 2, each defaulting when missing; inserted (replacing).
template <class KC, class VC, class Mp>
Result<void, DecodeError> get_map_entry(wire::Reader& r, Mp& map, int depth) {
  auto sub = wire::read_delimited(r);
  if (!sub) return tl::unexpected(std::move(sub.error()));
  if (depth <= 0) return wire::fail("recursion limit reached");
  typename Mp::key_type k{};
  typename Mp::mapped_type v{};
  while (!sub->empty()) {
    auto key = wire::read_key(*sub);
    if (!key) return tl::unexpected(std::move(key.error()));
    Result<void, DecodeError> res;
    if (key->number == 1) {
      if (key->type != KC::kWire) return wrong_wire_type(key->type, KC::kWire);
      res = KC::get(*sub, k, depth - 1);
    } else if (key->number == 2) {
      if (key->type != VC::kWire) return wrong_wire_type(key->type, VC::kWire);
      res = VC::get(*sub, v, depth - 1);
    } else {
      res = wire::skip_field(*sub, key->number, key->type, depth - 1);
    }
    if (!res) return res;
  }
  map.insert_or_assign(std::move(k), std::move(v));
  return {};
}

template <class Codec, class T>
Result<void, DecodeError> get_field_value(const wire::WireType wt, wire::Reader& r, T& v, int depth) {
  using wire::WireType;
  if constexpr (is_map_codec<Codec>::value) {
    if (wt != WireType::LengthDelimited) return wrong_wire_type(wt, WireType::LengthDelimited);
    return get_map_entry<decltype(Codec::key), decltype(Codec::value)>(r, v, depth);
  } else if constexpr (is_vector_v<T>) {
    using E = typename T::value_type;
    if constexpr (Codec::kPackable) {
      if (wt == WireType::LengthDelimited) {
        auto sub = wire::read_delimited(r);
        if (!sub) return tl::unexpected(std::move(sub.error()));
        while (!sub->empty()) {
          E e{};
          auto res = Codec::get(*sub, e, depth);
          if (!res) return res;
          v.push_back(std::move(e));
        }
        return {};
      }
    }
    if (wt != Codec::kWire) return wrong_wire_type(wt, Codec::kWire);
    E e{};
    auto res = Codec::get(r, e, depth);
    if (!res) return res;
    v.push_back(std::move(e));
    return {};
  } else if constexpr (is_optional_v<T>) {
    if (wt != Codec::kWire) return wrong_wire_type(wt, Codec::kWire);
    if (!v) v.emplace();
    return Codec::get(r, *v, depth);
  } else {
    if (wt != Codec::kWire) return wrong_wire_type(wt, Codec::kWire);
    return Codec::get(r, v, depth);
  }
}

// Decodes the field if `entry` owns `number`; returns false when it does not.
template <class M, class C, class T, class Codec>
bool try_entry(M& m, const wire::Field<C, T, Codec>& f, const wire::Key& key, wire::Reader& r, int depth,
               Result<void, DecodeError>& res) {
  if (key.number != f.number) return false;
  res = get_field_value<Codec>(key.type, r, m.*(f.member), depth);
  if (!res) res.error().push(M::kName, f.name);
  return true;
}

template <class M, class C, class V, class... Ms>
bool try_entry(M& m, const wire::Oneof<C, V, Ms...>& o, const wire::Key& key, wire::Reader& r, int depth,
               Result<void, DecodeError>& res) {
  V& v = m.*(o.member);
  bool owned = false;
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<size_t J>(std::integral_constant<size_t, J>) {
      if (owned || key.number != std::get<J>(o.members).number) return;
      owned = true;
      using Codec = typename std::tuple_element_t<J, std::tuple<Ms...>>::codec_type;
      if (key.type != Codec::kWire) {
        res = wrong_wire_type(key.type, Codec::kWire);
        return;
      }
      // The latest member wins; a later occurrence of the same member merges into it.
      if (!v || v->index() != J) v.emplace(std::in_place_index<J>);
      res = Codec::get(r, std::get<J>(*v), depth);
    };
    (one(std::integral_constant<size_t, I>{}), ...);
  }(std::index_sequence_for<Ms...>{});
  if (owned && !res) res.error().push(M::kName, o.name);
  return owned;
}

template <class M>
Result<void, DecodeError> merge_body(M& m, wire::Reader& r, int depth) {
  check_table<M>();
  while (!r.empty()) {
    auto key = wire::read_key(r);
    if (!key) return tl::unexpected(std::move(key.error()));
    Result<void, DecodeError> res;
    bool owned = std::apply(
        [&](const auto&... e) { return (false || ... || try_entry(m, e, *key, r, depth, res)); }, M::fields());
    if (!owned) res = wire::skip_field(r, key->number, key->type, depth);
    if (!res) return res;
  }
  return {};
}

}  // namespace detail

template <class M>
Result<void, DecodeError> wire::Msg::get(Reader& r, M& m, int depth) {
  auto sub = read_delimited(r);
  if (!sub) return tl::unexpected(std::move(sub.error()));
  if (depth <= 0) return fail("recursion limit reached");
  return detail::merge_body(m, *sub, depth - 1);
}

// Decodes the bytes into an existing message: present fields replace, repeated fields append,
// message fields merge. The bytes must end exactly at a field boundary.
template <class M>
Result<void, DecodeError> merge(M& m, std::span<const uint8_t> bytes) {
  wire::Reader r(bytes);
  return detail::merge_body(m, r, kRecursionLimit);
}

// Decodes one whole message, starting from the default value.
template <class M>
Result<M, DecodeError> decode(std::span<const uint8_t> bytes) {
  M m{};
  auto res = merge(m, bytes);
  if (!res) return tl::unexpected(std::move(res.error()));
  return m;
}

// The explicit instantiations of one message's codec: its encoded length, encoder and decoder
// body (encode, decode, merge and nested message fields reach the codec only through these).
// `extern_` is `extern` in the declarations, which every message file makes for its messages
// (MIRN_PROTO_EXTERN_CODEC) so that a file encoding or decoding them does not compile them
// again, and empty in the definitions, which messages/codecs.cpp makes once for all of them.
#define MIRN_PROTO_CODEC_INSTANCES(extern_, M)                                                       \
  extern_ template std::size_t rpc::proto::encoded_len<M>(const M&);                                 \
  extern_ template void rpc::proto::encode_to<M>(const M&, std::vector<std::uint8_t>&);              \
  extern_ template rpc::proto::Result<void, rpc::proto::DecodeError> rpc::proto::detail::merge_body<M>( \
      M&, rpc::proto::wire::Reader&, int);
#define MIRN_PROTO_EXTERN_CODEC(M) MIRN_PROTO_CODEC_INSTANCES(extern, M)

// The full protobuf name of a message.
template <class M>
std::string full_name() {
  if constexpr (requires { M::kFullName; }) return std::string(M::kFullName);
  else return "mirn.rpc." + std::string(M::kName);
}

// A list of message types (see rpc/proto/messages/all.hpp).
template <class... Ms>
struct TypeList {
  static constexpr size_t size = sizeof...(Ms);
  template <class F>
  static void for_each(F&& f) {
    (f.template operator()<Ms>(), ...);
  }
};
template <class... A, class... B>
constexpr TypeList<A..., B...> concat(TypeList<A...>, TypeList<B...>) {
  return {};
}

}  // namespace rpc::proto
