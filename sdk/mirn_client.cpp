/*
 * Runs each operation as a coroutine that owns its arguments and a shared handle, so the facade
 * may go away while one is pending. Single full-node requests hand a lambda to with_full_node,
 * which takes the write lock and runs it on the guarded client. Listings hold the read lock just
 * long enough to copy that client. Scoring and admin calls check their handle, lock the service's
 * mutex, call once and turn a status into sdk::Error. The builder connects the requested services
 * in turn and makes the facade only when all have succeeded.
 */
#include "sdk/mirn_client.hpp"

#include <utility>

#include "rpc/api/owned_objects.hpp"

namespace sdk {

namespace dom = ::types;
namespace proto = rpc::proto;
using platform::Result;
using platform::unexpected;
using platform::grpc::Code;
using rpc::api::client::Client;

// One place for this status, so full-node calls, listings and services report a cancelled wait
// with the same code and text.
Status cancelled_status() { return Status(Code::Cancelled, "call cancelled"); }

MirnClient::MirnClient(Client full_node, std::optional<FaucetClient> faucet, std::optional<scoring::ScoringClient> scoring,
                       std::optional<admin::AdminClient> admin)
    : node_(std::make_shared<FullNode>(std::move(full_node))) {
  // A service that was not given leaves its handle null, and that null is what score_on, health_on
  // and advance_on test. The client and its mutex share one allocation, so copies of the facade
  // lock the same mutex.
  if (faucet) faucet_ = std::make_shared<Guarded<FaucetClient>>(std::move(*faucet));
  if (scoring) scoring_ = std::make_shared<Guarded<scoring::ScoringClient>>(std::move(*scoring));
  if (admin) admin_ = std::make_shared<Guarded<admin::AdminClient>>(std::move(*admin));
}

// ------------------------------------------------------------------ the full node

Query<dom::Object> MirnClient::get_object(const dom::ObjectID& id) const {
  // The id is captured by value: the lambda runs only once the lock is held, when the caller's
  // reference may no longer be valid.
  return with_full_node([id](const Client& c) { return c.get_object(id); });
}

Query<dom::Object> MirnClient::get_object_with_version(const dom::ObjectID& id, dom::Version version) const {
  return with_full_node([id, version](const Client& c) { return c.get_object_with_version(id, version); });
}

Query<std::string> MirnClient::get_server_version() const {
  return with_full_node([](const Client& c) { return c.get_server_version(); });
}

Query<std::string> MirnClient::get_chain_name() const {
  return with_full_node([](const Client& c) { return c.get_chain_name(); });
}

Query<dom::SystemState> MirnClient::get_latest_system_state() const {
  return with_full_node([](const Client& c) { return c.get_latest_system_state(); });
}

Query<uint64_t> MirnClient::get_architecture_version() const {
  return with_full_node([](const Client& c) { return c.get_architecture_version(); });
}

Query<proto::ListTargetsResponse> MirnClient::list_targets(proto::ListTargetsRequest request) const {
  // The request moves into the lambda, which lives in the coroutine frame of exclusive until the
  // answer is in.
  return with_full_node([request = std::move(request)](const Client& c) { return c.list_targets(request); });
}

Query<rpc::api::TransactionQueryResult> MirnClient::get_transaction(const dom::TransactionDigest& digest) const {
  return with_full_node([digest](const Client& c) { return c.get_transaction(digest); });
}

Query<rpc::api::TransactionExecutionResult> MirnClient::execute_transaction(const dom::Transaction& transaction) const {
  // Captures a copy of the whole signed transaction, as the wait for the lock can outlast the
  // caller's object.
  return with_full_node([transaction](const Client& c) { return c.execute_transaction(transaction); });
}

Query<rpc::api::TransactionExecutionResult> MirnClient::simulate_transaction(const dom::TransactionData& data) const {
  return with_full_node([data](const Client& c) { return c.simulate_transaction(data); });
}

Query<dom::CertifiedCheckpointSummary> MirnClient::get_latest_checkpoint() const {
  return with_full_node([](const Client& c) { return c.get_latest_checkpoint(); });
}

Query<dom::CertifiedCheckpointSummary> MirnClient::get_checkpoint_summary(uint64_t sequence_number) const {
  return with_full_node([sequence_number](const Client& c) { return c.get_checkpoint_summary(sequence_number); });
}

namespace {

// Takes the status by value, so it sits in the coroutine frame and not in the source that made the
// call.
asio::awaitable<rpc::api::OwnedObjectsPage> failed_page(Status status) {
  co_return rpc::api::OwnedObjectsPage(unexpected(std::move(status)));
}

// A stream that yields `status` once and ends.
rpc::api::client::ObjectStream failed_stream(Status status, proto::ListOwnedObjectsRequest request) {
  rpc::api::OwnedObjectsPageSource source = [status](rpc::api::OwnedObjectsRequest) { return failed_page(status); };
  return rpc::api::client::ObjectStream(rpc::api::OwnedObjectStream(std::move(source), std::move(request)));
}

// The handle is a by-value parameter, so the coroutine frame keeps the node and its lock alive
// while it waits.
asio::awaitable<rpc::api::client::ObjectStream> open_stream(std::shared_ptr<FullNode> node,
                                                            proto::ListOwnedObjectsRequest request) {
  auto shared = co_await node->lock.read();
  // The return type has no error side, so a cancelled wait has to travel inside the stream as its
  // first page.
  if (!shared) co_return failed_stream(cancelled_status(), std::move(request));
  // The stream keeps its own copy of the transport client; the lock goes back on return.
  Client copy = node->client;
  co_return copy.list_owned_objects(std::move(request));
}

}  // namespace

asio::awaitable<rpc::api::client::ObjectStream> MirnClient::list_owned_objects(proto::ListOwnedObjectsRequest request) const {
  return open_stream(node_, std::move(request));
}

namespace {

asio::awaitable<Result<FullNodeLease, Status>> lease(std::shared_ptr<FullNode> node) {
  auto held = co_await node->lock.write();
  if (!held) co_return unexpected(cancelled_status());
  // The lease takes the node along with the guard. Its guard is declared after the node and so is
  // destroyed first: the lock is released while the FullNode that holds it still exists.
  co_return FullNodeLease(std::move(node), std::move(*held));
}

}  // namespace

asio::awaitable<Result<FullNodeLease, Status>> MirnClient::lock_full_node() const { return lease(node_); }

// ------------------------------------------------------------------ the BCS services

namespace {

constexpr std::string_view kNoScoring = "No scoring_url was provided when creating MirnClient";
constexpr std::string_view kNoAdmin = "No admin_url was provided when creating MirnClient";

// Shared by score_on and health_on; advance_on formats its errors with admin::status_text instead.
template <class T>
Result<T, Error> service_result(Result<T, Status> r) {
  if (!r) return unexpected(Error::grpc(scoring::status_text(r.error())));
  return std::move(*r);
}

Op<scoring::ScoreResponse> score_on(std::shared_ptr<Guarded<scoring::ScoringClient>> service,
                                    scoring::ScoreRequest request) {
  // Tested before the lock because the mutex lives inside the handle; without a service nothing is
  // dereferenced or sent.
  if (!service) co_return unexpected(Error::service_not_configured(kNoScoring));
  auto held = co_await service->mutex.lock();
  if (!held) co_return unexpected(Error::grpc(scoring::status_text(cancelled_status())));
  // The guard `held` is a local, destroyed only after this expression has finished, so the mutex
  // covers the whole call.
  co_return service_result(co_await service->client.score(std::move(request)));
}

Op<bool> health_on(std::shared_ptr<Guarded<scoring::ScoringClient>> service) {
  if (!service) co_return unexpected(Error::service_not_configured(kNoScoring));
  auto held = co_await service->mutex.lock();
  if (!held) co_return unexpected(Error::grpc(scoring::status_text(cancelled_status())));
  auto answer = service_result(co_await service->client.health());
  // The error is passed on by hand because the result type changes here, from the health answer to
  // a plain bool.
  if (!answer) co_return unexpected(std::move(answer.error()));
  co_return answer->healthy;
}

Op<uint64_t> advance_on(std::shared_ptr<Guarded<admin::AdminClient>> service) {
  if (!service) co_return unexpected(Error::service_not_configured(kNoAdmin));
  auto held = co_await service->mutex.lock();
  if (!held) co_return unexpected(Error::grpc(admin::status_text(cancelled_status())));
  auto answer = co_await service->client.advance_epoch();
  if (!answer) co_return unexpected(Error::grpc(admin::status_text(answer.error())));
  co_return answer->epoch;
}

}  // namespace

Op<scoring::ScoreResponse> MirnClient::score(scoring::ScoreRequest request) const {
  return score_on(scoring_, std::move(request));
}

Op<bool> MirnClient::scoring_health() const { return health_on(scoring_); }

Op<uint64_t> MirnClient::advance_epoch() const { return advance_on(admin_); }

// ------------------------------------------------------------------ the builder

MirnClientBuilder MirnClientBuilder::with_faucet_url(std::string url) && {
  // A second call replaces the earlier URL. The whole builder is then moved into the returned one,
  // so a chain must go on from the return value.
  faucet_url_ = std::move(url);
  return std::move(*this);
}

MirnClientBuilder MirnClientBuilder::with_scoring_url(std::string url) && {
  scoring_url_ = std::move(url);
  return std::move(*this);
}

MirnClientBuilder MirnClientBuilder::with_admin_url(std::string url) && {
  admin_url_ = std::move(url);
  return std::move(*this);
}

// The builder moves into a parameter of the static coroutine, since a temporary builder can be
// gone before the returned awaitable is first resumed.
Op<MirnClient> MirnClientBuilder::build(std::string rpc_url) && { return build_from(std::move(*this), std::move(rpc_url)); }

Op<MirnClient> MirnClientBuilder::build_from(MirnClientBuilder builder, std::string rpc_url) {
  auto transport = rpc::api::rpc_client::Client::new_(rpc_url);
  if (!transport) co_return unexpected(Error::client_init(transport.error().to_string()));

  // Stays empty when no URL was set, which later becomes a null handle and ServiceNotConfigured on
  // use.
  std::optional<scoring::ScoringClient> scoring_client;
  if (builder.scoring_url_) {
    auto connected = co_await scoring::ScoringClient::connect(std::move(*builder.scoring_url_));
    if (!connected) co_return unexpected(Error::client_init(connected.error().to_string()));
    scoring_client = std::move(*connected);
  }
  std::optional<admin::AdminClient> admin_client;
  if (builder.admin_url_) {
    auto connected = co_await admin::AdminClient::connect(std::move(*builder.admin_url_));
    // Returning drops the scoring client, which closes its connection.
    if (!connected) co_return unexpected(Error::client_init(connected.error().to_string()));
    admin_client = std::move(*connected);
  }
  std::optional<faucet_client::FaucetClient> faucet;
  if (builder.faucet_url_) {
    auto connected = co_await faucet_client::FaucetClient::connect(std::move(*builder.faucet_url_));
    // Though no operation here uses the faucet, a failed connection to it still fails the build
    // and drops the scoring and admin clients.
    if (!connected) co_return unexpected(Error::client_init(connected.error().to_string()));
    faucet = std::move(*connected);
  }
  // The argument order is not the connection order: the faucet connects last but is passed second.
  co_return MirnClient(Client(std::move(*transport)), std::move(faucet), std::move(scoring_client),
                       std::move(admin_client));
}

}  // namespace sdk
