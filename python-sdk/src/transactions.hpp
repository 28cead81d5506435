#pragma once
// The signing operations of "MirnClient". Every one takes the same road:
//
//     async def transfer_coin(self, signer, recipient, amount):
//         key = signer.copy()                       # at the call; wiped when done
//         recipient = parse_address(recipient)      # ValueError at the call
//         krellons = to_krellons(amount)
//         ... then, on the runtime:
//         sender = key.address()
//         coin = await auto_fetch_coin(client, sender)        # RuntimeError, nothing sent
//         kind = TransferCoin(coin, krellons, recipient)
//         effects = await client.sign_and_execute_with_retry(key, sender, kind, "TransferCoin")
//         return effects                                       # attribute object with V1
//
// A signing operation is a row, a description with its converters (Signer
// first), a check that parses what the call parses, and a body that fetches
// its inputs and builds its kind; `submit` does the rest.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "python-sdk/src/operation.hpp"
#include "types/base.hpp"
#include "types/kinds.hpp"

namespace pysdk {

// Submits `kind` signed by `signer` with the label, and gives the effects
// form; a failure is RuntimeError with the client library's text.
Task<Namespace> submit(sdk::MirnClient client, sdk::keypair::Keypair signer, types::TransactionKind kind,
                       std::string label);

// transfer_coin($self, signer, recipient, amount)
struct TransferCoin {
  static constexpr std::string_view name = "transfer_coin";
  using Params = std::tuple<Signer, Str, F64>;
  using Handles = FacadeHandles;
  static platform::Result<std::tuple<sdk::keypair::Keypair, types::MirnAddress, std::uint64_t>, Err> check(
      sdk::keypair::Keypair signer, std::string recipient, double amount);
  static Task<Namespace> body(sdk::MirnClient client, sdk::keypair::Keypair signer, types::MirnAddress recipient,
                              std::uint64_t krellons);
};

}  // namespace pysdk
