/*
 * Maps one call's arguments onto parameter slots, for both vectorcall arrays and tuple-and-dict
 * calls. Either entry point rejects surplus positional arguments, fills slots from the left,
 * passes each keyword to a shared helper that finds its slot by name, and finally looks for
 * required slots still null. The order matters: the duplicate check relies on the positional slots
 * being known, and the missing check on every keyword being placed. The first failure ends binding
 * and is returned as an error value. Slots hold the caller's pointers without taking references.
 */
#include "python-sdk/src/binder.hpp"

#include <fmt/format.h>

#include <vector>

namespace pysdk {

namespace {

using platform::unexpected;
using platform::python::utf8_lossy;

Err too_many_positional(const Signature& sig, std::string_view function, std::size_t given) {
  const char* verb = given == 1 ? "was" : "were";
  // The counts differ when some positional parameters are optional, so the text gives a range:
  // with 1 required, 3 in total and 4 given, it reads "takes from 1 to 3 positional arguments but
  // 4 were given".
  if (sig.required_positional != sig.positional) {
    return type_error(fmt::format("{} takes from {} to {} positional arguments but {} {} given",
                                  function, sig.required_positional, sig.positional, given, verb));
  }
  return type_error(fmt::format("{} takes {} positional arguments but {} {} given", function,
                                sig.positional, given, verb));
}

// 'a'  /  'a' and 'b'  /  'a', 'b', and 'c'
std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else {
        // With three names, i = 1 adds a plain comma and i = 2, the last, adds the comma with
        // "and".
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

Err missing(std::string_view function, const std::vector<std::string_view>& names,
            const char* kind) {
  return type_error(fmt::format("{} missing {} required {} {}: {}", function, names.size(), kind,
                                names.size() == 1 ? "argument" : "arguments",
                                quoted_list(names)));
}

// One keyword: its slot, or the error it makes.
platform::Result<void, Err> bind_keyword(const Signature& sig, std::string_view function,
                                         std::size_t nargs, PyObject* key, PyObject* value,
                                         BoundArgs& out) {
  Py_ssize_t n = 0;
  // A null result has two causes, a key that is not a string or one that cannot be encoded, so the
  // type is tested again below. On success the bytes belong to the key object, and the view is
  // valid only while the key lives.
  const char* p = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &n) : nullptr;
  std::string_view name;
  std::string lossy;
  if (p != nullptr) {
    name = std::string_view(p, static_cast<std::size_t>(n));
  } else if (!PyUnicode_Check(key)) {
    // Only the tuple-and-dict form can carry one (a constructor's `**{1: 2}`): refused as the
    // interpreter refuses it for every other callable.
    return unexpected(type_error(std::string("keywords must be strings")));
  } else {
    // Not UTF-8 (a lone surrogate): it can name no parameter.
    PyErr_Clear();
    lossy = utf8_lossy(key);
    return unexpected(
        type_error(fmt::format("{} got an unexpected keyword argument '{}'", function, lossy)));
  }
  const std::size_t i = sig.index_of(name);
  // An index equal to the parameter count means no parameter has this name; it must be refused
  // before it is used as a slot.
  if (i == sig.count) {
    return unexpected(
        type_error(fmt::format("{} got an unexpected keyword argument '{}'", function, name)));
  }
  // Calling with one positional argument and also naming parameter 0 gives i = 0 < nargs = 1, a
  // duplicate. The null test also catches a slot that an earlier keyword filled.
  if (i < nargs || out[i] != nullptr) {
    return unexpected(
        type_error(fmt::format("{} got multiple values for argument '{}'", function, name)));
  }
  out.set(i, value);
  return {};
}

platform::Result<void, Err> check_missing(const Signature& sig, std::string_view function,
                                          const BoundArgs& out) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (sig.params[i].required && !sig.params[i].keyword_only && out[i] == nullptr) {
      names.push_back(sig.params[i].name);
    }
  }
  if (!names.empty()) return unexpected(missing(function, names, "positional"));
  // The vector is still empty here, because any missing positional name has already returned, so
  // the two kinds never mix in one message.
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (sig.params[i].required && sig.params[i].keyword_only && out[i] == nullptr) {
      names.push_back(sig.params[i].name);
    }
  }
  if (!names.empty()) return unexpected(missing(function, names, "keyword"));
  return {};
}

}  // namespace

std::string display_name(std::string_view cls, std::string_view function) {
  return fmt::format("{}.{}()", cls, function);
}

platform::Result<BoundArgs, Err> bind_fast(const Signature& sig, std::string_view function,
                                           PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
  BoundArgs out(sig);
  const auto given = static_cast<std::size_t>(nargs);
  // Must come before the copy, which writes one slot per argument without a bounds check of its
  // own.
  if (given > sig.positional) return unexpected(too_many_positional(sig, function, given));
  for (std::size_t i = 0; i < given; ++i) out.set(i, args[i]);
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      // Keyword values follow the positional ones in the same array: with nargs = 2, the first
      // name pairs with args[2] and the second with args[3].
      auto r = bind_keyword(sig, function, given, PyTuple_GET_ITEM(kwnames, k), args[nargs + k],
                            out);
      if (!r) return unexpected(std::move(r.error()));
    }
  }
  if (auto r = check_missing(sig, function, out); !r) return unexpected(std::move(r.error()));
  return out;
}

platform::Result<BoundArgs, Err> bind_tuple(const Signature& sig, std::string_view function,
                                            PyObject* args, PyObject* kwargs) {
  BoundArgs out(sig);
  // A null tuple counts as zero positional arguments, so the loop below never touches it.
  const auto given = static_cast<std::size_t>(args != nullptr ? PyTuple_GET_SIZE(args) : 0);
  if (given > sig.positional) return unexpected(too_many_positional(sig, function, given));
  for (std::size_t i = 0; i < given; ++i) {
    out.set(i, PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i)));
  }
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // Yields borrowed keys and values, which suits slots that own nothing; the dict must outlive
    // the returned binding.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      auto r = bind_keyword(sig, function, given, key, value, out);
      if (!r) return unexpected(std::move(r.error()));
    }
  }
  if (auto r = check_missing(sig, function, out); !r) return unexpected(std::move(r.error()));
  return out;
}

}  // namespace pysdk
