/*
 * Opens a channel through the codec layer and wraps it in a client whose epoch call is one unary
 * request on that channel; a failed connect hands its transport error on unchanged.
 */
#include "admin/admin.hpp"

namespace admin {

std::string status_text(const Status& status) { return status.to_short_string(); }

asio::awaitable<Result<AdminClient, platform::grpc::TransportError>> AdminClient::connect(std::string url) {
  auto channel = co_await codec::connect(std::move(url));
  if (!channel) co_return platform::unexpected(std::move(channel.error()));
  co_return AdminClient(std::move(*channel));
}

asio::awaitable<Result<AdvanceEpochResponse, Status>> AdminClient::advance_epoch(AdvanceEpochRequest request) const {
  return codec::unary<AdvanceEpochRequest, AdvanceEpochResponse>(channel_, std::string(kAdvanceEpochPath), request);
}

}  // namespace admin
