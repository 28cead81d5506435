#pragma once
// The typed API over one full node: every operation sends one request with a fixed read mask,
// checks the one member it needs and returns it as a domain value, or a gRPC status.
//
//   rpc::api::client::Client node(*rpc::api::rpc_client::Client::new_("http://127.0.0.1:9000"));
//   auto balance = co_await node.get_balance(address);      // Result<uint64_t, Status>
//
// Failures, the same for every operation:
// - the call failed: the node's or the transport's status, unchanged (details and metadata);
// - the needed member is absent: NOT_FOUND with the operation's fixed text (below), no details,
//   empty metadata;
// - the member cannot be converted: UNKNOWN with the TryFromProtoError text and the response
//   metadata (status_from_error_with_metadata); the system state instead gives INTERNAL
//   "system_state could not be converted to domain type: {text}" with empty metadata;
// - a transaction that cannot be written to the wire (only data decoded from caller bytes can
//   hold such values): INVALID_ARGUMENT with the reason; nothing is sent.
//
// Each operation: the method, what its request carries, the read mask (field_mask.hpp's
// read_masks), and the fixed NOT_FOUND text when the needed member is absent:
//   get_object, get_object_with_version   GetObject: id "0x" + 64 hex, the version or none; kObject;
//                                         "no object returned"
//   get_latest_checkpoint,                GetCheckpoint: the sequence number (present even for 0)
//   get_checkpoint_summary                or none for the latest; kCheckpoint; "no checkpoint returned"
//   get_epoch                             GetEpoch: the epoch or none; the caller's mask or kEpoch;
//                                         the response as received
//   get_protocol_version                  GetEpoch; kEpoch; "protocol version not found"
//   get_latest_system_state               GetEpoch; kSystemState; "epoch not found in get system
//                                         state response", then "system_state not found in get
//                                         system state response"
//   get_protocol_config                   GetEpoch; kProtocolConfig; "protocol config not found"
//   get_architecture_version              as get_protocol_config, then "model_architecture_version
//                                         not found in protocol config"
//   get_balance                           GetBalance: owner as 64 hex digits, no "0x"; no mask;
//                                         "balance not found in response"
//   get_chain_name, get_server_version    GetServiceInfo: empty; "chain not found in service info
//                                         response", "server_version not found in service info response"
//   list_targets                          ListTargets: the caller's request; the response as received
//   get_transaction                       GetTransaction: the Base58 digest; kTransaction;
//                                         "transaction not found"
//   execute_transaction                   ExecuteTransaction: transaction, one signature per envelope
//                                         signature in order; kExecute (no "transaction." prefix)
//   simulate_transaction                  SimulateTransaction: transaction, field 3 never set;
//                                         kSimulate ("transaction." prefix)
//
// The owned-object stream and execute-and-wait are in owned_objects.hpp and
// execute_and_wait.hpp; their typed forms are here.
//
// The client holds nothing but the transport client: no cache, lock or retry. Each operation
// copies the transport client into its call, so the awaitable does not refer to the Client.
// The facade guarantees one call at a time per client by its own lock.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/result.hpp"
#include "platform/grpc/status.hpp"
#include "rpc/api/client.hpp"
#include "rpc/api/convert.hpp"
#include "rpc/api/error.hpp"
#include "rpc/api/owned_objects.hpp"
#include "rpc/proto/messages/checkpoint.hpp"
#include "rpc/proto/messages/effects.hpp"
#include "rpc/proto/messages/system_state.hpp"
#include "types/base.hpp"
#include "types/checkpoint.hpp"
#include "types/envelope.hpp"
#include "types/object.hpp"
#include "types/system_state.hpp"
#include "types/transaction.hpp"

namespace spdlog {
class logger;
}

namespace rpc::api::client {

using platform::grpc::Status;
template <class T>
using Op = asio::awaitable<platform::Result<T, Status>>;

// The typed owned-object stream: each wire object of OwnedObjectStream is logged at INFO under
// "rpc::api::client" ("Getting object (gas) : {debug form}") and converted; one that cannot be
// converted is an UNKNOWN item with the conversion text and no metadata, and the stream goes
// on. Statuses and the end pass through unchanged.
class ObjectStream {
 public:
  using Item = platform::Result<::types::Object, Status>;
  explicit ObjectStream(OwnedObjectStream inner) : inner_(std::move(inner)) {}
  asio::awaitable<std::optional<Item>> next();

 private:
  OwnedObjectStream inner_;
};

// A failure of execute-and-wait as submission needs it: the status of the Status form, and
// whether the execution call had answered before it. It had when the checkpoint wait timed
// out, its stream failed or the answer's conversion failed: the node ran the transaction, and
// `effects_status` is the status the answer's effects report on the wire (nullopt when the
// answer carries none, or one that does not convert). `answered` is false when the failure
// came before an answer: the subscription or the execution call failed (a refusal among them),
// or the request could not be sent.
struct ExecuteAndWaitFailure {
  Status status;
  bool answered = false;
  std::optional<::types::ExecutionStatus> effects_status = std::nullopt;
};

// The execution status that the answer's effects report (transaction.effects.status), as the
// answer's conversion would read it; nullopt when absent or not convertible.
std::optional<::types::ExecutionStatus> effects_status_of(const rpc::proto::ExecuteTransactionResponse& response);
// The failure of an ExecuteAndWaitError: its INTERNAL status (to_status); CheckpointTimeout and
// CheckpointStream were answered, with their response's effects status.
ExecuteAndWaitFailure failure_of(const ExecuteAndWaitError& error);

class Client {
 public:
  explicit Client(rpc_client::Client inner) : inner_(std::move(inner)) {}

  const rpc_client::Client& inner() const { return inner_; }
  rpc_client::Client& inner() { return inner_; }

  Op<::types::Object> get_object_internal(const ::types::ObjectID& id, std::optional<::types::Version> version) const;
  Op<::types::Object> get_object(const ::types::ObjectID& id) const;
  Op<::types::Object> get_object_with_version(const ::types::ObjectID& id, ::types::Version version) const;

  Op<CertifiedCheckpointSummary> get_checkpoint_internal(std::optional<uint64_t> sequence_number) const;
  Op<CertifiedCheckpointSummary> get_latest_checkpoint() const;
  Op<CertifiedCheckpointSummary> get_checkpoint_summary(uint64_t sequence_number) const;

  // `read_mask` absent: "epoch", "protocol_config.protocol_version".
  Op<rpc::proto::GetEpochResponse> get_epoch(std::optional<uint64_t> epoch,
                                             std::optional<rpc::proto::FieldMask> read_mask = std::nullopt) const;
  Op<uint64_t> get_protocol_version() const;
  Op<::types::SystemState> get_latest_system_state() const;
  Op<rpc::proto::ProtocolConfig> get_protocol_config() const;
  // The protocol config's attribute "model_architecture_version": an optional "+" and one or
  // more ASCII digits, nothing else, within 64 bits.
  Op<uint64_t> get_architecture_version() const;

  // Krellons.
  Op<uint64_t> get_balance(const ::types::MirnAddress& owner) const;
  Op<std::string> get_chain_name() const;
  Op<std::string> get_server_version() const;
  Op<rpc::proto::ListTargetsResponse> list_targets(rpc::proto::ListTargetsRequest request) const;

  Op<TransactionQueryResult> get_transaction(const ::types::TransactionDigest& digest) const;
  Op<TransactionExecutionResult> execute_transaction(const ::types::Transaction& transaction) const;
  Op<TransactionExecutionResult> simulate_transaction(const ::types::TransactionData& data) const;

  // Sends nothing until the first next(); see owned_objects.hpp.
  ObjectStream list_owned_objects(rpc::proto::ListOwnedObjectsRequest request) const;

  // Execute-and-wait (execute_and_wait.hpp; run it on a strand or a single-threaded context)
  // with the request execute_transaction builds. Each ExecuteAndWaitError is INTERNAL with its
  // display text and empty metadata; a response that cannot be converted is UNKNOWN with the
  // execution response's metadata.
  Op<TransactionExecutionResult> execute_transaction_and_wait_for_checkpoint(const ::types::Transaction& transaction,
                                                                             std::chrono::nanoseconds timeout) const;
  // The same call, its failure telling whether the execution had answered and with what effects
  // status (the submission road decides a retry by those effects alone).
  asio::awaitable<platform::Result<TransactionExecutionResult, ExecuteAndWaitFailure>>
  execute_and_wait_reporting_effect(const ::types::Transaction& transaction, std::chrono::nanoseconds timeout) const;

 private:
  rpc_client::Client inner_;
};

// The logger of the client's events (target "rpc::api::client"); it has no sink until one is
// attached, so events are discarded by default.
std::shared_ptr<spdlog::logger> logger();

}  // namespace rpc::api::client
