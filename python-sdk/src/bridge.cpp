#include "python-sdk/src/bridge.hpp"

#include <cxxabi.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/runtime/runtime.hpp"

namespace pysdk {

namespace {

using platform::python::PendingError;
using platform::python::Ref;

// ---- interpreter exit

// Counts the threads inside a `Gil`; once `exiting` is set no thread enters
// any more, and the exit hook waits for those inside to leave. Without it a
// thread could be granted the lock just as finalisation starts, which the
// interpreter answers by ending or parking that thread.
struct ExitGate {
  std::mutex mutex;
  std::condition_variable idle;
  bool exiting = false;
  unsigned holders = 0;
};

ExitGate* const g_exit_gate = new ExitGate();  // never destroyed: used until the process ends

ExitGate& exit_gate() { return *g_exit_gate; }

thread_local unsigned t_gil_depth = 0;

// A thread the interpreter did not know (a runtime or blocking-pool thread)
// holds one PyGILState_Ensure more than its `Gil`s, so that its thread state
// outlives each `Gil`. Otherwise every delivery creates and deletes one: an
// allocation, a frame stack chunk mapped and unmapped (the unmapping
// interrupts every processor running a thread of the process) and the
// interpreter's thread list locked twice: a third of the delivery's time.
// Released when the thread ends, unless the interpreter exits first: its
// thread state is then left to finalisation and never touched again.
struct PinnedThreadState {
  bool pinned = false;
  PyGILState_STATE state{};
  ~PinnedThreadState();
};
thread_local PinnedThreadState t_pinned;

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// atexit: runs on the main thread with the lock held, before finalisation.
PyObject* on_interpreter_exit(PyObject*, PyObject*) {
  ExitGate& g = exit_gate();
  const unsigned own = t_gil_depth > 0 ? 1 : 0;
  {
    std::lock_guard lk(g.mutex);
    g.exiting = true;
  }
  Py_BEGIN_ALLOW_THREADS {
    std::unique_lock lk(g.mutex);
    g.idle.wait(lk, [&] { return g.holders <= own; });
  }
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyMethodDef g_exit_def = {"_mirn_sdk_exit", &on_interpreter_exit, METH_NOARGS, nullptr};

// In a child made by fork(), on the forking thread: the other threads that held or waited for
// the lock through a `Gil` in the parent are not in this process (the interpreter drops their
// thread states), so the count starts again from the forking thread's own, and the gate's
// lock, which one of them may have held, is made anew.
void forget_the_parents_holders() {
  new (g_exit_gate) ExitGate();
  g_exit_gate->holders = t_gil_depth > 0 ? 1 : 0;
}
[[maybe_unused]] const int g_fork_hook = ::pthread_atfork(nullptr, nullptr, &forget_the_parents_holders);

bool exiting() {
  ExitGate& g = exit_gate();
  std::lock_guard lk(g.mutex);
  return g.exiting;
}

}  // namespace

std::optional<Gil> Gil::acquire() noexcept {
  if (t_gil_depth > 0) {
    ++t_gil_depth;
    return Gil(PyGILState_STATE{}, Mode::Nested, platform::runtime::ParkedWait());
  }
  ExitGate& g = exit_gate();
  {
    std::lock_guard lk(g.mutex);
    if (g.exiting || !Py_IsInitialized() || interpreter_finalizing()) return std::nullopt;
    ++g.holders;
  }
  const bool foreign = PyGILState_GetThisThreadState() == nullptr;
  platform::runtime::ParkedWait parked;
  const PyGILState_STATE s = PyGILState_Ensure();
  if (foreign && !t_pinned.pinned) {
    t_pinned.state = PyGILState_Ensure();  // nested: cheap, and keeps the thread state
    t_pinned.pinned = true;
  }
  t_gil_depth = 1;
  return Gil(s, Mode::Outer, std::move(parked));
}

PinnedThreadState::~PinnedThreadState() {
  if (!pinned || t_gil_depth > 0) return;
  auto gil = Gil::acquire();
  if (!gil) return;  // exiting: finalisation owns the thread state now
  pinned = false;
  PyGILState_Release(state);
  // The `Gil`'s release, the last one, deletes the thread state.
}

Gil::~Gil() {
  if (mode_ == Mode::Nested) {
    --t_gil_depth;
    return;
  }
  if (mode_ != Mode::Outer) return;
  t_gil_depth = 0;
  PyGILState_Release(state_);
  ExitGate& g = exit_gate();
  std::lock_guard lk(g.mutex);
  if (--g.holders == 0) g.idle.notify_all();
}

void PyOwned::reset() noexcept {
  PyObject* o = std::exchange(obj_, nullptr);
  if (o == nullptr) return;
  if (auto gil = Gil::acquire()) Py_DECREF(o);
  // Otherwise the interpreter is exiting: the reference is left behind.
}

namespace {

// ---- the running operation

// The runtime side of one operation: the worker its body runs on and the
// cancellation signal bound to it. Shared by the Future's done-callback and
// the body's completion handler; holds no Python reference. A worker is one
// thread (platform/runtime), so what runs on its executor never runs
// concurrently and needs no strand; handlers posted to it from one thread
// run in the order posted, so a cancellation never overtakes the start.
struct CancelCore : std::enable_shared_from_this<CancelCore> {
  asio::any_io_executor worker;
  asio::cancellation_signal signal;
  std::atomic<bool> requested{false};
  bool started = false;   // interpreter lock
  bool finished = false;  // on the worker
  const unsigned generation = platform::runtime::process_generation();

  // From the done-callback of a cancelled Future (loop thread). In a forked child the body
  // runs nowhere: its worker is the parent's.
  void request() {
    requested.store(true);
    if (!started || generation != platform::runtime::process_generation()) return;
    asio::post(worker, [self = shared_from_this()] {
      if (!self->finished) self->signal.emit(asio::cancellation_type::terminal);
    });
  }
};

// The Python side: touched only with the interpreter lock held.
struct Target {
  PyOwned future;
  PyOwned loop;
  PyOwned context;
};

struct Fault {
  std::string message;
};
struct OutOfMemory {};
struct Skip {};

struct LoopPort;

struct Delivery {
  std::shared_ptr<Target> target;
  std::variant<Skip, Outcome, Fault, OutOfMemory> what;
  // The Future's loop's port (null: delivered through the blocking pool).
  std::shared_ptr<LoopPort> port;
};

// Process-wide objects of the main interpreter, made once under the lock.
PyObject* g_get_running_loop = nullptr;
PyObject* g_operation_fault = nullptr;

// The method and keyword names every operation uses, interned once (by the
// first hand-over, so that later steps find them made).
struct Names {
  PyObject* done;
  PyObject* cancelled;
  PyObject* set_result;
  PyObject* set_exception;
  PyObject* create_future;
  PyObject* add_done_callback;
  PyObject* call_soon_threadsafe;
  PyObject* context_keyword;  // the tuple ("context",)
};
const Names* g_names = nullptr;

// Interpreter lock held; nullptr with an exception set when one cannot be made.
const Names* names() {
  if (g_names != nullptr) return g_names;
  const char* const texts[] = {"done", "cancelled", "set_result", "set_exception", "create_future",
                               "add_done_callback", "call_soon_threadsafe"};
  PyObject* made[std::size(texts)] = {};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    made[i] = PyUnicode_InternFromString(texts[i]);
    if (made[i] == nullptr) {
      for (PyObject* o : made) Py_XDECREF(o);
      return nullptr;
    }
  }
  PyObject* keyword = Py_BuildValue("(s)", "context");
  if (keyword == nullptr) {
    for (PyObject* o : made) Py_DECREF(o);
    return nullptr;
  }
  g_names = new Names{made[0], made[1], made[2], made[3], made[4], made[5], made[6], keyword};
  return g_names;
}

// `future.cancelled()`: 1, 0, or -1 with an exception set.
int is_cancelled(PyObject* future) {
  Ref r = Ref::steal(PyObject_CallMethodNoArgs(future, g_names->cancelled));
  return r ? PyObject_IsTrue(r.get()) : -1;
}

const char* const kCapsuleName = "mirn_sdk.operation";

// Prints the pending error the way the interpreter prints uncaught ones
// (which also sets sys.last_*); SystemExit would end the process there, so
// it is reported as unraisable instead.
void print_error(PyObject* where) {
  if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
    PyErr_WriteUnraisable(where);
  } else {
    PyErr_Print();
  }
}

// The pending exception as a new reference (nullptr when none is set).
Ref take_exception() {
  PendingError p = PendingError::fetch();
  return Ref::borrow(p.value());
}

// A failure to build a result becomes RuntimeError "{type}: {message}".
Ref build_failure() {
  PendingError p = PendingError::fetch();
  if (p.empty()) return {};
  std::string text = platform::python::type_name(p.value()) + ": " + p.text();
  to_py_err(std::move(text)).raise();
  return take_exception();
}

Ref instance_of(PyObject* cls, std::string_view text) {
  Ref msg = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                            "backslashreplace"));
  if (!msg) return {};
  return Ref::steal(PyObject_CallOneArg(cls, msg.get()));
}

// The fault exception for `message`, reported on standard error as every fault is.
Ref fault_value(std::string_view where, std::string_view message) {
  report_fault(where, message);
  PyObject* cls = operation_fault_type();
  if (cls == nullptr) return {};
  return instance_of(cls, operation_fault_text(message));
}

// A body that yields no object where it promised one has failed, whatever it
// meant: delivering None would report that failure as a success.
constexpr std::string_view kNullObject = "the operation yielded no Python object";

// The value or exception that completes the Future; nullptr with an error set
// when even that cannot be made.
Ref build_value(Delivery& d, bool& is_exc) {
  is_exc = false;
  if (auto* f = std::get_if<Fault>(&d.what)) {
    is_exc = true;
    PyObject* cls = operation_fault_type();
    if (cls == nullptr) return {};
    return instance_of(cls, operation_fault_text(f->message));
  }
  if (std::holds_alternative<OutOfMemory>(d.what)) {
    is_exc = true;
    return Ref::steal(PyObject_CallNoArgs(PyExc_MemoryError));
  }
  Outcome& out = std::get<Outcome>(d.what);
  Ref value;
  bool null_object = false;
  std::visit(
      [&](auto& v) {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Outcome::None>) {
          value = Ref::borrow(Py_None);
        } else if constexpr (std::is_same_v<V, bool>) {
          value = Ref::borrow(v ? Py_True : Py_False);
        } else if constexpr (std::is_same_v<V, std::uint64_t>) {
          value = Ref::steal(PyLong_FromUnsignedLongLong(v));
        } else if constexpr (std::is_same_v<V, double>) {
          value = Ref::steal(PyFloat_FromDouble(v));
        } else if constexpr (std::is_same_v<V, std::string>) {
          value = Ref::steal(PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), nullptr));
        } else if constexpr (std::is_same_v<V, PyOwned>) {
          if (!v) {
            null_object = true;
            return;
          }
          value = Ref::steal(v.release());
        } else if constexpr (std::is_same_v<V, std::vector<PyOwned>>) {
          for (const auto& item : v) {
            if (!item) {
              null_object = true;
              return;
            }
          }
          Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
          if (!list) return;
          for (std::size_t i = 0; i < v.size(); ++i)
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v[i].release());
          value = std::move(list);
        } else if constexpr (std::is_same_v<V, Later>) {
          value = Ref::steal(v.build());
          null_object = !value && !PyErr_Occurred();
        } else if constexpr (std::is_same_v<V, Err>) {
          is_exc = true;
          v.raise();
          value = take_exception();
        }
      },
      out.kind());
  if (null_object) {
    is_exc = true;
    return fault_value("an operation", kNullObject);
  }
  if (!value && !is_exc) {
    is_exc = true;
    value = build_failure();
  }
  return value;
}

// On the loop's thread: completes the Future unless it is done already
// (cancelled, or completed by someone else meanwhile). False with an
// exception set when a call failed.
bool set_if_pending(PyObject* future, PyObject* value, bool is_exc) {
  Ref done = Ref::steal(PyObject_CallMethodNoArgs(future, g_names->done));
  if (!done) return false;
  const int d = PyObject_IsTrue(done.get());
  if (d < 0) return false;
  if (d == 0) {
    PyObject* setter = is_exc ? g_names->set_exception : g_names->set_result;
    Ref r = Ref::steal(PyObject_CallMethodOneArg(future, setter, value));
    if (!r) return false;
  }
  return true;
}

PyObject* complete(PyObject* state, PyObject*) {
  return guarded(
      [&]() -> PyObject* {
        PyObject* future = PyTuple_GET_ITEM(state, 0);
        PyObject* value = PyTuple_GET_ITEM(state, 1);
        const bool is_exc = PyTuple_GET_ITEM(state, 2) == Py_True;
        if (!set_if_pending(future, value, is_exc)) return nullptr;
        Py_RETURN_NONE;
      },
      static_cast<PyObject*>(nullptr));
}

PyMethodDef g_complete_def = {"_mirn_sdk_complete", &complete, METH_NOARGS, nullptr};

// The value that completes the Future; empty when there is none to deliver:
// the Future was cancelled, the outcome is dropped, or building it failed
// (reported). Interpreter lock held.
Ref value_to_deliver(Delivery& d, bool& is_exc) {
  Target& t = *d.target;
  const int c = is_cancelled(t.future.get());
  if (c < 0) {
    print_error(t.future.get());
    return {};
  }
  if (c > 0 || std::holds_alternative<Skip>(d.what)) return {};
  Ref value = build_value(d, is_exc);
  if (!value) print_error(t.future.get());
  return value;
}

// Whether `loop` says it is closed; a loop that cannot say is taken as open. Lock held; leaves no
// exception set.
bool loop_is_closed(PyObject* loop) {
  Ref closed = Ref::steal(PyObject_CallMethod(loop, "is_closed", nullptr));
  const int yes = closed ? PyObject_IsTrue(closed.get()) : -1;
  if (yes < 0) PyErr_Clear();
  return yes > 0;
}

// Interpreter lock held (taken by `deliver`).
void deliver_locked(Delivery& d) {
  Target& t = *d.target;
  bool is_exc = false;
  Ref value = value_to_deliver(d, is_exc);
  if (!value) return;
  Ref state = Ref::steal(PyTuple_Pack(3, t.future.get(), value.get(), is_exc ? Py_True : Py_False));
  Ref completer = state ? Ref::steal(PyCFunction_New(&g_complete_def, state.get())) : Ref();
  Ref r;
  if (completer) {
    PyObject* args[] = {t.loop.get(), completer.get(), t.context.get()};
    r = Ref::steal(PyObject_VectorcallMethod(g_names->call_soon_threadsafe, args, 2, g_names->context_keyword));
  }
  if (r) return;
  // A loop that has closed takes no more results: this one is dropped without a word (the
  // operation's effects stay what they are). Any other failure to schedule is reported.
  PendingError failure = PendingError::fetch();
  if (loop_is_closed(t.loop.get()) || failure.empty()) return;
  std::move(failure).restore();
  print_error(t.loop.get());
}

// On a thread of the blocking pool. Runs at most once per delivery, even when
// a hand-off reported as failed still reaches the pool: the interpreter lock
// orders the calls, and the first one empties the record.
// Not noexcept: a forced unwind of this thread must pass through.
void deliver(Delivery& d) {
  try {
    auto gil = Gil::acquire();
    if (!gil) return;  // exiting: the references are left behind
    if (!d.target) return;
    deliver_locked(d);
    d.what = Skip{};
    d.target.reset();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    report_fault("result delivery", e.what());
  } catch (...) {
    report_fault("result delivery", "unknown error");
  }
}

std::atomic<unsigned> g_failing_posts{0};

// Hands a delivery to the blocking pool; throws when the pool cannot take it.
void post_delivery(std::shared_ptr<Delivery> d) {
  for (unsigned n = g_failing_posts.load(); n > 0;) {
    if (g_failing_posts.compare_exchange_weak(n, n - 1))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "cannot start a delivery thread");
  }
  platform::runtime::post_blocking([d = std::move(d)] { deliver(*d); });
}

// ---- delivery on the loop's own thread
//
// A selector event loop of asyncio (the default loop on this platform) gets a
// port: an eventfd the loop watches (add_reader) and a queue. A worker queues
// the finished delivery and writes the eventfd, without the interpreter lock;
// the loop's thread then does what the blocking pool's thread and the
// completer do otherwise: drops the outcome of a cancelled Future, builds the
// value, and completes the Future in the caller's copied context unless it is
// done. That spares each operation a blocking-pool thread woken only to take
// the lock and wake the loop in turn. Other loops keep the blocking pool.
//
// The port lives as long as the loop's reader callback: when the loop closes,
// its selector drops the callback, the port closes, and what it still queues
// goes to the blocking pool, which drops it as it does any result that arrives
// after the close.

struct LoopPort {
  explicit LoopPort(int f) : fd(f), generation(platform::runtime::process_generation()) {}
  ~LoopPort() { ::close(fd); }
  LoopPort(const LoopPort&) = delete;
  LoopPort& operator=(const LoopPort&) = delete;

  // From a worker: false when the port has closed (or the queue cannot grow).
  bool push(const std::shared_ptr<Delivery>& d) noexcept {
    bool wake = false;
    try {
      std::lock_guard lk(mutex);
      if (closed) return false;
      queue.push_back(d);
      wake = !std::exchange(signalled, true);
    } catch (...) {
      return false;
    }
    if (wake) {
      const std::uint64_t one = 1;
      while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
    return true;
  }

  // On the loop's thread: everything queued so far. The eventfd is read
  // first, so a delivery queued after the read wakes the loop again.
  std::vector<std::shared_ptr<Delivery>> take() {
    std::uint64_t n = 0;
    while (::read(fd, &n, sizeof n) < 0 && errno == EINTR) {
    }
    std::lock_guard lk(mutex);
    signalled = false;
    return std::exchange(queue, {});
  }

  // When the loop drops the port: no more deliveries, and those queued.
  std::vector<std::shared_ptr<Delivery>> close_port() {
    std::lock_guard lk(mutex);
    closed = true;
    signalled = false;
    return std::exchange(queue, {});
  }

  bool is_closed() {
    std::lock_guard lk(mutex);
    return closed;
  }

  // Made in this process: a forked child leaves a parent's port alone (its lock may be held,
  // its queue half-written) and never reads its eventfd, which the parent shares.
  bool own() const { return generation == platform::runtime::process_generation(); }

  const int fd;
  const unsigned generation;
  std::mutex mutex;
  std::vector<std::shared_ptr<Delivery>> queue;
  bool signalled = false;
  bool closed = false;
};

const char* const kPortCapsuleName = "mirn_sdk.loop_port";

// On the loop's thread, lock held: the blocking pool's steps and the
// completer's, in one go.
void deliver_here(Delivery& d) {
  Target& t = *d.target;
  bool is_exc = false;
  Ref value = value_to_deliver(d, is_exc);
  if (!value) return;
  if (PyContext_Enter(t.context.get()) < 0) {
    print_error(t.future.get());
    return;
  }
  const bool ok = set_if_pending(t.future.get(), value.get(), is_exc);
  PendingError failure = PendingError::fetch();
  if (PyContext_Exit(t.context.get()) < 0) print_error(t.future.get());
  if (!ok && !failure.empty()) {
    std::move(failure).restore();
    print_error(t.future.get());
  }
}

// The loop's reader callback: delivers everything queued, in order.
PyObject* drain_port(PyObject* capsule, PyObject*) {
  auto* port = static_cast<std::shared_ptr<LoopPort>*>(PyCapsule_GetPointer(capsule, kPortCapsuleName));
  if (port == nullptr) return nullptr;
  if (!(*port)->own()) Py_RETURN_NONE;
  std::vector<std::shared_ptr<Delivery>> batch;
  try {
    batch = (*port)->take();
  } catch (const std::exception& e) {
    report_fault("result delivery", e.what());
  }
  for (auto& d : batch) {
    try {
      if (d->target) deliver_here(*d);
    } catch (const abi::__forced_unwind&) {
      throw;  // the interpreter ends this thread (the rest of the batch is abandoned)
    } catch (const std::exception& e) {
      report_fault("result delivery", e.what());
    } catch (...) {
      report_fault("result delivery", "unknown error");
    }
    d->what = Skip{};
    d->target.reset();
  }
  Py_RETURN_NONE;
}

PyMethodDef g_drain_def = {"_mirn_sdk_deliver", &drain_port, METH_NOARGS, nullptr};

// The capsule's destructor: the loop dropped its reader callback.
void free_port(PyObject* capsule) {
  PendingError saved = PendingError::fetch();
  auto* port = static_cast<std::shared_ptr<LoopPort>*>(PyCapsule_GetPointer(capsule, kPortCapsuleName));
  if (port != nullptr && !(*port)->own()) {
    ::close((*port)->fd);  // this process's copy; the port itself is abandoned
  } else if (port != nullptr) {
    std::vector<std::shared_ptr<Delivery>> left;
    try {
      left = (*port)->close_port();
    } catch (...) {
    }
    for (auto& d : left) {
      try {
        post_delivery(std::move(d));
      } catch (...) {
        // No thread to report it on: the result is dropped here, under the lock.
      }
    }
    delete port;
  }
  PyErr_Clear();
  if (!saved.empty()) std::move(saved).restore();
}

// One entry per loop that has a port, or that refused one (`port` empty).
struct PortEntry {
  PyObject* loop;  // identity only; `weak` says whether it is still that loop
  Ref weak;
  std::weak_ptr<LoopPort> port;  // the capsule holds it, and closes it when the loop drops it
  bool refused = false;
};
std::vector<PortEntry>* g_ports = nullptr;  // interpreter lock
PyObject* g_selector_loop = nullptr;       // asyncio's BaseSelectorEventLoop

bool still_refers_to(PyObject* weak, PyObject* loop) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* target = nullptr;
  if (PyWeakref_GetRef(weak, &target) < 0) {
    PyErr_Clear();
    return false;
  }
  Py_XDECREF(target);
  return target == loop;
#else
  return PyWeakref_GetObject(weak) == loop;
#endif
}

// A new port watched by `loop`, or null (an error cleared) when the loop will
// not take one or no eventfd can be had (`no_eventfd`).
std::shared_ptr<LoopPort> open_port(PyObject* loop, bool& no_eventfd) {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  no_eventfd = fd < 0;
  if (fd < 0) return nullptr;
  auto port = std::make_shared<LoopPort>(fd);
  auto* held = new std::shared_ptr<LoopPort>(port);
  Ref capsule = Ref::steal(PyCapsule_New(held, kPortCapsuleName, &free_port));
  if (!capsule) {
    delete held;
    return nullptr;
  }
  Ref callback = Ref::steal(PyCFunction_New(&g_drain_def, capsule.get()));
  Ref fd_obj = Ref::steal(PyLong_FromLong(fd));
  if (!callback || !fd_obj) return nullptr;
  Ref added = Ref::steal(PyObject_CallMethod(loop, "add_reader", "OO", fd_obj.get(), callback.get()));
  if (!added) return nullptr;
  return port;
}

// The port of the running `loop`: found, made, or null for the blocking pool.
// Lock held; leaves no exception set.
std::shared_ptr<LoopPort> port_for(PyObject* loop) {
  if (g_ports == nullptr) g_ports = new std::vector<PortEntry>();
  if (g_selector_loop == nullptr) {
    Ref module = Ref::steal(PyImport_ImportModule("asyncio.selector_events"));
    if (module) g_selector_loop = PyObject_GetAttrString(module.get(), "BaseSelectorEventLoop");
    if (g_selector_loop == nullptr) {
      PyErr_Clear();
      return nullptr;
    }
  }
  auto& ports = *g_ports;
  for (auto it = ports.begin(); it != ports.end();) {
    auto port = it->port.lock();
    const bool live = still_refers_to(it->weak.get(), it->loop) &&
                      (it->refused || (port && port->own() && !port->is_closed()));
    if (!live) {
      it = ports.erase(it);
      continue;
    }
    if (it->loop == loop) return port;
    ++it;
  }
  const int selector = PyObject_IsInstance(loop, g_selector_loop);
  Ref weak = selector > 0 ? Ref::steal(PyWeakref_NewRef(loop, nullptr)) : Ref();
  if (!weak) {
    PyErr_Clear();
    return nullptr;
  }
  bool no_eventfd = false;
  auto port = open_port(loop, no_eventfd);
  PyErr_Clear();
  // Out of descriptors: this delivery takes the blocking pool, and a later hand-over on the
  // loop tries again rather than leave the loop without a port for good.
  if (no_eventfd) return nullptr;
  ports.push_back(PortEntry{loop, std::move(weak), port, port == nullptr});
  return port;
}

// The body's completion, on its worker: classifies how it ended and passes
// the outcome to the loop's port, or to the blocking pool, for delivery. The delivery record is made
// with the Future, so that completing needs no memory of its own.
struct Completion {
  std::shared_ptr<CancelCore> core;
  std::shared_ptr<Delivery> delivery;

  void operator()(std::exception_ptr e, Outcome out) noexcept {
    core->finished = true;
    Delivery& d = *delivery;
    if (!e) {
      d.what = std::move(out);
    } else {
      try {
        d.what = classify(e);
      } catch (...) {  // only a copy of the fault's message can fail
        d.what = OutOfMemory{};
      }
    }
    if (d.port && d.port->push(delivery)) return;
    try {
      post_delivery(delivery);
      return;
    } catch (...) {
    }
    // No thread of the blocking pool to deliver on: this worker waits for the
    // interpreter lock instead, rather than leave the awaiter pending forever.
    deliver(d);
  }

  std::variant<Skip, Outcome, Fault, OutOfMemory> classify(std::exception_ptr e) const {
    std::string message;
    try {
      std::rethrow_exception(e);
    } catch (const std::system_error& se) {
      if (se.code() == asio::error::operation_aborted && core->requested.load()) return Skip{};
      message = se.what();
    } catch (const std::bad_alloc&) {
      return OutOfMemory{};
    } catch (const std::exception& x) {
      message = x.what();
    } catch (...) {
    }
    if (message.empty()) message = "unknown error";
    report_fault("an operation", message);
    return Fault{std::move(message)};
  }
};

// The done-callback of every Future: a cancelled Future signals its body.
PyObject* on_future_done(PyObject* capsule, PyObject* future) {
  return guarded(
      [&]() -> PyObject* {
        auto* core = static_cast<std::shared_ptr<CancelCore>*>(PyCapsule_GetPointer(capsule, kCapsuleName));
        if (core == nullptr) return nullptr;
        const int c = is_cancelled(future);
        if (c < 0) return nullptr;
        if (c > 0) (*core)->request();
        Py_RETURN_NONE;
      },
      static_cast<PyObject*>(nullptr));
}

PyMethodDef g_done_def = {"_mirn_sdk_on_done", &on_future_done, METH_O, nullptr};

void free_core(PyObject* capsule) {
  delete static_cast<std::shared_ptr<CancelCore>*>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

Ref running_loop() {
  if (g_get_running_loop == nullptr) {
    Ref asyncio = Ref::steal(PyImport_ImportModule("asyncio"));
    if (!asyncio) return {};
    g_get_running_loop = PyObject_GetAttrString(asyncio.get(), "get_running_loop");
    if (g_get_running_loop == nullptr) return {};
  }
  return Ref::steal(PyObject_CallNoArgs(g_get_running_loop));
}

}  // namespace

void fail_delivery_posts_for_testing(unsigned n) { g_failing_posts.store(n); }

bool watch_exit() {
  static bool registered = false;
  return platform::python::watch_interpreter_exit() && platform::python::register_at_exit(g_exit_def, registered);
}

std::string operation_fault_text(std::string_view message) {
  std::string text = "internal fault: ";
  text.append(message.empty() ? std::string_view("unknown error") : message);
  return text;
}

PyObject* operation_fault_type() {
  if (g_operation_fault == nullptr) {
    g_operation_fault = PyErr_NewExceptionWithDoc(
        "mirn_sdk.OperationFault",
        "An internal invariant of mirn_sdk broke while an awaited operation ran.",
        PyExc_Exception, nullptr);
  }
  return g_operation_fault;
}

PyObject* hand_over(Body body, asio::any_io_executor home) {
  // 1. The running loop of this thread; without one, asyncio's RuntimeError.
  Ref loop = running_loop();
  if (!loop) return nullptr;
  if (exiting()) {
    PyErr_SetString(PyExc_RuntimeError, "mirn_sdk: cannot start an operation while the interpreter exits");
    return nullptr;
  }
  if (operation_fault_type() == nullptr || names() == nullptr) return nullptr;
  // 2. The caller's context, for the completion.
  Ref context = Ref::steal(PyContext_CopyCurrent());
  if (!context) return nullptr;
  // 3. The cancellation signal, the Future and its done-callback.
  auto core = std::make_shared<CancelCore>();
  Ref future = Ref::steal(PyObject_CallMethodNoArgs(loop.get(), g_names->create_future));
  if (!future) return nullptr;
  auto* held = new std::shared_ptr<CancelCore>(core);
  Ref capsule = Ref::steal(PyCapsule_New(held, kCapsuleName, &free_core));
  if (!capsule) {
    delete held;
    return nullptr;
  }
  Ref callback = Ref::steal(PyCFunction_New(&g_done_def, capsule.get()));
  if (!callback) return nullptr;
  Ref added = Ref::steal(PyObject_CallMethodOneArg(future.get(), g_names->add_done_callback, callback.get()));
  if (!added) return nullptr;
  // 4. The runtime, started by the first hand-over; a process out of descriptors or threads
  // cannot start it, and the next hand-over tries again.
  if (auto started = platform::runtime::start(); !started) {
    return raise(to_py_err("mirn_sdk: cannot start the runtime: " + started.error().message()));
  }
  core->worker = home ? std::move(home) : platform::runtime::executor();
  // 5. The task. From here on the body runs, awaited or not.
  auto delivery = std::make_shared<Delivery>();
  delivery->target = std::make_shared<Target>();
  Target& target = *delivery->target;
  target.future = PyOwned::steal(future.new_ref());
  target.loop = PyOwned::steal(std::move(loop));
  target.context = PyOwned::steal(std::move(context));
  delivery->port = port_for(target.loop.get());
  asio::co_spawn(core->worker, std::move(body),
                 asio::bind_cancellation_slot(
                     core->signal.slot(),
                     asio::bind_executor(core->worker, Completion{core, std::move(delivery)})));
  core->started = true;
  return future.release();
}

}  // namespace pysdk
