/*
 * Carries errors out of C++ into Python. Ordinary failures travel as Err values and become the
 * current exception only in raise, while take_pending_error goes the other way and turns a pending
 * exception back into a value. Broken invariants take a separate path: they are written to
 * standard error, and raise_fault then also sets the cached fault class as the exception. Apart
 * from report_fault and the stderr writer, the functions here work on interpreter state.
 */
#include "python-sdk/src/errors.hpp"

#include <cstdio>
#include <string>

namespace pysdk {

namespace {

PyObject* exc_class(ExcClass cls) {
  switch (cls) {
    case ExcClass::TypeError: return PyExc_TypeError;
    case ExcClass::ValueError: return PyExc_ValueError;
    case ExcClass::RuntimeError: return PyExc_RuntimeError;
    case ExcClass::OverflowError: return PyExc_OverflowError;
    case ExcClass::ImportError: return PyExc_ImportError;
    case ExcClass::NotImplementedError: return PyExc_NotImplementedError;
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return PyExc_RuntimeError;
}

// Process-wide: the module serves the main interpreter only.
PyObject* g_fault_type = nullptr;

void write_stderr(std::string_view line) noexcept {
  // The length is passed explicitly because a string_view need not end in a null byte.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void Err::raise() const {
  using platform::python::Ref;
  // With "backslashreplace" a byte that is not valid UTF-8, say 0xff, shows up as the four
  // characters \xff instead of replacing the message with a decoding error.
  Ref msg = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                            "backslashreplace"));
  if (!msg) return;  // the decoding error is raised instead
  PyErr_SetObject(exc_class(cls), msg.get());
}

Err take_pending_error() {
  ExcClass cls = ExcClass::RuntimeError;
  // The class is tested before the fetch below, because these checks look at the exception that is
  // still pending. Subclasses match too: a UnicodeEncodeError comes out as ValueError, a KeyError
  // as RuntimeError.
  if (PyErr_ExceptionMatches(PyExc_TypeError)) {
    cls = ExcClass::TypeError;
  } else if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
    cls = ExcClass::OverflowError;
  } else if (PyErr_ExceptionMatches(PyExc_ValueError)) {
    cls = ExcClass::ValueError;
  }
  return Err{cls, platform::python::PendingError::fetch().text()};
}

// Returns a borrowed reference; the global keeps its own. After a failed creation the global stays
// null, so the next call tries again.
PyObject* fault_type() {
  if (g_fault_type == nullptr) {
    g_fault_type = PyErr_NewExceptionWithDoc(
        "mirn_sdk.InternalFault",
        "An internal invariant of mirn_sdk broke during a call. Derives from\n"
        "BaseException so that handlers for Exception do not hide it.",
        PyExc_BaseException, nullptr);
  }
  return g_fault_type;
}

void raise_fault(std::string_view message) {
  // Reporting comes first, so the message is out even if the Python steps below fail. Building the
  // line may throw for lack of memory, and guarded calls this from its catch handlers, where a new
  // exception would escape; the fallback is a literal that needs no string.
  try {
    std::string line = "mirn_sdk: internal fault: ";
    line.append(message);
    line.push_back('\n');
    write_stderr(line);
  } catch (...) {
    write_stderr("mirn_sdk: internal fault\n");
  }
  PyObject* type = fault_type();
  if (type == nullptr) return;  // creating the class failed; that error stands
  PyObject* msg = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                       "backslashreplace");
  if (msg == nullptr) return;
  PyErr_SetObject(type, msg);
  // PyErr_SetObject takes its own reference, so this one must be released.
  Py_DECREF(msg);
}

// Makes no interpreter calls, so an exception already pending in the caller stays as it was.
void report_fault(std::string_view where, std::string_view message) noexcept {
  try {
    std::string line = "mirn_sdk: internal fault in ";
    line.append(where);
    line.append(": ");
    line.append(message);
    line.push_back('\n');
    write_stderr(line);
  } catch (...) {
    write_stderr("mirn_sdk: internal fault\n");
  }
}

}  // namespace pysdk
