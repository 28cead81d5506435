#pragma once
// Execute a signed transaction and wait until a checkpoint lists it.
//
//   auto r = co_await rpc::api::execute_transaction_and_wait_for_checkpoint(client, request, 30s);
//
// In this order:
// 1. Subscribe to "/mirn.rpc.SubscriptionService/SubscribeCheckpoints" with the read mask
//    "transactions.digest", "sequence_number"; goes on once the node's response headers arrived,
//    so the stream is open before the transaction is sent. Failure: Rpc. The opening (the call's
//    start up to its headers) gets `timeout` too: past it the call is reset at once (RST_STREAM
//    CANCEL, or withdrawn when it has not gone out) and the result is Rpc with DEADLINE_EXCEEDED
//    "checkpoint subscription did not open within {timeout}" (30s, 1500ms, ...). Nothing is
//    executed then and the caller's lock goes back.
// 2. No transaction in the request: MissingTransaction; no digest in it: TransactionConversion
//    (missing "digest"). Nothing is executed then. The digest text is the one waited for; the
//    node's answer is not used to learn it.
// 3. A subscription the node has already ended is not executed on: Rpc with its failing status,
//    or ABORTED "checkpoint stream ended before the transaction was executed" for an OK end (a
//    trailers-only answer among them). Only an end received by now counts; nothing is awaited.
//    Otherwise execute. Failure: Rpc. The execution waits for a stream of the connection at most
//    `timeout` (a node that takes one stream at a time has the subscription on it): past it, it
//    is withdrawn unsent and the result is Rpc with UNAVAILABLE "call not sent: no stream of the
//    connection came free within {timeout}". Nothing is executed then.
// 4. Only now start the timer: the wait gets the whole timeout counted from the end of the
//    execution. The timer races the stream (Asio's awaitable `||`, event-driven, so neither side
//    is always looked at first); the loser is cancelled.
//    - A checkpoint whose transactions[].digest equals the digest byte for byte: the execution
//      response. A message without a checkpoint counts as a checkpoint without transactions, an
//      entry without a digest as "".
//    - The timer first: CheckpointTimeout with the execution response; the subscription is reset.
//    - The stream fails first: CheckpointStream with the response and the stream's status; its
//      end is status ABORTED "checkpoint stream ended unexpectedly".
// Cancelling the awaiting operation gives up whichever call is in flight: it is reset at once, and
// the subscription too. In every outcome the subscription is reset on return unless the node
// ended it (platform/grpc/channel.hpp): the node holds nothing of this call afterwards, while the
// client lives on. An execution already sent is never withdrawn.
//
// The two sides of each race (steps 1 and 4) are spawned on the caller's executor, so run the call
// on a strand or a single-threaded context (a runtime worker's): the loser is cancelled from the
// winner's side.
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/result.hpp"
#include "rpc/api/client.hpp"
#include "rpc/api/error.hpp"
#include "rpc/proto/messages/checkpoint.hpp"

namespace rpc::api {

using ExecuteRequest = rpc_client::Request<rpc::proto::ExecuteTransactionRequest>;
using ExecutionResponse = ExecuteAndWaitError::ExecutionResponse;

asio::awaitable<platform::Result<ExecutionResponse, ExecuteAndWaitError>> execute_transaction_and_wait_for_checkpoint(
    rpc_client::Client client, ExecuteRequest request, std::chrono::nanoseconds timeout);

// How the wait after the execution ended.
struct CheckpointWait {
  enum class Outcome { Seen, TimedOut, StreamFailed };
  Outcome outcome = Outcome::Seen;
  Status status;  // StreamFailed: the stream's status
};

namespace detail {

inline constexpr std::string_view kStreamEnded = "checkpoint stream ended unexpectedly";
inline constexpr std::string_view kEndedBeforeExecution = "checkpoint stream ended before the transaction was executed";

// "30s", "1500ms", "250us", "7ns": the largest unit that shows the duration exactly.
using platform::grpc::duration_text;

// Whether the message's checkpoint lists the digest.
bool lists_digest(const rpc::proto::SubscribeCheckpointsResponse& message, std::string_view digest);

// Sleeps; true when the time passed, false when cancelled.
asio::awaitable<bool> sleep_for(std::chrono::nanoseconds duration);

// Reads the stream until a checkpoint lists the digest: OK, or the stream's failure.
template <class Stream>
asio::awaitable<platform::Result<void, Status>> watch(Stream& stream, std::string_view digest) {
  for (;;) {
    auto item = co_await stream.next();
    if (!item) co_return platform::unexpected(Status(Code::Aborted, std::string(kStreamEnded)));
    if (!*item) co_return platform::unexpected(std::move(item->error()));
    if (lists_digest(**item, digest)) co_return platform::Result<void, Status>{};
  }
}

}  // namespace detail

// Step 1's bound alone, over any opening of a stream (the subscription call, up to its
// headers): its result, or DEADLINE_EXCEEDED once `timeout` passed first; the opening is then
// cancelled, which resets its call at once. A cancelled operation gives CANCELLED "call
// cancelled", its opening cancelled and reset alike.
template <class Stream>
asio::awaitable<platform::Result<Stream, Status>> open_within(asio::awaitable<platform::Result<Stream, Status>> opening,
                                                              std::chrono::nanoseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  using Out = platform::Result<Stream, Status>;
  auto timer = detail::sleep_for(timeout);
  auto first = co_await (std::move(timer) || std::move(opening));
  if (first.index() == 1) co_return std::move(std::get<1>(first));
  if (!std::get<0>(first)) co_return Out(platform::unexpected(Status(Code::Cancelled, "call cancelled")));
  co_return Out(platform::unexpected(Status(
      Code::DeadlineExceeded, "checkpoint subscription did not open within " + detail::duration_text(timeout))));
}

// Step 3's check alone, over any stream with ended() (platform::grpc::Streaming's): the status
// that forbids executing on it, or nullopt while it is open.
template <class Stream>
std::optional<Status> ended_before_execution(const Stream& stream) {
  auto end = stream.ended();
  if (!end) return std::nullopt;
  if (end->ok()) return Status(Code::Aborted, std::string(detail::kEndedBeforeExecution));
  return end;
}

// Step 4 alone, over any stream whose next() yields checkpoint messages or a status and then
// nullopt (a platform::grpc::Streaming of SubscribeCheckpoints, or a scripted one in tests).
// A cancelled wait reports StreamFailed with the CANCELLED status of whichever side saw it.
template <class Stream>
asio::awaitable<CheckpointWait> wait_for_checkpoint(Stream& stream, std::string_view digest,
                                                    std::chrono::nanoseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (detail::sleep_for(timeout) || detail::watch(stream, digest));
  if (first.index() == 0) {
    if (std::get<0>(first)) co_return CheckpointWait{CheckpointWait::Outcome::TimedOut, {}};
    co_return CheckpointWait{CheckpointWait::Outcome::StreamFailed, Status(Code::Cancelled, "call cancelled")};
  }
  auto& watched = std::get<1>(first);
  if (watched) co_return CheckpointWait{};
  co_return CheckpointWait{CheckpointWait::Outcome::StreamFailed, std::move(watched.error())};
}

}  // namespace rpc::api
