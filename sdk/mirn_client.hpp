#pragma once
// The client facade: one full-node client and the optional faucet, scoring and admin clients,
// each behind its own asynchronous lock in a shared handle, and the rule by which concurrent
// operations share them.
//
//   auto made = co_await sdk::MirnClientBuilder().with_scoring_url(url).build("http://127.0.0.1:9000");
//   sdk::MirnClient client = *made;                  // cheap to copy; copies share every lock
//   auto object = co_await client.get_object(id);    // Result<types::Object, Status>
//
// Locks:
// - Every single-request full-node operation holds the full-node client exclusively from before
//   its request is sent until its answer has arrived and been converted, so calls through one
//   facade and all its copies reach the node one at a time.
// - list_owned_objects holds it shared only to copy the client and open the stream; opening
//   sends nothing, and the pages are fetched later without any lock of the facade.
// - score, scoring_health and advance_epoch hold their service's mutex for exactly one call.
// - Python bodies that call the full-node client themselves (get_balance, get_protocol_version,
//   get_epoch) go through with_full_node or lock_full_node: the same exclusive lock.
// Every lock is released on every path, including the awaiting operation being cancelled
// while it waits for or holds the lock. A cancelled wait ends the operation with CANCELLED
// "call cancelled" (a listing yields that status as its only item); a cancellation that comes
// later ends it as its call reports.
//
// Results: full-node operations give the RPC client's statuses unchanged; the only ones the
// facade makes itself (the cancelled wait) have empty metadata. Scoring and admin operations
// give sdk::Error: ServiceNotConfigured without their client, Grpc with the service's status
// text (scoring::status_text) when the call fails.
//
// Operations take the facade by const reference and copy the handles they need before they
// first suspend: the awaitable never refers to the facade it came from.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "admin/admin.hpp"
#include "platform/core/result.hpp"
#include "platform/grpc/status.hpp"
#include "platform/runtime/lock.hpp"
#include "rpc/api/convert.hpp"
#include "rpc/api/typed_client.hpp"
#include "rpc/proto/messages/requests.hpp"
#include "scoring/scoring.hpp"
#include "sdk/coins.hpp"
#include "sdk/error.hpp"
#include "sdk/faucet_client.hpp"
#include "sdk/keypair.hpp"
#include "sdk/submit.hpp"
#include "types/base.hpp"
#include "types/checkpoint.hpp"
#include "types/digests.hpp"
#include "types/effects.hpp"
#include "types/envelope.hpp"
#include "types/kinds.hpp"
#include "types/object.hpp"
#include "types/system_state.hpp"
#include "types/transaction.hpp"

namespace sdk {

using platform::grpc::Status;
// A full-node operation: a value or the RPC client's status.
template <class T>
using Query = asio::awaitable<platform::Result<T, Status>>;
// An operation of the client library's own: a value or sdk::Error.
template <class T>
using Op = asio::awaitable<platform::Result<T, Error>>;

// The status of an operation whose lock wait was cancelled.
Status cancelled_status();

// The full-node client and the lock that guards it.
struct FullNode {
  explicit FullNode(rpc::api::client::Client c) : client(std::move(c)) {}
  platform::runtime::AsyncRwLock lock;
  rpc::api::client::Client client;
};

// A service client and the mutex held for each of its calls.
template <class C>
struct Guarded {
  explicit Guarded(C c) : client(std::move(c)) {}
  platform::runtime::AsyncMutex mutex;
  C client;
};

// The full-node client held exclusively; the lock goes back when the lease is dropped.
class FullNodeLease {
 public:
  FullNodeLease(std::shared_ptr<FullNode> node, platform::runtime::LockGuard guard)
      : node_(std::move(node)), guard_(std::move(guard)) {}
  const rpc::api::client::Client& client() const { return node_->client; }
  const rpc::api::client::Client* operator->() const { return &node_->client; }

 private:
  std::shared_ptr<FullNode> node_;
  platform::runtime::LockGuard guard_;
};

class MirnClient {
 public:
  using FaucetClient = faucet_client::FaucetClient;

  // The four handles, in the facade's order; absent services stay empty.
  explicit MirnClient(rpc::api::client::Client full_node, std::optional<FaucetClient> faucet = std::nullopt,
                      std::optional<scoring::ScoringClient> scoring = std::nullopt,
                      std::optional<admin::AdminClient> admin = std::nullopt);

  // ---- the full node, each under the exclusive lock

  Query<types::Object> get_object(const types::ObjectID& id) const;
  Query<types::Object> get_object_with_version(const types::ObjectID& id, types::Version version) const;
  // GetServiceInfo's server_version: NOT_FOUND "server_version not found in service info response".
  Query<std::string> get_server_version() const;
  // GetServiceInfo's chain: NOT_FOUND "chain not found in service info response".
  Query<std::string> get_chain_name() const;
  // GetEpoch with the mask "system_state", "epoch": NOT_FOUND "epoch not found in get system
  // state response", NOT_FOUND "system_state not found in get system state response", INTERNAL
  // "system_state could not be converted to domain type: {text}".
  Query<types::SystemState> get_latest_system_state() const;
  // GetEpoch with the mask "epoch", "protocol_config": NOT_FOUND "protocol config not found";
  // the attribute "model_architecture_version" as an optional "+" and decimal digits within
  // 64 bits, else NOT_FOUND "model_architecture_version not found in protocol config".
  Query<uint64_t> get_architecture_version() const;
  // The caller's request as given: no default filter, page size or mask.
  Query<rpc::proto::ListTargetsResponse> list_targets(rpc::proto::ListTargetsRequest request) const;
  Query<rpc::api::TransactionQueryResult> get_transaction(const types::TransactionDigest& digest) const;
  // One ExecuteTransaction of a signed transaction; no checkpoint wait.
  Query<rpc::api::TransactionExecutionResult> execute_transaction(const types::Transaction& transaction) const;
  Query<rpc::api::TransactionExecutionResult> simulate_transaction(const types::TransactionData& data) const;
  Query<types::CertifiedCheckpointSummary> get_latest_checkpoint() const;
  Query<types::CertifiedCheckpointSummary> get_checkpoint_summary(uint64_t sequence_number) const;

  // The owned-object stream of the request (passed on unchanged), opened under the shared
  // lock; see rpc/api/owned_objects.hpp for its paging. Never fails itself: a cancelled lock
  // wait gives a stream whose only item is CANCELLED "call cancelled".
  asio::awaitable<rpc::api::client::ObjectStream> list_owned_objects(rpc::proto::ListOwnedObjectsRequest request) const;

  // ---- direct use of the full-node client, exclusively

  // Runs `call(const client::Client&)`, which returns an awaitable of Result<T, Status>, with
  // the lock held until that awaitable has completed. `call` is copied into the operation;
  // bind the lambda to a named variable before the co_await (platform/runtime/runtime.hpp):
  //   auto call = [owner](const rpc::api::client::Client& c) { return c.get_balance(owner); };
  //   auto balance = co_await client.with_full_node(std::move(call));
  template <class F>
  auto with_full_node(F call) const -> decltype(call(std::declval<const rpc::api::client::Client&>())) {
    return exclusive(node_, std::move(call));
  }
  // The lock itself, for a body that needs more than one awaitable under it; CANCELLED
  // "call cancelled" when the wait is cancelled.
  asio::awaitable<platform::Result<FullNodeLease, Status>> lock_full_node() const;

  // ---- transactions (submit.hpp gives the whole road)

  // Gas from the sender's coins, signing, execute-and-wait under the exclusive lock, up to 3
  // retries of lock conflicts, fetching again before each what `refetch` names of the kind. The
  // signer is copied into the operation.
  Op<types::TransactionEffects> sign_and_execute_with_retry(const keypair::Keypair& signer,
                                                            const types::MirnAddress& sender,
                                                            types::TransactionKind kind, std::string label,
                                                            Refetch refetch = {}) const;
  // The owner's largest coin outside `excluded` (submit_data passes an empty set).
  Op<CoinCandidate> select_coin_excluding(const types::MirnAddress& owner, const ExcludedIds& excluded) const;
  // The port of this facade that submission runs on: listings and execute-and-wait through
  // the full-node handle and its lock, real pauses.
  std::shared_ptr<SubmitPort> submit_port() const;

  // ---- the BCS services, each under its mutex

  // No scoring client: ServiceNotConfigured "No scoring_url was provided when creating MirnClient".
  Op<scoring::ScoreResponse> score(scoring::ScoreRequest request) const;
  // Health's flag; the same guard.
  Op<bool> scoring_health() const;
  // The new epoch. No admin client: ServiceNotConfigured "No admin_url was provided when
  // creating MirnClient".
  Op<uint64_t> advance_epoch() const;

  // ---- the handles

  const std::shared_ptr<FullNode>& full_node() const { return node_; }
  // Filled only by a builder with a faucet URL; no operation here reads it.
  const std::shared_ptr<Guarded<FaucetClient>>& faucet() const { return faucet_; }
  const std::shared_ptr<Guarded<scoring::ScoringClient>>& scoring() const { return scoring_; }
  const std::shared_ptr<Guarded<admin::AdminClient>>& admin() const { return admin_; }

 private:
  template <class F>
  static auto exclusive(std::shared_ptr<FullNode> node, F call)
      -> decltype(call(std::declval<const rpc::api::client::Client&>())) {
    auto held = co_await node->lock.write();
    if (!held) co_return platform::unexpected(cancelled_status());
    co_return co_await call(node->client);
  }

  std::shared_ptr<FullNode> node_;
  std::shared_ptr<Guarded<FaucetClient>> faucet_;
  std::shared_ptr<Guarded<scoring::ScoringClient>> scoring_;
  std::shared_ptr<Guarded<admin::AdminClient>> admin_;
};

// Collects the optional service URLs of a client; build makes the facade.
class MirnClientBuilder {
 public:
  MirnClientBuilder with_faucet_url(std::string url) &&;
  MirnClientBuilder with_scoring_url(std::string url) &&;
  MirnClientBuilder with_admin_url(std::string url) &&;

  // Strictly in this order, each connection awaited before the next starts, nothing retried:
  // 1. the full-node client, without any network work; a URI that does not parse (or TLS that
  //    cannot be set up) gives the status, displayed: ClientInit "status: Unknown, message:
  //    \"empty string\", ...";
  // 2. the scoring client, connected now; 3. the admin client, connected now: ClientInit
  //    "invalid URI" or "transport error" (a failure at admin drops the scoring client made
  //    before, closing its connection);
  // 4. the faucet client, connected now: ClientInit with its transport error's text.
  // A cancelled build drops every client made so far.
  Op<MirnClient> build(std::string rpc_url) &&;

 private:
  static Op<MirnClient> build_from(MirnClientBuilder builder, std::string rpc_url);
  std::optional<std::string> faucet_url_;
  std::optional<std::string> scoring_url_;
  std::optional<std::string> admin_url_;
};

}  // namespace sdk
