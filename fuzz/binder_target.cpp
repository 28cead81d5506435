// The Python layer's argument binder (python-sdk/src/binder.hpp) over the module's real
// parameter lists: the constructor and every method row of MirnClient and Keypair, inside an
// interpreter embedded in the fuzz binary.
//
// Input: [row] [form] [positional count] values... [keyword count] (key value)... then one
// converter choice per bound argument. `row` picks the signature (the constructor, then the
// rows of method_specs.hpp in table order, modulo their number); bit 0 of `form` binds through
// bind_tuple (a tuple and a dict) instead of bind_fast (a vector and a tuple of names), bit 1
// passes an empty dict or tuple of names rather than nullptr when there are no keywords. A key
// is a parameter's name, an earlier key again (a duplicate, which only the vector form can
// carry), an unknown name (arbitrary bytes, lone surrogates included), a str subclass equal
// to a parameter's name, or in the dict form a key that is not a str at all.
//
// Property, checked by kOracle against the interpreter's own inspect.Signature(...).bind of
// the same parameter list: our binder binds exactly when inspect does (a name given twice or
// a key that is no str refuses the call as the interpreter's call machinery would), the same
// objects land in the same parameters, and present() is "given, and not None where the
// default is None". A refusal is a TypeError with the text binder.hpp's order of checks gives:
// too many positional arguments, else the first bad keyword, else the missing positional
// parameters, else the missing keyword-only ones. Each argument that binds then goes through
// one converter of extract.hpp, which must give a value or raise TypeError, OverflowError or
// ValueError; the integer converters agree with the interpreter's own unsigned conversion.
#include "platform/python/object.hpp"  // Python.h comes first

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "python-sdk/src/binder.hpp"
#include "python-sdk/src/extract.hpp"
#include "python-sdk/src/method_specs.hpp"

namespace fuzz {
namespace {

using platform::python::Ref;

struct Row {
  std::string_view cls;
  std::string_view function;
  const pysdk::Signature* sig;
};

// make_corpus.py names its seeds by these indices: the constructor is 0.
const std::vector<Row>& rows() {
  static const std::vector<Row> all = [] {
    std::vector<Row> r{{"MirnClient", "__new__", &pysdk::kClientNew}};
    for (const auto& m : pysdk::kClientMethods) r.push_back({m.cls, m.name, &m.sig});
    for (const auto& m : pysdk::kKeypairMethods) r.push_back({m.cls, m.name, &m.sig});
    return r;
  }();
  return all;
}

// The independent side, in Python. `check` returns None when our result is the one the
// interpreter's rules give, else what differs.
constexpr const char* kOracle = R"PY(
import inspect

P = inspect.Parameter
ABSENT = object()
_signatures = {}

class Name(str):
    """A str subclass: a keyword name the binder must read like the plain str it equals."""

def _signature(params):
    sig = _signatures.get(params)
    if sig is None:
        sig = inspect.Signature([
            P(name, P.KEYWORD_ONLY if kw_only else P.POSITIONAL_OR_KEYWORD,
              default=P.empty if required else (None if default_none else 0))
            for name, kw_only, required, default_none in params])
        _signatures[params] = sig
    return sig

def _inspect_bind(params, args, keywords):
    keys = [k for k, _ in keywords]
    # The call machinery refuses these before any signature is looked at.
    if not all(isinstance(k, str) for k in keys) or len(set(keys)) != len(keys):
        return None
    try:
        return _signature(params).bind(*args, **dict(keywords)).arguments
    except TypeError:
        return None

def _shown(key):
    return key.encode("utf-8", "backslashreplace").decode("utf-8")

def _quoted(names):
    q = [f"'{n}'" for n in names]
    if len(q) == 2:
        return " and ".join(q)
    return ", ".join(q[:-1]) + (", and " if len(q) > 2 else "") + q[-1]

def _refusal(fn, params, args, keywords):
    names = [p[0] for p in params]
    positional = [p for p in params if not p[1]]
    n = len(args)
    if n > len(positional):
        low, high = sum(1 for p in positional if p[2]), len(positional)
        verb = "was" if n == 1 else "were"
        span = f"{high}" if low == high else f"from {low} to {high}"
        return f"{fn} takes {span} positional arguments but {n} {verb} given"
    given = set(names[:n])
    for key, _ in keywords:
        if not isinstance(key, str):
            return "keywords must be strings"
        if key not in names:
            return f"{fn} got an unexpected keyword argument '{_shown(key)}'"
        if key in given:
            return f"{fn} got multiple values for argument '{key}'"
        given.add(key)
    for kw_only, kind in ((False, "positional"), (True, "keyword")):
        missing = [p[0] for p in params if p[2] and p[1] == kw_only and p[0] not in given]
        if missing:
            word = "argument" if len(missing) == 1 else "arguments"
            return f"{fn} missing {len(missing)} required {kind} {word}: {_quoted(missing)}"
    return None

def check(fn, params, args, keywords, bound, present, error):
    """bound: one object per parameter (ABSENT when not given) and present: our present()
    flags, or both None with `error` our refusal's text as bytes."""
    theirs = _inspect_bind(params, args, keywords)
    if bound is None:
        if theirs is not None:
            return f"refused a call inspect binds: {error!r}"
        want = _refusal(fn, params, args, keywords)
        if want is None:
            return f"refused a call the binder's checks pass: {error!r}"
        if error != want.encode("utf-8"):
            return f"refused with {error!r}, not {want!r}"
        return None
    if theirs is None:
        return "bound a call inspect refuses"
    for (name, _, _, default_none), ours, shown in zip(params, bound, present):
        want = theirs.get(name, ABSENT)
        if ours is not want:
            return f"parameter {name!r} holds {ours!r}, not {want!r}"
        if shown != (want is not ABSENT and not (default_none and want is None)):
            return f"parameter {name!r}: present() is {shown}"
    return None
)PY";

PyObject* g_oracle = nullptr;  // the oracle's module dictionary
PyObject* g_check = nullptr;
PyObject* g_absent = nullptr;
PyObject* g_name_type = nullptr;

void expect_no_error(PyObject* o, std::string_view what) {
  if (o == nullptr) PyErr_Print();
  expect(o != nullptr, what);
}

// Reads the input a byte at a time; past its end every byte is 0.
class Reader {
 public:
  explicit Reader(Input in) : in_(in) {}
  std::uint8_t byte() { return pos_ < in_.size() ? in_[pos_++] : 0; }
  std::string_view text(std::size_t n) {
    n = std::min(n, in_.size() - pos_);
    auto s = as_text(in_.subspan(pos_, n));
    pos_ += n;
    return s;
  }

 private:
  Input in_;
  std::size_t pos_ = 0;
};

// Arbitrary bytes as a str: bytes that are not UTF-8 become lone surrogates.
Ref str_of(std::string_view s) {
  return Ref::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape"));
}

Ref value(Reader& r) {
  const std::uint8_t kind = r.byte();
  const std::uint8_t b = r.byte();
  switch (kind % 11) {
    case 0: return Ref::borrow(Py_None);
    case 1: return Ref::borrow(b & 1 ? Py_True : Py_False);
    case 2: return Ref::steal(PyLong_FromLong(static_cast<std::int8_t>(b)));
    case 3: {  // +-2^k - 1, +-2^k, +-2^k + 1 around the converters' limits
      Ref one = Ref::steal(PyLong_FromLong(1));
      Ref shift = Ref::steal(PyLong_FromLong(b % 70));
      Ref v = Ref::steal(PyNumber_Lshift(one.get(), shift.get()));
      Ref d = Ref::steal(PyLong_FromLong(static_cast<long>(r.byte() % 3) - 1));
      v = Ref::steal(PyNumber_Add(v.get(), d.get()));
      return b & 0x80 ? Ref::steal(PyNumber_Negative(v.get())) : std::move(v);
    }
    case 4: {
      constexpr double kFloats[] = {0.0, -0.0, 0.5, 1e9, 1.8446744073709552e19, 3.5e38, -1.0, 1e308,
                                    __builtin_inf(), -__builtin_inf(), __builtin_nan("")};
      return Ref::steal(PyFloat_FromDouble(kFloats[b % std::size(kFloats)]));
    }
    case 5: return str_of(r.text(b % 40));
    case 6: {
      auto s = r.text(b % 40);
      return Ref::steal(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    }
    case 7: {
      auto s = r.text(b % 40);
      return Ref::steal(PyByteArray_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    }
    case 8: {  // a list of small ints, some past a byte's range
      Ref list = Ref::steal(PyList_New(0));
      for (int i = 0; i < b % 8; ++i) {
        Ref item = Ref::steal(PyLong_FromLong(static_cast<long>(r.byte()) * (i % 3 == 2 ? 3 : 1)));
        PyList_Append(list.get(), item.get());
      }
      return list;
    }
    case 9: {  // a list of mixed items
      Ref list = Ref::steal(PyList_New(0));
      for (int i = 0; i < b % 4; ++i) {
        Ref item = value(r);
        PyList_Append(list.get(), item.get());
      }
      return list;
    }
    default: return Ref::steal(PyBaseObject_Type.tp_alloc(&PyBaseObject_Type, 0));  // a fresh object()
  }
}

// One keyword's key. `keys` holds the earlier ones.
Ref key(Reader& r, const pysdk::Signature& sig, bool dict_form, const std::vector<Ref>& keys) {
  const std::uint8_t kind = r.byte();
  const std::uint8_t b = r.byte();
  const auto param = [&] { return std::string(sig.params[b % sig.count].name); };
  switch (kind % 8) {
    case 0:
    case 1:
    case 2:
      if (sig.count > 0) return str_of(param());
      return str_of("self");
    case 3:
      if (!keys.empty()) return keys[b % keys.size()].new_ref();
      return str_of("");
    case 4:
      if (sig.count > 0) {
        Ref s = str_of(param());
        return Ref::steal(PyObject_CallOneArg(g_name_type, s.get()));
      }
      return str_of("self");
    case 5:
      if (sig.count > 0) return str_of(param() + std::string(1, static_cast<char>(r.byte() % 4 == 0 ? '\0' : '_')));
      return str_of("_");
    case 6:
      if (dict_form) {
        switch (b % 3) {
          case 0: return Ref::steal(PyLong_FromLong(b));
          case 1: return Ref::steal(PyBytes_FromString(sig.count > 0 ? param().c_str() : "self"));
          default: return Ref::borrow(Py_None);
        }
      }
      return str_of(r.text(b % 16));
    default: return str_of(r.text(b % 16));
  }
}

// The integer converters against PyLong_AsUnsignedLongLong on exact ints.
template <class T>
void check_unsigned(PyObject* o, const std::optional<T>& got) {
  if (!PyLong_CheckExact(o)) return;
  const bool pending = PyErr_Occurred() != nullptr;
  PyObject *type = nullptr, *val = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &val, &tb);
  const unsigned long long want = PyLong_AsUnsignedLongLong(o);
  const bool fits = !(want == static_cast<unsigned long long>(-1) && PyErr_Occurred()) &&
                    want <= std::numeric_limits<T>::max();
  PyErr_Clear();
  PyErr_Restore(type, val, tb);
  expect(got.has_value() == fits, "an int converter accepts exactly the ints in its range");
  expect(!got || *got == want, "an int converter gives the int's value");
  expect(got.has_value() != pending, "a converter raises exactly when it refuses");
}

template <class T>
void check_outcome(const std::optional<T>& got) {
  const bool pending = PyErr_Occurred() != nullptr;
  expect(got.has_value() != pending, "a converter raises exactly when it refuses");
  if (!pending) return;
  expect(PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_OverflowError) ||
             PyErr_ExceptionMatches(PyExc_ValueError),
         "a converter raises TypeError, OverflowError or ValueError");
}

void convert(PyObject* o, std::string_view name, std::uint8_t which) {
  switch (which % 13) {
    case 0: check_outcome(pysdk::extract_str(o)); break;
    case 1: check_outcome(pysdk::extract_bytes(o)); break;
    case 2: check_outcome(pysdk::extract_bool(o)); break;
    case 3: check_outcome(pysdk::extract_byte_vec(o)); break;
    case 4: check_outcome(pysdk::extract_str_vec(o)); break;
    case 5: check_outcome(pysdk::extract_f64_vec(o)); break;
    case 6: check_outcome(pysdk::extract_f32_vec(o)); break;
    case 7: check_outcome(pysdk::extract_obj_vec(o)); break;
    case 8: {
      auto v = pysdk::extract_u64(o);
      check_unsigned(o, v);
      check_outcome(v);
      break;
    }
    case 9: {
      auto v = pysdk::extract_u32(o);
      check_unsigned(o, v);
      check_outcome(v);
      break;
    }
    case 10: {
      auto v = pysdk::extract_u8(o);
      check_unsigned(o, v);
      check_outcome(v);
      break;
    }
    case 11: check_outcome(pysdk::extract_f64(o)); break;
    default: check_outcome(pysdk::extract_f32(o)); break;
  }
  if (!PyErr_Occurred()) return;
  const bool type_error = PyErr_ExceptionMatches(PyExc_TypeError);
  expect(pysdk::argument_error(name) == nullptr, "argument_error returns nullptr");
  expect(PyErr_Occurred() != nullptr, "argument_error leaves an exception set");
  if (type_error) {
    platform::python::PendingError e = platform::python::PendingError::fetch();
    expect(Py_IS_TYPE(e.value(), reinterpret_cast<PyTypeObject*>(PyExc_TypeError)),
           "a refused argument's TypeError stays a TypeError");
    expect(e.text().starts_with("argument '" + std::string(name) + "': "), "argument_error names the argument");
  }
  PyErr_Clear();
}

}  // namespace

void binder_init(int* argc, char*** argv) {
  // Every interpreter allocation through malloc instead of the interpreter's own pools: the
  // pools are not instrumented, so only thus does AddressSanitizer see each object as a block
  // of its own and catch an overrun of it or a use after its last reference went.
  PyPreConfig pre;
  PyPreConfig_InitIsolatedConfig(&pre);
  pre.allocator = PYMEM_ALLOCATOR_MALLOC;
  PyStatus status = Py_PreInitialize(&pre);
  expect(!PyStatus_Exception(status), "the interpreter pre-initialises");
  // Isolated: neither the environment (PYTHONPATH, PYTHONHOME) nor the user's site packages
  // change what runs; only the standard library is needed.
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.install_signal_handlers = 0;  // libFuzzer owns SIGINT and the crash signals
  status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  expect(!PyStatus_Exception(status), "the interpreter initialises");

  Ref code = Ref::steal(Py_CompileString(kOracle, "binder_oracle", Py_file_input));
  expect_no_error(code.get(), "the oracle compiles");
  Ref module = Ref::steal(PyImport_ExecCodeModule("binder_oracle", code.get()));
  expect_no_error(module.get(), "the oracle runs");
  g_oracle = PyModule_GetDict(module.release());  // kept for the life of the process
  g_check = PyDict_GetItemString(g_oracle, "check");
  g_absent = PyDict_GetItemString(g_oracle, "ABSENT");
  g_name_type = PyDict_GetItemString(g_oracle, "Name");
  expect(g_check && g_absent && g_name_type, "the oracle defines check, ABSENT and Name");

  // Leak detection is off for this target: libFuzzer suspects a leak when an input's
  // mallocs outnumber its frees, which the interpreter's growing caches (interned names, the
  // signature table above, free lists) make the rule here, while it is never finalised, and an
  // object the collector tracks stays reachable through its lists even when its references
  // leak. libFuzzer reads its flags after this function returns, so the flag is appended here
  // and a replay needs no extra flag either.
  static std::vector<char*> args(*argv, *argv + *argc);
  static char no_leaks[] = "-detect_leaks=0";
  args.push_back(no_leaks);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

void binder(Input in) {
  const auto& all = rows();
  Reader r(in);
  const Row& row = all[r.byte() % all.size()];
  const pysdk::Signature& sig = *row.sig;
  const std::uint8_t form = r.byte();
  const bool dict_form = form & 1;
  const bool empty_given = form & 2;
  const std::size_t nargs = r.byte() % (sig.positional + 3);

  std::vector<Ref> args;
  for (std::size_t i = 0; i < nargs; ++i) args.push_back(value(r));
  const std::size_t nkw = r.byte() % 8;
  std::vector<Ref> keys, values;
  for (std::size_t i = 0; i < nkw; ++i) {
    keys.push_back(key(r, sig, dict_form, keys));
    values.push_back(value(r));
    expect_no_error(keys.back().get(), "a key is made");
    expect_no_error(values.back().get(), "a value is made");
  }

  const std::string fn = pysdk::display_name(row.cls, row.function);
  Ref arg_tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(nargs)));
  for (std::size_t i = 0; i < nargs; ++i) {
    expect_no_error(args[i].get(), "a value is made");
    PyTuple_SET_ITEM(arg_tuple.get(), static_cast<Py_ssize_t>(i), args[i].new_ref().release());
  }
  // The keywords in the order the binder sees them: the dict's order, one entry per key.
  Ref keywords = Ref::steal(PyList_New(0));
  std::optional<platform::Result<pysdk::BoundArgs, pysdk::Err>> bound;
  if (dict_form) {
    Ref dict = Ref::steal(PyDict_New());
    for (std::size_t i = 0; i < nkw; ++i) PyDict_SetItem(dict.get(), keys[i].get(), values[i].get());
    Ref items = Ref::steal(PyDict_Items(dict.get()));
    keywords = Ref::steal(PySequence_List(items.get()));
    bound = pysdk::bind_tuple(sig, fn, arg_tuple.get(), nkw > 0 || empty_given ? dict.get() : nullptr);
  } else {
    std::vector<PyObject*> vec;
    for (const auto& a : args) vec.push_back(a.get());
    Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(nkw)));
    for (std::size_t i = 0; i < nkw; ++i) {
      vec.push_back(values[i].get());
      PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), keys[i].new_ref().release());
      Ref pair = Ref::steal(PyTuple_Pack(2, keys[i].get(), values[i].get()));
      PyList_Append(keywords.get(), pair.get());
    }
    bound = pysdk::bind_fast(sig, fn, vec.data(), static_cast<Py_ssize_t>(nargs),
                              nkw > 0 || empty_given ? names.get() : nullptr);
  }
  expect(!PyErr_Occurred(), "binding leaves no exception set");

  Ref params = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(sig.count)));
  for (std::size_t i = 0; i < sig.count; ++i) {
    const pysdk::Param& p = sig.params[i];
    PyTuple_SET_ITEM(params.get(), static_cast<Py_ssize_t>(i),
                     Py_BuildValue("(s#NNN)", p.name.data(), static_cast<Py_ssize_t>(p.name.size()),
                                   PyBool_FromLong(p.keyword_only), PyBool_FromLong(p.required),
                                   PyBool_FromLong(p.default_none)));
  }
  Ref slots = Ref::borrow(Py_None), present = Ref::borrow(Py_None), error = Ref::borrow(Py_None);
  if (*bound) {
    slots = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(sig.count)));
    present = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(sig.count)));
    for (std::size_t i = 0; i < sig.count; ++i) {
      PyObject* v = (**bound)[i];
      PyTuple_SET_ITEM(slots.get(), static_cast<Py_ssize_t>(i), Py_NewRef(v ? v : g_absent));
      PyTuple_SET_ITEM(present.get(), static_cast<Py_ssize_t>(i), PyBool_FromLong((*bound)->present(i)));
    }
  } else {
    const pysdk::Err& err = bound->error();
    expect(err.cls == pysdk::ExcClass::TypeError, "a refused call raises TypeError");
    error = Ref::steal(PyBytes_FromStringAndSize(err.text.data(), static_cast<Py_ssize_t>(err.text.size())));
    err.raise();
    expect(PyErr_Occurred() != nullptr, "a refusal raises");
    platform::python::PendingError e = platform::python::PendingError::fetch();
    expect(Py_IS_TYPE(e.value(), reinterpret_cast<PyTypeObject*>(PyExc_TypeError)), "a refusal raises TypeError");
  }
  Ref fn_str = str_of(fn);
  Ref verdict = Ref::steal(PyObject_CallFunctionObjArgs(g_check, fn_str.get(), params.get(), arg_tuple.get(),
                                                        keywords.get(), slots.get(), present.get(), error.get(),
                                                        nullptr));
  expect_no_error(verdict.get(), "the oracle runs");
  if (verdict.get() != Py_None) {
    const std::string why = "binder: " + platform::python::utf8_lossy(verdict.get()) + " (" + fn + ")";
    expect(false, why);
  }

  if (std::getenv("MIRN_FUZZ_VERBOSE")) {
    Ref shown = Ref::steal(PyObject_Repr(keywords.get()));
    std::fprintf(stderr, "%s, %zu positional, keywords %s: %s\n", fn.c_str(), nargs,
                 shown ? platform::python::utf8_lossy(shown.get()).c_str() : "?",
                 *bound ? "bound" : bound->error().text.c_str());
    PyErr_Clear();
  }
  if (!*bound) return;
  for (std::size_t i = 0; i < sig.count; ++i) {
    if ((*bound)->present(i)) convert((**bound)[i], sig.params[i].name, r.byte());
  }
  expect(!PyErr_Occurred(), "no exception is left set");
}

}  // namespace fuzz
