#pragma once
// Owned references to Python objects and the pending-exception helpers.
// Every function here must be called with the interpreter lock held.
//
// Interpreter exit: CPython 3.11 to 3.13 end a thread that waits for the lock
// once finalisation has begun with pthread_exit (3.14 leaves it waiting). That
// thread may be in the middle of a call into this module: switched out inside
// Python code the module called, or taking the lock back after a section
// without it. The unwinding then runs the destructors of the module's frames on
// a thread without the lock, and must pass through every frame: no frame on
// such a path is noexcept, and a catch-all lets `abi::__forced_unwind` through.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

namespace platform::python {

namespace detail {
// Set by the hook of `watch_interpreter_exit`, before finalisation begins.
extern std::atomic<bool> g_exit_begun;
bool thread_may_touch_finalising_interpreter();
}  // namespace detail

// False on a thread that may not touch the interpreter: the interpreter is
// finalising and this thread does not hold the lock (one being ended, above).
// Such a thread leaves its references behind, as CPython's own frames do.
// Until the interpreter's exit begins it costs one load.
inline bool may_touch_interpreter() {
  return !detail::g_exit_begun.load(std::memory_order_acquire) || detail::thread_may_touch_finalising_interpreter();
}

// Registers (once) the atexit hook that `may_touch_interpreter` relies on; the
// module registers it at its import, through the bridge's `watch_exit`. False with the
// exception set when it cannot.
bool watch_interpreter_exit();

// Registers `def` (a METH_NOARGS function that outlives the interpreter) with atexit, once per
// call site's `registered` flag; the interpreter lock held. False with the exception set when it
// cannot.
bool register_at_exit(PyMethodDef& def, bool& registered);

// A strong reference: decremented on destruction (unless the thread may not
// touch the interpreter), moved but never copied implicitly (use `new_ref` for
// a second reference).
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
  ~Ref() {
    if (obj_ != nullptr && may_touch_interpreter()) Py_DECREF(obj_);
  }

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
