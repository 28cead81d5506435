#pragma once
// The faucet request of "MirnClient", in Python terms:
//
//     def request_faucet(self, address):
//         if self._faucet is None:                      # at the call: no awaitable is made
//             raise RuntimeError("No faucet_url was provided when creating MirnClient")
//         async def body():
//             async with self._faucet.mutex:            # through the request and the result's form
//                 answer = await self._faucet.request_gas(recipient=address)   # verbatim
//                 return Namespace(status=answer.status, coins_sent=[...])
//         return hand_over(body())
//
// A failed request raises RuntimeError with the status text of the full node's form
// ("status: {code}, message: ...").
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "python-sdk/src/operation.hpp"

namespace pysdk {

struct RequestFaucet {
  static constexpr std::string_view name = "request_faucet";
  using Params = std::tuple<Str>;
  using Handles = FaucetHandle;
  static std::optional<Err> check_handles(const std::shared_ptr<FaucetSlot>& faucet);
  static Task<Namespace> body(std::shared_ptr<FaucetSlot> faucet, std::string address);
};

}  // namespace pysdk
