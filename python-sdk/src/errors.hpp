#pragma once
// Errors of the Python layer.
//
// `Err` is an exception as a plain value (its class and its text): it can be
// made and carried on any thread without the interpreter lock and becomes a
// Python exception only when raised. Its text is the exception's only
// argument; nothing is chained to it.
#include <cxxabi.h>

#include <concepts>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "platform/python/object.hpp"

namespace pysdk {

enum class ExcClass {
  TypeError,
  ValueError,
  RuntimeError,
  OverflowError,
  ImportError,
  NotImplementedError,
};

struct Err {
  ExcClass cls = ExcClass::RuntimeError;
  std::string text;

  // Sets it as the current Python exception (interpreter lock held).
  void raise() const;
  bool operator==(const Err&) const = default;
};

// Raises the error and returns nullptr, for the return statement of an entry point.
inline PyObject* raise(const Err& e) {
  e.raise();
  return nullptr;
}

template <class E>
concept HasDisplayText = requires(const E& e) {
  { e.to_string() } -> std::convertible_to<std::string>;
};

// RuntimeError with the error's display text.
template <HasDisplayText E>
Err to_py_err(const E& e) {
  return Err{ExcClass::RuntimeError, std::string(e.to_string())};
}
inline Err to_py_err(std::string text) { return Err{ExcClass::RuntimeError, std::move(text)}; }

// ValueError with the error's display text.
template <HasDisplayText E>
Err to_py_val_err(const E& e) {
  return Err{ExcClass::ValueError, std::string(e.to_string())};
}
inline Err to_py_val_err(std::string text) { return Err{ExcClass::ValueError, std::move(text)}; }

// The current Python exception taken as a value (interpreter lock held, one
// set): TypeError, OverflowError and ValueError (with its subclasses) keep
// their class, anything else becomes RuntimeError; the text is str() of it.
// For a conversion error that must reach the caller without the argument's
// name, raised later from a call-time check.
Err take_pending_error();

inline Err type_error(std::string text) { return Err{ExcClass::TypeError, std::move(text)}; }
inline Err overflow_error(std::string text) { return Err{ExcClass::OverflowError, std::move(text)}; }

// The synchronous fault: a C++ exception that reached an entry point. Its
// class derives from BaseException, so `except Exception` does not swallow a
// broken invariant; it is created once per process and is not a module
// attribute. The message is also written to standard error.
void raise_fault(std::string_view message);
// The fault class (created on first use); nullptr with an exception set on failure.
PyObject* fault_type();

// Runs an entry point's body so that no C++ exception crosses the C API:
// an exception becomes the fault and the entry point returns `failed`.
// Running out of memory is no broken invariant: it raises MemoryError. The
// unwinding of a thread that the interpreter ends at exit passes through
// (platform/python/object.hpp), so this is not noexcept.
template <class F, class R>
R guarded(F&& body, R failed) {
  try {
    return std::forward<F>(body)();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_fault(e.what());
  } catch (...) {
    raise_fault("unknown error");
  }
  return failed;
}

// For entry points that cannot raise (tp_dealloc): the fault is only reported.
void report_fault(std::string_view where, std::string_view message) noexcept;

}  // namespace pysdk
