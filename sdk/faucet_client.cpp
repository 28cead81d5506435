/*
 * Opens the faucet's channel and sends its one unary request over it, both through the shared BCS
 * codec; a failed connection or call comes back as an error value.
 */
#include "sdk/faucet_client.hpp"

namespace sdk::faucet_client {

asio::awaitable<Result<FaucetClient, TransportError>> FaucetClient::connect(std::string url) {
  auto channel = co_await codec::connect(std::move(url));
  if (!channel) co_return platform::unexpected(std::move(channel.error()));
  co_return FaucetClient(std::move(*channel));
}

asio::awaitable<Result<GasResponse, Status>> FaucetClient::request_gas(GasRequest request) const {
  return codec::unary<GasRequest, GasResponse>(channel_, std::string(kRequestGasPath), std::move(request));
}

}  // namespace sdk::faucet_client
