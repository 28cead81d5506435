"""The signing operations' retry against the fake node, where it meets what the network did: a
transaction that took effect is never sent again, whatever the text of the failure that came
after it, and a retry fetches again the coin or the objects the operation fetched itself, so
that concurrent submissions by one signer with several coins all go through."""
import asyncio
import threading

import pytest

from client_support import client_of, run
from fakenet.server import Push
from module_support import Keypair

MIRN = 10**9
RECIPIENT = "09" * 32
STREAM_FAILED = ('gRPC error: status: Internal, message: "Transaction executed but checkpoint stream had an error: '
                 "status: Unavailable")
# A text of the retry's own: were it a refusal of the execution, the operation would try again.
LOCKED_TEXT = "subscription dropped: inputs already locked by a different transaction"


def funded(node, *balances):
    signer = Keypair.generate()
    coins = [node.ledger.add_coin(bytes.fromhex(signer.address()), b) for b in balances]
    return signer, coins


def executions(node):
    return len(node.calls("ExecuteTransaction"))


@pytest.mark.parametrize("method", ["create_model", "transfer_coin"])
def test_a_failure_after_the_transaction_took_effect_is_returned_after_one_execution(fake_node, method):
    signer, _ = funded(fake_node, 50 * MIRN)
    fake_node.push = Push("error", message=LOCKED_TEXT)
    args = (100, 1.0) if method == "create_model" else (RECIPIENT, 0.5)

    async def main():
        client = await client_of(fake_node)
        return await getattr(client, method)(signer, *args)

    with pytest.raises(RuntimeError) as e:
        run(main())
    assert str(e.value).startswith(STREAM_FAILED) and LOCKED_TEXT in str(e.value)
    assert executions(fake_node) == 1
    if method == "create_model":
        assert len(fake_node.ledger.system.models) == 1
    else:
        assert fake_node.ledger.balance(bytes.fromhex(RECIPIENT)) == MIRN // 2


def listings_meet(node, count=2):
    """Holds each of the next `count` ListOwnedObjects answers, once computed, until all of them
    are: the coin choices of `count` concurrent operations see the same ledger."""
    barrier = threading.Barrier(count, timeout=10)

    def hold(answers):
        barrier.wait()
        return answers

    node.hook("ListOwnedObjects", messages=hold, times=count)


def validator(node):
    return node.ledger.system.validators[0].address.hex()


# Each operation spends the signer's largest coin, which it fetched itself.
OPERATIONS = {
    "transfer_coin": lambda node: (RECIPIENT, 0.5),
    "pay_coins": lambda node: ([RECIPIENT], [0.5]),
    "add_stake": lambda node: (validator(node), 1.0),
}


@pytest.mark.parametrize("first, second", [("transfer_coin", "transfer_coin"), ("pay_coins", "add_stake")])
def test_two_operations_of_one_signer_that_chose_the_same_coin_both_go_through(fake_node, first, second):
    signer, coins = funded(fake_node, 5 * MIRN, 3 * MIRN, 2 * MIRN)
    listings_meet(fake_node)

    async def main():
        client = await client_of(fake_node)
        return await asyncio.gather(getattr(client, first)(signer, *OPERATIONS[first](fake_node)),
                                    getattr(client, second)(signer, *OPERATIONS[second](fake_node)))

    results = run(main())
    assert [r.V1.status for r in results] == ["Success", "Success"]
    # Both chose the largest coin; the one that ran second was refused once, then spent another.
    kinds = [c.request.transaction.kind for c in fake_node.calls("ExecuteTransaction")]
    spent = [getattr(k, k.WhichOneof("kind")) for k in kinds]
    spent = [s.coins[0] if hasattr(s, "coins") else s.coin if hasattr(s, "coin") else s.coin_ref for s in spent]
    assert len(spent) == 3
    assert [s.object_id for s in spent] == [coins[0].object_id.hex()] * 2 + [coins[1].object_id.hex()]


def test_with_one_coin_the_second_operation_fails_and_the_first_stands(fake_node):
    signer, _ = funded(fake_node, 5 * MIRN)
    listings_meet(fake_node)

    async def main():
        client = await client_of(fake_node)
        return await asyncio.gather(client.transfer_coin(signer, RECIPIENT, 0.5),
                                    client.transfer_coin(signer, RECIPIENT, 0.25), return_exceptions=True)

    results = run(main())
    [effects] = [r for r in results if not isinstance(r, BaseException)]
    [error] = [r for r in results if isinstance(r, BaseException)]
    assert effects.V1.status == "Success"
    assert type(error) is RuntimeError and str(error) == (
        f"Data error: No available coin for address {signer.address()} (excluded 1 locked coins). "
        "Ensure the address has multiple coins for concurrent submissions.")
    assert executions(fake_node) == 2
    sent = 500_000_000 if results[0] is effects else 250_000_000
    assert fake_node.ledger.balance(bytes.fromhex(RECIPIENT)) == sent


def test_an_object_named_by_id_is_looked_up_again(fake_node):
    """transfer_objects reads the largest coin's reference first; transfer_coin then spends that
    coin too. Whichever runs second is refused on it and goes through on its retry: transfer_coin
    with another coin, transfer_objects with the coin's new reference."""
    signer, coins = funded(fake_node, 5 * MIRN, 3 * MIRN, 2 * MIRN)
    looked_up = threading.Event()

    def answered(answers):
        looked_up.set()
        return answers

    fake_node.hook("GetObject", messages=answered)

    async def main():
        client = await client_of(fake_node)
        moved = client.transfer_objects(signer, RECIPIENT, [coins[0].object_id.hex()])
        assert await asyncio.to_thread(looked_up.wait, 10)
        paid = client.transfer_coin(signer, RECIPIENT, 0.5)
        return await asyncio.gather(moved, paid)

    results = run(main())
    assert [r.V1.status for r in results] == ["Success", "Success"]
    assert executions(fake_node) == 3
    recipient = bytes.fromhex(RECIPIENT)
    assert fake_node.ledger.current(coins[0].object_id).owner.address == recipient
