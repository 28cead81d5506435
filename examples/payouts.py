import asyncio

from mirn_sdk import Keypair, MirnClient


def mirn(krellons):
    """The MIRN float that a signing operation turns into exactly `krellons` (below 2**51)."""
    return (krellons + 0.5) / 1e9


# The execution's failures that prove nothing executed: the node could not be reached, the call
# never left the client, or the node refused the transaction with a code that no lost
# connection, reset stream or timeout gives.
FAILED_CALL = 'gRPC error: status: Internal, message: "RPC error: status: '
NEVER_EXECUTED = tuple(FAILED_CALL + status for status in (
    'Unavailable, message: \\"error trying to connect: ', 'Unavailable, message: \\"call not sent: ',
    "InvalidArgument, ", "NotFound, ", "FailedPrecondition, ", "Aborted, ", "Unauthenticated, "))


def outcome(error):
    text = str(error)
    if text.startswith("Transaction failed: "):
        return "executed and failed, the fee is paid"
    if "Transaction executed but" in text:
        return "executed, its checkpoint not seen: look on the ledger before paying again"
    # A text without "gRPC error: " comes from a look-up or the choice of coins, before sending.
    # An earlier attempt of the same call may have executed and failed on a lock conflict: its
    # fee is paid, the recipient is not.
    if not text.startswith("gRPC error: ") or text.startswith(NEVER_EXECUTED):
        return "not executed, the recipient not paid"
    return "may have executed: look on the ledger before paying again"


async def main():
    client = await MirnClient(chain="localnet")
    payer = Keypair.generate()
    await client.request_faucet(payer.address())  # five coins of 100 MIRN

    # Many recipients, one transaction: one fee and one checkpoint wait, and no lock conflict.
    payouts = {Keypair.generate().address(): krellons
               for krellons in (1_000_000_001, 2_500_000_000, 999)}
    effects = await client.pay_coins(payer, list(payouts), [mirn(k) for k in payouts.values()])
    print("payout:", effects.V1.status, "to", len(payouts), "recipients in one transaction")
    first = next(iter(payouts))
    print("exact:", int((await client.get_balance(first)) * 1e9 + 0.5), "krellons")

    # A payment draws on one coin, the payer's largest (100 MIRN here), not on the balance.
    try:
        await client.transfer_coin(payer, first, 150.0)
    except RuntimeError as e:
        print("150 MIRN:", outcome(e))

    # One submission at a time per signer: each awaited before the next.
    for recipient in list(payouts)[1:]:
        effects = await client.transfer_coin(payer, recipient, mirn(1_000))
    print("one at a time:", effects.V1.status)


if __name__ == "__main__":
    asyncio.run(main())
