/*
 * Walks value trees recursively and builds Python objects from them, with dicts turned into
 * attribute objects on request. The attribute form is built straight from the tree and hands
 * scalars and tuples to the plain conversion; a separate walk does the same for dicts and lists
 * that are Python objects already. Inside the recursion a failure travels as nullptr with the
 * Python exception pending, and the caller must hold the interpreter lock. The outer layer takes
 * that lock itself and turns a pending exception into an Err, so its callers deal with neither.
 */
#include "python-sdk/src/convert.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace pysdk {

namespace {

using platform::python::PendingError;
using platform::python::Ref;
namespace value = platform::value;

// Keeps the C stack bounded however deep the input nests. The interpreter's
// recursion limit alone is not enough: a program may raise it far beyond what
// the C stack holds (3.11 counts C and Python frames against the one limit), so
// the conversion also stops at a nesting depth of its own.
constexpr int kMaxNesting = 1000;
// One count per thread, shared by all the recursive conversions, so a tree that passes from
// value_to_ns into value_to_py keeps counting instead of starting again at zero.
thread_local int g_nesting = 0;

// Holds one nesting level for the scope it is declared in. Test ok() straight after construction:
// when it is false the RecursionError is already set, and the caller just returns nullptr.
class RecursionGuard {
 public:
  RecursionGuard() {
    if (g_nesting >= kMaxNesting) {
      PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while converting a result");
      return;
    }
    // The interpreter's own count is entered only after the local limit has passed, so the early
    // return above leaves nothing to undo.
    ok_ = Py_EnterRecursiveCall(" while converting a result") == 0;
    if (ok_) ++g_nesting;
  }
  ~RecursionGuard() {
    // Only a level that was really entered is given back; leaving after a refused entry would
    // unbalance both counts.
    if (ok_) {
      --g_nesting;
      Py_LeaveRecursiveCall();
    }
  }
  // A copy would give the same level back twice.
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Values within the signed 64-bit range take the direct call; wider ones are put together from two
// halves with Python's own integer arithmetic. For n = -2^63 - 1, high is -1 and low is 2^63 - 1,
// and (-1 << 64) + low gives n again.
PyObject* int128_to_py(__int128 n) {
  constexpr __int128 kMin = std::numeric_limits<std::int64_t>::min();
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  if (n >= kMin && n <= kMax) return PyLong_FromLongLong(static_cast<long long>(n));
  // n = high * 2^64 + low, with high signed and low unsigned.
  const auto high = static_cast<long long>(n >> 64);
  // The unsigned cast comes first so that the low 64 bits are taken modulo 2^64, for negative n
  // too.
  const auto low = static_cast<unsigned long long>(static_cast<unsigned __int128>(n));
  Ref h = Ref::steal(PyLong_FromLongLong(high));
  Ref shift = Ref::steal(PyLong_FromLong(64));
  Ref l = Ref::steal(PyLong_FromUnsignedLongLong(low));
  if (!h || !shift || !l) return nullptr;
  Ref shifted = Ref::steal(PyNumber_Lshift(h.get(), shift.get()));
  if (!shifted) return nullptr;
  return PyNumber_Add(shifted.get(), l.get());
}

PyObject* key_to_py(const value::Key& k) {
  if (const auto* s = std::get_if<std::string>(&k)) {
    // The null error mode means strict decoding: a key that is not valid UTF-8 raises
    // UnicodeDecodeError and ends the whole conversion.
    return PyUnicode_DecodeUTF8(s->data(), static_cast<Py_ssize_t>(s->size()), nullptr);
  }
  return PyLong_FromUnsignedLongLong(std::get<std::uint64_t>(k));
}

template <class Items>
PyObject* sequence_to_py(const Items& items, bool tuple) {
  const auto n = static_cast<Py_ssize_t>(items.size());
  Ref out = Ref::steal(tuple ? PyTuple_New(n) : PyList_New(n));
  if (!out) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = value_to_py(items[static_cast<std::size_t>(i)]);
    // Slots not yet filled are still null, which the list and tuple destructors accept, so `out`
    // can be dropped half built.
    if (item == nullptr) return nullptr;
    if (tuple) {
      // The SET_ITEM macros take over the reference to `item`, so it is not released here.
      PyTuple_SET_ITEM(out.get(), i, item);
    } else {
      PyList_SET_ITEM(out.get(), i, item);
    }
  }
  return out.release();
}

PyObject* dict_value_to_py(const value::Dict& d) {
  Ref out = Ref::steal(PyDict_New());
  if (!out) return nullptr;
  for (const auto& [k, v] : d.entries) {
    Ref key = Ref::steal(key_to_py(k));
    if (!key) return nullptr;
    Ref item = Ref::steal(value_to_py(v));
    if (!item) return nullptr;
    // PyDict_SetItem takes references of its own, unlike the list and tuple macros, so `key` and
    // `item` stay in Refs. A repeated key keeps its first position and its last value.
    if (PyDict_SetItem(out.get(), key.get(), item.get()) < 0) return nullptr;
  }
  return out.release();
}

// A dict's entries, held, before anything is called that could change it.
std::vector<std::pair<Ref, Ref>> dict_entries(PyObject* d) {
  std::vector<std::pair<Ref, Ref>> entries;
  entries.reserve(static_cast<std::size_t>(PyDict_Size(d)));
  Py_ssize_t pos = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  while (PyDict_Next(d, &pos, &k, &v)) entries.emplace_back(Ref::borrow(k), Ref::borrow(v));
  return entries;
}

// types.SimpleNamespace, looked up once for the process (borrowed; nullptr
// with an exception set when it cannot be).
PyObject* simple_namespace_type() {
  // A failed look-up leaves this null, so the next call tries again.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    Ref types = Ref::steal(PyImport_ImportModule("types"));
    if (!types) return nullptr;
    type = PyObject_GetAttrString(types.get(), "SimpleNamespace");
  }
  return type;
}

// SimpleNamespace(**fields); the keys are str.
PyObject* namespace_from(PyObject* fields) {
  PyObject* ns = simple_namespace_type();
  if (ns == nullptr) return nullptr;
  Ref no_args = Ref::steal(PyTuple_New(0));
  if (!no_args) return nullptr;
  return PyObject_Call(ns, no_args.get(), fields);
}

// Recursion behind dict_to_ns. Only dicts and lists take a nesting level; a leaf costs none.
PyObject* dict_to_ns_impl(PyObject* v) {
  if (PyDict_Check(v)) {
    RecursionGuard guard;
    if (!guard.ok()) return nullptr;
    auto entries = dict_entries(v);
    bool all_str = true;
    for (const auto& [k, _] : entries) {
      // One key that is not a str rules out keyword arguments for the whole dict, but its values
      // are converted all the same: {1: {"a": 2}} stays a dict whose value is a namespace with a =
      // 2.
      if (!PyUnicode_Check(k.get())) {
        all_str = false;
        break;
      }
    }
    Ref fields = Ref::steal(PyDict_New());
    if (!fields) return nullptr;
    for (const auto& [k, item] : entries) {
      Ref converted = Ref::steal(dict_to_ns_impl(item.get()));
      if (!converted) return nullptr;
      if (PyDict_SetItem(fields.get(), k.get(), converted.get()) < 0) return nullptr;
    }
    if (!all_str) return fields.release();
    return namespace_from(fields.get());
  }
  if (PyList_Check(v)) {
    RecursionGuard guard;
    if (!guard.ok()) return nullptr;
    // The items are held before converting, as in dict_entries, because building objects can run
    // Python code that changes the list.
    std::vector<Ref> items;
    items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(v)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) items.push_back(Ref::borrow(PyList_GET_ITEM(v, i)));
    Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!out) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyObject* converted = dict_to_ns_impl(items[i].get());
      if (converted == nullptr) return nullptr;
      PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), converted);
    }
    return out.release();
  }
  return Py_NewRef(v);
}

}  // namespace

PyObject* value_to_py(const value::Value& v) {
  // Scalars take a level too: an int inside 999 nested lists is the 1000th level and passes, one
  // list more raises RecursionError.
  RecursionGuard guard;
  if (!guard.ok()) return nullptr;
  return std::visit(
      [](const auto& x) -> PyObject* {
        using T = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<T, value::None>) {
          return Py_NewRef(Py_None);
        } else if constexpr (std::is_same_v<T, bool>) {
          return Py_NewRef(x ? Py_True : Py_False);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          return PyLong_FromUnsignedLongLong(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return PyLong_FromLongLong(x);
        } else if constexpr (std::is_same_v<T, __int128>) {
          return int128_to_py(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return PyFloat_FromDouble(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return PyUnicode_DecodeUTF8(x.data(), static_cast<Py_ssize_t>(x.size()), nullptr);
        } else if constexpr (std::is_same_v<T, value::Bytes>) {
          return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(x.data.data()),
                                           static_cast<Py_ssize_t>(x.data.size()));
        } else if constexpr (std::is_same_v<T, value::List>) {
          return sequence_to_py(x.items, false);
        } else if constexpr (std::is_same_v<T, value::Tuple>) {
          return sequence_to_py(x.items, true);
        } else {
          // A new alternative in the value type stops the build here until it gets a branch of its
          // own.
          static_assert(std::is_same_v<T, value::Dict>);
          return dict_value_to_py(x);
        }
      },
      v.v);
}

PyObject* dict_to_ns(PyObject* v) { return dict_to_ns_impl(v); }

PyObject* value_to_ns(const value::Value& v) {
  if (const auto* d = std::get_if<value::Dict>(&v.v)) {
    RecursionGuard guard;
    if (!guard.ok()) return nullptr;
    Ref fields = Ref::steal(PyDict_New());
    if (!fields) return nullptr;
    bool all_str = true;
    for (const auto& [k, item] : d->entries) {
      // Tracked while the dict fills, since the same dict serves either way: as keyword arguments
      // when all keys are texts, otherwise as the result.
      all_str = all_str && std::holds_alternative<std::string>(k);
      Ref key = Ref::steal(key_to_py(k));
      if (!key) return nullptr;
      Ref converted = Ref::steal(value_to_ns(item));
      if (!converted) return nullptr;
      if (PyDict_SetItem(fields.get(), key.get(), converted.get()) < 0) return nullptr;
    }
    if (!all_str) return fields.release();
    return namespace_from(fields.get());
  }
  if (const auto* l = std::get_if<value::List>(&v.v)) {
    RecursionGuard guard;
    if (!guard.ok()) return nullptr;
    const auto n = static_cast<Py_ssize_t>(l->items.size());
    Ref out = Ref::steal(PyList_New(n));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = value_to_ns(l->items[static_cast<std::size_t>(i)]);
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(out.get(), i, item);
    }
    return out.release();
  }
  // Tuples come here as well, so a dict inside a tuple stays a plain dict, just as dict_to_ns
  // leaves it.
  return value_to_py(v);
}

platform::Result<PyOwned, Err> value_to_py_obj(const value::Value& v) {
  // Declared before any Ref so that it is destroyed last: the references below are released while
  // the lock is still held.
  auto gil = Gil::acquire();
  if (!gil) return platform::unexpected(to_py_err(std::string("the interpreter is exiting")));
  Ref ns = Ref::steal(value_to_ns(v));
  if (!ns) {
    // The exception becomes text while the lock is held, for example "RecursionError: maximum
    // recursion depth exceeded while converting a result".
    PendingError e = PendingError::fetch();
    std::string text = e.empty() ? std::string("unknown error")
                                 : platform::python::type_name(e.value()) + ": " + e.text();
    return platform::unexpected(to_py_err(std::move(text)));
  }
  return PyOwned::steal(std::move(ns));
}

// Touches no Python object, so it needs no interpreter lock. The order of the add calls becomes
// the order of the attributes.
value::Value object_with_ref_value(const types::Object& object) {
  const types::ObjectInner& inner = object.inner();
  value::Dict d;
  d.add("data", platform::dict::to_value(inner.data));
  d.add("owner", platform::dict::to_value(inner.owner));
  d.add("previous_transaction", platform::dict::to_value(inner.previous_transaction));
  // Computed once, so that id, version and digest all come from the same reference.
  const types::ObjectRef ref = object.compute_object_reference();
  d.add("id", ref.object_id.to_string());
  d.add("version", ref.version.value);
  d.add("digest", ref.digest.to_string());
  return d;
}

platform::Result<PyOwned, Err> obj_to_py_with_ref(const types::Object& object) {
  // The argument is complete before value_to_py_obj takes the lock, so computing the reference
  // does not hold up other Python threads.
  return value_to_py_obj(object_with_ref_value(object));
}

}  // namespace pysdk
