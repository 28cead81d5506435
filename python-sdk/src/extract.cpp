#include "python-sdk/src/extract.hpp"

#include <fmt/format.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <limits>

#include "python-sdk/src/errors.hpp"

namespace pysdk {

using platform::python::PendingError;
using platform::python::Ref;
using platform::python::type_name;

PyObject* argument_error(std::string_view name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return nullptr;
  PendingError first = PendingError::fetch();
  const std::string text = fmt::format("argument '{}': {}", name, first.text());
  Ref cause = Ref::steal(PyException_GetCause(first.value()));
  Ref msg = Ref::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
  if (!msg) return nullptr;
  Ref exc = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, msg.get()));
  if (!exc) return nullptr;
  if (cause) PyException_SetCause(exc.get(), cause.release());
  PyErr_SetObject(PyExc_TypeError, exc.get());
  return nullptr;
}

PyObject* raise_not_instance(PyObject* o, std::string_view expected) {
  if (o == Py_None) {
    return raise(type_error(fmt::format("'None' is not an instance of '{}'", expected)));
  }
  return raise(
      type_error(fmt::format("'{}' object is not an instance of '{}'", type_name(o), expected)));
}

std::optional<std::string> extract_str(PyObject* o) {
  if (!PyUnicode_Check(o)) {
    raise_not_instance(o, "str");
    return std::nullopt;
  }
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(o, &n);
  if (p == nullptr) return std::nullopt;
  return std::string(p, static_cast<std::size_t>(n));
}

std::optional<std::span<const std::uint8_t>> extract_bytes(PyObject* o) {
  if (!PyBytes_Check(o)) {
    raise_not_instance(o, "bytes");
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o)),
                                       static_cast<std::size_t>(PyBytes_GET_SIZE(o)));
}

std::optional<bool> extract_bool(PyObject* o) {
  if (!PyBool_Check(o)) {
    raise_not_instance(o, "bool");
    return std::nullopt;
  }
  return o == Py_True;
}

namespace {

// Whether `o` may be read as a sequence: a str is refused, and so is anything
// the sequence protocol does not cover (a dict, a set, an int).
bool sequence_accepted(PyObject* o) {
  if (PyUnicode_Check(o)) {
    raise(type_error("Can't extract `str` to `Vec`"));
    return false;
  }
  if (!PySequence_Check(o)) {
    raise_not_instance(o, "Sequence");
    return false;
  }
  return true;
}

// Walks the sequence with an iterator, as the interpreter's own bytes(seq)
// does: converting an item may run Python code (`__index__`, `__float__`)
// that changes the sequence, and the iterator then ends or goes on where a
// walk by index against a length read up front would ask for items that are
// gone.
template <class T, class Item>
std::optional<std::vector<T>> extract_seq(PyObject* o, Item item) {
  if (!sequence_accepted(o)) return std::nullopt;
  // The length is the object's own claim: reserve no more than a modest
  // amount on its word.
  const Py_ssize_t hint = PyObject_LengthHint(o, 0);
  if (hint < 0) return std::nullopt;
  Ref it = Ref::steal(PyObject_GetIter(o));
  if (!it) return std::nullopt;
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(std::min<Py_ssize_t>(hint, 4096)));
  while (Ref element = Ref::steal(PyIter_Next(it.get()))) {
    auto v = item(element.get());
    if (!v) return std::nullopt;
    out.push_back(std::move(*v));
  }
  if (PyErr_Occurred()) return std::nullopt;
  return out;
}

const char kOutOfRange[] = "out of range integral type conversion attempted";

// A signed 64-bit value through the index protocol; `overflow` set when the
// int does not fit.
std::optional<long long> index_as_i64(PyObject* o, bool& overflow) {
  Ref index = Ref::steal(PyNumber_Index(o));
  if (!index) return std::nullopt;
  int over = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.get(), &over);
  if (v == -1 && PyErr_Occurred()) return std::nullopt;
  overflow = over != 0;
  return v;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> extract_byte_vec(PyObject* o) {
  if (PyBytes_Check(o)) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o));
    return std::vector<std::uint8_t>(p, p + PyBytes_GET_SIZE(o));
  }
  if (PyByteArray_Check(o)) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(o));
    return std::vector<std::uint8_t>(p, p + PyByteArray_GET_SIZE(o));
  }
  return extract_seq<std::uint8_t>(o, extract_u8);
}

std::optional<std::vector<std::string>> extract_str_vec(PyObject* o) {
  return extract_seq<std::string>(o, extract_str);
}
std::optional<std::vector<double>> extract_f64_vec(PyObject* o) {
  return extract_seq<double>(o, extract_f64);
}
std::optional<std::vector<float>> extract_f32_vec(PyObject* o) {
  return extract_seq<float>(o, extract_f32);
}
std::optional<std::vector<Ref>> extract_obj_vec(PyObject* o) {
  return extract_seq<Ref>(o, [](PyObject* e) { return std::optional<Ref>(Ref::borrow(e)); });
}

std::optional<std::uint64_t> extract_u64(PyObject* o) {
  Ref index = Ref::steal(PyNumber_Index(o));
  if (!index) return std::nullopt;
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::optional<std::uint32_t> extract_u32(PyObject* o) {
  bool overflow = false;
  auto v = index_as_i64(o, overflow);
  if (!v) return std::nullopt;
  if (overflow || *v < 0 || *v > static_cast<long long>(std::numeric_limits<std::uint32_t>::max())) {
    raise(overflow_error(kOutOfRange));
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint8_t> extract_u8(PyObject* o) {
  bool overflow = false;
  auto v = index_as_i64(o, overflow);
  if (!v) return std::nullopt;
  if (overflow || *v < 0 || *v > 255) {
    raise(overflow_error(kOutOfRange));
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*v);
}

std::optional<double> extract_f64(PyObject* o) {
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return std::nullopt;
  return v;
}

std::optional<float> extract_f32(PyObject* o) {
  auto v = extract_f64(o);
  if (!v) return std::nullopt;
  return f32_from_f64(*v);
}

float f32_from_f64(double v) {
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  constexpr double kMax = FLT_MAX;
  // Halfway between the largest float and 2^128: from here on, rounding to
  // nearest (ties to even) gives infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  const double a = std::fabs(v);
  if (a >= kOverflow) return std::signbit(v) ? -std::numeric_limits<float>::infinity()
                                             : std::numeric_limits<float>::infinity();
  if (a > kMax) return std::signbit(v) ? -FLT_MAX : FLT_MAX;
  return static_cast<float>(v);
}

namespace {

constexpr double kKrellonsPerMirn = 1'000'000'000.0;
constexpr double kTwo64 = 18446744073709551616.0;

// Whether the product in krellons, as krellons_from_mirn computes it, is 2^64 or more.
bool past_64_bits(double mirn) { return mirn * kKrellonsPerMirn >= kTwo64; }

}  // namespace

std::uint64_t krellons_from_mirn(double mirn) {
  const double product = mirn * kKrellonsPerMirn;
  if (!(product > 0.0)) return 0;  // NaN, zero and negatives
  if (product >= kTwo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);  // in range: truncates toward zero
}

platform::Result<std::uint64_t, Err> krellons_to_send(double mirn, std::string_view argument,
                                                      std::string_view item) {
  const char* must_be = nullptr;
  if (!std::isfinite(mirn) || mirn < 0.0) {
    must_be = "a finite amount of MIRN not below zero";
  } else if (past_64_bits(mirn)) {
    // Saturated, it would be signed and sent as another amount than the one asked for.
    must_be = kFitting64Bits;
  } else {
    return krellons_from_mirn(mirn);
  }
  // The value as Python's repr prints it ("-5.0", "nan", "-inf", "1e+30").
  char* repr = PyOS_double_to_string(mirn, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  if (!repr) PyErr_Clear();
  const std::string shown = repr ? repr : "?";
  PyMem_Free(repr);
  const std::string subject = item.empty() ? std::string() : std::string(item) + " ";
  return platform::unexpected(
      to_py_val_err(fmt::format("argument '{}': {}must be {}, not {}", argument, subject, must_be, shown)));
}

double mirn_from_krellons(std::uint64_t krellons) {
  return static_cast<double>(krellons) / 1'000'000'000.0;
}

}  // namespace pysdk
