/*
 * Builds a Python module whose functions drive the asyncio bridge through chosen outcomes: values,
 * errors, thrown exceptions, waits that do or do not react to cancellation, and network calls. A
 * typical entry point parses its arguments, copies them into C++ values and passes a coroutine to
 * pysdk::hand_over, so the coroutine does not depend on buffers borrowed from Python. Bodies that
 * create Python objects directly take the interpreter lock after their waits and return an error
 * when they cannot get it. The counters and the test mutex are shared by all calls, so tests have
 * to reset or release them between cases.
 */
#include "python-sdk/tests/bridge_hooks.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/core/value.hpp"
#include "platform/grpc/channel.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/lock.hpp"
#include "platform/runtime/runtime.hpp"
#include "python-sdk/src/bridge.hpp"
#include "python-sdk/src/convert.hpp"
#include "python-sdk/src/errors.hpp"
#include "sdk/proxy_client.hpp"

namespace pysdk_test {

namespace {

using platform::python::Ref;
using pysdk::Body;
using pysdk::Err;
using pysdk::ExcClass;
using pysdk::Gil;
using pysdk::Outcome;
using pysdk::PyOwned;

// Atomic because bodies on runtime threads change the counters while Python reads them. The sleep,
// lock and busy bodies count started on entry, before their first wait, so a test can tell that a
// body is running before it cancels it.
struct Stats {
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<int> cancel_observed{0};
  std::atomic<int> later_built{0};
  std::atomic<int> later_dropped{0};
};
Stats g_stats;

// The cast cuts off any fraction of a clock tick.
auto duration_of(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// A cancellable pause: throws operation_aborted when cancelled.
asio::awaitable<void> pause(double seconds) {
  // With no delay no timer is set, so the body runs straight on and this is not a point where
  // cancellation can be noticed.
  if (seconds <= 0) co_return;
  asio::steady_timer t(co_await asio::this_coro::executor, duration_of(seconds));
  co_await t.async_wait(asio::use_awaitable);
}

// ---- bodies

struct EchoPlan {
  enum Kind { None, Bool, Int, Float, Str, Bytes, IntList } kind = None;
  bool b = false;
  std::uint64_t n = 0;
  double x = 0;
  std::string s;
  std::vector<std::uint64_t> ints;
};

// The plan is taken by value: it lives in the coroutine and stays valid over the pause, after the
// Python call that made it has returned.
Body echo_body(EchoPlan p, double delay) {
  co_await pause(delay);
  switch (p.kind) {
    case EchoPlan::None: co_return Outcome::none();
    case EchoPlan::Bool: co_return Outcome::boolean(p.b);
    case EchoPlan::Int: co_return Outcome::u64(p.n);
    case EchoPlan::Float: co_return Outcome::f64(p.x);
    case EchoPlan::Str: co_return Outcome::text(std::move(p.s));
    case EchoPlan::Bytes: {
      // Taken after the pause, not before it: the interpreter lock belongs to a thread, and a
      // coroutine may resume on another one. Holding it while waiting would also stop the Python
      // code that is to receive the result.
      auto gil = Gil::acquire();
      if (!gil) co_return pysdk::to_py_err(std::string("exiting"));
      PyObject* b = PyBytes_FromStringAndSize(p.s.data(), static_cast<Py_ssize_t>(p.s.size()));
      if (b == nullptr) throw std::runtime_error("bytes");
      co_return Outcome::object(PyOwned::steal(b));
    }
    case EchoPlan::IntList: {
      std::vector<PyOwned> items;
      auto gil = Gil::acquire();
      if (!gil) co_return pysdk::to_py_err(std::string("exiting"));
      for (auto n : p.ints) items.push_back(PyOwned::steal(PyLong_FromUnsignedLongLong(n)));
      co_return Outcome::objects(std::move(items));
    }
  }
  // Each kind returns inside the switch; this gives the coroutine a defined result should kind
  // hold some other value.
  co_return Outcome::none();
}

// The result corresponds to {"a": 1, "nested": {"b": [{"c": "x"}]}, "map": {1: {"d": None}},
// "pair": ("p", 2)}. It covers a dict within a list, an integer key, a None and a tuple in one
// conversion.
platform::value::Value sample_record() {
  using namespace platform::value;
  Dict inner;
  inner.add("c", "x");
  List list;
  list.items.push_back(Value(std::move(inner)));
  Dict nested;
  nested.add("b", std::move(list));
  Dict by_number;
  Dict leaf;
  leaf.add("d", None{});
  by_number.add(std::uint64_t{1}, std::move(leaf));
  Dict top;
  top.add("a", std::uint64_t{1});
  top.add("nested", std::move(nested));
  top.add("map", std::move(by_number));
  top.add("pair", Tuple{{Value("p"), Value(std::uint64_t{2})}});
  return top;
}

Body record_body(double delay) {
  co_await pause(delay);
  auto r = pysdk::to_py_obj(sample_record());
  if (!r) co_return std::move(r.error());
  co_return Outcome::object(std::move(*r));
}

// Counts whether its value was built or dropped unbuilt.
struct LaterText {
  std::string text;
  // A shared pointer, not a plain bool, because moving empties it. Each moved-from LaterText then
  // has a null flag and its destructor counts nothing, so one text adds at most one to
  // later_dropped however often it is moved.
  std::shared_ptr<bool> built = std::make_shared<bool>(false);
  LaterText(std::string t) : text(std::move(t)) {}
  LaterText(LaterText&&) = default;
  ~LaterText() {
    if (built && !*built) ++g_stats.later_dropped;
  }
  // Creates a Python object, so the caller must hold the interpreter lock.
  PyObject* operator()() {
    *built = true;
    ++g_stats.later_built;
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  }
};

// A wait that does not notice cancellation.
asio::awaitable<void> blocking_pause(double seconds) {
  // The thread that runs this sleeps the full time; nothing in it looks for a cancellation
  // request.
  auto sleep = [seconds] {
    std::this_thread::sleep_for(duration_of(seconds));
    return 0;
  };
  co_await platform::runtime::run_blocking(std::move(sleep));
}

Body later_body(std::string text, double delay) {
  co_await blocking_pause(delay);
  // No Python object is made here: the text travels inside a callable, so this body needs no
  // interpreter lock, and an outcome that is thrown away shows up in later_dropped.
  co_return Outcome::later(pysdk::Later(LaterText(std::move(text))));
}

Body fail_body(Err e, double delay) {
  co_await pause(delay);
  co_return e;
}

Body fault_body(std::optional<std::string> message, double delay) {
  co_await pause(delay);
  if (message) throw std::logic_error(*message);
  // An int is not a std::exception, so a handler for that type alone would miss it; this exercises
  // the path for unknown exceptions.
  throw 42;
}

Body sleep_body(double seconds, bool rethrow) {
  ++g_stats.started;
  asio::steady_timer t(co_await asio::this_coro::executor, duration_of(seconds));
  // as_tuple delivers the error as a value instead of throwing it, so the body can count the
  // cancellation and then choose how to end.
  auto [ec] = co_await t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) {
    ++g_stats.cancel_observed;
    // With rethrow the cancellation leaves as an exception; without it the body swallows the
    // request and ends normally with 0, where an undisturbed sleep gives 1.
    if (rethrow) throw std::system_error(ec);
    co_return Outcome::u64(0);
  }
  ++g_stats.finished;
  co_return Outcome::u64(1);
}

platform::runtime::AsyncMutex& test_mutex() {
  // Allocated and not deleted, so that bodies still running while the process exits do not meet a
  // destroyed mutex.
  static auto* m = new platform::runtime::AsyncMutex();
  return *m;
}

// The test mutex as held from Python (take_test_mutex), interpreter lock held.
std::optional<platform::runtime::LockGuard> g_held_from_python;

Body hold_lock_body(double seconds) {
  // Counted before the lock is requested, so started covers bodies that are still queued for the
  // mutex as well as the one holding it.
  ++g_stats.started;
  // The guard is a local of the coroutine: the mutex is held through the pause and released when
  // the body ends, whether it returns or throws.
  auto guard = co_await test_mutex().lock();
  // An empty guard means that the wait ended without the lock. That is returned as an ordinary
  // error, whereas a cancellation during the pause below is thrown onward.
  if (!guard) {
    ++g_stats.cancel_observed;
    co_return pysdk::to_py_err(std::string("lock wait cancelled"));
  }
  try {
    co_await pause(seconds);
  } catch (const std::system_error&) {
    // Counts and then rethrows, so the bridge still sees the operation as cancelled; the guard
    // releases the mutex on the way out.
    ++g_stats.cancel_observed;
    throw;
  }
  ++g_stats.finished;
  co_return Outcome::u64(1);
}

Body busy_body(double seconds) {
  ++g_stats.started;
  co_await blocking_pause(seconds);
  ++g_stats.finished;
  co_return Outcome::u64(1);
}

// A body that yields a null object where it promised one.
Body null_object_body(std::string kind) {
  co_await pause(0.001);
  if (kind == "list") {
    std::vector<PyOwned> items;
    {
      // The inner scope gives the lock back as soon as the integer exists; the null entry added
      // after it needs no Python call.
      auto gil = Gil::acquire();
      if (!gil) co_return pysdk::to_py_err(std::string("exiting"));
      items.push_back(PyOwned::steal(PyLong_FromLong(1)));
    }
    // The list is [1, null], so the bad entry is met only after a good one has been handled.
    items.emplace_back();
    co_return Outcome::objects(std::move(items));
  }
  // The callable returns null without setting a Python exception, which CPython code normally
  // treats as an error in itself.
  if (kind == "later") co_return Outcome::later(pysdk::Later([]() -> PyObject* { return nullptr; }));
  co_return Outcome::object(PyOwned());
}

// ---- network bodies: their clients run on the runtime's threads at exit

PyObject* bytes_of(const std::vector<std::uint8_t>& v) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data()), static_cast<Py_ssize_t>(v.size()));
}

// The client is held by value, so it lives in the coroutine for as long as the fetches run.
Body download_body(sdk::proxy_client::ProxyClient client, platform::url::Url url, unsigned repeat) {
  // repeat is the total number of fetches. With 3, this one is followed by two more, as --repeat
  // gives 2, then 1, then stops at 0. Each result replaces the one before, so only the last
  // decides the outcome.
  auto r = co_await client.fetch_url_with_proxy_fallback(url, "/fallback");
  while (--repeat > 0) r = co_await client.fetch_url_with_proxy_fallback(url, "/fallback");
  if (!r) co_return pysdk::to_py_err(r.error());
  // The lock is taken only once the network work is over, so Python can run during the download.
  auto gil = Gil::acquire();
  if (!gil) co_return pysdk::to_py_err(std::string("exiting"));
  co_return Outcome::object(PyOwned::steal(bytes_of(*r)));
}

Body https_get_body(platform::http::Client client, platform::url::Url url) {
  auto r = co_await client.get(std::move(url));
  if (!r) co_return pysdk::to_py_err(r.error());
  // The request can succeed while reading its body fails, so the body carries an error of its own
  // that is checked separately.
  if (!r->body) co_return pysdk::to_py_err(r->body.error());
  co_return Outcome::u64(r->status);
}

Body grpc_call_body(platform::grpc::Channel channel, std::string path) {
  // The request message is an empty string.
  auto r = co_await platform::grpc::unary<platform::grpc::BytesCodec>(channel, std::move(path), std::string());
  if (!r) co_return pysdk::to_py_err(r.error());
  auto gil = Gil::acquire();
  if (!gil) co_return pysdk::to_py_err(std::string("exiting"));
  co_return Outcome::object(PyOwned::steal(PyBytes_FromStringAndSize(r->message.data(),
                                                                      static_cast<Py_ssize_t>(r->message.size()))));
}

std::chrono::milliseconds millis(double seconds) {
  // Fractions of a millisecond are cut off: 1.5 gives 1500, and 0.0005 gives 0.
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// ---- entry points

template <class F>
PyObject* entry(F&& f) {
  // The null pointer is the value by which a C function tells Python that it has raised an
  // exception.
  return pysdk::guarded(std::forward<F>(f), static_cast<PyObject*>(nullptr));
}

PyObject* py_echo(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    PyObject* v = nullptr;
    double delay = 0;
    if (!PyArg_ParseTuple(args, "O|d", &v, &delay)) return nullptr;
    EchoPlan p;
    // The order of the tests matters: bool is a subclass of int in Python, so with the int test
    // first True would be echoed as 1.
    if (v == Py_None) {
      p.kind = EchoPlan::None;
    } else if (PyBool_Check(v)) {
      p.kind = EchoPlan::Bool;
      p.b = v == Py_True;
    } else if (PyLong_Check(v)) {
      p.kind = EchoPlan::Int;
      p.n = PyLong_AsUnsignedLongLong(v);
      // The value returned on error, 2^64 - 1, is also a valid number, so only the exception state
      // tells them apart. A negative or larger integer is refused here.
      if (PyErr_Occurred()) return nullptr;
    } else if (PyFloat_Check(v)) {
      p.kind = EchoPlan::Float;
      p.x = PyFloat_AsDouble(v);
    } else if (PyUnicode_Check(v)) {
      p.kind = EchoPlan::Str;
      Py_ssize_t n = 0;
      // The buffer belongs to the str object, so it is copied. Taking the length along keeps text
      // with embedded NUL characters whole.
      const char* s = PyUnicode_AsUTF8AndSize(v, &n);
      if (s == nullptr) return nullptr;
      p.s.assign(s, static_cast<std::size_t>(n));
    } else if (PyBytes_Check(v)) {
      p.kind = EchoPlan::Bytes;
      p.s.assign(PyBytes_AS_STRING(v), static_cast<std::size_t>(PyBytes_GET_SIZE(v)));
    } else if (PyList_Check(v)) {
      p.kind = EchoPlan::IntList;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
        p.ints.push_back(PyLong_AsUnsignedLongLong(PyList_GET_ITEM(v, i)));
        // Checked after each item, so the first one that is not an integer from 0 to 2^64 - 1 ends
        // the call with its own exception.
        if (PyErr_Occurred()) return nullptr;
      }
    } else {
      PyErr_SetString(PyExc_TypeError, "echo: unsupported value");
      return nullptr;
    }
    return pysdk::hand_over(echo_body(std::move(p), delay));
  });
}

PyObject* py_record(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    double delay = 0;
    if (!PyArg_ParseTuple(args, "|d", &delay)) return nullptr;
    return pysdk::hand_over(record_body(delay));
  });
}

PyObject* py_later(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    const char* text = nullptr;
    double delay = 0;
    if (!PyArg_ParseTuple(args, "s|d", &text, &delay)) return nullptr;
    return pysdk::hand_over(later_body(text, delay));
  });
}

PyObject* py_fail(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    const char* cls = nullptr;
    const char* text = nullptr;
    double delay = 0;
    if (!PyArg_ParseTuple(args, "ss|d", &cls, &text, &delay)) return nullptr;
    const std::string c = cls;
    // A name other than the two tested falls through to RuntimeError; "KeyError", for example,
    // gives a RuntimeError.
    ExcClass e = c == "ValueError"  ? ExcClass::ValueError
                 : c == "TypeError" ? ExcClass::TypeError
                                    : ExcClass::RuntimeError;
    return pysdk::hand_over(fail_body(Err{e, text}, delay));
  });
}

PyObject* py_fault(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    // None, given or by default, leaves the message empty and makes fault_body throw the int; a
    // str makes it throw a logic_error with that text.
    PyObject* msg = Py_None;
    double delay = 0;
    if (!PyArg_ParseTuple(args, "|Od", &msg, &delay)) return nullptr;
    std::optional<std::string> m;
    if (msg != Py_None) {
      const char* s = PyUnicode_AsUTF8(msg);
      if (s == nullptr) return nullptr;
      m = s;
    }
    return pysdk::hand_over(fault_body(std::move(m), delay));
  });
}

PyObject* py_sleep(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    double seconds = 0;
    // The "p" format stores its truth value in an int, so a bool would be too small a target.
    int rethrow = 0;
    if (!PyArg_ParseTuple(args, "d|p", &seconds, &rethrow)) return nullptr;
    return pysdk::hand_over(sleep_body(seconds, rethrow != 0));
  });
}

PyObject* py_hold_lock(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    double seconds = 0;
    if (!PyArg_ParseTuple(args, "d", &seconds)) return nullptr;
    return pysdk::hand_over(hold_lock_body(seconds));
  });
}

PyObject* py_busy(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    double seconds = 0;
    if (!PyArg_ParseTuple(args, "d", &seconds)) return nullptr;
    return pysdk::hand_over(busy_body(seconds));
  });
}

PyObject* py_null_object(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    const char* kind = nullptr;
    if (!PyArg_ParseTuple(args, "s", &kind)) return nullptr;
    return pysdk::hand_over(null_object_body(kind));
  });
}

PyObject* py_fail_delivery_posts(PyObject*, PyObject* args) {
  unsigned n = 0;
  if (!PyArg_ParseTuple(args, "I", &n)) return nullptr;
  pysdk::fail_delivery_posts_for_testing(n);
  Py_RETURN_NONE;
}

// The thread states of this interpreter. Interpreter lock held.
long thread_states() {
  long n = 0;
  // Walks the interpreter's linked list of thread states, which other threads may change once the
  // lock is released.
  for (PyThreadState* t = PyInterpreterState_ThreadHead(PyInterpreterState_Get()); t != nullptr;
       t = PyThreadState_Next(t))
    ++n;
  return n;
}

PyObject* py_gil_on_new_thread(PyObject*, PyObject*) {
  const long before = thread_states();
  // Stays -1 in the returned tuple if the new thread cannot get the lock.
  long during = -1;
  bool kept = false;
  // The lock must be released around the join: the new thread needs it, and holding it here while
  // waiting would leave both stuck.
  Py_BEGIN_ALLOW_THREADS std::thread([&] {
    // Two rounds, so the count left in during comes from the second one and shows whether
    // acquiring again on the same thread adds another state.
    for (int i = 0; i < 2; ++i) {
      auto gil = Gil::acquire();
      if (!gil) return;
      during = thread_states();
    }
    // Asked after both guards are gone, to learn whether the thread still has a Python state
    // between uses of the lock.
    kept = PyGILState_GetThisThreadState() != nullptr;
  }).join();
  // The lock is held again from here, as the last count requires. It is taken after the thread has
  // ended, so comparing it with before shows whether a state was left behind.
  Py_END_ALLOW_THREADS
  return Py_BuildValue("(Olll)", kept ? Py_True : Py_False, before, during, thread_states());
}

Body thread_body() {
  // Returns the kernel's id of the thread that runs the body, so Python can compare where
  // different operations ran.
  co_return Outcome::u64(static_cast<std::uint64_t>(::syscall(SYS_gettid)));
}

PyObject* py_thread_of(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    int homed = 0;
    if (!PyArg_ParseTuple(args, "p", &homed)) return nullptr;
    // Initialised once, by the first call that parses its argument, so later homed calls go to the
    // same executor. Without homed an empty executor is passed and the choice is left to
    // hand_over.
    static const asio::any_io_executor home = platform::runtime::executor();
    return pysdk::hand_over(thread_body(), homed ? home : asio::any_io_executor());
  });
}

PyObject* py_worker_count(PyObject*, PyObject*) {
  return PyLong_FromUnsignedLong(platform::runtime::worker_count());
}

// Parses `text` as a URL; nullptr with ValueError when it is not one.
std::optional<platform::url::Url> url_arg(const char* text) {
  auto u = platform::url::parse(text);
  if (!u) {
    PyErr_SetString(PyExc_ValueError, u.error().reason.c_str());
    return std::nullopt;
  }
  return std::move(*u);
}

PyObject* py_download(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    const char* url = nullptr;
    const char* proxy = nullptr;
    double timeout = 30;
    unsigned repeat = 1;
    if (!PyArg_ParseTuple(args, "ss|dI", &url, &proxy, &timeout, &repeat)) return nullptr;
    // Zero would wrap round in download_body's --repeat and ask for billions of fetches.
    if (repeat == 0) repeat = 1;
    auto target = url_arg(url);
    auto base = url_arg(proxy);
    // Both texts are parsed before either is checked, so when both are bad the proxy's error
    // replaces the target's.
    if (!target || !base) return nullptr;
    std::vector<sdk::proxy_client::ValidatorProxy> proxies;
    proxies.push_back({std::move(*base), types::AuthorityPublicKeyBytes()});
    auto client = sdk::proxy_client::ProxyClient::make(std::move(proxies), {.request_timeout = millis(timeout)});
    // A client that cannot be built raises in the call itself; only failures of the fetch reach
    // Python through the awaited result.
    if (!client) return pysdk::raise(pysdk::to_py_err(client.error()));
    return pysdk::hand_over(download_body(std::move(*client), std::move(*target), repeat));
  });
}

PyObject* py_https_get(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    const char* url = nullptr;
    const char* ca_pem = nullptr;
    double timeout = 30;
    if (!PyArg_ParseTuple(args, "ss|d", &url, &ca_pem, &timeout)) return nullptr;
    auto target = url_arg(url);
    if (!target) return nullptr;
    auto client = platform::http::Client::build(
        {.timeout = millis(timeout), .proxy = platform::http::ProxySettings{}, .extra_roots_pem = ca_pem});
    if (!client) return pysdk::raise(pysdk::to_py_err(client.error()));
    return pysdk::hand_over(https_get_body(std::move(*client), std::move(*target)));
  });
}

PyObject* py_grpc_call(PyObject*, PyObject* args) {
  return entry([&]() -> PyObject* {
    const char* uri = nullptr;
    const char* ca_pem = nullptr;
    const char* path = nullptr;
    double keepalive = 0;
    if (!PyArg_ParseTuple(args, "sss|d", &uri, &ca_pem, &path, &keepalive)) return nullptr;
    platform::grpc::ChannelOptions options;
    options.extra_roots_pem = ca_pem;
    // Zero, the default, or a negative number leaves the interval as the options define it.
    if (keepalive > 0) options.keepalive_interval = millis(keepalive);
    auto channel = platform::grpc::Channel::create(uri, std::move(options));
    if (!channel) return pysdk::raise(pysdk::to_py_err(channel.error()));
    return pysdk::hand_over(grpc_call_body(std::move(*channel), path));
  });
}

PyObject* py_take_test_mutex(PyObject*, PyObject*) {
  // try_lock does not wait, so Python is not blocked while a body holds the mutex. A repeated call
  // keeps the guard already held and again returns True; False means that the mutex is held
  // elsewhere.
  if (!g_held_from_python) g_held_from_python = test_mutex().try_lock();
  return PyBool_FromLong(g_held_from_python.has_value());
}

PyObject* py_release_test_mutex(PyObject*, PyObject*) {
  // Destroying the guard unlocks the mutex; with nothing held this does nothing.
  g_held_from_python.reset();
  Py_RETURN_NONE;
}

PyObject* py_stats(PyObject*, PyObject*) {
  // The counters are loaded one by one, so while bodies are running the dict need not show a
  // single moment.
  return Py_BuildValue("{s:i,s:i,s:i,s:i,s:i}", "started", g_stats.started.load(), "finished",
                       g_stats.finished.load(), "cancel_observed", g_stats.cancel_observed.load(),
                       "later_built", g_stats.later_built.load(), "later_dropped",
                       g_stats.later_dropped.load());
}

PyObject* py_reset_stats(PyObject*, PyObject*) {
  // A body still running adds to the counters after the reset, so earlier operations should have
  // ended first.
  g_stats.started = 0;
  g_stats.finished = 0;
  g_stats.cancel_observed = 0;
  g_stats.later_built = 0;
  g_stats.later_dropped = 0;
  Py_RETURN_NONE;
}

PyObject* py_dict_to_ns(PyObject*, PyObject* v) {
  return entry([&]() -> PyObject* { return pysdk::dict_to_ns(v); });
}

PyObject* py_operation_fault(PyObject*, PyObject*) {
  PyObject* t = pysdk::operation_fault_type();
  // The caller receives a reference of its own, and null is passed on because Py_NewRef must not
  // be given one.
  return t == nullptr ? nullptr : Py_NewRef(t);
}

// Python keeps pointers into this table, so it has static lifetime, and it finds the end by the
// entry of nulls.
PyMethodDef g_methods[] = {
    {"echo", &py_echo, METH_VARARGS, nullptr},
    {"record", &py_record, METH_VARARGS, nullptr},
    {"later", &py_later, METH_VARARGS, nullptr},
    {"fail", &py_fail, METH_VARARGS, nullptr},
    {"fault", &py_fault, METH_VARARGS, nullptr},
    {"sleep", &py_sleep, METH_VARARGS, nullptr},
    {"hold_lock", &py_hold_lock, METH_VARARGS, nullptr},
    {"take_test_mutex", &py_take_test_mutex, METH_NOARGS, nullptr},
    {"release_test_mutex", &py_release_test_mutex, METH_NOARGS, nullptr},
    {"busy", &py_busy, METH_VARARGS, nullptr},
    {"stats", &py_stats, METH_NOARGS, nullptr},
    {"reset_stats", &py_reset_stats, METH_NOARGS, nullptr},
    {"dict_to_ns", &py_dict_to_ns, METH_O, nullptr},
    {"operation_fault", &py_operation_fault, METH_NOARGS, nullptr},
    {"null_object", &py_null_object, METH_VARARGS, nullptr},
    {"fail_delivery_posts", &py_fail_delivery_posts, METH_VARARGS, nullptr},
    {"gil_on_new_thread", &py_gil_on_new_thread, METH_NOARGS, nullptr},
    {"thread_of", &py_thread_of, METH_VARARGS, nullptr},
    {"worker_count", &py_worker_count, METH_NOARGS, nullptr},
    {"download", &py_download, METH_VARARGS, nullptr},
    {"https_get", &py_https_get, METH_VARARGS, nullptr},
    {"grpc_call", &py_grpc_call, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The -1 tells Python that the module keeps its state in globals, here the counters and the mutex,
// and so does not support sub-interpreters.
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "mirn_sdk_testing", "Test-only operations over the mirn_sdk asyncio bridge.",
    -1, g_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// The hooks come first, so if they cannot be installed no module is created and the null return
// reports the failure.
PyObject* make_bridge_hooks_module() {
  // The exit hooks, as the real module installs them at its import.
  if (!pysdk::watch_exit()) return nullptr;
  return PyModule_Create(&g_module);
}

}  // namespace pysdk_test
