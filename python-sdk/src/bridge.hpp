#pragma once
// The asyncio bridge: how an asynchronous method hands its operation to the
// shared runtime and how the operation's outcome comes back to the caller.
//
// An operation is plain captured state plus a coroutine body. The wrapper,
// under the caller's interpreter lock, converts the arguments, then calls
// `hand_over(body(captured...))`, which creates an asyncio Future on the
// running loop of the calling thread, starts the body on the runtime and
// returns the Future. The body runs on a runtime worker without the
// interpreter lock. When it ends, a thread of the runtime's blocking pool
// takes the lock, drops the outcome if the Future was cancelled, otherwise
// builds the Python value and schedules the completion on the Future's loop
// (`call_soon_threadsafe`, in the caller's copied contextvars context); on
// the loop the completion checks the Future once more before setting it.
// A result whose loop has closed is dropped without a word: a program may
// leave operations running when its loop ends (they run to their end).
// An asyncio selector loop (the default one) is spared that thread: the
// worker queues the outcome at the loop's delivery port, an eventfd the loop
// watches, and the loop's own thread takes the same steps (bridge.cpp).
// No worker ever waits for the interpreter lock.
//
// Cancelling the Future signals the body through its cancellation slot: the
// operation it awaits (timer, socket, lock) ends with operation_aborted, and
// a later `co_await` of a coroutine throws it. Whatever the body yields after
// a cancellation is dropped. A C++ exception escaping a body is a fault: the
// Future fails with the operation-fault exception (an Exception subclass)
// whose text is "internal fault: " and the exception's message, and the
// message is written to standard error. So is a body that yields a null
// object (an empty `PyOwned`, alone or in a list, or a `Later` that builds
// nothing without raising): "internal fault: the operation yielded no Python
// object".
//
// At interpreter exit (the atexit hook `watch_exit` installs when the module
// is imported), the bridge stops taking the interpreter lock: outcomes that
// arrive later are dropped and the Python references they hold are leaked,
// never touched. atexit runs the newest handler first, so a program's own
// handlers registered after the import still run operations; one registered
// before it cannot start any.
//
// fork(): a child made by fork() gets a runtime of its own at its first
// hand-over (platform/runtime). What the parent had in flight stays there:
// the child's copies of those Futures are never completed, their
// cancellation signals nothing, and the ports of the parent's loops are
// never read by the child (the parent shares their eventfds).
//
// Bodies must capture by value: the coroutine's parameters are copied into
// its frame, references would dangle. They must not hold a `Gil` across a
// `co_await`.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/python/object.hpp"
#include "platform/runtime/runtime.hpp"
#include "python-sdk/src/errors.hpp"

namespace pysdk {

// The interpreter lock, taken from any thread. Refused (nullopt) once the
// interpreter has begun to exit; while any `Gil` is held, exit waits for it.
// Nested acquisitions on one thread are cheap.
//
// While it waits for the lock and while it holds it, a runtime thread does
// not hold up a fork (a ParkedWait, ended after the lock is released): the
// thread that forks may hold the lock, and any Python code run under it (a
// loop's call_soon_threadsafe writing to its socket, a finaliser) may drop the
// lock and wait to take it back. A library call a fork could break made under
// a `Gil` takes a LibrarySection of its own.
class Gil {
 public:
  static std::optional<Gil> acquire() noexcept;
  Gil(Gil&& o) noexcept
      : state_(o.state_), mode_(std::exchange(o.mode_, Mode::Moved)), parked_(std::move(o.parked_)) {}
  Gil& operator=(Gil&&) = delete;
  Gil(const Gil&) = delete;
  ~Gil();

 private:
  enum class Mode { Moved, Nested, Outer };
  Gil(PyGILState_STATE s, Mode m, platform::runtime::ParkedWait parked)
      : state_(s), mode_(m), parked_(std::move(parked)) {}
  PyGILState_STATE state_{};
  Mode mode_ = Mode::Moved;
  platform::runtime::ParkedWait parked_;  // ends after the destructor's body has released the lock
};

// A strong reference that any thread may hold, move and drop: dropping takes
// the interpreter lock (or, after exit has begun, leaks the reference).
class PyOwned {
 public:
  PyOwned() = default;
  // Takes over a reference the caller owns; interpreter lock held.
  static PyOwned steal(PyObject* o) { return PyOwned(o); }
  static PyOwned steal(platform::python::Ref r) { return PyOwned(r.release()); }
  PyOwned(PyOwned&& o) noexcept : obj_(std::exchange(o.obj_, nullptr)) {}
  PyOwned& operator=(PyOwned&& o) noexcept {
    if (this != &o) {
      reset();
      obj_ = std::exchange(o.obj_, nullptr);
    }
    return *this;
  }
  PyOwned(const PyOwned&) = delete;
  PyOwned& operator=(const PyOwned&) = delete;
  ~PyOwned() { reset(); }

  PyObject* get() const { return obj_; }
  // Hands the reference to the caller (interpreter lock held to use it).
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }
  void reset() noexcept;

 private:
  explicit PyOwned(PyObject* o) : obj_(o) {}
  PyObject* obj_ = nullptr;
};

// A Python value built only at delivery, under the interpreter lock, from C++
// state the body made (the new "MirnClient" of the constructor). When the
// Future was cancelled the state is dropped unbuilt.
class Later {
 public:
  template <class F>
  explicit Later(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
  // A new reference, or nullptr with a Python exception set.
  PyObject* build() { return impl_->build(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual PyObject* build() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : f(std::move(f)) {}
    PyObject* build() override { return f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

// What a body yields: one result kind, or an exception value.
class Outcome {
 public:
  struct None {};
  using Kind = std::variant<None, bool, std::uint64_t, double, std::string, PyOwned,
                            std::vector<PyOwned>, Later, Err>;

  Outcome() = default;
  // The exception value (`to_py_err`, `to_py_val_err`, ...).
  Outcome(Err e) : kind_(std::move(e)) {}  // NOLINT(google-explicit-constructor)

  static Outcome none() { return Outcome(); }
  static Outcome boolean(bool b) { return Outcome(Kind(std::in_place_type<bool>, b)); }
  static Outcome u64(std::uint64_t n) { return Outcome(Kind(std::in_place_type<std::uint64_t>, n)); }
  static Outcome f64(double x) { return Outcome(Kind(std::in_place_type<double>, x)); }
  static Outcome text(std::string s) { return Outcome(Kind(std::in_place_type<std::string>, std::move(s))); }
  // A Python object the body built (to_py_obj, bytes, ...).
  static Outcome object(PyOwned o) { return Outcome(Kind(std::in_place_type<PyOwned>, std::move(o))); }
  // Python objects the body built; delivered as a new list of them, in order.
  static Outcome objects(std::vector<PyOwned> v) {
    return Outcome(Kind(std::in_place_type<std::vector<PyOwned>>, std::move(v)));
  }
  static Outcome later(Later l) { return Outcome(Kind(std::in_place_type<Later>, std::move(l))); }

  // A body's Result: the value through `ok`, the error as it is.
  template <class T, class F>
  static Outcome from(platform::Result<T, Err> r, F ok) {
    if (!r) return Outcome(std::move(r.error()));
    return ok(std::move(*r));
  }

  const Kind& kind() const { return kind_; }
  Kind& kind() { return kind_; }
  bool is_error() const { return std::holds_alternative<Err>(kind_); }

 private:
  explicit Outcome(Kind k) : kind_(std::move(k)) {}
  Kind kind_;
};

using Body = asio::awaitable<Outcome>;

// Hands the body over and returns the awaitable: a new reference to an
// asyncio Future of the calling thread's running loop, or nullptr with the
// exception set (asyncio's RuntimeError when no loop is running; nothing is
// started then). Interpreter lock held; never waits. The first hand-over of
// the process starts the runtime; when it cannot (no descriptor or thread to
// be had), RuntimeError "mirn_sdk: cannot start the runtime: " and the
// system's text, and the next hand-over tries again. The body starts on
// `home`, a runtime worker's executor (the one that owns the connections the
// body uses: a call then wakes no second worker), or, when it is empty, on
// the next worker in turn.
PyObject* hand_over(Body body, asio::any_io_executor home = {});

// Registers (once) the exit hook above, after the one that
// `platform::python::may_touch_interpreter` relies on (so that it runs first);
// the module's exec step calls it. False with the exception set when it
// cannot. Interpreter lock held.
bool watch_exit();

// The class of the awaited-operation fault ("mirn_sdk.OperationFault", a
// subclass of Exception), created once and kept for the process (borrowed);
// nullptr with an exception set on failure. Interpreter lock held.
PyObject* operation_fault_type();

// The text of the operation-fault exception for a fault message.
std::string operation_fault_text(std::string_view message);

// Makes the next `n` hand-offs of a delivery to the blocking pool fail, as
// when no thread can be started; those outcomes are then delivered from the
// runtime worker that completed the body. For tests.
void fail_delivery_posts_for_testing(unsigned n);

}  // namespace pysdk
