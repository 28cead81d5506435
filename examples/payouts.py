import asyncio

from mirn_sdk import Keypair, MirnClient


def mirn(krellons):
    """The MIRN float that a signing operation turns into exactly `krellons` (below 2**51)."""
    return (krellons + 0.5) / 1e9


async def krellons_of(client, address):
    """The address's balance in krellons, exact: the sum of its coins' balances (get_balance's MIRN
    float is off by up to thousands of krellons above 2**51). The listing reads every page."""
    coins = await client.list_owned_objects(address, object_type="coin")
    return sum(int.from_bytes(c.data.contents[32:40], "little") for c in coins)  # a coin: its id, its balance


# The execution's failures that prove nothing executed: the node could not be reached, the call
# never left the client, or the node refused the transaction with a code that no lost
# connection, reset stream or timeout gives.
FAILED_CALL = 'gRPC error: status: Internal, message: "RPC error: status: '
NEVER_EXECUTED = tuple(FAILED_CALL + status for status in (
    'Unavailable, message: \\"error trying to connect: ', 'Unavailable, message: \\"call not sent: ',
    "InvalidArgument, ", "NotFound, ", "FailedPrecondition, ", "Aborted, ", "Unauthenticated, "))


# What pay_once raises once an attempt may have gone out, when its fate is not known.
FATE_UNKNOWN = "Payment's fate unknown (run pay_once again with resumed=True): "


def outcome(error):
    text = str(error)
    if text.startswith(FATE_UNKNOWN):
        return "may have executed: settle, then look on the ledger before paying again"
    if text.startswith("Transaction failed: "):
        return "executed and failed, the fee is paid"
    if "Transaction executed but" in text:
        return "executed, its checkpoint not seen: look on the ledger before paying again"
    # A text without "gRPC error: " comes from a look-up or the choice of coins, before sending.
    # An earlier attempt of the same call may have executed and failed on a lock conflict: its
    # fee is paid, the recipient is not.
    if not text.startswith("gRPC error: ") or text.startswith(NEVER_EXECUTED):
        return "not executed, the recipient not paid"
    return "may have executed: settle, then look on the ledger before paying again"


async def read_again(read):
    """read()'s answer. A listing or look-up that failed says nothing of what executed: it is made
    again at once, then each second, for as long as the caller allows. One the node refused as
    invalid (a bad address) would be refused again: its error is raised."""
    pause = 0
    while True:
        try:
            return await read()
        except RuntimeError as e:
            if str(e).startswith("status: InvalidArgument, "):
                raise
        await asyncio.sleep(pause)
        pause = 1


async def settle(client, signer, timeout=120.0):
    """Returns once no submission of `signer` made before the call can still execute; raises
    when it cannot tell: TimeoutError after `timeout` seconds, or RuntimeError when the node
    refuses as invalid to move coins that stay as they are (no coin of the signer can pay the
    fee, for one).

    A transaction executes only while every object it names is at the version it names, and its
    gas names coins of its signer. Once each coin the signer holds now has a new version or is
    gone, nothing sent before can execute. Sending the unchanged coins to the signer itself
    gives them new versions, for one fee."""
    owner = signer.address()

    async def coins():
        return {c.id: c.version for c in await client.list_owned_objects(owner, "coin")}

    try:
        async with asyncio.timeout(timeout):
            before = now = await read_again(coins)
            while unchanged := [i for i, version in before.items() if now.get(i) == version]:
                sent, invalid = unchanged[:1000], None
                try:
                    await client.transfer_objects(signer, owner, sent)
                except RuntimeError as e:
                    if str(e).startswith(FAILED_CALL + "InvalidArgument, "):  # not a lock: waiting mends nothing
                        invalid = e
                    else:
                        await asyncio.sleep(1)  # its coins held by a submission still out, or its fate unknown
                now = await read_again(coins)
                # Refused while the coins it named stayed as they were (not moved meanwhile by a
                # submission made before): it will be refused as long as they do.
                if invalid and all(now.get(i) == before[i] for i in sent):
                    raise RuntimeError(f"{owner}: cannot settle: the node refuses to move the signer's coins "
                                       f"as invalid, and will while they stay as they are (no coin of the "
                                       f"signer can pay the fee, for one), so whether a submission made "
                                       f"before can still execute is not known: {invalid}") from invalid
    except TimeoutError:
        raise TimeoutError(f"{owner}: a submission made before may still execute (its coins have not "
                           f"all changed within {timeout} s)") from None


async def pay_once(client, payer, recipient, krellons, before, resumed=False, give_up=60.0, attempts=5):
    """Pays `krellons` to `recipient` unless the ledger shows them paid: its balance reached
    `before` (its balance before the first attempt, kept where a restarted bot finds it) plus the
    amount. `resumed`: the bot restarted while an attempt of this payment may have been out.
    `give_up`: the seconds given to each transfer, and to each look (made again while it fails).

    Once an attempt may have gone out, a failure that outcome() would read as "not executed"
    raises RuntimeError starting with FATE_UNKNOWN instead."""
    sent = unsettled = resumed

    async def look():
        try:
            return await asyncio.wait_for(read_again(lambda: krellons_of(client, recipient)), give_up)
        except TimeoutError:
            raise TimeoutError(f"{recipient}: its coins could not be listed within {give_up} s") from None

    try:
        for attempt in range(attempts + 1):
            if unsettled:
                await settle(client, payer)  # no attempt made so far can execute from here on
            if await look() >= before + krellons:
                return
            if attempt == attempts:
                break
            transfer = client.transfer_coin(payer, recipient, mirn(krellons))  # a bad argument raises here
            sent = True
            try:
                await asyncio.wait_for(transfer, give_up)
                return
            except TimeoutError:
                pass  # given up; it may still execute
            except RuntimeError as e:
                if outcome(e) == "executed and failed, the fee is paid":
                    raise  # it would fail again
            unsettled = True
    except Exception as e:
        if sent and outcome(e) == "not executed, the recipient not paid":
            raise RuntimeError(f"{FATE_UNKNOWN}{krellons} krellons to {recipient}: {type(e).__name__}: {e}") from e
        raise
    raise RuntimeError(f"{recipient} not paid after {attempts} attempts")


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
    print("exact:", await krellons_of(client, first), "krellons")

    # A payment draws on one coin, the payer's largest (100 MIRN here), not on the balance.
    try:
        await client.transfer_coin(payer, first, 150.0)
    except RuntimeError as e:
        print("150 MIRN:", outcome(e))

    # One submission at a time per signer: each awaited before the next.
    for recipient in list(payouts)[1:]:
        effects = await client.transfer_coin(payer, recipient, mirn(1_000))
    print("one at a time:", effects.V1.status)

    # A payment that must land once, whatever its attempts meet.
    recipient = Keypair.generate().address()
    await pay_once(client, payer, recipient, 5_000, before=await krellons_of(client, recipient))
    print("paid once:", await krellons_of(client, recipient), "krellons")


if __name__ == "__main__":
    asyncio.run(main())
