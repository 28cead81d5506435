"""The signing operations' retry against the fake node, where it meets what the network did:
once the node has executed a transaction its effects alone decide a retry (a conflict they report
is retried; whatever failed after them never is, whatever its text), and a retry fetches again
the coin or the objects the operation fetched itself, so that concurrent submissions by one
signer with several coins all go through; a coin choice or look-up that fails then ends the call
with the text the first attempt would have given."""
import asyncio
import threading

import grpc

import pytest

from client_support import client_of, run
from fakenet.server import Push
from fakenet_support import FEE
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


def fees(node):
    return node.ledger.current_epoch.fees.total_fee


@pytest.mark.parametrize("effects", ["success", "failure"])
@pytest.mark.parametrize("method", ["create_model", "transfer_coin"])
def test_a_failure_after_the_execution_answered_is_returned_after_one_execution(fake_node, method, effects):
    """The checkpoint stream fails after the execution with a text of the retry's own. Whatever the
    effects reported, a success or a failure that is no conflict (its fee charged all the same),
    they alone decide: the transaction is executed and paid for once."""
    signer, _ = funded(fake_node, 50 * MIRN)
    if effects == "failure":
        fake_node.fail_next()
    fake_node.push = Push("error", message=LOCKED_TEXT)
    args = (100, 1.0) if method == "create_model" else (RECIPIENT, 0.5)

    async def main():
        client = await client_of(fake_node)
        return await getattr(client, method)(signer, *args)

    with pytest.raises(RuntimeError) as e:
        run(main())
    assert str(e.value).startswith(STREAM_FAILED) and LOCKED_TEXT in str(e.value)
    assert executions(fake_node) == 1 and fees(fake_node) == FEE
    took_place = effects == "success"
    if method == "create_model":
        assert len(fake_node.ledger.system.models) == took_place
    else:
        assert fake_node.ledger.balance(bytes.fromhex(RECIPIENT)) == (MIRN // 2 if took_place else 0)


def test_failed_effects_that_report_a_conflict_are_retried_whatever_follows_them(fake_node):
    """The first execution's effects report a conflict on the larger coin, and its checkpoint
    stream then fails with a text that is no retry text: the effects decide, the retry leaves the
    coin out and goes through."""
    signer, coins = funded(fake_node, 5 * MIRN, 3 * MIRN)
    big = coins[0].object_id
    fake_node.fail_next(6, f"ObjectLockConflict on Object (0x{big.hex()}, 1, x) held elsewhere")
    fake_node.push = Push("error", message="subscription dropped")

    def stream_again(answers):
        fake_node.push = Push()  # the second execution's checkpoint arrives
        return answers

    fake_node.hook("ExecuteTransaction", messages=stream_again)

    async def main():
        client = await client_of(fake_node)
        return await client.transfer_coin(signer, RECIPIENT, 0.5)

    assert run(main()).V1.status == "Success"
    first, second = [c.request.transaction for c in fake_node.calls("ExecuteTransaction")]
    assert first.kind.transfer_coin.coin.object_id == big.hex()
    assert second.kind.transfer_coin.coin.object_id == coins[1].object_id.hex()
    assert big.hex() not in [r.object_id for r in second.gas_payment]
    assert fees(fake_node) == 2 * FEE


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
        f"Data error: No available gas coin for address {signer.address()} (excluded 1 locked coins)")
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


# Each operation, with the arguments after the signer. The first four spend a coin they chose
# themselves and choose it again on a retry; the last two spend none.
ONE_COIN_OPERATIONS = {
    "transfer_coin": lambda node: (RECIPIENT, 0.5),
    "add_stake": lambda node: (validator(node), 1.0),
    "pay_coins": lambda node: ([RECIPIENT], [0.5]),
    "add_stake_to_model": lambda node: ("0x" + "77" * 32, 1.0),
    "create_model": lambda node: (100, 1.0),
    "set_validator_commission_rate": lambda node: (5,),
}


@pytest.mark.parametrize("method", ONE_COIN_OPERATIONS)
def test_a_signer_whose_only_coin_is_locked_gets_the_gas_selections_text(fake_node, method):
    """The network refuses the one coin as a lock conflict; the retry leaves it out and finds no
    coin for gas, whether the operation chooses its own coin again first or not."""
    signer, [coin] = funded(fake_node, 50 * MIRN)
    fake_node.ledger.lock_object(coin.object_id, refusals=1)

    async def main():
        client = await client_of(fake_node)
        return await getattr(client, method)(signer, *ONE_COIN_OPERATIONS[method](fake_node))

    with pytest.raises(RuntimeError) as e:
        run(main())
    assert str(e.value) == f"Data error: No available gas coin for address {signer.address()} (excluded 1 locked coins)"
    assert executions(fake_node) == 1 and fees(fake_node) == 0  # refused before it ran


@pytest.mark.parametrize("method, looked_up, before_the_retry", [
    # auto-fetch and gas listings, then the coin's listing again
    ("transfer_coin", "ListOwnedObjects", 2),
    # the object's look-up, then the look-up again (the gas listing is another method)
    ("transfer_objects", "GetObject", 1),
])
def test_a_look_up_that_fails_on_a_retry_reads_as_the_first_one(fake_node, method, looked_up, before_the_retry):
    signer, coins = funded(fake_node, 5 * MIRN, 3 * MIRN)
    args = (RECIPIENT, 0.5) if method == "transfer_coin" else (RECIPIENT, ["0x" + coins[1].object_id.hex()])

    def failed_at(calls_before):
        """The text of the operation whose look-up fails after `calls_before` good ones."""
        if calls_before:
            fake_node.hook(looked_up, messages=lambda answers: answers, times=calls_before)
        fake_node.hook(looked_up, status=grpc.StatusCode.UNAVAILABLE, message="look-up lost")

        async def main():
            client = await client_of(fake_node)
            return await getattr(client, method)(signer, *args)

        with pytest.raises(RuntimeError) as e:
            run(main())
        return str(e.value)

    first = failed_at(0)
    assert executions(fake_node) == 0
    fake_node.ledger.lock_object(coins[0].object_id, refusals=1)
    assert failed_at(before_the_retry) == first
    assert executions(fake_node) == 1
