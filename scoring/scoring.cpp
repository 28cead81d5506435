/*
 * Opens a channel to the scoring service and sends typed unary calls over it: connect() yields a
 * client only once the channel is there, and score() and health() each tie a request and answer
 * type to a path.
 */
#include "scoring/scoring.hpp"

namespace scoring {

std::string status_text(const Status& status) { return status.to_short_string(); }

asio::awaitable<Result<ScoringClient, platform::grpc::TransportError>> ScoringClient::connect(std::string url) {
  auto channel = co_await codec::connect(std::move(url));
  if (!channel) co_return platform::unexpected(std::move(channel.error()));
  co_return ScoringClient(std::move(*channel));
}

asio::awaitable<Result<ScoreResponse, Status>> ScoringClient::score(ScoreRequest request) const {
  // Not a coroutine: the codec's awaitable is handed to the caller as it is.
  return codec::unary<ScoreRequest, ScoreResponse>(channel_, std::string(kScorePath), std::move(request));
}

asio::awaitable<Result<HealthResponse, Status>> ScoringClient::health(HealthRequest request) const {
  return codec::unary<HealthRequest, HealthResponse>(channel_, std::string(kHealthPath), request);
}

}  // namespace scoring
