#include "python-sdk/src/transactions.hpp"

#include <utility>

#include "platform/core/dict.hpp"
#include "python-sdk/src/address.hpp"
#include "sdk/auto_fetch.hpp"

namespace pysdk {

using platform::unexpected;

Task<Namespace> submit(sdk::MirnClient client, sdk::keypair::Keypair signer, types::TransactionKind kind,
                       std::string label) {
  const types::MirnAddress sender = signer.address();
  auto effects = co_await client.sign_and_execute_with_retry(signer, sender, std::move(kind), std::move(label));
  if (!effects) co_return unexpected(to_py_err(effects.error()));
  co_return Namespace{platform::dict::to_value(*effects)};
}

platform::Result<std::tuple<sdk::keypair::Keypair, types::MirnAddress, std::uint64_t>, Err> TransferCoin::check(
    sdk::keypair::Keypair signer, std::string recipient, double amount) {
  auto to = parse_address(recipient);
  if (!to) return unexpected(std::move(to.error()));
  return std::tuple{std::move(signer), *to, krellons_from_mirn(amount)};
}

Task<Namespace> TransferCoin::body(sdk::MirnClient client, sdk::keypair::Keypair signer,
                                   types::MirnAddress recipient, std::uint64_t krellons) {
  // Arguments are named, never built inside a co_await expression: GCC 12 may
  // destroy such a temporary twice.
  const types::MirnAddress sender = signer.address();
  auto coin = co_await sdk::auto_fetch_coin(client, sender);
  if (!coin) co_return unexpected(to_py_err(coin.error()));
  types::TransactionKind kind{types::TransactionKind::TransferCoin{*coin, krellons, recipient}};
  std::string label = "TransferCoin";
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), std::move(label));
}

}  // namespace pysdk
