#include "python-sdk/src/faucet_request.hpp"

#include <utility>

#include "platform/core/dict.hpp"

namespace pysdk {

std::optional<Err> RequestFaucet::check_handles(const std::shared_ptr<FaucetSlot>& faucet) {
  if (faucet) return std::nullopt;
  return to_py_err(std::string("No faucet_url was provided when creating MirnClient"));
}

Task<Namespace> RequestFaucet::body(std::shared_ptr<FaucetSlot> faucet, std::string address) {
  auto held = co_await faucet->mutex.lock();
  if (!held) co_return platform::unexpected(to_py_err(held.error().message()));
  // Named, not braced inside the co_await: gcc 12 copies a braced temporary there into the
  // frame bit for bit, and a short (inline) string in it is later freed as if on the heap.
  sdk::faucet_client::GasRequest request{std::move(address)};
  auto answer = co_await faucet->client.request_gas(std::move(request));
  if (!answer) co_return platform::unexpected(to_py_err(answer.error()));
  // status, then coins_sent with amount, id and transfer_tx_digest each; made while the
  // mutex is held (`held` goes when the body returns).
  co_return Namespace{platform::dict::to_value(*answer)};
}

}  // namespace pysdk
