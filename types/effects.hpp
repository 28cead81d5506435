/*
 * Describes one executed transaction as nested plain records: its status, fees and dependencies,
 * and the state of each changed object before and after. TransactionEffects wraps the versioned
 * variant, and its accessors reach through as_v1 into the V1 record. Record types carry kName,
 * kShape and fields() as a compile-time description for generic code such as the debug printer,
 * while a type that holds a variant has only a kName and leaves the rest to the alternative held.
 * Equality is memberwise throughout.
 */
#pragma once
// Transaction effects: the network's account of one executed transaction. Built from a full
// node's answer and then only read; there is no byte form and no digest of them here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/record.hpp"
#include "platform/core/value.hpp"
#include "types/base.hpp"
#include "types/digests.hpp"
#include "types/error.hpp"
#include "types/object.hpp"

namespace types {

// Fees in krellons: those of one transaction, or a checkpoint's rolling total for its epoch.
struct TransactionFee {
  uint64_t base_fee = 0;
  uint64_t operation_fee = 0;
  uint64_t value_fee = 0;
  // Stored as given: nothing here adds up the other three fees or compares them with this one.
  uint64_t total_fee = 0;

  static constexpr std::string_view kName = "TransactionFee";
  static constexpr auto kShape = Shape::Struct;
  // Pairs each output name with its member, in declaration order. A new member has to be added
  // here as well, or generic output will lack it while operator== already compares it.
  static constexpr auto fields() {
    return std::tuple{field("base_fee", &TransactionFee::base_fee), field("operation_fee", &TransactionFee::operation_fee),
                      field("value_fee", &TransactionFee::value_fee), field("total_fee", &TransactionFee::total_fee)};
  }
  bool operator==(const TransactionFee&) const = default;
};

// Success, or Failure { error } with the reason.
struct ExecutionStatus {
  struct Success {
    static constexpr std::string_view kName = "Success";
    // Unit goes with the empty fields() tuple: there is nothing to print but the name.
    static constexpr auto kShape = Shape::Unit;
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const Success&) const = default;
  };
  struct Failure {
    ExecutionFailureStatus error;
    static constexpr std::string_view kName = "Failure";
    static constexpr auto kShape = Shape::Struct;
    static constexpr auto fields() { return std::tuple{field("error", &Failure::error)}; }
    bool operator==(const Failure&) const = default;
  };
  using Variant = std::variant<Success, Failure>;
  static constexpr std::string_view kName = "ExecutionStatus";
  // A default-made status holds Success, the first alternative, so a status that is never filled
  // in reads as successful. Reordering the alternatives would change that default.
  Variant value;

  // Out of line: building a failure moves the 52-way union of reasons, which is costly to
  // compile in every file that includes this one.
  static ExecutionStatus success();
  static ExecutionStatus failure(ExecutionFailureStatus error);

  bool is_ok() const { return std::holds_alternative<Success>(value); }
  bool is_err() const { return !is_ok(); }
  // The reason of a failure; none for a success.
  const ExecutionFailureStatus* error() const {
    // get_if gives null for a success where std::get would throw. A non-null result points into
    // this status and is good only while the same Failure is held here.
    const auto* f = std::get_if<Failure>(&value);
    return f ? &f->error : nullptr;
  }

  // "Success", or "Failure { error: <the reason's debug text> }".
  std::string debug_string() const;

  bool operator==(const ExecutionStatus&) const = default;
};

// The object before the transaction.
struct EffectsInputState {
  struct NotExist {
    static constexpr std::string_view kName = "NotExist";
    static constexpr auto kShape = Shape::Unit;
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const NotExist&) const = default;
  };
  // ((input version, input digest), input owner).
  struct Exist {
    // The pairs nest, so the version is value.first.first, the digest value.first.second and the
    // owner value.second.
    std::pair<std::pair<Version, ObjectDigest>, Owner> value;
    static constexpr std::string_view kName = "Exist";
    static constexpr auto kShape = Shape::TupleStruct;
    // One positional field, "0", covers the whole nested pair; its parts are not fields of their
    // own.
    static constexpr auto fields() { return std::tuple{field("0", &Exist::value)}; }
    bool operator==(const Exist&) const = default;
  };
  using Variant = std::variant<NotExist, Exist>;
  static constexpr std::string_view kName = "EffectsInputState";
  // NotExist is the first alternative and so the default.
  Variant value;

  static EffectsInputState not_exist() { return {NotExist{}}; }
  static EffectsInputState exist(Version version, ObjectDigest digest, Owner owner) {
    // From the outside in, the braces make the state, the Exist, the outer pair and the inner
    // (version, digest) pair.
    return {Exist{{{version, digest}, std::move(owner)}}};
  }
  bool operator==(const EffectsInputState&) const = default;
};

// The object as the transaction left it.
struct EffectsOutputState {
  struct NotExist {
    static constexpr std::string_view kName = "NotExist";
    static constexpr auto kShape = Shape::Unit;
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const NotExist&) const = default;
  };
  // (written digest, owner).
  struct ObjectWrite {
    // Unlike the input state, this pair carries no version. TransactionEffectsV1 holds a single
    // version for the whole transaction.
    std::pair<ObjectDigest, Owner> value;
    static constexpr std::string_view kName = "ObjectWrite";
    static constexpr auto kShape = Shape::TupleStruct;
    static constexpr auto fields() { return std::tuple{field("0", &ObjectWrite::value)}; }
    bool operator==(const ObjectWrite&) const = default;
  };
  using Variant = std::variant<NotExist, ObjectWrite>;
  static constexpr std::string_view kName = "EffectsOutputState";
  Variant value;

  static EffectsOutputState not_exist() { return {NotExist{}}; }
  static EffectsOutputState object_write(ObjectDigest digest, Owner owner) {
    return {ObjectWrite{{digest, std::move(owner)}}};
  }
  bool operator==(const EffectsOutputState&) const = default;
};

// What happened to the object's id. The unit "None" is a name, not an absent value.
struct IDOperation {
// Each alternative is an empty struct of its own type, so which one is held is the whole state,
// and two operations are equal when they hold the same one.
#define MIRN_ID_OPERATION(Name)                                   \
  struct Name {                                                   \
    static constexpr std::string_view kName = #Name;              \
    static constexpr auto kShape = Shape::Unit;                   \
    static constexpr auto fields() { return std::tuple{}; }       \
    bool operator==(const Name&) const = default;                 \
  };
  MIRN_ID_OPERATION(None)
  MIRN_ID_OPERATION(Created)
  MIRN_ID_OPERATION(Deleted)
#undef MIRN_ID_OPERATION
  using Variant = std::variant<None, Created, Deleted>;
  static constexpr std::string_view kName = "IDOperation";
  Variant value;

  static IDOperation none() { return {None{}}; }
  static IDOperation created() { return {Created{}}; }
  static IDOperation deleted() { return {Deleted{}}; }
  bool operator==(const IDOperation&) const = default;
};

// The three parts are independent, and nothing here checks that they agree: Created beside an
// input state of Exist can be stored and compared like any other change. Whoever fills the record
// keeps them consistent.
struct EffectsObjectChange {
  EffectsInputState input_state;
  EffectsOutputState output_state;
  IDOperation id_operation;

  static constexpr std::string_view kName = "EffectsObjectChange";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{field("input_state", &EffectsObjectChange::input_state),
                      field("output_state", &EffectsObjectChange::output_state),
                      field("id_operation", &EffectsObjectChange::id_operation)};
  }
  bool operator==(const EffectsObjectChange&) const = default;
};

// How a shared object was used without being changed.
struct UnchangedSharedObjectKind {
  // The (version, digest) read.
  struct ReadOnlyRoot {
    std::pair<Version, ObjectDigest> value;
    static constexpr std::string_view kName = "ReadOnlyRoot";
    static constexpr auto kShape = Shape::TupleStruct;
    static constexpr auto fields() { return std::tuple{field("0", &ReadOnlyRoot::value)}; }
    bool operator==(const ReadOnlyRoot&) const = default;
  };
// These kinds carry a version without a digest and differ only in type and name. MutateDeleted and
// ReadDeleted of the same version are therefore unequal, since variants compare the alternative
// held before its contents.
#define MIRN_VERSION_KIND(Name)                                                  \
  struct Name {                                                                  \
    Version value;                                                               \
    static constexpr std::string_view kName = #Name;                             \
    static constexpr auto kShape = Shape::TupleStruct;                           \
    static constexpr auto fields() { return std::tuple{field("0", &Name::value)}; } \
    bool operator==(const Name&) const = default;                                \
  };
  MIRN_VERSION_KIND(MutateDeleted)
  MIRN_VERSION_KIND(ReadDeleted)
  MIRN_VERSION_KIND(Cancelled)
#undef MIRN_VERSION_KIND
  using Variant = std::variant<ReadOnlyRoot, MutateDeleted, ReadDeleted, Cancelled>;
  static constexpr std::string_view kName = "UnchangedSharedObjectKind";
  // There are no factories as on the states above; a caller builds the alternative and wraps it,
  // as in UnchangedSharedObjectKind{UnchangedSharedObjectKind::ReadDeleted{version}}.
  Variant value;

  bool operator==(const UnchangedSharedObjectKind&) const = default;
};

struct TransactionEffectsV1 {
  ExecutionStatus status;
  uint64_t executed_epoch = 0;
  TransactionFee transaction_fee;
  TransactionDigest transaction_digest;
  // Index 0 is a real index and differs from absent, so test has_value() and not the number.
  std::optional<uint32_t> gas_object_index;  // absent when the network reports none
  std::vector<TransactionDigest> dependencies;
  Version version;  // the transaction's Lamport version
  // A list of pairs, not a map: a repeated id is not refused, and finding an id takes a linear
  // scan. Vectors compare in order, so the same changes listed in another order make unequal
  // effects.
  std::vector<std::pair<ObjectID, EffectsObjectChange>> changed_objects;
  std::vector<std::pair<ObjectID, UnchangedSharedObjectKind>> unchanged_shared_objects;

  static constexpr std::string_view kName = "TransactionEffectsV1";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() {
    using T = TransactionEffectsV1;
    // These strings become the keys under "V1" in to_value. Renaming a member leaves the output
    // alone as long as its string stays, while changing a string or the order of the entries
    // changes the output.
    return std::tuple{field("status", &T::status),
                      field("executed_epoch", &T::executed_epoch),
                      field("transaction_fee", &T::transaction_fee),
                      field("transaction_digest", &T::transaction_digest),
                      field("gas_object_index", &T::gas_object_index),
                      field("dependencies", &T::dependencies),
                      field("version", &T::version),
                      field("changed_objects", &T::changed_objects),
                      field("unchanged_shared_objects", &T::unchanged_shared_objects)};
  }
  bool operator==(const TransactionEffectsV1&) const = default;
};

// Versioned: the single variant V1. Lists keep the order the network gave.
struct TransactionEffects {
  struct V1 {
    TransactionEffectsV1 effects;
    static constexpr std::string_view kName = "V1";
    static constexpr auto kShape = Shape::TupleStruct;
    static constexpr auto fields() { return std::tuple{field("0", &V1::effects)}; }
    bool operator==(const V1&) const = default;
  };
  using Variant = std::variant<V1>;
  static constexpr std::string_view kName = "TransactionEffects";
  Variant value;

  static TransactionEffects v1(TransactionEffectsV1 effects);  // out of line, as ExecutionStatus's

  // The other accessors all read through this one. std::get throws std::bad_variant_access when V1
  // is not held, which cannot come from another alternative while V1 is the only one; a second
  // version would mean revisiting every accessor that relies on this.
  const TransactionEffectsV1& as_v1() const { return std::get<V1>(value).effects; }
  const ExecutionStatus& status() const { return as_v1().status; }
  uint64_t executed_epoch() const { return as_v1().executed_epoch; }
  const TransactionFee& transaction_fee() const { return as_v1().transaction_fee; }
  const TransactionDigest& transaction_digest() const { return as_v1().transaction_digest; }
  std::optional<uint32_t> gas_object_index() const { return as_v1().gas_object_index; }
  // Returns a reference into this object, as the other list accessors do, so it must not outlive
  // the effects or be kept from a temporary. Copy the list if it has to last longer.
  const std::vector<TransactionDigest>& dependencies() const { return as_v1().dependencies; }
  Version version() const { return as_v1().version; }
  const std::vector<std::pair<ObjectID, EffectsObjectChange>>& changed_objects() const {
    return as_v1().changed_objects;
  }
  const std::vector<std::pair<ObjectID, UnchangedSharedObjectKind>>& unchanged_shared_objects() const {
    return as_v1().unchanged_shared_objects;
  }

  // {"V1": {"status": .., "executed_epoch": .., ...}}, the keys in field order.
  platform::value::Value to_value() const;

  bool operator==(const TransactionEffects&) const = default;
};

}  // namespace types
