"""MirnClient against a full node (grpcio) that takes few streams at a time on a connection
(SETTINGS_MAX_CONCURRENT_STREAMS) and counts a stream the client reset against that limit until
its handler ends. Streams it refuses (REFUSED_STREAM) were never processed: the client sends them
again, so calls answer instead of failing, and a transaction is executed once. A new client keeps
to the limit before the node's SETTINGS arrive (beyond it grpcio resets with ENHANCE_YOUR_CALM,
which does not say the stream went unprocessed). A submission on a node of one stream ends."""
import asyncio
import time

import pytest

from client_support import client_of, load_example, run, status_text
from fakenet import FakeNode
from module_support import Keypair

MIRN = 10**9
RECIPIENT = "09" * 32
OWNER = bytes([0x42]) * 32
OWNER_TEXT = "0x" + OWNER.hex()
SLOW = 2.0  # seconds a GetObject handler runs, whether or not the client still waits
PAGES = 20


def slow_objects(node, count):
    """`count` GetObject answers that take SLOW seconds; an object to ask for."""
    node.hook("GetObject", delay=SLOW, times=count)
    return "0x" + node.ledger.add_coin(OWNER, 7).object_id.hex()


async def give_up_slow_calls(client, object_id, count):
    """`count` GetObject calls, each given up after 50 ms: the node still runs their handlers."""
    for _ in range(count):
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(client.get_object(object_id), 0.05)


def paged_listing(node):
    """The owner's coins, one to a page: a listing of PAGES calls."""
    node.owned_page_token_size = 8
    return sorted(node.ledger.add_coin(OWNER, 1000 + i).object_id.hex() for i in range(PAGES))


def ids(listing):
    return sorted(o.id[2:] for o in listing)


def eventually(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.02)
    return predicate()


def given_up_then(limit, given_up, then):
    """On a node taking `limit` streams at a time, with a signer holding 5 MIRN: `given_up` slow
    calls given up, then at once `then(client, signer)`. The node and that call's result, once
    the node holds no subscription."""
    with FakeNode(max_streams=limit) as node:
        object_id = slow_objects(node, given_up)
        signer = Keypair.generate()
        node.ledger.add_coin(bytes.fromhex(signer.address()), 5 * MIRN)

        async def main():
            client = await client_of(node)
            await give_up_slow_calls(client, object_id, given_up)
            return await then(client, signer)

        result = run(main())
        assert eventually(lambda: node.subscriptions.count() == 0)
        return node, result


# The node holds 4 slots, all taken by handlers of calls already given up (and 2 more refused):
# calls made at once wait until those handlers end, and answer.
def test_given_up_calls_then_calls_at_once():
    def at_once(client, signer):
        return asyncio.gather(client.get_balance(signer.address()),
                              client.list_owned_objects(signer.address(), object_type="coin"),
                              client.transfer_coin(signer, RECIPIENT, 0.5),
                              return_exceptions=True)

    node, (balance, coins, effects) = given_up_then(4, 6, at_once)
    assert balance == 5.0
    assert len(coins) == 1, coins
    assert effects.V1.status == "Success", effects
    assert len(node.calls("ExecuteTransaction")) == 1
    assert node.ledger.balance(bytes.fromhex(RECIPIENT)) == MIRN // 2


# The transfer's execution is refused while the node still runs two given-up calls' handlers
# and holds the transfer's subscription; it goes out again and executes once.
def test_a_refused_execution_goes_out_again_and_executes_once():
    node, effects = given_up_then(2, 2, lambda client, signer: client.transfer_coin(signer, RECIPIENT, 0.5))
    assert effects.V1.status == "Success"
    slow = node.calls("GetObject")
    [executed] = node.calls("ExecuteTransaction")
    # Nothing else holds the execution back: it reached the node once a handler had ended.
    assert executed.time >= slow[0].time + SLOW
    assert effects.V1.transaction_digest == executed.request.transaction.digest
    assert node.ledger.balance(bytes.fromhex(RECIPIENT)) == MIRN // 2
    assert node.ledger.balance(bytes.fromhex(executed.request.transaction.sender)) == 5 * MIRN - MIRN // 2 - 1000


# Many listings of 20 pages at once on one client: the node frees a slot only after its handler
# has ended, so a page sent at once into a slot the client saw freed is refused, then sent again.
# As a new client's first calls too: before the node's SETTINGS, one stream.
@pytest.mark.parametrize("limit, listings, warm", [(2, 30, True), (8, 100, True), (2, 20, False)])
def test_concurrent_listings_all_answer(limit, listings, warm):
    with FakeNode(max_streams=limit) as node:
        expected = paged_listing(node)

        async def main():
            client = await client_of(node)
            if warm:
                await client.get_balance(OWNER_TEXT)
            return await asyncio.gather(
                *(client.list_owned_objects(OWNER_TEXT, object_type="coin") for _ in range(listings)),
                return_exceptions=True)

        results = run(main())
        failures = [str(r) for r in results if isinstance(r, BaseException)]
        assert failures == []
        assert all(ids(r) == expected for r in results)
        assert len(node.calls("ListOwnedObjects")) == listings * PAGES


# A node that takes one stream at a time: the checkpoint subscription holds it, and the execution
# cannot go out beside it. It waits for a stream as long as the subscription's opening may take,
# then the submission fails with the execution unsent: nothing executed, and the client goes on.
def test_a_submission_on_a_node_of_one_stream_ends_unsent():
    with FakeNode(max_streams=1) as node:
        signer = Keypair.generate()
        node.ledger.add_coin(bytes.fromhex(signer.address()), 5 * MIRN)

        async def main():
            client = await client_of(node)
            with pytest.raises(RuntimeError) as e:
                await asyncio.wait_for(client.transfer_coin(signer, RECIPIENT, 0.5), 60)
            return str(e.value), await client.get_balance(signer.address())

        text, balance = run(main())
        unsent = status_text("Unavailable", "call not sent: no stream of the connection came free within 30s")
        assert text == "gRPC error: " + status_text("Internal", "RPC error: " + unsent.replace('"', '\\"'))
        assert load_example("payouts").outcome(RuntimeError(text)) == "not executed, the recipient not paid"
        assert node.calls("ExecuteTransaction") == []
        assert balance == 5.0
        assert eventually(lambda: node.subscriptions.count() == 0)
