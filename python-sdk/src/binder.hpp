#pragma once
// Binding of a call's positional and keyword arguments to a row's parameters,
// with the binding layer's TypeError texts. The checks come in this order:
// too many positional arguments; then each keyword in the order given
// (unknown, or naming a parameter already given by position); then missing
// required positional parameters; then missing required keyword-only ones.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/python/object.hpp"
#include "python-sdk/src/errors.hpp"
#include "python-sdk/src/signature.hpp"

namespace pysdk {

// The arguments of one call, borrowed from the caller for the call's duration,
// one slot per parameter in signature order.
class BoundArgs {
 public:
  explicit BoundArgs(const Signature& sig) : sig_(&sig) {}

  // The argument as passed, nullptr when not given.
  PyObject* operator[](std::size_t i) const { return values_[i]; }
  // Given, and for a parameter whose default is None, not None: a value to
  // convert. A parameter with another default refuses an explicit None
  // through its converter.
  bool present(std::size_t i) const {
    return values_[i] != nullptr && !(sig_->params[i].default_none && values_[i] == Py_None);
  }
  const Signature& signature() const { return *sig_; }
  std::string_view name(std::size_t i) const { return sig_->params[i].name; }

  void set(std::size_t i, PyObject* o) { values_[i] = o; }

 private:
  const Signature* sig_;
  std::array<PyObject*, kMaxParams> values_{};
};

// How a callable names itself in binding errors: "Keypair.sign()",
// "MirnClient.__new__()".
std::string display_name(std::string_view cls, std::string_view function);

// Vectorcall with keywords: `args[0..nargs)` positional, then one value per
// name of the `kwnames` tuple (nullptr when there are none).
platform::Result<BoundArgs, Err> bind_fast(const Signature& sig, std::string_view function,
                                           PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames);

// Tuple and dict (tp_new, tp_call); `kwargs` may be nullptr.
platform::Result<BoundArgs, Err> bind_tuple(const Signature& sig, std::string_view function,
                                            PyObject* args, PyObject* kwargs);

}  // namespace pysdk
