#include "platform/python/object.hpp"

namespace platform::python {

namespace detail {

std::atomic<bool> g_exit_begun{false};

bool thread_may_touch_finalising_interpreter() {
#if PY_VERSION_HEX >= 0x030D0000
  return !Py_IsFinalizing() || PyThreadState_GetUnchecked() != nullptr;
#else
  if (!_Py_IsFinalizing()) return true;
  // Before 3.12 the current thread state is the lock holder's, whichever thread asks.
  // (PyGILState_Check will not do: late in finalisation it answers yes to every thread.)
  PyThreadState* holder = _PyThreadState_UncheckedGet();
  return holder != nullptr && holder == PyGILState_GetThisThreadState();
#endif
}

}  // namespace detail

namespace {

// atexit: runs before finalisation begins.
PyObject* note_exit(PyObject*, PyObject*) {
  detail::g_exit_begun.store(true, std::memory_order_release);
  Py_RETURN_NONE;
}

PyMethodDef g_note_exit_def = {"_mirn_sdk_note_exit", &note_exit, METH_NOARGS, nullptr};

}  // namespace

bool register_at_exit(PyMethodDef& def, bool& registered) {
  if (registered) return true;
  Ref fn = Ref::steal(PyCFunction_New(&def, nullptr));
  if (!fn) return false;
  Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  Ref r = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", fn.get()));
  if (!r) return false;
  registered = true;
  return true;
}

bool watch_interpreter_exit() {
  static bool registered = false;
  return register_at_exit(g_note_exit_def, registered);
}

PendingError PendingError::fetch() {
  PendingError e;
#if PY_VERSION_HEX >= 0x030C0000
  e.value_ = Ref::steal(PyErr_GetRaisedException());
#else
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type != nullptr) {
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  }
  Py_XDECREF(type);
  Py_XDECREF(tb);
  e.value_ = Ref::steal(value);
#endif
  return e;
}

void PendingError::restore() && {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(value_.release());
#else
  PyObject* value = value_.release();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

std::string PendingError::text() const {
  if (!value_) return {};
  Ref s = Ref::steal(PyObject_Str(value_.get()));
  if (!s) {
    PyErr_Clear();
    return type_name(value_.get());
  }
  return utf8_lossy(s.get());
}

std::string type_name(PyObject* o) {
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(o)));
  if (!name) {
    PyErr_Clear();
    return Py_TYPE(o)->tp_name;
  }
  return utf8_lossy(name.get());
}

std::string utf8_lossy(PyObject* str) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(str, &n);
  if (p != nullptr) return std::string(p, static_cast<std::size_t>(n));
  PyErr_Clear();
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(str, "utf-8", "backslashreplace"));
  if (!bytes) {
    PyErr_Clear();
    return {};
  }
  return std::string(PyBytes_AS_STRING(bytes.get()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

}  // namespace platform::python
