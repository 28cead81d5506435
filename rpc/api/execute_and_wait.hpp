#pragma once
// Execute a signed transaction and wait until a checkpoint lists it.
//
//   auto r = co_await rpc::api::execute_transaction_and_wait_for_checkpoint(client, request, 30s);
//
// In this order:
// 1. Subscribe to "/mirn.rpc.SubscriptionService/SubscribeCheckpoints" with the read mask
//    "transactions.digest", "sequence_number"; returns once the node's response headers arrived,
//    so the stream is open before the transaction is sent. Failure: Rpc.
// 2. No transaction in the request: MissingTransaction; no digest in it: TransactionConversion
//    (missing "digest"). Nothing is executed then. The digest text is the one waited for; the
//    node's answer is not used to learn it.
// 3. Execute. Failure: Rpc.
// 4. Only now start the timer: the wait gets the whole timeout counted from the end of the
//    execution. The timer races the stream (Asio's awaitable `||`, event-driven, so neither side
//    is always looked at first); the loser is cancelled.
//    - A checkpoint whose transactions[].digest equals the digest byte for byte: the execution
//      response. A message without a checkpoint counts as a checkpoint without transactions, an
//      entry without a digest as "".
//    - The timer first: CheckpointTimeout with the execution response.
//    - The stream fails first: CheckpointStream with the response and the stream's status; its
//      end is status ABORTED "checkpoint stream ended unexpectedly".
// Cancelling the awaiting operation stops whichever call is in flight; both calls are reset when
// the coroutine returns. An execution already sent is never withdrawn.
//
// The two sides of the race are spawned on the caller's executor, so run the call on a strand or
// a single-threaded context (a runtime worker's): the loser is cancelled from the winner's side.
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
