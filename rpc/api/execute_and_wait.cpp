/*
 * Opens the checkpoint subscription first, sends the transaction second and then waits on the
 * already open stream, so a checkpoint made right after the execution cannot be missed. Each early
 * exit before the send returns an error without an execution response. Once the node has answered
 * the execution, either failure of the wait carries that response along, so the caller still
 * learns what was executed.
 */
#include "rpc/api/execute_and_wait.hpp"

#include <string>
#include <utility>

#include "rpc/utils/field_mask.hpp"

namespace rpc::api {

namespace proto = rpc::proto;
using platform::unexpected;

namespace detail {

bool lists_digest(const proto::SubscribeCheckpointsResponse& message, std::string_view digest) {
  if (!message.checkpoint) return false;
  for (const auto& transaction : message.checkpoint->transactions) {
    // A missing digest becomes an empty view, so it matches only when the digest looked for is
    // empty too.
    const std::string_view listed = transaction.digest ? std::string_view(*transaction.digest) : std::string_view();
    if (listed == digest) return true;
  }
  return false;
}

asio::awaitable<bool> sleep_for(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  // as_tuple returns the error code instead of throwing it, which lets a cancelled wait come back
  // as false.
  auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  co_return !ec;
}

}  // namespace detail

asio::awaitable<platform::Result<ExecutionResponse, ExecuteAndWaitError>> execute_transaction_and_wait_for_checkpoint(
    rpc_client::Client client, ExecuteRequest request, std::chrono::nanoseconds timeout) {
  using Out = platform::Result<ExecutionResponse, ExecuteAndWaitError>;
  auto subscribe = proto::SubscribeCheckpointsRequest{}.with_read_mask(
      rpc::utils::field_mask_from_str(rpc::utils::read_masks::kSubscribeCheckpoints));
  auto opening = client.subscription_client().subscribe_checkpoints(std::move(subscribe));
  auto stream = co_await open_within(std::move(opening), timeout);
  if (!stream) co_return Out(unexpected(ExecuteAndWaitError::Rpc{std::move(stream.error())}));

  const auto& transaction = request.message.transaction;
  if (!transaction) co_return Out(unexpected(ExecuteAndWaitError::MissingTransaction{}));
  if (!transaction->digest) {
    co_return Out(unexpected(ExecuteAndWaitError::TransactionConversion{TryFromProtoError::missing("digest")}));
  }
  // Copied because request is moved into the call below, while the wait afterwards still views
  // this text.
  const std::string digest = *transaction->digest;

  // An execution whose checkpoint cannot be seen any more would only be paid for.
  if (auto end = ended_before_execution(*stream)) co_return Out(unexpected(ExecuteAndWaitError::Rpc{std::move(*end)}));

  // Bounds only the wait for a free stream; the checkpoint wait below gets the full timeout again.
  request.send_within = timeout;
  auto executed = co_await client.execution_client().execute_transaction(std::move(request));
  if (!executed) co_return Out(unexpected(ExecuteAndWaitError::Rpc{std::move(executed.error())}));

  auto waited = co_await wait_for_checkpoint(*stream, digest, timeout);
  switch (waited.outcome) {
    case CheckpointWait::Outcome::Seen:
      co_return Out(std::move(*executed));
    case CheckpointWait::Outcome::TimedOut:
      co_return Out(unexpected(ExecuteAndWaitError::CheckpointTimeout{std::move(*executed)}));
    case CheckpointWait::Outcome::StreamFailed:
      break;
  }
  co_return Out(unexpected(ExecuteAndWaitError::CheckpointStream{std::move(*executed), std::move(waited.status)}));
}

}  // namespace rpc::api
