#pragma once
// What one "MirnClient" instance holds: the client facade (four shared
// handles), the download client whose single proxy is the full node, and the
// module's own faucet client behind its mutex (absent without a faucet URL).
// Every operation copies what it uses (operation.hpp), so dropping the
// instance closes a connection only once no running operation uses it.
#include <asio/any_io_executor.hpp>

#include <unistd.h>

#include <memory>
#include <optional>

#include "platform/python/object.hpp"
#include "platform/runtime/lock.hpp"
#include "platform/runtime/runtime.hpp"
#include "python-sdk/src/bridge.hpp"
#include "sdk/mirn_client.hpp"
#include "sdk/faucet_client.hpp"
#include "sdk/proxy_client.hpp"

namespace pysdk {

// The faucet client with the mutex held for one request and the building of
// its result.
struct FaucetSlot {
  explicit FaucetSlot(sdk::faucet_client::FaucetClient c) : client(std::move(c)) {}
  platform::runtime::AsyncMutex mutex;
  sdk::faucet_client::FaucetClient client;
};

struct ClientState {
  sdk::MirnClient facade;
  sdk::proxy_client::ProxyClient proxy;
  std::shared_ptr<FaucetSlot> faucet;
  // The runtime worker the construction ran on. Every operation of the
  // instance starts there, so its connections (made by the first call that
  // needs each, on the calling worker) live there too and a call never hops
  // between workers.
  asio::any_io_executor home;
  // The process that made it. A child made by fork() inherits the instance,
  // but everything above belongs to the parent's runtime, whose threads the
  // child does not have: there the instance refuses its operations
  // (`made_elsewhere`) and is abandoned when dropped, never destroyed (its
  // connections are the parent's too).
  pid_t pid = ::getpid();
  unsigned generation = platform::runtime::process_generation();
};

inline bool made_here(const ClientState& state) {
  return state.generation == platform::runtime::process_generation();
}

// The RuntimeError of an instance made in another process, raised by its
// operations at call time: "this MirnClient was made in another process
// (pid {pid}); make a new client in this one". Nothing for this process's own.
std::optional<Err> made_elsewhere(const ClientState& state);

// The state of a "MirnClient" instance; `self` is one (the method descriptors
// check the receiver's type before the entry point runs).
const ClientState& client_state(PyObject* self);

// The construction's result kind: the new instance is made at delivery and
// becomes the Future's result; a construction whose Future was cancelled drops
// the state unbuilt, which closes the connections it opened.
Outcome to_outcome(ClientState state);

// A new "MirnClient" instance holding `state`, or nullptr with an exception
// set. Interpreter lock held.
PyObject* wrap_client(ClientState state);

}  // namespace pysdk
