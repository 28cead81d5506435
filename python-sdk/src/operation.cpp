/*
 * Moves each value into a closure that owns it and builds the Python object only when run, so a
 * finished operation carries plain C++ data until delivery.
 */
#include "python-sdk/src/operation.hpp"

namespace pysdk {

namespace {

using platform::python::Ref;

}  // namespace

Outcome to_outcome(Namespace v) {
  return Outcome::later(Later([v = std::move(v)]() { return value_to_ns(v.value); }));
}

Outcome to_outcome(NamespaceList v) {
  return Outcome::later(Later([v = std::move(v)]() -> PyObject* {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.items.size())));
    if (!list) return nullptr;
    // The list starts with null slots and SET_ITEM takes over each item's reference; if item 2
    // fails, dropping the list frees items 0 and 1.
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      PyObject* item = value_to_ns(v.items[i]);
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
  }));
}

Outcome to_outcome(Blob v) {
  return Outcome::later(Later([v = std::move(v)]() -> PyObject* {
    // The explicit size keeps embedded zero bytes, and an empty vector gives b"".
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.bytes.data()),
                                     static_cast<Py_ssize_t>(v.bytes.size()));
  }));
}

}  // namespace pysdk
