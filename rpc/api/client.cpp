/*
 * Sets up the channel to a node and binds each service method to the descriptor of the remote
 * method it calls. A method moves its request into the shared GrpcClient, which starts a coroutine
 * that checks the channel, tags the request, adds the extra headers and sends it. Calling a method
 * does no network work by itself, because an asio awaitable runs only once it is awaited.
 * Failures, including a channel that is not ready, arrive as the Status side of the awaited
 * result.
 */
#include "rpc/api/client.hpp"

namespace rpc::api::rpc_client {

namespace ledger = rpc::proto::ledger_service;
namespace state = rpc::proto::state_service;
namespace subscription = rpc::proto::subscription_service;
namespace execution = rpc::proto::transaction_execution_service;

Result<Client, Status> Client::new_(std::string_view uri, std::optional<uint32_t> max_decoding_message_size) {
  ChannelOptions options = ChannelOptions::full_node();
  // The limit has to be set before the options are moved into the channel; an absent limit is
  // handed on as absent.
  options.decode_limit = max_decoding_message_size;
  auto channel = Channel::create(uri, std::move(options));
  if (!channel) return platform::unexpected(std::move(channel.error()));
  // The limit is kept in the client as well, so that max_decoding_message_size() can report it.
  // The extra headers start out empty.
  return Client(std::move(*channel), max_decoding_message_size);
}

// ------------------------------------------------------------------ LedgerService

Call<rpc::proto::GetServiceInfoResponse> LedgerServiceClient::get_service_info(
    Request<rpc::proto::GetServiceInfoRequest> r) {
  // The descriptor's type fixes both the request and the response message, so pairing a method
  // with the wrong constant does not compile.
  return inner_.unary(ledger::kGetServiceInfo, std::move(r));
}

Call<rpc::proto::GetObjectResponse> LedgerServiceClient::get_object(Request<rpc::proto::GetObjectRequest> r) {
  return inner_.unary(ledger::kGetObject, std::move(r));
}

Call<rpc::proto::GetTransactionResponse> LedgerServiceClient::get_transaction(
    Request<rpc::proto::GetTransactionRequest> r) {
  return inner_.unary(ledger::kGetTransaction, std::move(r));
}

Call<rpc::proto::GetCheckpointResponse> LedgerServiceClient::get_checkpoint(
    Request<rpc::proto::GetCheckpointRequest> r) {
  return inner_.unary(ledger::kGetCheckpoint, std::move(r));
}

Call<rpc::proto::GetEpochResponse> LedgerServiceClient::get_epoch(Request<rpc::proto::GetEpochRequest> r) {
  return inner_.unary(ledger::kGetEpoch, std::move(r));
}

// ------------------------------------------------------------------ StateService

Call<rpc::proto::GetBalanceResponse> StateServiceClient::get_balance(Request<rpc::proto::GetBalanceRequest> r) {
  return inner_.unary(state::kGetBalance, std::move(r));
}

Call<rpc::proto::ListOwnedObjectsResponse> StateServiceClient::list_owned_objects(
    Request<rpc::proto::ListOwnedObjectsRequest> r) {
  return inner_.unary(state::kListOwnedObjects, std::move(r));
}

Call<rpc::proto::ListTargetsResponse> StateServiceClient::list_targets(Request<rpc::proto::ListTargetsRequest> r) {
  return inner_.unary(state::kListTargets, std::move(r));
}

// ------------------------------------------------------------------ SubscriptionService

asio::awaitable<Result<SubscriptionServiceClient::CheckpointStream, Status>>
SubscriptionServiceClient::subscribe_checkpoints(Request<rpc::proto::SubscribeCheckpointsRequest> r) {
  // This descriptor is of the ServerStreaming kind, which unary() does not accept. The awaited
  // value is a stream to read from, not a single response.
  return inner_.server_streaming(subscription::kSubscribeCheckpoints, std::move(r));
}

// ------------------------------------------------------------------ TransactionExecutionService

Call<rpc::proto::ExecuteTransactionResponse> TransactionExecutionServiceClient::execute_transaction(
    Request<rpc::proto::ExecuteTransactionRequest> r) {
  // One call makes one request: this layer adds no retry, so a caller that wants to submit again
  // must keep its own copy of the request.
  return inner_.unary(execution::kExecuteTransaction, std::move(r));
}

Call<rpc::proto::SimulateTransactionResponse> TransactionExecutionServiceClient::simulate_transaction(
    Request<rpc::proto::SimulateTransactionRequest> r) {
  return inner_.unary(execution::kSimulateTransaction, std::move(r));
}

}  // namespace rpc::api::rpc_client
