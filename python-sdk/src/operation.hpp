#pragma once
// Asynchronous operations of "MirnClient": a row of method_specs.hpp plus one
// description, from which the entry point is made. In Python terms every
// operation is
//
//     def get_balance(self, address):           # binding: the row's signature
//         address = str_(address)                # converters, in parameter order
//         (address,) = check(address)            # call-time checks (ValueError)
//         client = copy(self)                    # the handles the operation uses
//         return hand_over(body(client, address))  # a Future; the body runs now
//
// and is declared as
//
//     // get_balance($self, address)
//     struct GetBalance {
//       static constexpr std::string_view name = "get_balance";
//       using Params = std::tuple<Str>;      // one converter per parameter
//       using Handles = FacadeHandles;       // what the operation copies
//       static Task<double> body(sdk::MirnClient client, std::string address);
//     };
//     ... async_op<GetBalance>() in the class's implementation list, at the
//     row's place (the build checks the order against the rows).
//
// An optional `static Result<std::tuple<...>, Err> check(converted...)` takes
// the converted values by value and gives the body's arguments; without it the
// body takes the converted values themselves. An optional
// `static std::optional<Err> check_handles(const Handles::type&)` refuses the
// call when the copied handles lack a service the operation needs (after the
// argument checks, before the hand-over). The body is a static coroutine
// (a free function: no object behind it) taking its state by value (its frame owns it: nothing refers back to the
// Python objects) and yields a value of one result kind (below) or an `Err`.
// A signer's key is copied by its converter and wiped wherever the copy ends:
// in a failed check, in a hand-over that fails, or when the body is done.
//
// Result kinds: double (float), uint64_t (int), std::string (str), bool,
// Unit (None), Blob (bytes), Namespace and NamespaceList (attribute objects, made from the
// dictionary form at delivery), and any type with a `to_outcome` overload of
// its own (the constructor's ClientState, client_state.hpp). Every Python
// object is made at delivery, under the interpreter lock, on the loop's
// thread or the bridge's blocking-pool thread (bridge.hpp): never on a
// runtime worker, never while a client lock is held.
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/core/value.hpp"
#include "python-sdk/src/binder.hpp"
#include "python-sdk/src/bridge.hpp"
#include "python-sdk/src/classes.hpp"
#include "python-sdk/src/client_state.hpp"
#include "python-sdk/src/convert.hpp"
#include "python-sdk/src/errors.hpp"
#include "python-sdk/src/extract.hpp"
#include "python-sdk/src/methods.hpp"

namespace pysdk {

template <class T>
using Task = asio::awaitable<platform::Result<T, Err>>;

// ---- result kinds

struct Unit {};
// A dictionary-form value delivered as attribute objects (`dict_to_ns`).
struct Namespace {
  platform::value::Value value;
};
// Dictionary-form values delivered as a list of attribute objects.
struct NamespaceList {
  std::vector<platform::value::Value> items;
};
// Bytes delivered as one bytes object (copied once, at delivery).
struct Blob {
  std::vector<std::uint8_t> bytes;
};

inline Outcome to_outcome(double v) { return Outcome::f64(v); }
inline Outcome to_outcome(std::uint64_t v) { return Outcome::u64(v); }
inline Outcome to_outcome(std::string v) { return Outcome::text(std::move(v)); }
inline Outcome to_outcome(bool v) { return Outcome::boolean(v); }
inline Outcome to_outcome(Unit) { return Outcome::none(); }
Outcome to_outcome(Namespace v);
Outcome to_outcome(NamespaceList v);
Outcome to_outcome(Blob v);

// Awaits the body and turns its result into what the bridge delivers.
template <class R>
Body finish(Task<R> task) {
  auto r = co_await std::move(task);
  if (!r) co_return Outcome(std::move(r.error()));
  co_return to_outcome(std::move(*r));
}

// ---- converters: `type`, `from(PyObject*)` (empty with a Python exception
// set, which the entry point names after the parameter); optional ones also
// `absent()`, the value when the argument is not given (or is None where the
// default is None).

struct Str {
  using type = std::string;
  static std::optional<type> from(PyObject* o) { return extract_str(o); }
};
struct U64 {
  using type = std::uint64_t;
  static std::optional<type> from(PyObject* o) { return extract_u64(o); }
};
struct U32 {
  using type = std::uint32_t;
  static std::optional<type> from(PyObject* o) { return extract_u32(o); }
};
struct F64 {
  using type = double;
  static std::optional<type> from(PyObject* o) { return extract_f64(o); }
};
struct Bool {
  using type = bool;
  static std::optional<type> from(PyObject* o) { return extract_bool(o); }
};
struct ByteVec {
  using type = std::vector<std::uint8_t>;
  static std::optional<type> from(PyObject* o) { return extract_byte_vec(o); }
};
struct StrVec {
  using type = std::vector<std::string>;
  static std::optional<type> from(PyObject* o) { return extract_str_vec(o); }
};
struct F64Vec {
  using type = std::vector<double>;
  static std::optional<type> from(PyObject* o) { return extract_f64_vec(o); }
};
// A "Keypair": an independent copy of its key, wiped when the copy is dropped.
struct Signer {
  using type = sdk::keypair::Keypair;
  static std::optional<type> from(PyObject* o) { return extract_signer(o); }
};
// A parameter whose default is None: absent is nullopt.
template <class C>
struct Opt {
  using type = std::optional<typename C::type>;
  static std::optional<type> from(PyObject* o) {
    auto v = C::from(o);
    if (!v) return std::nullopt;
    return type(std::move(*v));
  }
  static type absent() { return std::nullopt; }
};
// A parameter with another default: absent is `Default`.
template <class C, auto Default>
struct Or {
  using type = typename C::type;
  static std::optional<type> from(PyObject* o) { return C::from(o); }
  static type absent() { return type(Default); }
};

template <class C>
concept OptionalParam = requires { C::absent(); };

// ---- the handles an operation copies from its client

// The four shared handles of the facade (every operation but the two below).
struct FacadeHandles {
  using type = sdk::MirnClient;
  static type copy(const ClientState& s) { return s.facade; }
};
// The facade and the download client (the two downloads).
struct FacadeAndProxy {
  struct type {
    sdk::MirnClient facade;
    sdk::proxy_client::ProxyClient proxy;
  };
  static type copy(const ClientState& s) { return {s.facade, s.proxy}; }
};
// The module's own faucet slot only (the faucet request); null without one.
struct FaucetHandle {
  using type = std::shared_ptr<FaucetSlot>;
  static type copy(const ClientState& s) { return s.faucet; }
};
// Nothing (the constructor: there is no client yet).
struct NoHandles {
  struct type {};
  template <class S>
  static type copy(const S&) {
    return {};
  }
};

namespace detail {

template <class C, class T>
bool convert_one(const BoundArgs& a, std::size_t i, std::optional<T>& out) {
  // A required parameter is always present (the binder refused the call
  // otherwise); None given for a default that is not None is present too,
  // and its converter refuses it.
  if constexpr (OptionalParam<C>) {
    if (!a.present(i)) {
      out.emplace(C::absent());
      return true;
    }
  }
  out = C::from(a[i]);
  if (!out) argument_error(a.name(i));
  return out.has_value();
}

// Converts every argument in parameter order; the first refusal ends it.
template <class... C, std::size_t... I>
std::optional<std::tuple<typename C::type...>> convert_all(const BoundArgs& a, std::tuple<C...>*,
                                                            std::index_sequence<I...>) {
  std::tuple<std::optional<typename C::type>...> slots;
  const bool ok = (convert_one<C>(a, I, std::get<I>(slots)) && ...);
  if (!ok) return std::nullopt;
  return std::tuple<typename C::type...>(std::move(*std::get<I>(slots))...);
}

// An instance made in another process refuses every operation (client_state.hpp);
// the constructor has no instance.
inline std::optional<Err> refused_here(const ClientState& s) { return made_elsewhere(s); }
template <class S>
std::optional<Err> refused_here(const S&) {
  return std::nullopt;
}

// Where an instance's operations start (client_state.hpp); the constructor
// has no instance yet and starts on the next worker in turn.
inline asio::any_io_executor home_of(const ClientState& s) { return s.home; }
template <class S>
asio::any_io_executor home_of(const S&) {
  return {};
}

template <class Op>
concept HasCheck = requires { &Op::check; };

template <class Op>
concept HasHandleCheck = requires { &Op::check_handles; };

template <class Op>
using HandlesOf = typename Op::Handles::type;

// Steps 3 to 6 of every wrapper, after the receiver's own check: convert,
// check, copy the handles (and check them), hand over.
template <class Op, class State>
PyObject* start(const State& state, const BoundArgs& a) {
  if (auto refused = refused_here(state)) return raise(*refused);
  using Params = typename Op::Params;
  auto converted = convert_all(a, static_cast<Params*>(nullptr),
                               std::make_index_sequence<std::tuple_size_v<Params>>());
  if (!converted) return nullptr;
  auto launch = [&](auto&& args) -> PyObject* {
    HandlesOf<Op> handles = Op::Handles::copy(state);
    if constexpr (HasHandleCheck<Op>) {
      if (auto refused = Op::check_handles(handles)) return raise(*refused);
    }
    return std::apply(
        [&](auto&&... v) {
          return hand_over(finish(Op::body(std::move(handles), std::forward<decltype(v)>(v)...)),
                           home_of(state));
        },
        std::forward<decltype(args)>(args));
  };
  if constexpr (HasCheck<Op>) {
    auto checked = std::apply([](auto&&... v) { return Op::check(std::forward<decltype(v)>(v)...); },
                              std::move(*converted));
    if (!checked) return raise(checked.error());
    return launch(std::move(*checked));
  } else {
    return launch(std::move(*converted));
  }
}

template <class Op>
PyObject* fast_op(PyObject* self, const BoundArgs& a) {
  return start<Op>(client_state(self), a);
}

template <class Op>
PyObject* noargs_op(PyObject* self) {
  static constexpr Signature kNone{};
  const BoundArgs none(kNone);
  return start<Op>(client_state(self), none);
}

}  // namespace detail

// The implementation-list entry of an asynchronous operation.
template <class Op>
constexpr MethodImpl async_op() {
  if constexpr (std::tuple_size_v<typename Op::Params> == 0) {
    return noargs(Op::name, &detail::noargs_op<Op>);
  } else {
    return fast(Op::name, &detail::fast_op<Op>);
  }
}

}  // namespace pysdk
