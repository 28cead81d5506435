/*
 * Defines messages that describe themselves to the codec: the static fields() returns a tuple in
 * which each entry ties a wire number and name to a member pointer and a codec tag such as UInt64
 * or Msg. The member's own type supplies the shape: an optional records presence, a vector
 * repeats, a map holds entries and an optional variant is a one-of. Failure paths join kName to
 * the field name, as in "Outer.inner". Inner and Outer exercise the field shapes, while the chain
 * from GetTransactionResponse down to Owner gives deep paths.
 */
#pragma once
// Test-only messages covering every field kind and shape of the layer (their twins for the
// Python runtime are in tests/proto/layer_test.proto).
#include "rpc/proto/message.hpp"

namespace rpc::proto::testmsg {

struct Inner {
  static constexpr std::string_view kName = "Inner";
  static constexpr std::string_view kFullName = "mirn.prototest.Inner";
  // Being optional, a zero on the wire (08 00) stays distinct from a missing field.
  std::optional<uint64_t> a;
  std::optional<std::string> s;
  // Accepts packed and single elements in one message: 18 01 then 1a 02 02 03 gives {1, 2, 3}.
  std::vector<uint64_t> list;
  friend bool operator==(const Inner&, const Inner&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "a", &Inner::a, UInt64{}},
        Field{2, "s", &Inner::s, String{}},
        Field{3, "list", &Inner::list, UInt64{}},
    };
  }
};

struct Outer {
  static constexpr std::string_view kName = "Outer";
  static constexpr std::string_view kFullName = "mirn.prototest.Outer";
  std::optional<Inner> inner;
  std::vector<Inner> items;
  std::optional<Bytes> data;
  std::vector<uint32_t> u32s;
  std::vector<float> floats;
  // std::map iterates in key order, so the same entries encode to the same bytes whatever order
  // they were inserted in.
  std::map<std::string, uint64_t> balances;
  std::map<uint64_t, Inner> by_id;
  // The alternatives must stand in the order of the Member entries below: index 0 is field 8 and
  // index 3 is field 11. Inner occurs twice, so access goes by index, as std::get<Inner> would not
  // compile. An empty optional means that no member is set.
  std::optional<std::variant<Inner, std::string, uint64_t, Inner>> kind;
  std::optional<int32_t> neg;
  std::optional<bool> flag;
  // Held as a plain int32, so a number without a named enumerator, such as 7, survives a round
  // trip.
  std::optional<int32_t> state;
  std::vector<std::string> names;
  std::optional<float> f;
  std::optional<double> d;
  std::optional<int64_t> i64;
  std::vector<Bytes> blobs;
  friend bool operator==(const Outer&, const Outer&) = default;
  static constexpr auto fields() {
    using namespace wire;
    // The tests spell out the resulting keys by hand, so renumbering breaks them. A key is number
    // << 3 | wire type: field 15 as a string is 7a, while field 16 as a float is 133, which needs
    // two bytes, 85 01.
    return std::tuple{
        Field{1, "inner", &Outer::inner, Msg{}},
        Field{2, "items", &Outer::items, Msg{}},
        Field{3, "data", &Outer::data, BytesF{}},
        Field{4, "u32s", &Outer::u32s, UInt32{}},
        Field{5, "floats", &Outer::floats, Float{}},
        Field{6, "balances", &Outer::balances, Map{String{}, UInt64{}}},
        Field{7, "by_id", &Outer::by_id, Map{UInt64{}, Msg{}}},
        Oneof{"kind", &Outer::kind, Member{8, "msg", Msg{}}, Member{9, "memo", String{}},
              Member{10, "num", UInt64{}}, Member{11, "other", Msg{}}},
        Field{12, "neg", &Outer::neg, Int32{}},
        Field{13, "flag", &Outer::flag, Bool{}},
        Field{14, "state", &Outer::state, Enum{}},
        Field{15, "names", &Outer::names, String{}},
        Field{16, "f", &Outer::f, Float{}},
        Field{17, "d", &Outer::d, Double{}},
        Field{18, "i64", &Outer::i64, Int64{}},
        Field{19, "blobs", &Outer::blobs, BytesF{}},
    };
  }
};

// A message without fields.
struct Empty {
  static constexpr std::string_view kName = "Empty";
  static constexpr std::string_view kFullName = "mirn.prototest.Empty";
  friend bool operator==(const Empty&, const Empty&) = default;
  // With no known fields, valid input is skipped whole, but keys are still checked: a zero key
  // fails.
  static constexpr auto fields() { return std::tuple{}; }
};

// The nesting of a transaction answer, reduced to the fields on the path to an owner's kind.
struct Owner {
  static constexpr std::string_view kName = "Owner";
  std::optional<int32_t> kind;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{Field{1, "kind", &Owner::kind, Enum{}}};
  }
};
struct ChangedObject {
  static constexpr std::string_view kName = "ChangedObject";
  std::optional<Owner> input_owner;
  static constexpr auto fields() {
    using namespace wire;
    // Numbers 5, 8, 4 and 1 along this chain are repeated in the nest() calls of the path tests. A
    // mismatch would make the field unknown, and its bad content would be skipped instead of
    // reported.
    return std::tuple{Field{5, "input_owner", &ChangedObject::input_owner, Msg{}}};
  }
};
struct TransactionEffects {
  static constexpr std::string_view kName = "TransactionEffects";
  std::vector<ChangedObject> changed_objects;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{Field{8, "changed_objects", &TransactionEffects::changed_objects, Msg{}}};
  }
};
struct ExecutedTransaction {
  static constexpr std::string_view kName = "ExecutedTransaction";
  std::optional<TransactionEffects> effects;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{Field{4, "effects", &ExecutedTransaction::effects, Msg{}}};
  }
};
struct GetTransactionResponse {
  static constexpr std::string_view kName = "GetTransactionResponse";
  std::optional<ExecutedTransaction> transaction;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{Field{1, "transaction", &GetTransactionResponse::transaction, Msg{}}};
  }
};

}  // namespace rpc::proto::testmsg

namespace rpc::proto {
// Twins of tests/proto/layer_test.proto, registered in the dump tool.
using LayerTestMessages = TypeList<testmsg::Inner, testmsg::Outer, testmsg::Empty>;
}  // namespace rpc::proto
