"""transfer_coin, the first signing operation, against the fake node: the checks made at the
call, the coin it spends, the amount it sends, the effects it resolves to, the failures it
raises, and a lock conflict survived by the client library's retry."""
import asyncio
import gc
import math
import time

import pytest

from client_support import client_of, run, status_text
from fakenet import FakeNode, text
from module_support import Keypair

MIRN = 10**9
RECIPIENT = "09" * 32


def transfer(node, signer, recipient=RECIPIENT, amount=0.5):
    async def main():
        client = await client_of(node)
        return await client.transfer_coin(signer, recipient, amount)

    return run(main())


def funded(node, *balances):
    signer = Keypair.generate()
    coins = [node.ledger.add_coin(bytes.fromhex(signer.address()), b) for b in balances]
    return signer, coins


def sent_kind(node):
    return node.calls("ExecuteTransaction")[-1].request.transaction.kind


@pytest.mark.parametrize("args, cls, message", [
    (("kp", "0x1", 1.0), TypeError, "argument 'signer': 'str' object is not an instance of 'Keypair'"),
    ((None, "0x1", 1.0), TypeError, "argument 'signer': 'None' is not an instance of 'Keypair'"),
    ((Keypair.generate(), 1, 1.0), TypeError, "argument 'recipient': 'int' object is not an instance of 'str'"),
    ((Keypair.generate(), "0x1", "1"), TypeError, "argument 'amount': must be real number, not str"),
    ((Keypair.generate(), "xyz", 1.0), ValueError, "Unable to parse AccountAddress (must be hex string of length 32)"),
    ((Keypair.generate(), "1" * 63, 1.0), ValueError,
     "Unable to parse AccountAddress (must be hex string of length 32)"),
    ((Keypair.generate(), "xyz", "1"), TypeError, "argument 'amount': must be real number, not str"),  # types first
    # An amount that means nothing is refused rather than sent as 0 or as 2^64 - 1 krellons.
    ((Keypair.generate(), "0x1", -5.0), ValueError,
     "argument 'amount': must be a finite amount of MIRN not below zero, not -5.0"),
    ((Keypair.generate(), "0x1", -1e-300), ValueError,
     "argument 'amount': must be a finite amount of MIRN not below zero, not -1e-300"),
    ((Keypair.generate(), "0x1", math.nan), ValueError,
     "argument 'amount': must be a finite amount of MIRN not below zero, not nan"),
    ((Keypair.generate(), "0x1", math.inf), ValueError,
     "argument 'amount': must be a finite amount of MIRN not below zero, not inf"),
    ((Keypair.generate(), "xyz", -1.0), ValueError,
     "Unable to parse AccountAddress (must be hex string of length 32)"),  # the recipient first
])
def test_checks_made_by_the_call(fake_node, args, cls, message):
    async def main():
        client = await client_of(fake_node)
        with pytest.raises(cls) as e:
            client.transfer_coin(*args)
        return e.value

    error = run(main())
    assert type(error) is cls and str(error) == message
    assert fake_node.calls("ListOwnedObjects") == []


def test_a_sender_without_coins(fake_node):
    signer = Keypair.generate()
    with pytest.raises(RuntimeError) as e:
        transfer(fake_node, signer)
    assert str(e.value) == "No coin found for " + signer.address()
    assert fake_node.calls("ExecuteTransaction") == []


def test_transfers_from_the_largest_coin_and_resolves_to_the_effects(fake_node):
    signer, coins = funded(fake_node, 2 * MIRN, 7 * MIRN, 7 * MIRN)
    effects = transfer(fake_node, signer, "0x" + RECIPIENT, 0.5)
    assert list(vars(effects)) == ["V1"]
    assert effects.V1.status == "Success"
    kind = sent_kind(fake_node)
    assert kind.transfer_coin.coin.object_id == coins[1].object_id.hex()  # largest, the first of a tie
    assert kind.transfer_coin.amount == 500_000_000 and kind.transfer_coin.recipient == RECIPIENT
    assert fake_node.ledger.balance(bytes.fromhex(RECIPIENT)) == 500_000_000
    digest = fake_node.calls("ExecuteTransaction")[-1].request.transaction.digest
    assert effects.V1.transaction_digest == digest


@pytest.mark.parametrize("amount, krellons", [
    (0.0, 0), (-0.0, 0), (1e-9, 1), (0.5, 500_000_000), (1.0000000015, 1_000_000_001),
])
def test_the_amount_is_converted_to_krellons_at_the_call(fake_node, amount, krellons):
    signer, _ = funded(fake_node, 5 * MIRN)
    transfer(fake_node, signer, amount=amount)
    kind = sent_kind(fake_node).transfer_coin
    assert kind.HasField("amount") and kind.amount == krellons  # present even when 0


def test_a_transaction_that_fails_on_the_network(fake_node):
    signer, coins = funded(fake_node, 5 * MIRN)
    with pytest.raises(RuntimeError) as e:
        transfer(fake_node, signer, amount=6.0)  # more than the coin holds
    assert sent_kind(fake_node).transfer_coin.amount == 6 * MIRN
    digest = fake_node.calls("ExecuteTransaction")[-1].request.transaction.digest
    assert str(e.value).startswith(f"Transaction failed: TransferCoin failed (digest: {digest}): Failure {{ error: ")


def test_a_lock_conflict_is_retried_without_the_conflicting_coin(fake_node):
    signer, coins = funded(fake_node, 3 * MIRN, 5 * MIRN)
    fake_node.ledger.lock_object(coins[1].object_id, refusals=1)
    effects = transfer(fake_node, signer)
    assert effects.V1.status == "Success"
    attempts = [c.request.transaction for c in fake_node.calls("ExecuteTransaction")]
    assert [[r.object_id for r in t.gas_payment] for t in attempts] == [
        [coins[1].object_id.hex(), coins[0].object_id.hex()],  # largest first
        [coins[0].object_id.hex()],  # the coin named in the conflict left out
    ]
    # The coin to transfer was the client's own choice: it is chosen again outside the conflict.
    assert [t.kind.transfer_coin.coin.object_id for t in attempts] == [coins[1].object_id.hex(),
                                                                       coins[0].object_id.hex()]


def test_the_key_is_copied_at_the_call(fake_node):
    signer, _ = funded(fake_node, 5 * MIRN)
    sender = signer.address()

    async def main():
        nonlocal signer
        client = await client_of(fake_node)
        awaitable = client.transfer_coin(signer, RECIPIENT, 1.0)
        del signer
        gc.collect()
        return await awaitable

    assert run(main()).V1.status == "Success"
    assert fake_node.calls("ExecuteTransaction")[-1].request.transaction.sender == sender


# ---------------- a node that breaks the listing or the subscription ----------------
# A cursor that never moves would page for ever (the gas payment would fill with copies of one
# coin): the coin's listing (transfer_coin) or the gas coins' (transfer_objects) fails instead,
# having asked each token once, and nothing is sent.
@pytest.mark.parametrize("method, stuck, listings", [
    ("transfer_coin", (b"A",), 2),
    ("transfer_coin", (b"A", b"B"), 3),
    ("transfer_objects", (b"A", b"B"), 3),
])
def test_a_repeated_page_token_fails_the_coin_selection(fake_node, method, stuck, listings):
    signer, coins = funded(fake_node, 3 * MIRN, 5 * MIRN)
    fake_node.stuck_page_tokens = stuck
    args = (RECIPIENT, 0.5) if method == "transfer_coin" else (RECIPIENT, ["0x" + coins[0].object_id.hex()])

    async def main():
        client = await client_of(fake_node)
        return await getattr(client, method)(signer, *args)

    with pytest.raises(RuntimeError) as e:
        run(main())
    repeated = status_text("Internal", "next_page_token 0x41 was already sent in this listing")
    assert str(e.value) == (repeated if method == "transfer_coin" else "Data error: " + repeated)
    assert len(fake_node.calls("ListOwnedObjects")) == listings
    assert fake_node.calls("ExecuteTransaction") == []


# The node ended the subscription at once (trailers only, status OK): executing could never be
# confirmed, so nothing is executed.
def test_a_subscription_ended_before_the_execution_executes_nothing(fake_node):
    signer, _ = funded(fake_node, 5 * MIRN)
    fake_node.hook("SubscribeCheckpoints", messages=[])
    with pytest.raises(RuntimeError) as e:
        transfer(fake_node, signer)
    ended = status_text("Aborted", "checkpoint stream ended before the transaction was executed")
    assert str(e.value) == "gRPC error: " + status_text("Internal", "RPC error: " + ended.replace('"', '\\"'))
    assert fake_node.calls("ExecuteTransaction") == []
    assert fake_node.ledger.balance(bytes.fromhex(RECIPIENT)) == 0


async def until(predicate, timeout=5.0):
    """Polls `predicate` on the running loop for up to `timeout` seconds; its last answer."""
    deadline = time.monotonic() + timeout
    while not predicate() and time.monotonic() < deadline:
        await asyncio.sleep(0.02)
    return predicate()


# Headers that never come (a node sending them only with its first checkpoint): the opening is
# bounded by the checkpoint wait's 30 s, the subscription is reset at once (the node holds none
# while the client lives), nothing is executed, and the client's lock goes back: a query waiting
# behind the transfer is then served.
def test_a_subscription_that_never_opens_fails_after_the_wait_and_frees_the_client(fake_node):
    signer, _ = funded(fake_node, 5 * MIRN)
    fake_node.late_subscription_headers = True

    async def main():
        client = await client_of(fake_node)
        transfer_ = asyncio.ensure_future(client.transfer_coin(signer, RECIPIENT, 0.5))
        await asyncio.get_running_loop().run_in_executor(None, fake_node.subscriptions.wait_for)
        balance = asyncio.ensure_future(client.get_balance(signer.address()))
        failed, balance = await asyncio.gather(transfer_, balance, return_exceptions=True)
        await until(lambda: fake_node.subscriptions.count() == 0)
        return failed, balance, fake_node.subscriptions.count()

    failed, balance, still_open = run(main())
    opened = status_text("DeadlineExceeded", "checkpoint subscription did not open within 30s")
    assert isinstance(failed, RuntimeError)
    assert str(failed) == "gRPC error: " + status_text("Internal", "RPC error: " + opened.replace('"', '\\"'))
    assert balance == 5.0
    assert fake_node.calls("ExecuteTransaction") == []
    assert still_open == 0


async def give_up_transfer(node, client, signer, how):
    """Starts a transfer and gives it up while its subscription opens (a node with
    late_subscription_headers): by asyncio.wait_for's timeout, or by cancelling its task once
    the node holds the subscription."""
    subscribed = len(node.calls("SubscribeCheckpoints"))
    transfer_ = client.transfer_coin(signer, RECIPIENT, 0.5)
    if how == "wait_for":
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(transfer_, 1.0)
        return
    assert await until(lambda: len(node.calls("SubscribeCheckpoints")) > subscribed, 10.0), "never subscribed"
    transfer_.cancel()
    with pytest.raises(asyncio.CancelledError):
        await transfer_


# Submissions given up while their subscription opens: each subscription is reset at once, so
# the node holds none of them while the client lives, nothing is executed, and the client goes on.
@pytest.mark.parametrize("how, count", [("wait_for", 3), ("cancel", 5)])
def test_given_up_submissions_leave_no_subscription_open(fake_node, how, count):
    signer, _ = funded(fake_node, 5 * MIRN)
    fake_node.late_subscription_headers = True

    async def main():
        client = await client_of(fake_node)
        still_open = []
        for _ in range(count):
            await give_up_transfer(fake_node, client, signer, how)
            await until(lambda: fake_node.subscriptions.count() == 0)
            still_open.append(fake_node.subscriptions.count())
        return still_open, await client.get_balance(signer.address())

    still_open, balance = run(main())
    assert len(fake_node.calls("SubscribeCheckpoints")) == count  # each given up while it opened
    assert still_open == [0] * count
    assert balance == 5.0
    assert fake_node.calls("ExecuteTransaction") == []


# A node that takes few streams at a time on a connection (SETTINGS_MAX_CONCURRENT_STREAMS):
# more given-up submissions than that leave every stream free, and a query on the same client
# still answers.
def test_more_given_up_submissions_than_the_nodes_stream_limit_leave_the_client_usable():
    with FakeNode(max_streams=3) as node:
        signer, _ = funded(node, 5 * MIRN)
        node.late_subscription_headers = True

        async def main():
            client = await client_of(node)
            for _ in range(2 * node.max_streams):
                await give_up_transfer(node, client, signer, "cancel")
                await until(lambda: node.subscriptions.count() == 0)
            balance = await asyncio.wait_for(client.get_balance(signer.address()), 10.0)
            await until(lambda: node.subscriptions.count() == 0)
            return balance, node.subscriptions.count()

        assert run(main()) == (5.0, 0)
        assert len(node.calls("SubscribeCheckpoints")) == 2 * node.max_streams
        assert node.calls("ExecuteTransaction") == []
