// The class "MirnClient": for now its six synchronous static helpers. The
// constructor binds and checks its arguments and then refuses: the network
// client is not part of this build yet.
#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/encoding/base58.hpp"
#include "platform/python/object.hpp"
#include "python-sdk/src/classes.hpp"
#include "python-sdk/src/errors.hpp"
#include "python-sdk/src/extract.hpp"
#include "python-sdk/src/methods.hpp"
#include "python-sdk/src/weights_key.hpp"
#include "sdk/crypto_utils.hpp"


namespace pysdk {

namespace {

using platform::python::Ref;

struct PyMirnClient {
  PyObject_HEAD
};

PyObject* bytes_from(std::span<const std::uint8_t> b) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()),
                                   static_cast<Py_ssize_t>(b.size()));
}

PyObject* str_from(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// From this input length on the cipher runs without the interpreter lock: below it,
// waiting to take the lock back could cost more than the work.
constexpr std::size_t kUnlockedCipherFrom = 64 * 1024;

// Leaves the interpreter lock for its lifetime.
class LockReleased {
 public:
  LockReleased() : state_(PyEval_SaveThread()) {}
  ~LockReleased() { PyEval_RestoreThread(state_); }
  LockReleased(const LockReleased&) = delete;
  LockReleased& operator=(const LockReleased&) = delete;

 private:
  PyThreadState* state_;
};

// AES-256-CTR of `data` under `key`, written straight into a new bytes object of the
// same length. While the cipher runs unlocked it reads only the caller's bytes object
// (immutable, and alive for the whole call) and writes only the new one, which no
// other thread can see yet.
PyObject* ctr_bytes(std::span<const std::uint8_t> data, const WeightsKey& key) {
  Ref out = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(data.size())));
  if (!out) return nullptr;
  if (data.empty()) return out.release();  // the shared empty bytes: never written
  std::span<std::uint8_t> dest(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out.get())), data.size());
  platform::Result<void, platform::TextError> done;
  if (data.size() >= kUnlockedCipherFrom) {
    LockReleased unlocked;
    done = sdk::crypto_utils::weights_cipher_into(data, dest, key.bytes);
  } else {
    done = sdk::crypto_utils::weights_cipher_into(data, dest, key.bytes);
  }
  if (!done) return raise(to_py_err(done.error()));
  return out.release();
}

// encrypt_weights(data, key=None)
PyObject* encrypt_weights(PyObject*, const BoundArgs& a) {
  auto data = extract_bytes(a[0]);
  if (!data) return argument_error(a.name(0));
  WeightsKey key;
  if (a.present(1)) {
    auto k = weights_key(a[1]);
    if (!k) return raise(k.error());
    key = *k;
  } else {
    auto fresh = sdk::crypto_utils::random_weights_key();
    if (!fresh) return raise(to_py_err(fresh.error()));
    key = WeightsKey{*fresh};
    sodium_memzero(fresh->data(), fresh->size());
  }
  Ref ct = Ref::steal(ctr_bytes(*data, key));
  if (!ct) return nullptr;
  std::string text = platform::base58::encode(key.bytes);
  Ref key_text = Ref::steal(str_from(text));
  sodium_memzero(text.data(), text.size());
  if (!key_text) return nullptr;
  return PyTuple_Pack(2, ct.get(), key_text.get());
}

// decrypt_weights(data, key)
PyObject* decrypt_weights(PyObject*, const BoundArgs& a) {
  auto data = extract_bytes(a[0]);
  if (!data) return argument_error(a.name(0));
  auto key = weights_key(a[1]);
  if (!key) return raise(key.error());
  return ctr_bytes(*data, *key);
}

// commitment(data)
PyObject* commitment(PyObject*, const BoundArgs& a) {
  auto data = extract_bytes(a[0]);
  if (!data) return argument_error(a.name(0));
  return str_from(sdk::crypto_utils::commitment_base58(*data));
}

// to_krellons(mirn)
PyObject* to_krellons(PyObject*, const BoundArgs& a) {
  auto mirn = extract_f64(a[0]);
  if (!mirn) return argument_error(a.name(0));
  return PyLong_FromUnsignedLongLong(krellons_from_mirn(*mirn));
}

// to_mirn(krellons)
PyObject* to_mirn(PyObject*, const BoundArgs& a) {
  auto krellons = extract_u64(a[0]);
  if (!krellons) return argument_error(a.name(0));
  return PyFloat_FromDouble(mirn_from_krellons(*krellons));
}

// model_manifest(url, encrypted_weights=None, checksum=None, size=None, decryption_key=None)
PyObject* model_manifest(PyObject*, const BoundArgs& a) {
  auto url = extract_str(a[0]);
  if (!url) return argument_error(a.name(0));
  std::optional<std::vector<std::uint8_t>> weights;
  if (a.present(1)) {
    weights = extract_byte_vec(a[1]);
    if (!weights) return argument_error(a.name(1));
  }
  std::optional<std::string> checksum;
  if (a.present(2)) {
    checksum = extract_str(a[2]);
    if (!checksum) return argument_error(a.name(2));
  }
  std::optional<std::uint32_t> size;
  if (a.present(3)) {
    size = extract_u32(a[3]);
    if (!size) return argument_error(a.name(3));
  }
  std::optional<std::string> decryption_key;
  if (a.present(4)) {
    decryption_key = extract_str(a[4]);
    if (!decryption_key) return argument_error(a.name(4));
  }

  Ref types = Ref::steal(PyImport_ImportModule("types"));
  if (!types) return nullptr;
  Ref ns_class = Ref::steal(PyObject_GetAttrString(types.get(), "SimpleNamespace"));
  if (!ns_class) return nullptr;
  Ref ns = Ref::steal(PyObject_CallNoArgs(ns_class.get()));
  if (!ns) return nullptr;
  auto set = [&](const char* name, PyObject* value) {
    Ref v = Ref::steal(value);
    return v && PyObject_SetAttrString(ns.get(), name, v.get()) == 0;
  };
  if (!set("url", str_from(*url))) return nullptr;
  if (weights && !set("encrypted_weights", bytes_from(*weights))) return nullptr;
  if (checksum && !set("checksum", str_from(*checksum))) return nullptr;
  if (size && !set("size", PyLong_FromUnsignedLong(*size))) return nullptr;
  if (decryption_key && !set("decryption_key", str_from(*decryption_key))) return nullptr;
  return ns.release();
}

constexpr std::array kClientImpls = {
    fast("encrypt_weights", &encrypt_weights), fast("decrypt_weights", &decrypt_weights),
    fast("commitment", &commitment),           fast("to_krellons", &to_krellons),
    fast("to_mirn", &to_mirn),                 fast("model_manifest", &model_manifest),
};

// MirnClient(rpc_url=None, *, chain=None, scoring_url=None, admin_url=None, faucet_url=None)
PyObject* client_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded(
      [&]() -> PyObject* {
        auto bound = bind_tuple(kClientNew, display_name("MirnClient", "__new__"), args, kwargs);
        if (!bound) return raise(bound.error());
        for (std::size_t i = 0; i < kClientNew.count; ++i) {
          if (bound->present(i) && !extract_str((*bound)[i])) return argument_error(bound->name(i));
        }
        return raise(Err{ExcClass::NotImplementedError,
                         "MirnClient cannot be constructed yet: the network client is not "
                         "part of this build; use its static methods"});
      },
      static_cast<PyObject*>(nullptr));
}

PyObject* g_client_type = nullptr;

}  // namespace

PyObject* client_type() {
  if (g_client_type == nullptr) {
    static PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(kClientDoc)},
        {Py_tp_new, reinterpret_cast<void*>(&client_new)},
        {Py_tp_methods, method_defs<kClientMethods, kClientImpls>()},
        {0, nullptr},
    };
    static PyType_Spec spec = {
        "builtins.MirnClient",
        static_cast<int>(sizeof(PyMirnClient)),
        0,
        Py_TPFLAGS_DEFAULT,
        slots,
    };
    g_client_type = PyType_FromSpec(&spec);
    if (g_client_type == nullptr) return nullptr;
  }
  Py_INCREF(g_client_type);
  return g_client_type;
}

}  // namespace pysdk
