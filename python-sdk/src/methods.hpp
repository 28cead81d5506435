#pragma once
// Entry points made from the method rows: each row gets a trampoline that
// binds the arguments with the row's signature and runs the body behind the
// fault barrier. The implementation list must name the rows in the same order.
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/python/object.hpp"
#include "python-sdk/src/binder.hpp"
#include "python-sdk/src/errors.hpp"
#include "python-sdk/src/method_specs.hpp"

namespace pysdk {

using FastBody = PyObject* (*)(PyObject* self, const BoundArgs& args);
using NoArgsBody = PyObject* (*)(PyObject* self);

// `takes_args` says which of the two entries is set. The row check reads it
// rather than comparing a function's address with null: under
// -fsanitize=null GCC no longer takes such a comparison for a constant, and
// the static_assert below would not compile in the sanitizer build.
struct MethodImpl {
  std::string_view name;
  FastBody fast = nullptr;
  NoArgsBody noargs = nullptr;
  bool takes_args = false;
};

constexpr MethodImpl fast(std::string_view name, FastBody f) { return {name, f, nullptr, true}; }
constexpr MethodImpl noargs(std::string_view name, NoArgsBody f) { return {name, nullptr, f, false}; }

template <std::size_t N, std::size_t M>
constexpr bool rows_match(const std::array<MethodSpec, N>& specs,
                          const std::array<MethodImpl, M>& impls) {
  if (N != M) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (std::string_view(specs[i].name) != impls[i].name) return false;
    if (is_noargs(specs[i].conv) == impls[i].takes_args) return false;
  }
  return true;
}

namespace detail {

template <const auto& Specs, const auto& Impls, std::size_t I>
PyObject* fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded(
      [&]() -> PyObject* {
        constexpr const MethodSpec& spec = Specs[I];
        auto bound = bind_fast(spec.sig, display_name(spec.cls, spec.name), args,
                               PyVectorcall_NARGS(nargs), kwnames);
        if (!bound) return raise(bound.error());
        return Impls[I].fast(self, *bound);
      },
      static_cast<PyObject*>(nullptr));
}

template <const auto& Specs, const auto& Impls, std::size_t I>
PyObject* noargs_entry(PyObject* self, PyObject* /*unused*/) {
  return guarded([&]() -> PyObject* { return Impls[I].noargs(self); },
                 static_cast<PyObject*>(nullptr));
}

constexpr int flags_of(Conv c) {
  switch (c) {
    case Conv::Fast: return METH_FASTCALL | METH_KEYWORDS;
    case Conv::NoArgs: return METH_NOARGS;
    case Conv::StaticFast: return METH_STATIC | METH_FASTCALL | METH_KEYWORDS;
    case Conv::StaticNoArgs: return METH_STATIC | METH_NOARGS;
  }
  return 0;
}

template <const auto& Specs, const auto& Impls, std::size_t I>
PyMethodDef def_of() {
  constexpr const MethodSpec& spec = Specs[I];
  PyCFunction f = nullptr;
  if constexpr (is_noargs(spec.conv)) {
    f = &noargs_entry<Specs, Impls, I>;
  } else {
    f = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_entry<Specs, Impls, I>));
  }
  return PyMethodDef{spec.name, f, flags_of(spec.conv), spec.doc};
}

template <const auto& Specs, const auto& Impls, std::size_t... I>
std::array<PyMethodDef, sizeof...(I) + 1> defs_of(std::index_sequence<I...>) {
  return {def_of<Specs, Impls, I>()..., PyMethodDef{nullptr, nullptr, 0, nullptr}};
}

}  // namespace detail

// The NULL-terminated PyMethodDef table of a class, built once and kept for
// the life of the process (the type objects point into it).
template <const auto& Specs, const auto& Impls>
PyMethodDef* method_defs() {
  static_assert(rows_match(Specs, Impls), "implementations must follow the method rows");
  static auto defs =
      detail::defs_of<Specs, Impls>(std::make_index_sequence<std::tuple_size_v<
                                        std::remove_cvref_t<decltype(Specs)>>>());
  return defs.data();
}

}  // namespace pysdk
