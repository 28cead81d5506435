// The class "Keypair": one Ed25519 key pair, made only by its static methods.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "platform/encoding/hex.hpp"
#include "platform/python/object.hpp"
#include "python-sdk/src/classes.hpp"
#include "python-sdk/src/errors.hpp"
#include "python-sdk/src/extract.hpp"
#include "python-sdk/src/methods.hpp"
#include "python-sdk/src/secret_key_text.hpp"

namespace pysdk {

namespace {

using platform::python::Ref;

// Wipes a text that held key material.
struct WipeOnExit {
  // Held by reference, so declare the wiper after the string: locals are destroyed in reverse
  // order, and the wipe must run while the buffer still exists. It covers size() bytes of the
  // buffer as it is at that moment, so the string must not shrink, reallocate or be moved from in
  // between.
  std::string& s;
  ~WipeOnExit() { sodium_memzero(s.data(), s.size()); }
};

// Null until keypair_type first succeeds; afterwards it owns one reference to the class.
PyObject* g_keypair_type = nullptr;

struct PyKeypair {
  PyObject_HEAD
  // Constructed right after allocation and destroyed in dealloc; the key pair
  // wipes its secret when destroyed.
  std::optional<sdk::keypair::Keypair> kp;
};

// The cast is unchecked: `self` must already be known to be a Keypair. The optional can be
// dereferenced because wrap, which makes the instances, fills it before handing the object out.
const sdk::keypair::Keypair& key_of(PyObject* self) { return *reinterpret_cast<PyKeypair*>(self)->kp; }

// A new "Keypair" holding `kp`, made without calling the class.
PyObject* wrap(sdk::keypair::Keypair kp) {
  Ref type = Ref::steal(keypair_type());
  if (!type) return nullptr;
  auto* tp = reinterpret_cast<PyTypeObject*>(type.get());
  PyObject* obj = tp->tp_alloc(tp, 0);
  if (obj == nullptr) return nullptr;
  // tp_alloc gives zeroed memory but runs no C++ constructor, so the optional is constructed in
  // place. Plain assignment would act on an object that does not exist yet.
  new (&reinterpret_cast<PyKeypair*>(obj)->kp) std::optional<sdk::keypair::Keypair>(std::move(kp));
  return obj;
}

// Failed key construction becomes ValueError with the error's text; success goes on to the
// overload above.
template <class E>
PyObject* wrap(platform::Result<sdk::keypair::Keypair, E> r) {
  if (!r) return raise(to_py_val_err(r.error()));
  return wrap(std::move(*r));
}

void keypair_dealloc(PyObject* self) {
  // The type is read first because `self` is gone after tp_free. Instances of a heap type own a
  // reference to it, taken by tp_alloc, which is released last.
  PyTypeObject* tp = Py_TYPE(self);
  try {
    // tp_free releases only raw memory, so the destructor has to be called by hand for the key
    // pair to wipe its secret.
    reinterpret_cast<PyKeypair*>(self)->kp.~optional();
  } catch (const std::exception& e) {
    report_fault("Keypair.__del__", e.what());
  } catch (...) {
    report_fault("Keypair.__del__", "unknown error");
  }
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyObject* generate(PyObject*) { return wrap(sdk::keypair::Keypair::generate()); }

// from_secret_key(secret)
PyObject* from_secret_key(PyObject*, const BoundArgs& a) {
  auto secret = read_secret_key_arg(a[0]);
  // The error is already an Err with its class chosen, so it is raised directly and not named
  // through argument_error.
  if (!secret) return raise(secret.error());
  // The reader decides which form was given: encoded text goes to the decoder for that form,
  // anything else is used as raw key bytes.
  if (secret->encoded) {
    return wrap(sdk::keypair::Keypair::from_encoded(secret->text));
  }
  return wrap(sdk::keypair::Keypair::from_secret_key(secret->bytes));
}

// from_mnemonic(mnemonic)
PyObject* from_mnemonic(PyObject*, const BoundArgs& a) {
  auto phrase = extract_str(a[0]);
  if (!phrase) return argument_error(a.name(0));
  // Declared before the key is derived, so the phrase is wiped whether the derivation succeeds,
  // fails or throws.
  WipeOnExit wipe{*phrase};
  return wrap(sdk::keypair::Keypair::from_mnemonic(*phrase));
}

// from_encoded(encoded)
PyObject* from_encoded(PyObject*, const BoundArgs& a) {
  auto text = extract_str(a[0]);
  if (!text) return argument_error(a.name(0));
  WipeOnExit wipe{*text};
  return wrap(sdk::keypair::Keypair::from_encoded(*text));
}

PyObject* address(PyObject* self) {
  const std::string s = key_of(self).address().to_string();
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// sign(tx_data_bytes)
PyObject* sign(PyObject* self, const BoundArgs& a) {
  // This is a view into the caller's bytes object, not a copy. The argument stays alive for the
  // whole call, which is as long as the view is used.
  auto data = extract_bytes(a[0]);
  if (!data) return argument_error(a.name(0));
  auto signed_tx = key_of(self).sign_bcs(*data);
  if (!signed_tx) return raise(to_py_val_err(std::string(signed_tx.error())));
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(signed_tx->data()),
                                   static_cast<Py_ssize_t>(signed_tx->size()));
}

PyObject* to_secret_key(PyObject* self) {
  auto secret = key_of(self).to_secret_key();  // wiped when it goes
  // Two hex digits per byte, so 32 bytes would need 64 characters. The full size is allocated up
  // front and the wiper below covers all of it.
  std::string hex(2 * secret.size(), '\0');
  WipeOnExit wipe{hex};
  platform::hex::encode_into(secret.span(), hex);
  // The Python string is built before the locals are destroyed, so the wipe does not affect the
  // result.
  return PyUnicode_FromStringAndSize(hex.data(), static_cast<Py_ssize_t>(hex.size()));
}

PyObject* to_encoded(PyObject* self) {
  std::string text = key_of(self).to_encoded();
  WipeOnExit wipe{text};
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Entries made with `noargs` take only the object, those with `fast` also take bound arguments.
// method_defs joins this table with kKeypairMethods.
constexpr std::array kKeypairImpls = {
    noargs("generate", &generate),       fast("from_secret_key", &from_secret_key),
    fast("from_mnemonic", &from_mnemonic), fast("from_encoded", &from_encoded),
    noargs("address", &address),         fast("sign", &sign),
    noargs("to_secret_key", &to_secret_key), noargs("to_encoded", &to_encoded),
};

void dealloc_entry(PyObject* self) { keypair_dealloc(self); }

}  // namespace

// Returns a new reference on top of the one the global keeps, so callers must release theirs. If
// creation fails the global stays null and a later call tries again.
PyObject* keypair_type() {
  if (g_keypair_type == nullptr) {
    static PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(kKeypairDoc)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_entry)},
        {Py_tp_methods, method_defs<kKeypairMethods, kKeypairImpls>()},
        {0, nullptr},
    };
    // Disallowing instantiation makes calling the class a TypeError, so Python code cannot obtain
    // an instance whose optional was never constructed. Without the base type flag it cannot be
    // subclassed from Python either.
    static PyType_Spec spec = {
        "builtins.Keypair",
        static_cast<int>(sizeof(PyKeypair)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        slots,
    };
    g_keypair_type = PyType_FromSpec(&spec);
    if (g_keypair_type == nullptr) return nullptr;
  }
  Py_INCREF(g_keypair_type);
  return g_keypair_type;
}

// The signer argument of signing operations: the borrowed "Keypair" object,
// or TypeError (to be named with `argument_error`).
PyObject* extract_keypair_object(PyObject* o) {
  Ref type = Ref::steal(keypair_type());
  if (!type) return nullptr;
  // This check is what makes the cast in key_of valid for an object that came in as an argument.
  if (!PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(type.get()))) {
    return raise_not_instance(o, "Keypair");
  }
  return o;
}

std::optional<sdk::keypair::Keypair> extract_signer(PyObject* o) {
  if (extract_keypair_object(o) == nullptr) return std::nullopt;
  // The key pair is returned by value, so the caller need not keep the Python object alive to sign
  // with it.
  return key_of(o).copy();
}

}  // namespace pysdk
