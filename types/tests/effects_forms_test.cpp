// Dictionary forms and status texts of transaction effects. Expected forms are written out by
// hand from the effects' key tables; Base58 texts of the fixed byte patterns come from the
// Python base58 module. The golden file tests/vectors/effects.json (gen_effects.py) gives the
// same forms built in Python with independent encoders.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "platform/core/tests/value_json.hpp"
#include "types/effects.hpp"
#include "types/tests/values.hpp"

namespace types_effects_forms_test {

using namespace types;
using E = ExecutionFailureStatus;
using M = MirnError;
using platform::value::repr;
using platform::value::Value;

namespace {

using types::test_values::rep;
using types::test_values::filled;

// base58.b58encode(bytes([n]) * 32)
const std::string kB58_01 = "4vJ9JU1bJJE96FWSJKvHsmmFADCg4gpZQff4P3bkLKi";
const std::string kB58_02 = "8qbHbw2BbbTHBW1sbeqakYXVKRQM8Ne7pLK7m6CVfeR";
const std::string kB58_03 = "CktRuQ2mttgRGkXJtyksdKHjUdc2C4TgDzyB98oEzy8";
// 0x44 is 68 in decimal, so the Python call above becomes bytes([68]) * 32. This text has 44
// characters where the other three have 43, since a larger number needs one more Base58 digit.
const std::string kB58_44 = "5bV6jUfhDHCQVA1WfKBUnXUsboJgoKgkzkKcxr3joew5";

// Object IDs are expected with a 0x prefix, while the address text in kAddr22 is bare hex. Mixing
// the two up makes the whole-text comparisons below fail.
const std::string kId11 = "0x" + rep("11", 32);
const std::string kId33 = "0x" + rep("33", 32);
const std::string kId44 = "0x" + rep("44", 32);
const std::string kAddr22 = rep("22", 32);

// One transaction touching three objects and four shared ones, every field set.
class EffectsFixture : public testing::Test {
 protected:
  // Returns a fresh value on each call, so a test can change its copy freely. The lists are
  // deliberately not sorted by ID or digest: the expected forms repeat this order, which would
  // expose a writer that sorts them.
  static TransactionEffectsV1 v1() {
    TransactionEffectsV1 e;
    e.status = ExecutionStatus::failure(E{E::InsufficientCoinBalance{}});
    e.executed_epoch = 12;
    // The order is base, operation, value and total fee, with 6 = 1 + 2 + 3. Four different
    // numbers make swapped fields visible in the output.
    e.transaction_fee = TransactionFee{1, 2, 3, 6};
    e.transaction_digest = TransactionDigest(filled(1));
    e.gas_object_index = 2;
    // Digest 3 comes before digest 2, and the expected text has kB58_03 before kB58_02 to match.
    e.dependencies = {TransactionDigest(filled(3)), TransactionDigest(filled(2))};
    e.version = Version(42);
    // The three entries cover a change, a creation and a deletion. 0x33 exists before and after
    // and goes from an address owner to a shared one, 0x11 has no input state, and 0x44 has no
    // output state. Between them they also exercise the address, shared and immutable owner forms.
    e.changed_objects = {
        {ObjectID(filled(0x33)),
         {EffectsInputState::exist(Version(7), ObjectDigest(filled(1)), Owner::address_owner(MirnAddress(filled(0x22)))),
          EffectsOutputState::object_write(ObjectDigest(filled(2)), Owner::shared(Version(5))), IDOperation::none()}},
        {ObjectID(filled(0x11)),
         {EffectsInputState::not_exist(), EffectsOutputState::object_write(ObjectDigest(filled(3)), Owner::immutable()),
          IDOperation::created()}},
        {ObjectID(filled(0x44)),
         {EffectsInputState::exist(Version(8), ObjectDigest(filled(0x44)), Owner::immutable()),
          EffectsOutputState::not_exist(), IDOperation::deleted()}},
    };
    // One entry for each of four kinds. ReadOnlyRoot carries a version and a digest and so prints
    // as a pair, while the other three carry a bare version. 0x11 appears twice on purpose: the
    // form is a list of pairs, and a dictionary keyed by ID would lose one of them.
    e.unchanged_shared_objects = {
        {ObjectID(filled(0x33)), {UnchangedSharedObjectKind::ReadOnlyRoot{{Version(3), ObjectDigest(filled(2))}}}},
        {ObjectID(filled(0x11)), {UnchangedSharedObjectKind::MutateDeleted{Version(4)}}},
        {ObjectID(filled(0x44)), {UnchangedSharedObjectKind::ReadDeleted{Version(5)}}},
        {ObjectID(filled(0x11)), {UnchangedSharedObjectKind::Cancelled{Version(6)}}},
    };
    return e;
  }
  // GoogleTest builds a new fixture object for each test, so a test that assigns to this member
  // does not disturb the others.
  TransactionEffects effects = TransactionEffects::v1(v1());

  // Returns a reference into the given dictionary, so the caller must keep that Value in a named
  // variable for as long as the result is used. A missing key records a failure that names the key
  // and yields an empty Value, which lets the rest of the test run on.
  static const Value& at(const Value& dict, std::string_view key) {
    const Value* v = dict.as<platform::value::Dict>().find(key);
    // EXPECT is needed here because the ASSERT macros return without a value and so compile only
    // in functions returning void.
    EXPECT_NE(v, nullptr) << key;
    // Static, so that the reference returned for a missing key stays valid after the call.
    static const Value none;
    return v ? *v : none;
  }
  // Strips the version tag: the full form is {"V1": {...}} and this gives the part inside. It
  // reads the effects member at the time of the call, so a test that replaces the member must do
  // so first.
  Value inner() const {
    Value whole = platform::dict::to_value(effects);
    // The return type is a plain Value, so the entry is copied out before the local it lives in is
    // destroyed.
    return at(whole, "V1");
  }
};

}  // namespace

// In the raw strings below, a piece such as R"((")" stands for an opening parenthesis and a quote.
// Pairs are therefore expected in round brackets, as in (7, "4vJ9..."), and lists in square ones,
// as in Python's own notation.
TEST_F(EffectsFixture, DictionaryFormHasEveryFieldInOrder) {
  const std::string expected =
      R"({"V1": {"status": {"Failure": {"error": "InsufficientCoinBalance"}}, "executed_epoch": 12, )"
      R"("transaction_fee": {"base_fee": 1, "operation_fee": 2, "value_fee": 3, "total_fee": 6}, )"
      R"("transaction_digest": ")" + kB58_01 + R"(", "gas_object_index": 2, )"
      R"("dependencies": [")" + kB58_03 + R"(", ")" + kB58_02 + R"("], "version": 42, )"
      R"("changed_objects": [)"
      R"((")" + kId33 + R"(", {"input_state": {"Exist": ((7, ")" + kB58_01 + R"("), {"AddressOwner": ")" + kAddr22 +
      R"("})}, "output_state": {"ObjectWrite": (")" + kB58_02 +
      R"(", {"Shared": {"initial_shared_version": 5}})}, "id_operation": "None"}), )"
      R"((")" + kId11 + R"(", {"input_state": "NotExist", "output_state": {"ObjectWrite": (")" + kB58_03 +
      R"(", "Immutable")}, "id_operation": "Created"}), )"
      R"((")" + kId44 + R"(", {"input_state": {"Exist": ((8, ")" + kB58_44 +
      R"("), "Immutable")}, "output_state": "NotExist", "id_operation": "Deleted"})], )"
      R"("unchanged_shared_objects": [)"
      R"((")" + kId33 + R"(", {"ReadOnlyRoot": (3, ")" + kB58_02 + R"(")}), )"
      R"((")" + kId11 + R"(", {"MutateDeleted": 4}), )"
      R"((")" + kId44 + R"(", {"ReadDeleted": 5}), )"
      R"((")" + kId11 + R"(", {"Cancelled": 6})]}})";
  // Comparing the printed text pins down key order, bracket kind and quoting in one step, not just
  // the values.
  EXPECT_EQ(repr(platform::dict::to_value(effects)), expected);
  // The versioned union and its content give the same form whichever entry point is used.
  EXPECT_EQ(platform::dict::to_value(effects), effects.to_value());
  EXPECT_EQ(inner(), platform::dict::to_value(effects.as_v1()));
}

TEST_F(EffectsFixture, KeysAreTextAndPairsAreTuples) {
  // Kept in a local because d, changed and change below all refer to data inside it.
  const Value v1 = inner();
  const auto& d = v1.as<platform::value::Dict>();
  // Must stop the test on failure, since std::get<std::string> below throws for a key of another
  // type.
  ASSERT_TRUE(d.all_text_keys());
  std::vector<std::string> keys;
  for (const auto& [k, _] : d.entries) keys.push_back(std::get<std::string>(k));
  // Comparing vectors checks the order as well as the set of names.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "executed_epoch", "transaction_fee", "transaction_digest",
                                            "gas_object_index", "dependencies", "version", "changed_objects",
                                            "unchanged_shared_objects"}));
  const auto& changed = at(v1, "changed_objects").as<platform::value::List>();
  // Stops the test on a wrong size, because items[0] is read further down.
  ASSERT_EQ(changed.items.size(), 3u);
  for (const Value& item : changed.items) {
    // The type has to be settled before as<Tuple>() is used on the same item in the next line.
    ASSERT_TRUE(item.is<platform::value::Tuple>());
    EXPECT_EQ(item.as<platform::value::Tuple>().items.size(), 2u);
  }
  // The id operation "None" is a name; it is not an absent value.
  const Value& change = changed.items[0].as<platform::value::Tuple>().items[1];
  EXPECT_EQ(at(change, "id_operation"), Value("None"));
  EXPECT_FALSE(at(change, "id_operation").is<platform::value::None>());
  for (const Value& item : at(v1, "unchanged_shared_objects").as<platform::value::List>().items)
    ASSERT_TRUE(item.is<platform::value::Tuple>());
}

// Starts from the full fixture and empties or stretches single fields. What matters is that absent
// and empty fields keep their keys: at() would report a failure if one were dropped.
TEST_F(EffectsFixture, AbsentGasIndexAndEmptyListsAndExtremes) {
  TransactionEffectsV1 e = v1();
  e.status = ExecutionStatus::success();
  e.gas_object_index = std::nullopt;
  e.dependencies.clear();
  e.changed_objects.clear();
  e.unchanged_shared_objects.clear();
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  e.executed_epoch = kMax;
  // The total equals the largest 64-bit value without overflow, because the other two parts are
  // zero.
  e.transaction_fee = TransactionFee{0, kMax, 0, kMax};
  e.version = Version(0);
  // Has to come before inner(), which converts the member and not the local e.
  effects = TransactionEffects::v1(e);
  const Value v1 = inner();
  EXPECT_EQ(at(v1, "status"), Value("Success"));
  // An unset index appears as a None value under its key, which is different from the text "None"
  // used for the id operation.
  EXPECT_TRUE(at(v1, "gas_object_index").is<platform::value::None>());
  EXPECT_EQ(repr(at(v1, "dependencies")), "[]");
  EXPECT_EQ(repr(at(v1, "changed_objects")), "[]");
  EXPECT_EQ(repr(at(v1, "unchanged_shared_objects")), "[]");
  // The largest value must come through as 18446744073709551615. A signed conversion would give
  // -1, and a double would round it up to 2^64.
  EXPECT_EQ(at(v1, "executed_epoch"), Value(kMax));
  EXPECT_EQ(repr(at(v1, "transaction_fee")),
            R"({"base_fee": 0, "operation_fee": 18446744073709551615, "value_fee": 0, "total_fee": 18446744073709551615})");
  // Version zero stays a number and is not treated as absent.
  EXPECT_EQ(at(v1, "version"), Value(uint64_t{0}));
}

TEST_F(EffectsFixture, Accessors) {
  EXPECT_FALSE(effects.status().is_ok());
  // Guards the dereference in the next line, as error() may return null.
  ASSERT_NE(effects.status().error(), nullptr);
  // 41 is the zero-based position of InsufficientCoinBalance among the failure variants, counting
  // InsufficientGas as 0.
  EXPECT_EQ(effects.status().error()->index(), 41u);
  EXPECT_EQ(effects.transaction_digest(), TransactionDigest(filled(1)));
  EXPECT_EQ(effects.gas_object_index(), 2u);
  EXPECT_EQ(effects.version(), Version(42));
  EXPECT_EQ(effects.executed_epoch(), 12u);
  EXPECT_EQ(effects.transaction_fee().total_fee, 6u);
  // The size must be known before element 0 is read below.
  ASSERT_EQ(effects.dependencies().size(), 2u);
  EXPECT_EQ(effects.dependencies()[0], TransactionDigest(filled(3)));
  EXPECT_EQ(effects.changed_objects().size(), 3u);
  EXPECT_EQ(effects.unchanged_shared_objects().size(), 4u);
  // Copies are deep and equal; changing one leaves the other.
  TransactionEffects copy = effects;
  EXPECT_EQ(copy, effects);
  // Goes through the copy's own variant, so a copy sharing storage with the original would also
  // empty the original's list and fail the size check that follows.
  std::get<TransactionEffects::V1>(copy.value).effects.changed_objects.clear();
  EXPECT_EQ(effects.changed_objects().size(), 3u);
  EXPECT_NE(copy, effects);
}

// One row of the status tests. The name becomes part of the test's name, so it has to be unique
// within the table and made of letters, digits and underscores.
struct StatusCase {
  const char* name;
  ExecutionStatus status;
  std::string debug;
  std::string dict;
};

class StatusForms : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusForms, DebugTextAndDictionaryForm) {
  const auto& c = GetParam();
  EXPECT_EQ(c.status.debug_string(), c.debug);
  EXPECT_EQ(platform::debug::to_string(c.status), c.debug);
  EXPECT_EQ(repr(platform::dict::to_value(c.status)), c.dict);
  // The expected debug text doubles as the expected outcome: a row counts as successful exactly
  // when its text is "Success". The next check then ties a null error() to that same outcome.
  EXPECT_EQ(c.status.is_ok(), c.debug == "Success");
  EXPECT_EQ(c.status.error() == nullptr, c.status.is_ok());
}

// The rows go from simple to nested. A variant without fields is a bare string, one with named
// fields is a tag over a dictionary, and MirnError puts the inner error directly under its tag
// with no field name between.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusForms,
    testing::Values(
        StatusCase{"Success", ExecutionStatus::success(), "Success", R"("Success")"},
        StatusCase{"UnitFailure", ExecutionStatus::failure(E{E::InsufficientCoinBalance{}}),
                   "Failure { error: InsufficientCoinBalance }",
                   R"({"Failure": {"error": "InsufficientCoinBalance"}})"},
        StatusCase{"RecordFailure", ExecutionStatus::failure(E{E::DataExceedsMaxSize{5000, 4096}}),
                   "Failure { error: DataExceedsMaxSize { size: 5000, max_size: 4096 } }",
                   R"({"Failure": {"error": {"DataExceedsMaxSize": {"size": 5000, "max_size": 4096}}}})"},
        StatusCase{"DomainErrorFailure", ExecutionStatus::failure(E{E::MirnError{M{M::InvalidSignature{"sig"}}}}),
                   R"(Failure { error: MirnError(InvalidSignature { error: "sig" }) })",
                   R"({"Failure": {"error": {"MirnError": {"InvalidSignature": {"error": "sig"}}}}})"},
        StatusCase{"GenericAuthorityError",
                   ExecutionStatus::failure(E{E::MirnError{M{M::GenericAuthorityError{"Legacy challenge error"}}}}),
                   R"(Failure { error: MirnError(GenericAuthorityError { error: "Legacy challenge error" }) })",
                   R"({"Failure": {"error": {"MirnError": {"GenericAuthorityError": {"error": "Legacy challenge error"}}}}})"}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

namespace {

using platform::value::testing::Json;
using platform::value::testing::to_json;

// The top-level names in this file are the keys that builders() uses, and the test at the end
// pairs the two by name.
const Json& effects_vectors() { return platform::value::testing::load_vectors("effects.json"); }

std::array<uint8_t, 96> key_bytes(uint8_t v) {
  std::array<uint8_t, 96> b;
  b.fill(v);
  return b;
}

// For example, ref(0x11, 2, 1) has an ID of 32 bytes 0x11, version 2 and a digest of 32 bytes
// 0x01.
ObjectRef ref(uint8_t id, uint64_t version, uint8_t digest) {
  return ObjectRef{ObjectID(filled(id)), Version(version), ObjectDigest(filled(digest))};
}

class EffectsVectors : public EffectsFixture {
 protected:
  // Maps each vector name to a function that builds its form only when called. The first entry
  // captures this, so the map must not outlive the fixture. The keys are locals and are captured
  // by value, because the functions run after this method has returned.
  std::map<std::string, std::function<Value()>> builders() const {
    const AuthorityPublicKeyBytes ff(key_bytes(0xff)), one(key_bytes(0x01));
    return {
        {"effects_fixture", [this] { return platform::dict::to_value(effects); }},
        {"effects_success_empty",
         [] {
           // Fields not assigned here keep their default values, so this vector also pins down how
           // a default gas index, version and three lists are written.
           TransactionEffectsV1 e;
           e.status = ExecutionStatus::success();
           e.executed_epoch = std::numeric_limits<uint64_t>::max();
           e.transaction_fee = TransactionFee{0, std::numeric_limits<uint64_t>::max(), 0,
                                              std::numeric_limits<uint64_t>::max()};
           e.transaction_digest = TransactionDigest(filled(1));
           return platform::dict::to_value(TransactionEffects::v1(e));
         }},
        {"failure_invalid_ownership",
         [] {
           return E{E::InvalidOwnership{ObjectID(filled(0x11)), MirnAddress(filled(0x22)), MirnAddress(filled(0x22))}}
               .to_value();
         }},
        {"failure_invalid_object_type",
         [] { return E{E::InvalidObjectType{ObjectID(filled(0x11)), ObjectType::Coin, ObjectType::StakedMirn}}.to_value(); }},
        {"failure_distance_exceeds_threshold",
         [] {
           using protocol_config::MirnTensor;
           // 1.0 and 0.5 are exact in binary floating point, so independent encoders produce the
           // same bytes without rounding.
           return E{E::DistanceExceedsThreshold{MirnTensor::scalar(1.0f), MirnTensor::scalar(0.5f)}}.to_value();
         }},
        {"failure_wrapped_invalid_signature", [] { return E{E::MirnError{M{M::InvalidSignature{"sig"}}}}.to_value(); }},
        {"error_object_lock_conflict",
         [] { return M{M::ObjectLockConflict{ref(0x11, 2, 1), TransactionDigest(filled(2))}}.to_value(); }},
        {"error_object_lock_already_initialized",
         [] {
           // The second reference uses the largest version number, which a JSON reader working in
           // doubles could not hold exactly.
           return M{M::ObjectLockAlreadyInitialized{{ref(0x11, 2, 1), ref(0x33, std::numeric_limits<uint64_t>::max(), 3)}}}
               .to_value();
         }},
        {"error_peer_not_found", [] { return M{M::PeerNotFound{PeerId(filled(0xab))}}.to_value(); }},
        {"error_checkpoint_contents_not_found",
         [] { return M{M::CheckpointContentsNotFound{CheckpointContentsDigest(filled(3))}}.to_value(); }},
        {"error_transactions_not_found",
         [] { return M{M::TransactionsNotFound{{TransactionDigest(filled(2)), TransactionDigest(filled(1))}}}.to_value(); }},
        {"error_effects_map",
         [ff, one] {
           // Inserted out of order: the map orders by the digests' bytes.
           M::QuorumFailedToGetEffectsQuorumWhenProcessingTransaction q;
           // Digest 2 has two authorities, ff before one, while digest 1 below has none and a
           // count of zero.
           q.effects_map[TransactionEffectsDigest(filled(2))] = {{ff, one}, 7};
           q.effects_map[TransactionEffectsDigest(filled(1))] = {{}, 0};
           return M{q}.to_value();
         }},
        {"error_too_many_incorrect_authorities",
         [ff, one] {
           // Each entry pairs an authority with a complete error, first one without fields and
           // then one holding two texts.
           return M{M::TooManyIncorrectAuthorities{
                        {{ff, M{M::InvalidAddress{}}}, {one, M{M::RpcError{"unavailable", "refused"}}}}, "retry"}}
               .to_value();
         }},
        {"error_stake_aggregator_repeated_signer",
         [ff] { return M{M::StakeAggregatorRepeatedSigner{ff, false}}.to_value(); }},
        {"error_object_not_found_absent_version",
         [] { return M{M::ObjectNotFound{ObjectID(filled(0x33)), std::nullopt}}.to_value(); }},
    };
  }
};

}  // namespace

TEST_F(EffectsVectors, FormsMatchTheIndependentlyBuiltOnes) {
  const auto b = builders();
  // Names are unique on both sides, so equal sizes together with the lookup of each name below
  // prove a one-to-one match. A builder without a vector fails here, and a vector without a
  // builder fails in the loop.
  ASSERT_EQ(effects_vectors().size(), b.size());
  for (const auto& [name, expected] : effects_vectors().items()) {
    auto it = b.find(name);
    // Must stop the test, since the iterator is dereferenced right after.
    ASSERT_NE(it, b.end()) << name;
    // Ordered JSON objects compare in order, so key order is checked too.
    EXPECT_EQ(to_json(it->second()), expected) << name;
  }
}

}  // namespace types_effects_forms_test
