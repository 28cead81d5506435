#pragma once
// Results as Python objects: dictionary-form value trees become dicts, lists,
// tuples and scalars, and dicts whose keys are all texts become attribute
// objects (types.SimpleNamespace), recursively.
#include <type_traits>

#include "platform/core/dict.hpp"
#include "platform/core/result.hpp"
#include "platform/core/value.hpp"
#include "platform/python/object.hpp"
#include "python-sdk/src/bridge.hpp"
#include "python-sdk/src/errors.hpp"
#include "types/effects.hpp"
#include "types/object.hpp"

namespace pysdk {

// The plain Python form of a value tree: None, bool, int (unsigned and signed
// 64-bit and signed 128-bit, exactly), float, str (UTF-8, strict), bytes,
// list, tuple, dict (str or int keys, in entry order). A new reference, or
// nullptr with the Python exception set. Interpreter lock held.
PyObject* value_to_py(const platform::value::Value& v);

// dicts whose keys are all str (or str subclasses; the empty dict too) become
// SimpleNamespace objects with the converted values as attributes, in the
// dict's order; a dict with any other key stays a dict of converted values;
// lists become new lists of converted items; anything else, tuples included,
// is returned as it is. A new reference, or nullptr with the Python exception
// set (the first failure ends the conversion). Interpreter lock held.
PyObject* dict_to_ns(PyObject* v);

// dict_to_ns(value_to_py(v)), built directly: no intermediate dicts.
PyObject* value_to_ns(const platform::value::Value& v);

// The attribute-object form of a value tree. Takes the interpreter lock
// itself, so any thread may call it; a failure while building the Python
// objects becomes RuntimeError "{exception type}: {message}".
platform::Result<PyOwned, Err> value_to_py_obj(const platform::value::Value& v);

// The attribute-object form of a result record (its dictionary form, then
// `dict_to_ns`). The record's dictionary form is made before the lock is taken.
template <class T>
platform::Result<PyOwned, Err> to_py_obj(const T& record) {
  if constexpr (std::is_same_v<T, platform::value::Value>) {
    return value_to_py_obj(record);
  } else {
    return value_to_py_obj(platform::dict::to_value(record));
  }
}

// The dictionary form of a ledger object with its reference: data, owner,
// previous_transaction (dictionary forms), then id ("0x" and 64 hex digits),
// version (int) and digest (Base58) from the computed object reference.
platform::value::Value object_with_ref_value(const types::Object& object);

// The object form of a ledger object (`object_with_ref_value` as attribute
// objects). Takes the interpreter lock itself.
platform::Result<PyOwned, Err> obj_to_py_with_ref(const types::Object& object);

// The effects form of an executed transaction: an attribute object whose one
// attribute V1 holds the effects record's attributes. Takes the interpreter
// lock itself.
inline platform::Result<PyOwned, Err> effects_to_py(const types::TransactionEffects& effects) {
  return to_py_obj(effects);
}

}  // namespace pysdk
