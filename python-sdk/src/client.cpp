// The class "MirnClient". In Python terms:
//
//     class MirnClient:
//         def __new__(cls, rpc_url=None, *, chain=None, scoring_url=None,
//                     admin_url=None, faucet_url=None):
//             urls = resolve_presets(...)       # ValueError at the call
//             return hand_over(construct(*urls))  # a Future of the instance
//
//         async def get_balance(self, address): ...   # queries.cpp
//         @staticmethod
//         def to_krellons(mirn): ...                  # the static helpers below
//
// Instances are made only when a construction completes: the Future's result
// is the new instance, which holds the facade, the download client and the
// optional faucet client (client_state.hpp).
#include <cxxabi.h>
#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/encoding/base58.hpp"
#include "platform/http/proxy.hpp"
#include "platform/python/object.hpp"
#include "platform/runtime/runtime.hpp"
#include "python-sdk/src/classes.hpp"
#include "python-sdk/src/client_state.hpp"
#include "python-sdk/src/errors.hpp"
#include "python-sdk/src/extract.hpp"
#include "python-sdk/src/faucet_request.hpp"
#include "python-sdk/src/ledger_operations.hpp"
#include "python-sdk/src/methods.hpp"
#include "python-sdk/src/operation.hpp"
#include "python-sdk/src/downloads.hpp"
#include "python-sdk/src/queries.hpp"
#include "python-sdk/src/registry.hpp"
#include "python-sdk/src/scoring_ops.hpp"
#include "python-sdk/src/transactions.hpp"
#include "python-sdk/src/weights_key.hpp"
#include "sdk/crypto_utils.hpp"

// The default testnet endpoints are build options (MIRN_TESTNET_RPC_URL and
// MIRN_TESTNET_FAUCET_URL); an unconfigured build names hosts under the
// reserved .invalid domain, which never resolve.
#ifndef MIRN_TESTNET_RPC_URL
#define MIRN_TESTNET_RPC_URL "https://fullnode.testnet.mirn.invalid"
#endif
#ifndef MIRN_TESTNET_FAUCET_URL
#define MIRN_TESTNET_FAUCET_URL "https://faucet.testnet.mirn.invalid"
#endif

namespace pysdk {

namespace {

using platform::python::Ref;

struct PyMirnClient {
  PyObject_HEAD
  // Constructed right after allocation (wrap_client) and destroyed in dealloc.
  std::optional<ClientState> state;
};

PyObject* g_client_type = nullptr;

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

// `f()` run without the interpreter lock. Taking the lock back is where the
// interpreter ends a daemon thread once it finalises (platform/python/object.hpp):
// not in a destructor, which is noexcept, and with nothing of `f` left to unwind.
template <class F>
auto without_lock(F&& f) {
  PyThreadState* saved = PyEval_SaveThread();
  std::exception_ptr thrown;
  std::optional<std::invoke_result_t<F>> r;
  try {
    r.emplace(std::forward<F>(f)());
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    thrown = std::current_exception();
  }
  PyEval_RestoreThread(saved);
  if (thrown) std::rethrow_exception(thrown);
  return std::move(*r);
}

// AES-256-CTR of `data` under `key`, written straight into a new bytes object of the
// same length. While the cipher runs unlocked it reads only the caller's bytes object
// (immutable, and alive for the whole call) and writes only the new one, which no
// other thread can see yet.
PyObject* ctr_bytes(std::span<const std::uint8_t> data, const WeightsKey& key) {
  Ref out = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(data.size())));
  if (!out) return nullptr;
  if (data.empty()) return out.release();  // the shared empty bytes: never written
  std::span<std::uint8_t> dest(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out.get())), data.size());
  auto cipher = [&] { return sdk::crypto_utils::weights_cipher_into(data, dest, key.bytes); };
  // Unlocked, the cipher's threads take their own LibrarySections.
  auto done = data.size() >= kUnlockedCipherFrom ? without_lock(cipher) : cipher();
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

// ---- construction

constexpr std::string_view kLocalnetRpc = "http://127.0.0.1:9000";
constexpr std::string_view kLocalnetFaucet = "http://127.0.0.1:9123";
constexpr std::string_view kLocalnetScoring = "http://127.0.0.1:9124";
constexpr std::string_view kLocalnetAdmin = "http://127.0.0.1:9125";

using Url = std::optional<std::string>;

// MirnClient(rpc_url=None, *, chain=None, scoring_url=None, admin_url=None, faucet_url=None)
struct Construct {
  using Params = std::tuple<Opt<Str>, Opt<Str>, Opt<Str>, Opt<Str>, Opt<Str>>;
  using Handles = NoHandles;

  // The chain presets: the full-node URL, then the scoring, admin and faucet URLs.
  static platform::Result<std::tuple<std::string, Url, Url, Url>, Err> check(Url rpc_url, Url chain, Url scoring_url,
                                                                              Url admin_url, Url faucet_url) {
    using platform::unexpected;
    if (chain) {
      if (*chain == "testnet") {
        if (rpc_url || faucet_url) {
          return unexpected(to_py_val_err(std::string("Cannot provide rpc_url or faucet_url when chain=\"testnet\"")));
        }
        // No admin service on the testnet: a given admin_url is dropped.
        return std::tuple{std::string(MIRN_TESTNET_RPC_URL), std::move(scoring_url), Url(),
                          Url(MIRN_TESTNET_FAUCET_URL)};
      }
      if (*chain == "localnet") {
        if (rpc_url || faucet_url) {
          return unexpected(to_py_val_err(std::string("Cannot provide rpc_url or faucet_url when chain=\"localnet\"")));
        }
        return std::tuple{std::string(kLocalnetRpc), Url(scoring_url.value_or(std::string(kLocalnetScoring))),
                          Url(admin_url.value_or(std::string(kLocalnetAdmin))), Url(std::string(kLocalnetFaucet))};
      }
      return unexpected(
          to_py_val_err(fmt::format("Unknown chain \"{}\". Supported: \"testnet\", \"localnet\"", *chain)));
    }
    if (!rpc_url) return unexpected(to_py_val_err(std::string("Either rpc_url or chain must be provided")));
    return std::tuple{std::move(*rpc_url), std::move(scoring_url), std::move(admin_url), std::move(faucet_url)};
  }

  static Task<ClientState> body(NoHandles::type, std::string rpc_url, Url scoring_url, Url admin_url,
                                Url faucet_url);
};

// The proxy environment variables, read under the interpreter lock: Python
// code changes the environment (os.environ) while holding it. On the blocking
// pool, so no runtime worker waits for the lock.
platform::http::ProxySettings proxy_settings_from_env() {
  auto gil = Gil::acquire();  // refused at exit; nobody will use the client then
  return platform::http::ProxySettings::from_env();
}

Task<ClientState> Construct::body(NoHandles::type, std::string rpc_url, Url scoring_url, Url admin_url,
                                  Url faucet_url) {
  using platform::unexpected;
  // 1. The facade: the full-node channel (connecting on first use), then the
  // scoring and admin services, connected now. The faucet is never given to
  // the builder: the module keeps its own faucet client.
  sdk::MirnClientBuilder builder;
  if (scoring_url) builder = std::move(builder).with_scoring_url(std::move(*scoring_url));
  if (admin_url) builder = std::move(builder).with_admin_url(std::move(*admin_url));
  auto facade = co_await std::move(builder).build(rpc_url);
  if (!facade) co_return unexpected(to_py_err(facade.error()));
  // 2. The faucet, connected now; its own text ("transport error"), no prefix.
  std::shared_ptr<FaucetSlot> faucet;
  if (faucet_url) {
    auto connected = co_await sdk::faucet_client::FaucetClient::connect(std::move(*faucet_url));
    if (!connected) co_return unexpected(to_py_err(connected.error()));
    faucet = std::make_shared<FaucetSlot>(std::move(*connected));
  }
  // 3. The download client, with the full node as its only proxy.
  auto read_env = &proxy_settings_from_env;
  auto settings = co_await platform::runtime::run_blocking(read_env);
  sdk::proxy_client::ProxyConfig config;
  config.proxy_settings = std::move(settings);
  auto proxy = sdk::proxy_client::ProxyClient::from_url(rpc_url, std::move(config));
  if (!proxy) co_return unexpected(to_py_err(proxy.error()));
  ClientState state{std::move(*facade), std::move(*proxy), std::move(faucet), platform::runtime::executor()};
  co_return state;
}

PyObject* client_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded(
      [&]() -> PyObject* {
        auto bound = bind_tuple(kClientNew, display_name("MirnClient", "__new__"), args, kwargs);
        if (!bound) return raise(bound.error());
        return detail::start<Construct>(0, *bound);
      },
      static_cast<PyObject*>(nullptr));
}

void client_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  auto& state = reinterpret_cast<PyMirnClient*>(self)->state;
  try {
    // An instance of another process is abandoned: destroying its handles would close the
    // parent's connections (a TLS close alert or GOAWAY on a socket the parent still uses) and
    // hand work to workers that are not in this process.
    if (!state || made_here(*state)) state.~optional();
  } catch (const std::exception& e) {
    report_fault("MirnClient.__del__", e.what());
  } catch (...) {
    report_fault("MirnClient.__del__", "unknown error");
  }
  tp->tp_free(self);
  Py_DECREF(tp);
}

void dealloc_entry(PyObject* self) { client_dealloc(self); }

// In the order of the method rows.
constexpr std::array kClientImpls = {
    fast("encrypt_weights", &encrypt_weights),
    fast("decrypt_weights", &decrypt_weights),
    fast("commitment", &commitment),
    fast("to_krellons", &to_krellons),
    fast("to_mirn", &to_mirn),
    fast("model_manifest", &model_manifest),
    async_op<GetChainIdentifier>(),
    async_op<GetServerVersion>(),
    async_op<GetBalance>(),
    async_op<GetObject>(),
    async_op<GetProtocolVersion>(),
    async_op<GetArchitectureVersion>(),
    async_op<GetEpoch>(),
    async_op<GetLatestSystemState>(),
    async_op<ExecuteTransaction>(),
    async_op<GetTransaction>(),
    async_op<SimulateTransaction>(),
    async_op<GetLatestCheckpoint>(),
    async_op<GetCheckpointSummary>(),
    async_op<GetObjectWithVersion>(),
    async_op<ListOwnedObjects>(),
    async_op<ListTargets>(),
    async_op<GetEmbeddingDim>(),
    async_op<GetModelMinStake>(),
    async_op<GetActiveModels>(),
    async_op<GetModelManifests>(),
    async_op<CheckApiVersion>(),
    async_op<GetTargets>(),
    async_op<WaitForNextEpoch>(),
    async_op<GetNextEpochTimestamp>(),
    async_op<GetFollowingEpochTimestamp>(),
    async_op<AdvanceEpoch>(),
    async_op<RequestFaucet>(),
    async_op<FetchModel>(),
    async_op<FetchSubmissionData>(),
    async_op<Score>(),
    async_op<ScoringHealth>(),
    async_op<CreateModel>(),
    async_op<CommitModel>(),
    async_op<RevealModel>(),
    async_op<SubmitData>(),
    async_op<ClaimRewards>(),
    async_op<TransferCoin>(),
    async_op<TransferObjects>(),
    async_op<PayCoins>(),
    async_op<AddStake>(),
    async_op<WithdrawStake>(),
    async_op<AddStakeToModel>(),
    async_op<DeactivateModel>(),
    async_op<SetModelCommissionRate>(),
    async_op<ReportModel>(),
    async_op<UndoReportModel>(),
    async_op<ReportSubmission>(),
    async_op<UndoReportSubmission>(),
    async_op<AddValidator>(),
    async_op<RemoveValidator>(),
    async_op<UpdateValidatorMetadata>(),
    async_op<SetValidatorCommissionRate>(),
    async_op<ReportValidator>(),
    async_op<UndoReportValidator>(),
};

}  // namespace

Outcome to_outcome(ClientState state) {
  return Outcome::later(Later([s = std::move(state)]() mutable { return wrap_client(std::move(s)); }));
}

const ClientState& client_state(PyObject* self) { return *reinterpret_cast<PyMirnClient*>(self)->state; }

std::optional<Err> made_elsewhere(const ClientState& state) {
  if (made_here(state)) return std::nullopt;
  return to_py_err(fmt::format("this MirnClient was made in another process (pid {}); make a new client in this one",
                               state.pid));
}

PyObject* wrap_client(ClientState state) {
  Ref type = Ref::steal(client_type());
  if (!type) return nullptr;
  auto* tp = reinterpret_cast<PyTypeObject*>(type.get());
  PyObject* obj = tp->tp_alloc(tp, 0);
  if (obj == nullptr) return nullptr;
  new (&reinterpret_cast<PyMirnClient*>(obj)->state) std::optional<ClientState>(std::move(state));
  return obj;
}

PyObject* client_type() {
  if (g_client_type == nullptr) {
    static PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(kClientDoc)},
        {Py_tp_new, reinterpret_cast<void*>(&client_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_entry)},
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
