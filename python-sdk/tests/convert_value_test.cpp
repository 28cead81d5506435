// Value trees and ledger objects as Python objects, against a running interpreter.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/value.hpp"
#include "python-sdk/src/convert.hpp"
#include "python-sdk/tests/interpreter.hpp"
#include "types/effects.hpp"
#include "types/object.hpp"

namespace {

using platform::python::Ref;
using pysdk_test::take_error;
namespace value = platform::value;
using value::Value;

// Evaluates `expr` with `x` bound to the object; true when the result is truthy.
bool holds(PyObject* x, const std::string& expr) {
  // The expression sees the builtins, `x` and `types`, and nothing left over from an earlier call.
  Ref globals = Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  // The dict adds its own reference to x, so the caller keeps the one it holds.
  PyDict_SetItemString(globals.get(), "x", x);
  Ref types = Ref::steal(PyImport_ImportModule("types"));
  PyDict_SetItemString(globals.get(), "types", types.get());
  // Py_eval_input accepts a single expression and yields its value; a statement would be a syntax
  // error and so count as false.
  Ref r = Ref::steal(PyRun_String(expr.c_str(), Py_eval_input, globals.get(), globals.get()));
  if (!r) {
    // An expression that raises, for example on a missing attribute, counts as false. Printing
    // shows the traceback in the test log and also clears the exception, so the next Python call
    // does not start with one pending.
    PyErr_Print();
    return false;
  }
  // PyObject_IsTrue returns -1 when the truth test itself raises; comparing with 1 turns that into
  // false as well.
  return PyObject_IsTrue(r.get()) == 1;
}

// Builds a dict value from entries in the order given, without looking for duplicate keys here.
// Keys may be strings or unsigned numbers, mixed in one dict.
Value dict(std::vector<std::pair<value::Key, Value>> entries) {
  value::Dict d;
  for (auto& [k, v] : entries) d.add(std::move(k), std::move(v));
  return d;
}

// Converts each value and compares it with a Python expression evaluated in the same interpreter,
// so the expected side does not depend on the converter.
TEST(ValueToPy, ScalarsAndContainers) {
  struct Case {
    Value v;
    std::string expected;  // a Python expression; compared with == and by exact type
  };
  // The shift is done unsigned because 2^127 does not fit a signed 128-bit integer; after
  // subtracting 1 the value fits and can be cast.
  constexpr __int128 kI128Max = static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1);
  // Written as -max - 1 because the magnitude of the minimum, 2^127, has no positive signed form.
  constexpr __int128 kI128Min = -kI128Max - 1;
  // The integers sit at the edges of the 64-bit and 128-bit ranges, with -5 as a small number in
  // the wide type. The text case has characters of one, two, three and four UTF-8 bytes. The
  // string with a NUL is given its length, 6, since a plain literal would end at the NUL. Doubled
  // backslashes leave the escapes for Python to resolve.
  const std::vector<Case> cases = {
      {Value(), "None"},
      {Value(true), "True"},
      {Value(false), "False"},
      {Value(std::uint64_t{0}), "0"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "2**64 - 1"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-2**63"},
      {Value(std::int64_t{-1}), "-1"},
      {Value(kI128Max), "2**127 - 1"},
      {Value(kI128Min), "-2**127"},
      {Value(static_cast<__int128>(1) << 64), "2**64"},
      {Value(-(static_cast<__int128>(1) << 64) - 1), "-2**64 - 1"},
      {Value(static_cast<__int128>(-5)), "-5"},
      {Value(0.1), "0.1"},
      {Value(std::numeric_limits<double>::infinity()), "float('inf')"},
      {Value("a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"), "'a\\u00e4\\u20ac\\U0001F600'"},
      {Value(std::string("nul\0in", 6)), "'nul\\x00in'"},
      {Value(value::Bytes{{0, 0x7f, 0xff}}), "b'\\x00\\x7f\\xff'"},
      {Value(value::List{{Value(std::uint64_t{1}), Value("a"), Value()}}), "[1, 'a', None]"},
      {Value(value::Tuple{{Value("a"), Value(std::uint64_t{2})}}), "('a', 2)"},
      {Value(value::List{}), "[]"},
      {Value(value::Tuple{}), "()"},
  };
  for (const auto& c : cases) {
    Ref got = Ref::steal(pysdk::value_to_py(c.v));
    ASSERT_TRUE(got) << c.expected << ": " << take_error();
    Ref want = pysdk_test::eval(c.expected);
    ASSERT_TRUE(want);
    // The comparison returns -1 on an error, so it is checked against 1 and not just for being
    // nonzero.
    EXPECT_EQ(PyObject_RichCompareBool(got.get(), want.get(), Py_EQ), 1) << c.expected;
    // Equality alone would accept 1 for True, since Python holds them equal. This checks the
    // outermost type; items inside a container are compared by == alone.
    EXPECT_EQ(Py_TYPE(got.get()), Py_TYPE(want.get())) << c.expected;
  }
}

TEST(ValueToPy, DictsKeepEntryOrderAndKeyKinds) {
  Value v = dict({{"z", Value(std::uint64_t{1})},
                  {std::uint64_t{7}, Value("seven")},
                  {"a", dict({{"inner", Value(false)}})}});
  Ref got = Ref::steal(pysdk::value_to_py(v));
  ASSERT_TRUE(got) << take_error();
  // The items are compared as a list because == between two dicts ignores order. The number key
  // stands between two string keys, so grouping the keys by kind would show.
  EXPECT_TRUE(holds(got.get(), "type(x) is dict and list(x.items()) == "
                               "[('z', 1), (7, 'seven'), ('a', {'inner': False})]"));
}

TEST(ValueToPyObj, AttributeObjectsAndDictsWithNumberKeys) {
  Value v = dict({{"owner", dict({{"AddressOwner", Value("ab")}})},
                  {"by_epoch", dict({{std::uint64_t{3}, dict({{"a", Value(std::uint64_t{1})}})}})},
                  {"items", Value(value::List{{dict({{"k", Value()}})}})},
                  {"pair", Value(value::Tuple{{dict({{"k", Value()}})}})},
                  {"empty", dict({})}});
  auto r = pysdk::to_py_obj(v);
  ASSERT_TRUE(r) << r.error().text;
  // Borrowed from the result, so it is valid as long as `r` lives.
  PyObject* x = r->get();
  EXPECT_TRUE(holds(x, "type(x) is types.SimpleNamespace"));
  EXPECT_TRUE(holds(x, "list(vars(x)) == ['owner', 'by_epoch', 'items', 'pair', 'empty']"));
  EXPECT_TRUE(holds(x, "x.owner.AddressOwner == 'ab'"));
  // A dict with a number key stays a dict; its values still become attribute objects.
  EXPECT_TRUE(holds(x, "type(x.by_epoch) is dict and x.by_epoch[3] == types.SimpleNamespace(a=1)"));
  // SimpleNamespace has no method called items, so this reads the entry of that name; on a dict it
  // would be the method.
  EXPECT_TRUE(holds(x, "x.items == [types.SimpleNamespace(k=None)]"));
  // Tuples are left as they are, dicts inside them too.
  EXPECT_TRUE(holds(x, "x.pair == ({'k': None},)"));
  // With no number key in it, an empty dict becomes an empty attribute object, not {}.
  EXPECT_TRUE(holds(x, "x.empty == types.SimpleNamespace()"));
}

// value_to_ns builds attribute objects straight from the value tree; it must give what
// dict_to_ns gives for the same tree made into dicts first.
TEST(ValueToNs, SameAsDictToNsOfTheDicts) {
  // A number key turns the whole dict into a plain one, so it is tried both after a string key
  // ("z", then 2) and before one (1, then "late"). The "dup" case requires both routes to settle a
  // repeated key alike, without saying which value wins. The others cover lists in lists, and
  // dicts and lists inside tuples.
  const std::vector<Value> cases = {
      Value(),
      Value(std::uint64_t{7}),
      dict({}),
      dict({{"a", Value(std::uint64_t{1})}, {"b", dict({{"c", Value("x")}})}}),
      dict({{"z", Value()}, {std::uint64_t{2}, dict({{"k", Value(true)}})}}),
      dict({{std::uint64_t{1}, Value()}, {"late", Value(value::List{{dict({{"k", Value()}})}})}}),
      dict({{"dup", Value(std::uint64_t{1})}, {"dup", Value(std::uint64_t{2})}}),
      Value(value::List{{dict({{"a", Value()}}), Value(value::List{{dict({})}}), Value(std::uint64_t{3})}}),
      Value(value::Tuple{{dict({{"k", Value()}}), Value(value::List{{dict({{"k", Value()}})}})}}),
      dict({{"t", Value(value::Tuple{{dict({{"k", Value()}})}})}, {"b", Value(value::Bytes{{1, 2}})}}),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Ref direct = Ref::steal(pysdk::value_to_ns(cases[i]));
    ASSERT_TRUE(direct) << i << ": " << take_error();
    // The second route: plain Python objects first, then the converter over those.
    Ref plain = Ref::steal(pysdk::value_to_py(cases[i]));
    ASSERT_TRUE(plain) << i << ": " << take_error();
    Ref via_dicts = Ref::steal(pysdk::dict_to_ns(plain.get()));
    ASSERT_TRUE(via_dicts) << i << ": " << take_error();
    EXPECT_EQ(PyObject_RichCompareBool(direct.get(), via_dicts.get(), Py_EQ), 1) << i;
    // repr tells a namespace from a dict and a list from a tuple at every depth.
    Ref a = Ref::steal(PyObject_Repr(direct.get()));
    Ref b = Ref::steal(PyObject_Repr(via_dicts.get()));
    ASSERT_TRUE(a && b) << i;
    EXPECT_EQ(PyObject_RichCompareBool(a.get(), b.get(), Py_EQ), 1)
        << i << ": " << PyUnicode_AsUTF8(a.get()) << " vs " << PyUnicode_AsUTF8(b.get());
  }
}

TEST(ValueToPyObj, BuildFailureIsRuntimeErrorWithTheExceptionText) {
  // "bad " fills positions 0 to 3, so the byte 0xff, which can start no UTF-8 character, is at
  // position 4, as the expected text says.
  auto r = pysdk::to_py_obj(dict({{"name", Value(std::string("bad \xff byte"))}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cls, pysdk::ExcClass::RuntimeError);
  EXPECT_EQ(r.error().text,
            "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 4: invalid start byte");
  // The failure is carried by the result alone. An exception left pending would surface in some
  // later, unrelated Python call.
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(ValueToPyObj, NestingBeyondTheRecursionLimitFailsCleanly) {
  // Starts as None and is wrapped in one more list per turn, 5000 deep at the end. Moving the
  // value inwards avoids copying the whole tree on each turn.
  Value v;
  for (int i = 0; i < 5000; ++i) {
    value::List l;
    l.items.push_back(std::move(v));
    v = Value(std::move(l));
  }
  auto r = pysdk::to_py_obj(v);
  ASSERT_FALSE(r);
  // Tests for the prefix alone, because the wording after the exception's name is Python's own and
  // can change between versions.
  EXPECT_EQ(r.error().text.rfind("RecursionError: ", 0), 0u) << r.error().text;
  // Taken apart level by level, so that no destructor recursion goes as deep.
  while (v.is<value::List>()) {
    // The inner value goes through a local first: it lives inside the list that the assignment to
    // `v` destroys, so assigning it directly would read from storage being torn down.
    Value inner = std::move(std::get<value::List>(v.v).items[0]);
    v = std::move(inner);
  }
}

// A worker thread converts while the caller waits without the lock.
TEST(ValueToPyObj, TakesTheLockItselfOnAnyThread) {
  platform::python::Ref got;
  std::string error;
  // Gives up the interpreter lock for the worker. If it were kept, join would wait for a thread
  // that is itself waiting for the lock. The macro also opens a block, which is why `got` and
  // `error` are declared before it.
  Py_BEGIN_ALLOW_THREADS;
  std::thread t([&] {
    auto r = pysdk::to_py_obj(dict({{"a", Value(std::uint64_t{1})}}));
    if (r) {
      // to_py_obj takes the lock for its own work, so the worker needs it again here to handle the
      // reference. Releasing it out of `r` matters because `r` is destroyed after this Gil is
      // gone.
      auto gil = pysdk::Gil::acquire();
      got = Ref::steal(r->release());
    } else {
      error = r.error().text;
    }
  });
  // Joined before the lock is taken back, so the worker can finish and its writes to `got` and
  // `error` are complete when they are read below.
  t.join();
  Py_END_ALLOW_THREADS;
  ASSERT_TRUE(got) << error;
  EXPECT_TRUE(holds(got.get(), "x == types.SimpleNamespace(a=1)"));
}

// A digest or address of 32 equal bytes, whose hex form is easy to write in a check: filled(0xab)
// is 'ab' * 32.
types::Bytes32 filled(std::uint8_t b) {
  types::Bytes32 out;
  out.fill(b);
  return out;
}

TEST(ObjToPyWithRef, ObjectFormWithItsReference) {
  std::vector<std::uint8_t> balance = {0x40, 0x42, 0x0f, 0, 0, 0, 0, 0};  // 1000000
  const types::ObjectID id(filled(0xab));
  struct Case {
    types::Owner owner;
    std::string owner_check;
  };
  // One owner of each shape the checks distinguish: a single text field, a nested object, and a
  // bare string for the kind that carries no data.
  const Case cases[] = {
      {types::Owner::address_owner(types::MirnAddress(filled(0x01))),
       "x.owner == types.SimpleNamespace(AddressOwner='01' * 32)"},
      {types::Owner::shared(types::Version(3)),
       "x.owner == types.SimpleNamespace(Shared=types.SimpleNamespace(initial_shared_version=3))"},
      {types::Owner::immutable(), "x.owner == 'Immutable'"},
  };
  for (const auto& c : cases) {
    auto object = types::Object::make(
        types::ObjectData::new_with_id(id, types::ObjectType::Coin, types::Version(42), balance), c.owner,
        types::TransactionDigest(filled(9)));
    auto r = pysdk::obj_to_py_with_ref(object);
    ASSERT_TRUE(r) << r.error().text;
    PyObject* x = r->get();
    // The last three names are the reference, added after the object's own fields; the order is
    // checked too.
    EXPECT_TRUE(holds(x, "list(vars(x)) == ['data', 'owner', 'previous_transaction', 'id', 'version', 'digest']"));
    EXPECT_TRUE(holds(x, "list(vars(x.data)) == ['object_type', 'version', 'contents']"));
    EXPECT_TRUE(holds(x, "x.data.object_type == 'Coin' and x.data.version == 42 and x.version == 42"));
    // The contents are the 32 bytes of the id followed by the 8 balance bytes, 40 in all. 1000000
    // is 0x0f4240, stored lowest byte first as 40 42 0f.
    EXPECT_TRUE(holds(x, "x.data.contents == bytes([0xab] * 32) + (1000000).to_bytes(8, 'little')"));
    // The id is written with a 0x prefix, while the owner's address in the first case has none.
    EXPECT_TRUE(holds(x, "x.id == '0x' + 'ab' * 32"));
    EXPECT_TRUE(holds(x, "x.previous_transaction == '" + types::TransactionDigest(filled(9)).to_string() + "'"));
    // The expected text comes from the object itself, so this checks that the right digest is
    // passed on, not how it is computed.
    EXPECT_TRUE(holds(x, "x.digest == '" + object.digest().to_string() + "'"));
    EXPECT_TRUE(holds(x, c.owner_check)) << c.owner_check;
  }
}

TEST(EffectsToPy, OneAttributeV1HoldingTheRecord) {
  types::TransactionEffectsV1 v1;
  v1.status = types::ExecutionStatus::success();
  v1.executed_epoch = 7;
  // Base, operation and value fee, then their total, 1 + 2 + 3 = 6. All four differ, so two
  // swapped fields would fail the check below.
  v1.transaction_fee = {1, 2, 3, 6};
  v1.transaction_digest = types::TransactionDigest(filled(5));
  v1.dependencies = {types::TransactionDigest(filled(6))};
  v1.version = types::Version(9);
  v1.changed_objects = {
      {types::ObjectID(filled(0x44)),
       {types::EffectsInputState::not_exist(),
        types::EffectsOutputState::object_write(types::ObjectDigest(filled(3)), types::Owner::immutable()),
        types::IDOperation::created()}},
  };
  auto r = pysdk::effects_to_py(types::TransactionEffects::v1(v1));
  ASSERT_TRUE(r) << r.error().text;
  PyObject* x = r->get();
  EXPECT_TRUE(holds(x, "type(x) is types.SimpleNamespace and list(vars(x)) == ['V1']"));
  EXPECT_TRUE(holds(x, "list(vars(x.V1)) == ['status', 'executed_epoch', 'transaction_fee', "
                       "'transaction_digest', 'gas_object_index', 'dependencies', 'version', "
                       "'changed_objects', 'unchanged_shared_objects']"));
  EXPECT_TRUE(holds(x, "x.V1.status == 'Success' and x.V1.executed_epoch == 7 and x.V1.version == 9"));
  EXPECT_TRUE(holds(x, "x.V1.transaction_fee == types.SimpleNamespace(base_fee=1, operation_fee=2, "
                       "value_fee=3, total_fee=6)"));
  // Neither field was set above: the absent index becomes None, while the empty list stays a list.
  EXPECT_TRUE(holds(x, "x.V1.gas_object_index is None and x.V1.unchanged_shared_objects == []"));
  EXPECT_TRUE(holds(x, "x.V1.dependencies == ['" + types::TransactionDigest(filled(6)).to_string() + "']"));
  // (id, change) pairs are tuples, and a dict inside a tuple stays a dict.
  EXPECT_TRUE(holds(x, "[(i, type(c)) for i, c in x.V1.changed_objects] == [('0x' + '44' * 32, dict)]"));
}

}  // namespace
