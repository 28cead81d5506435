/*
 * Turns typed calls into protobuf requests on an inner client and reads the answers back as domain
 * values. An operation builds its request and hands the started call to a shared coroutine, which
 * awaits it and runs one reader on the message. A reader gives a value or a Failure, which becomes
 * a Status once the answer's metadata is at hand. Execute-and-wait has its own path, because its
 * failures also tell whether the execution was answered. The object stream logs, then converts,
 * one object per ask, and an object that cannot be converted does not end it.
 */
#include "rpc/api/typed_client.hpp"

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <array>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/runtime/log.hpp"
#include "rpc/api/error.hpp"
#include "rpc/api/execute_and_wait.hpp"
#include "rpc/proto/debug.hpp"
#include "rpc/types/from_proto.hpp"
#include "rpc/utils/field_mask.hpp"
#include "rpc/utils/from_client.hpp"
#include "rpc/utils/system_state.hpp"
#include "rpc/utils/to_proto.hpp"

namespace rpc::api::client {

namespace proto = rpc::proto;
namespace dom = ::types;
namespace masks = rpc::utils::read_masks;
using platform::Result;
using platform::unexpected;
using platform::grpc::Code;
using platform::grpc::MetadataMap;
using rpc_client::Response;

// ------------------------------------------------------------------ the common pattern

namespace {

// Why an answer that arrived gives no value.
struct Absent {  // the needed member is not there: NOT_FOUND, empty metadata
  // A view that owns nothing: it is filled from string literals here, and a text built at run time
  // would dangle.
  std::string_view text;
};
struct StateUnconvertible {  // the wire system state: INTERNAL, empty metadata
  // Owned, because it is made from a temporary error text.
  std::string text;
};
using Failure = std::variant<Absent, TryFromProtoError, StateUnconvertible>;
// What a reader returns. It carries a Failure and not a Status because a reader sees only the
// message, while the status of a conversion error also needs the answer's metadata.
template <class T>
using Read = Result<T, Failure>;

// The metadata goes only into conversion errors; the other two kinds drop it. The std::get at the
// end cannot throw, because both other alternatives have already returned.
Status failure_status(Failure failure, MetadataMap metadata) {
  if (auto* absent = std::get_if<Absent>(&failure)) return Status(Code::NotFound, std::string(absent->text));
  if (auto* state = std::get_if<StateUnconvertible>(&failure)) {
    return Status(Code::Internal, "system_state could not be converted to domain type: " + state->text);
  }
  return status_from_error_with_metadata(std::move(std::get<TryFromProtoError>(failure)), std::move(metadata));
}

// Awaits the sent call, then reads the value out of the response message. `read` takes the
// message by value and returns Read<T>.
template <class Resp, class Reader>
auto call(asio::awaitable<Result<Response<Resp>, Status>> sent, Reader read)
    -> Op<typename std::invoke_result_t<Reader, Resp>::value_type> {
  using Out = Result<typename std::invoke_result_t<Reader, Resp>::value_type, Status>;
  auto answer = co_await std::move(sent);
  // A call that failed keeps its own status, and the reader is not run.
  if (!answer) co_return Out(unexpected(std::move(answer.error())));
  // Only the message is moved out, so the metadata is still whole for the failure below.
  auto value = read(std::move(answer->message));
  if (!value) co_return Out(unexpected(failure_status(std::move(value.error()), std::move(answer->metadata))));
  co_return Out(std::move(*value));
}

// Moves the value out of the member, which is fine because each reader owns its message. The test
// is for presence, not content: a number that is set to 0 is a value.
template <class T>
Read<T> present(std::optional<T>& member, std::string_view absent) {
  if (!member) return unexpected(Failure(Absent{absent}));
  return std::move(*member);
}

// Lifts a conversion error into Failure, so that a reader can return the converter's result
// directly.
template <class T>
Read<T> converted(Result<T, TryFromProtoError> value) {
  if (!value) return unexpected(Failure(std::move(value.error())));
  return std::move(*value);
}

// The reader for operations that give the wire response as it came; it cannot fail.
template <class M>
Read<M> whole(M message) {
  return message;
}

// ------------------------------------------------------------------ readers, one per operation

Read<dom::Object> read_object(proto::GetObjectResponse m) {
  // A missing object is NOT_FOUND, while one that is present but malformed fails in the conversion
  // and keeps the metadata.
  if (!m.object) return unexpected(Failure(Absent{"no object returned"}));
  return converted(rpc::api::object_try_from_proto(*m.object));
}

Read<CertifiedCheckpointSummary> read_checkpoint(proto::GetCheckpointResponse m) {
  if (!m.checkpoint) return unexpected(Failure(Absent{"no checkpoint returned"}));
  return converted(rpc::api::certified_checkpoint_summary_try_from_proto(*m.checkpoint));
}

Read<uint64_t> read_protocol_version(proto::GetEpochResponse m) {
  // The epoch, its config and the version itself can each be missing, and all three give the same
  // text.
  if (!m.epoch || !m.epoch->protocol_config) return unexpected(Failure(Absent{"protocol version not found"}));
  return present(m.epoch->protocol_config->protocol_version, "protocol version not found");
}

Read<dom::SystemState> read_system_state(proto::GetEpochResponse m) {
  if (!m.epoch) return unexpected(Failure(Absent{"epoch not found in get system state response"}));
  auto wire = present(m.epoch->system_state, "system_state not found in get system state response");
  if (!wire) return unexpected(std::move(wire.error()));
  auto state = rpc::utils::system_state_from_proto(std::move(*wire));
  // Becomes StateUnconvertible and not a conversion error, so the caller gets INTERNAL without
  // metadata.
  if (!state) return unexpected(Failure(StateUnconvertible{state.error().to_string()}));
  return std::move(*state);
}

Read<proto::ProtocolConfig> read_protocol_config(proto::GetEpochResponse m) {
  if (!m.epoch) return unexpected(Failure(Absent{"protocol config not found"}));
  return present(m.epoch->protocol_config, "protocol config not found");
}

// An optional "+", then one or more ASCII digits, within 64 bits; nothing else (no spaces, no
// "-": strtoull would skip the one and wrap the other).
std::optional<uint64_t> parse_u64(std::string_view text) {
  // Takes off one sign only: "+5" is 5, "++5" fails at the second plus, and "+" alone is caught as
  // empty on the next line.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Both steps can overflow. "20000000000000000000" fails here, when 2000000000000000000 is
    // multiplied by 10; "18446744073709551616" passes this step with 18446744073709551610 and
    // fails when 6 is added. 18446744073709551615 is the largest value accepted.
    if (__builtin_mul_overflow(value, uint64_t{10}, &value)) return std::nullopt;
    if (__builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) return std::nullopt;
  }
  return value;
}

Read<uint64_t> read_architecture_version(proto::GetEpochResponse m) {
  // Shares the config reader, so a missing epoch or config is reported with that reader's text and
  // not with the one below.
  auto config = read_protocol_config(std::move(m));
  if (!config) return unexpected(std::move(config.error()));
  constexpr std::string_view kAbsent = "model_architecture_version not found in protocol config";
  auto it = config->attributes.find("model_architecture_version");
  if (it == config->attributes.end()) return unexpected(Failure(Absent{kAbsent}));
  auto version = parse_u64(it->second);
  // A value that is there but is not a number, such as "1.0", is reported exactly like a missing
  // attribute.
  if (!version) return unexpected(Failure(Absent{kAbsent}));
  return *version;
}

Read<uint64_t> read_balance(proto::GetBalanceResponse m) { return present(m.balance, "balance not found in response"); }

Read<std::string> read_chain_name(proto::GetServiceInfoResponse m) {
  return present(m.chain, "chain not found in service info response");
}

Read<std::string> read_server_version(proto::GetServiceInfoResponse m) {
  return present(m.server, "server_version not found in service info response");
}

Read<TransactionQueryResult> read_transaction(proto::GetTransactionResponse m) {
  if (!m.transaction) return unexpected(Failure(Absent{"transaction not found"}));
  return converted(rpc::api::transaction_query_result_try_from_proto(*m.transaction));
}

// There is no presence check here, unlike for a queried transaction: the converter gets the whole
// response and decides what is missing.
Read<TransactionExecutionResult> read_execution(proto::ExecuteTransactionResponse m) {
  return converted(rpc::api::execute_transaction_response_try_from_proto(m));
}

Read<TransactionExecutionResult> read_simulation(proto::SimulateTransactionResponse m) {
  return converted(rpc::api::simulation_result_try_from_proto(m));
}

// ------------------------------------------------------------------ requests

template <std::size_t N>
proto::FieldMask mask(const std::array<std::string_view, N>& paths) {
  return rpc::utils::field_mask(paths);
}

// The wire transaction, or INVALID_ARGUMENT when the data cannot be written to the wire.
Result<proto::Transaction, Status> wire_transaction(const dom::TransactionData& data) {
  auto wire = rpc::utils::transaction_to_proto(data);
  if (!wire) return unexpected(Status(Code::InvalidArgument, wire.error().to_string()));
  return std::move(*wire);
}

// Copies all it needs out of the transaction before returning, so the request stays valid after
// the caller's transaction is gone.
Result<ExecuteRequest, Status> execute_request(const dom::Transaction& transaction) {
  const auto& signed_data = transaction.data.transaction();
  auto wire = wire_transaction(signed_data.intent_message.value);
  if (!wire) return unexpected(std::move(wire.error()));
  return ExecuteRequest(proto::ExecuteTransactionRequest::new_(std::move(*wire))
                            .with_signatures(rpc::utils::user_signatures_to_proto(signed_data.tx_signatures))
                            .with_read_mask(mask(masks::kExecute)));
}

// Wraps an early failure in a coroutine, so that an operation that is not a coroutine itself can
// return it as the same Op as a sent call.
template <class T>
Op<T> failed(Status status) {
  co_return Result<T, Status>(unexpected(std::move(status)));
}

using Waited = Result<TransactionExecutionResult, ExecuteAndWaitFailure>;

// Client and request are taken by value because the coroutine outlives the function that starts
// it; references could dangle at the first suspension.
asio::awaitable<Waited> execute_and_wait(rpc_client::Client client, ExecuteRequest request,
                                         std::chrono::nanoseconds timeout) {
  auto executed = co_await rpc::api::execute_transaction_and_wait_for_checkpoint(std::move(client), std::move(request),
                                                                                 timeout);
  // failure_of works out whether the execution had been answered before the error came.
  if (!executed) co_return Waited(unexpected(failure_of(executed.error())));
  auto result = rpc::api::execute_transaction_response_try_from_proto(executed->message);
  if (!result) {
    // The effects' status alone is read from the wire: the whole answer's conversion failed.
    auto effects_status = effects_status_of(executed->message);
    // The `true` marks the execution as answered: the node replied, and only the conversion of its
    // reply failed. A caller must not take this for a transaction that was not sent.
    co_return Waited(unexpected(ExecuteAndWaitFailure{
        status_from_error_with_metadata(std::move(result.error()), std::move(executed->metadata)), true,
        std::move(effects_status)}));
  }
  co_return Waited(std::move(*result));
}

// Does the job of `failed` for the reporting call: the request could not be built, so no call was
// made.
asio::awaitable<Waited> not_sent(Status status) {
  co_return Waited(unexpected(ExecuteAndWaitFailure{std::move(status)}));
}

// Drops what is known about the answer and the effects and keeps the status, for callers that want
// an ordinary Op.
Op<TransactionExecutionResult> status_only(asio::awaitable<Waited> waited) {
  auto r = co_await std::move(waited);
  if (!r) co_return Result<TransactionExecutionResult, Status>(unexpected(std::move(r.error().status)));
  co_return std::move(*r);
}

}  // namespace

// ------------------------------------------------------------------ the operations

Op<dom::Object> Client::get_object_internal(const dom::ObjectID& id, std::optional<dom::Version> version) const {
  // The reference to the id is used only while the request is built, before this function returns,
  // so the caller need not keep the id alive while awaiting. The other operations treat their
  // reference arguments the same way.
  proto::GetObjectRequest request;
  request.object_id = rpc::utils::id_text(id);
  // An unset version is how get_object asks, so it must stay unset and not become 0.
  if (version) request.version = version->value;
  request.read_mask = mask(masks::kObject);
  return call(inner_.ledger_client().get_object(std::move(request)), read_object);
}

Op<dom::Object> Client::get_object(const dom::ObjectID& id) const { return get_object_internal(id, std::nullopt); }

Op<dom::Object> Client::get_object_with_version(const dom::ObjectID& id, dom::Version version) const {
  return get_object_internal(id, version);
}

Op<CertifiedCheckpointSummary> Client::get_checkpoint_internal(std::optional<uint64_t> sequence_number) const {
  proto::GetCheckpointRequest request;
  // Alternative 0 of the id takes the sequence number. Leaving the id unset asks for the latest
  // checkpoint, so sequence number 0 is still a real request.
  if (sequence_number) request.checkpoint_id.emplace(std::in_place_index<0>, *sequence_number);
  request.read_mask = mask(masks::kCheckpoint);
  return call(inner_.ledger_client().get_checkpoint(std::move(request)), read_checkpoint);
}

Op<CertifiedCheckpointSummary> Client::get_latest_checkpoint() const { return get_checkpoint_internal(std::nullopt); }

Op<CertifiedCheckpointSummary> Client::get_checkpoint_summary(uint64_t sequence_number) const {
  return get_checkpoint_internal(sequence_number);
}

namespace {

// A nullopt epoch stays unset in the request; the typed epoch readers below all ask that way.
proto::GetEpochRequest epoch_request(std::optional<uint64_t> epoch, proto::FieldMask read_mask) {
  proto::GetEpochRequest request;
  request.epoch = epoch;
  request.read_mask = std::move(read_mask);
  return request;
}

}  // namespace

Op<proto::GetEpochResponse> Client::get_epoch(std::optional<uint64_t> epoch,
                                              std::optional<proto::FieldMask> read_mask) const {
  // A caller's mask replaces the default as a whole and is not merged with it. The test is for
  // presence, so an empty mask is also sent as it is.
  auto request = epoch_request(epoch, read_mask ? std::move(*read_mask) : mask(masks::kEpoch));
  return call(inner_.ledger_client().get_epoch(std::move(request)), whole<proto::GetEpochResponse>);
}

Op<uint64_t> Client::get_protocol_version() const {
  return call(inner_.ledger_client().get_epoch(epoch_request(std::nullopt, mask(masks::kEpoch))),
              read_protocol_version);
}

Op<dom::SystemState> Client::get_latest_system_state() const {
  return call(inner_.ledger_client().get_epoch(epoch_request(std::nullopt, mask(masks::kSystemState))),
              read_system_state);
}

Op<proto::ProtocolConfig> Client::get_protocol_config() const {
  return call(inner_.ledger_client().get_epoch(epoch_request(std::nullopt, mask(masks::kProtocolConfig))),
              read_protocol_config);
}

// Sends the same request as get_protocol_config and differs only in the reader, which picks one
// attribute out of the config.
Op<uint64_t> Client::get_architecture_version() const {
  return call(inner_.ledger_client().get_epoch(epoch_request(std::nullopt, mask(masks::kProtocolConfig))),
              read_architecture_version);
}

Op<uint64_t> Client::get_balance(const dom::MirnAddress& owner) const {
  proto::GetBalanceRequest request;
  request.owner = rpc::utils::address_text(owner);
  return call(inner_.state_client().get_balance(std::move(request)), read_balance);
}

Op<std::string> Client::get_chain_name() const {
  return call(inner_.ledger_client().get_service_info(proto::GetServiceInfoRequest{}), read_chain_name);
}

Op<std::string> Client::get_server_version() const {
  return call(inner_.ledger_client().get_service_info(proto::GetServiceInfoRequest{}), read_server_version);
}

// The caller's request goes out as given: no read mask is filled in here, unlike in most
// operations.
Op<proto::ListTargetsResponse> Client::list_targets(proto::ListTargetsRequest request) const {
  return call(inner_.state_client().list_targets(std::move(request)), whole<proto::ListTargetsResponse>);
}

Op<TransactionQueryResult> Client::get_transaction(const dom::TransactionDigest& digest) const {
  auto request = proto::GetTransactionRequest{}.with_digest(digest.to_string()).with_read_mask(mask(masks::kTransaction));
  return call(inner_.ledger_client().get_transaction(std::move(request)), read_transaction);
}

Op<TransactionExecutionResult> Client::execute_transaction(const dom::Transaction& transaction) const {
  auto request = execute_request(transaction);
  // Data that cannot be written to the wire ends here with INVALID_ARGUMENT, before the execution
  // client is used.
  if (!request) return failed<TransactionExecutionResult>(std::move(request.error()));
  return call(inner_.execution_client().execute_transaction(std::move(*request)), read_execution);
}

// Takes bare transaction data, so unlike an execution the request carries no signatures.
Op<TransactionExecutionResult> Client::simulate_transaction(const dom::TransactionData& data) const {
  auto wire = wire_transaction(data);
  if (!wire) return failed<TransactionExecutionResult>(std::move(wire.error()));
  // The request's third field is never set.
  auto request = proto::SimulateTransactionRequest{}.with_transaction(std::move(*wire)).with_read_mask(mask(masks::kSimulate));
  return call(inner_.execution_client().simulate_transaction(std::move(request)), read_simulation);
}

Op<TransactionExecutionResult> Client::execute_transaction_and_wait_for_checkpoint(
    const dom::Transaction& transaction, std::chrono::nanoseconds timeout) const {
  // Runs the same path as the reporting call, so the two cannot differ in when they succeed.
  return status_only(execute_and_wait_reporting_effect(transaction, timeout));
}

asio::awaitable<Waited> Client::execute_and_wait_reporting_effect(const dom::Transaction& transaction,
                                                                  std::chrono::nanoseconds timeout) const {
  auto request = execute_request(transaction);
  if (!request) return not_sent(std::move(request.error()));
  // The coroutine receives its own copy of the inner client, so it does not refer back to this
  // Client while it waits for the checkpoint.
  return execute_and_wait(inner_, std::move(*request), timeout);
}

// ------------------------------------------------------------------ what the execution answered

std::optional<dom::ExecutionStatus> effects_status_of(const proto::ExecuteTransactionResponse& response) {
  const auto& transaction = response.transaction;
  // Each level is optional on the wire, so all are tested before the status is read. A missing
  // status and one that cannot be converted both give nullopt, and a caller cannot tell them
  // apart.
  if (!transaction || !transaction->effects || !transaction->effects->status) return std::nullopt;
  auto status = rpc::types::from_proto(*transaction->effects->status);
  if (!status) return std::nullopt;
  return rpc::utils::execution_status_from_client(std::move(*status));
}

ExecuteAndWaitFailure failure_of(const ExecuteAndWaitError& error) {
  ExecuteAndWaitFailure failure{error.to_status()};
  // Points into `error`, which outlives this call, so the response is not copied.
  const ExecuteAndWaitError::ExecutionResponse* answer = nullptr;
  // A checkpoint timeout and a broken checkpoint stream happen after the execution was answered,
  // and both carry that answer. For other errors the pointer stays null, and the failure holds the
  // status alone.
  if (const auto* timeout = std::get_if<ExecuteAndWaitError::CheckpointTimeout>(&error.value)) {
    answer = &timeout->response;
  } else if (const auto* stream = std::get_if<ExecuteAndWaitError::CheckpointStream>(&error.value)) {
    answer = &stream->response;
  }
  if (answer) {
    failure.answered = true;
    // Lets a caller learn how the transaction ended even though its checkpoint was not seen.
    failure.effects_status = effects_status_of(answer->message);
  }
  return failure;
}

// Paging stays with the inner stream; the wrapper adds the log event and the conversion of each
// object.
ObjectStream Client::list_owned_objects(proto::ListOwnedObjectsRequest request) const {
  return ObjectStream(rpc::api::list_owned_objects(inner_, std::move(request)));
}

// ------------------------------------------------------------------ the typed stream and its log

namespace {

// Made when the library is loaded, so that spdlog's registry (a static object destroyed at
// exit) is used then and never by a stream still running at exit.
[[maybe_unused]] const bool g_logger_made = (logger(), true);

void log_object(const proto::Object& object) {
  try {
    // The check comes first because printing a whole object is costly and would be wasted when no
    // sink takes the event.
    const auto& log = logger();
    if (platform::runtime::reaches_a_sink(*log, spdlog::level::info))
      log->info("Getting object (gas) : {}", proto::debug_string(object));
  } catch (...) {  // logging never fails the stream
  }
}

asio::awaitable<std::optional<ObjectStream::Item>> typed_next(OwnedObjectStream inner) {
  using Item = ObjectStream::Item;
  // `inner` is a copy held in the coroutine frame, so the stream object that was asked may go away
  // during the wait.
  auto item = co_await inner.next();
  if (!item) co_return std::nullopt;
  // A failed page passes through with its own status, metadata included.
  if (!*item) co_return Item(unexpected(std::move(item->error())));
  // Logged before the conversion, so an object that cannot be converted still leaves its event.
  log_object(**item);
  auto object = rpc::api::object_try_from_proto(**item);
  // The metadata is left empty because the headers belong to a page of objects and not to this
  // one. The inner stream is not touched, so the next ask goes on with the following object.
  if (!object) co_return Item(unexpected(status_from_error_with_metadata(std::move(object.error()), MetadataMap{})));
  co_return Item(std::move(*object));
}

}  // namespace

// The instance is a static inside the function, so it is made once, on the first call, even when
// several threads call at the same time. Callers get their own shared_ptr to it.
std::shared_ptr<spdlog::logger> logger() {
  // Never destroyed: streams log from runtime threads until the process ends.
  static const auto* const instance = platform::runtime::lasting_logger("rpc::api::client");
  return *instance;
}

// Passes a copy of the inner stream on each call. This works because copies share their position;
// otherwise every call would give the first object again.
asio::awaitable<std::optional<ObjectStream::Item>> ObjectStream::next() { return typed_next(inner_); }

}  // namespace rpc::api::client
