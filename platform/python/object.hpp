#pragma once
// Owned references to Python objects and the pending-exception helpers.
// Every function here must be called with the interpreter lock held.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

namespace platform::python {

// A strong reference: decremented on destruction, moved but never copied
// implicitly (use `new_ref` for a second reference).
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (nullptr allowed).
  static Ref steal(PyObject* o) { return Ref(o); }
  // Takes a new reference to a borrowed object (nullptr allowed).
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }

  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      PyObject* old = std::exchange(obj_, std::exchange(other.obj_, nullptr));
      Py_XDECREF(old);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(obj_); }

  PyObject* get() const { return obj_; }
  // Hands the reference to the caller.
  PyObject* release() { return std::exchange(obj_, nullptr); }
  // A second strong reference to the same object.
  Ref new_ref() const { return borrow(obj_); }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  explicit Ref(PyObject* o) : obj_(o) {}
  PyObject* obj_ = nullptr;
};

// The pending exception, taken out of the interpreter (type, value and
// traceback, normalised), and put back or dropped as a unit.
class PendingError {
 public:
  // Takes the current exception; empty when none is set.
  static PendingError fetch();
  // Puts it back as the current exception (it must not be empty).
  void restore() &&;
  bool empty() const { return !value_; }
  // The exception instance.
  PyObject* value() const { return value_.get(); }
  // str(exception) as UTF-8; a failure there gives the type's name.
  std::string text() const;

 private:
  Ref value_;
};

// `__name__` of the object's type as UTF-8 ("int", "bytearray", "Keypair").
std::string type_name(PyObject* o);

// UTF-8 of a str; characters that UTF-8 cannot carry (lone surrogates) are
// written as backslash escapes. Never leaves an exception set.
std::string utf8_lossy(PyObject* str);

}  // namespace platform::python
