"""examples/payouts.py against the fake network, its ledger checked afterwards.

The failure classifier (the README's `outcome()`) on failures of each kind: a bot that pays
again on "not executed" pays twice when the transfer did execute, so "not executed" must never
meet a payment, and the verdicts that name an execution must meet one.

The payment loop (`pay_once` with `settle`) where a transfer sent earlier executes late: after
the bot gave it up, after the bot was killed and restarted, and while it holds its coins. Each
recipient must be paid exactly once; looking on the ledger without settling first pays twice in
each of these cases, which shows that the case can tell the two apart. Then what the loop meets
besides: listings that fail after the give-up, recipients holding balances a float cannot hold
to the krellon, and a signer whose coins cannot pay the fee."""
import asyncio
import os
import pathlib
import subprocess
import sys
import threading
import time

import grpc
import pytest

from client_support import EXAMPLES, closed_port, load_example, run
from fakenet.server import Push
from fakenet_support import FEE
from module_support import Keypair, MirnClient, mirn_sdk

EXAMPLE = EXAMPLES / "payouts.py"
MIRN = 10**9
RECIPIENT = "09" * 32
LOST = "connection closed by server"

NOT_EXECUTED = "not executed, the recipient not paid"
FAILED = "executed and failed, the fee is paid"
NOT_SEEN = "executed, its checkpoint not seen: look on the ledger before paying again"
MAY_HAVE = "may have executed: settle, then look on the ledger before paying again"


def example():
    return load_example("payouts")


def outcome(error):
    return example().outcome(error)


def fees(node):
    return node.ledger.current_epoch.fees.total_fee


# ---- what the node or its connection does; each takes (node, signer) and may name another URL

def after_executing(act):
    """The next ExecuteTransaction executes, then `act(node)` runs before its answer is sent."""
    def setup(node, signer):
        def then(answers):
            act(node)
            return answers

        node.hook("ExecuteTransaction", messages=then)
    return setup


def handler_breaks(node):
    raise RuntimeError("the handler broke after executing")


def refuse(code, message):
    return lambda node, signer: node.reject_next(code, message)


def fail(method, nth=1):
    """The nth call of `method` fails as a connection closed by the node would."""
    def setup(node, signer):
        for _ in range(nth - 1):
            node.hook(method, messages=lambda answers: answers)
        node.hook(method, status=grpc.StatusCode.UNAVAILABLE, message=LOST)
    return setup


def lock_every_coin(node, signer):
    for coin in node.ledger.owned(bytes.fromhex(signer.address()), "Coin"):
        node.ledger.lock_object(coin.object_id)


def conflict_then_refused(node, signer):
    """The first attempt executes and fails on a lock conflict (its fee is paid); the retry that
    follows is refused with a code that ends the call."""
    node.fail_next(6, "ObjectLockConflict on Object (0x2a, 1, x) held elsewhere")
    after_executing(lambda n: n.reject_next(grpc.StatusCode.NOT_FOUND, "Object 0x77 not found"))(node, signer)


def no_node(node, signer):
    return f"http://127.0.0.1:{closed_port()}"


CASES = {
    # name: (setup, the verdict, whether the ledger shows an execution)
    "the connection closes while the execution runs": (after_executing(lambda n: n.drop_connections()),
                                                       MAY_HAVE, True),
    "the node's handler fails after executing": (after_executing(handler_breaks), MAY_HAVE, True),
    # Refusals that read as a lost connection or a broken handler do.
    "the execution refused UNAVAILABLE": (refuse(grpc.StatusCode.UNAVAILABLE, LOST), MAY_HAVE, False),
    "the execution refused INTERNAL": (refuse(grpc.StatusCode.INTERNAL, "busy"), MAY_HAVE, False),
    "the subscription refused UNAVAILABLE": (fail("SubscribeCheckpoints"), MAY_HAVE, False),
    # Refusals nothing else reads as.
    "the execution refused NOT_FOUND": (refuse(grpc.StatusCode.NOT_FOUND, "Object 0x77 not found"),
                                        NOT_EXECUTED, False),
    "the execution refused INVALID_ARGUMENT": (refuse(grpc.StatusCode.INVALID_ARGUMENT, "bad signature"),
                                               NOT_EXECUTED, False),
    "the execution refused FAILED_PRECONDITION": (refuse(grpc.StatusCode.FAILED_PRECONDITION, "epoch ending"),
                                                  NOT_EXECUTED, False),
    "the execution refused UNAUTHENTICATED": (refuse(grpc.StatusCode.UNAUTHENTICATED, "no token"),
                                              NOT_EXECUTED, False),
    "a lock conflict after the fourth attempt": (lock_every_coin, NOT_EXECUTED, False),
    # The retry's rule: effects that report a conflict are tried again, here to be refused.
    "an attempt failed on a conflict, the next refused": (conflict_then_refused, NOT_EXECUTED, True),
    # Before anything is sent.
    "the coin choice's listing fails": (fail("ListOwnedObjects"), NOT_EXECUTED, False),
    "the gas listing fails": (fail("ListOwnedObjects", 2), NOT_EXECUTED, False),
    "no coin": (None, NOT_EXECUTED, False),
    "no node": (no_node, NOT_EXECUTED, False),
    # After the execution answered.
    "the effects report a failure": (lambda node, signer: node.fail_next(), FAILED, True),
    "the checkpoint stream fails": (lambda node, signer: setattr(node, "push", Push("error")), NOT_SEEN, True),
}
COINS = {"no coin": 0}  # the signer's coins of 100 MIRN: 5 unless named here


@pytest.mark.parametrize("case", CASES)
def test_the_classifier_agrees_with_the_ledger(fake_node, case):
    setup, verdict, executed = CASES[case]
    signer = Keypair.generate()
    for _ in range(COINS.get(case, 5)):
        fake_node.ledger.add_coin(bytes.fromhex(signer.address()), 100 * MIRN)
    url = (setup and setup(fake_node, signer)) or fake_node.url

    async def main():
        client = await MirnClient(url)
        return await client.transfer_coin(signer, RECIPIENT, 1.0)

    with pytest.raises(RuntimeError) as failure:
        run(main())
    assert (outcome(failure.value), fees(fake_node) > 0) == (verdict, executed), str(failure.value)
    # Executed at most once, and paid only by a transfer whose effects were not a failure.
    paid = fake_node.ledger.balance(bytes.fromhex(RECIPIENT))
    assert fees(fake_node) in (0, FEE) and paid == (MIRN if executed and verdict in (MAY_HAVE, NOT_SEEN) else 0)


def test_a_node_gone_before_the_execution_is_not_executed(fake_node):
    """The node goes away for good after the coin choice: the execution's first call cannot
    connect. A get_balance of the same client fixes the moment: it takes the client's lock while
    the gas listing is answered, so the transfer waits for it after its listings, and the node
    goes away while the balance is out."""
    signer = Keypair.generate()
    fake_node.ledger.add_coin(bytes.fromhex(signer.address()), 100 * MIRN)
    balance_out = threading.Event()

    async def main():
        client = await MirnClient(fake_node.url)
        loop = asyncio.get_running_loop()
        balance = []

        def start_balance(answers):
            loop.call_soon_threadsafe(lambda: balance.append(client.get_balance(RECIPIENT)))
            assert balance_out.wait(10)
            return answers

        def go_away(answers):
            balance_out.set()
            time.sleep(1.0)  # the gas listing's answer reaches the transfer, which waits for the lock
            fake_node.drop_connections(refuse_new=True)
            return answers

        fake_node.hook("ListOwnedObjects", messages=lambda answers: answers)  # the coin choice
        fake_node.hook("ListOwnedObjects", messages=start_balance)  # the gas listing
        fake_node.hook("GetBalance", messages=go_away)
        try:
            return await client.transfer_coin(signer, RECIPIENT, 1.0)
        finally:
            await asyncio.gather(*balance, return_exceptions=True)

    with pytest.raises(RuntimeError) as failure:
        run(main())
    assert 'RPC error: status: Unavailable, message: \\"error trying to connect: ' in str(failure.value)
    assert outcome(failure.value) == NOT_EXECUTED
    assert not fake_node.calls("ExecuteTransaction") and fees(fake_node) == 0


# ---- the payment loop: a transfer sent earlier executes late

AMOUNT = 5_000  # krellons
GIVE_UP = 1.0  # the bot's bound on one transfer, in seconds
ADVICE = {"settle": 1, "look without settling": 2}  # the advice followed: how often it pays


def payer_of(node):
    payer = Keypair.generate()
    for _ in range(5):
        node.ledger.add_coin(bytes.fromhex(payer.address()), 100 * MIRN)
    return payer


def paid(node):
    return node.ledger.balance(bytes.fromhex(RECIPIENT)) // AMOUNT


def following(advice):
    """examples/payouts.py as a bot runs it; for "look without settling", with a `settle` that
    does nothing (the advice before it)."""
    module = example()
    if advice == "look without settling":
        async def settle(client, signer):
            pass

        module.settle = settle
    return module


def looks(request):
    """Whether a listing is a look on the ledger: one of the recipient's coins."""
    return request.owner == RECIPIENT


def release_at_look(node, hold, nth):
    """The bot's nth look on the ledger releases the held execution, which executes, or is
    refused, before the look's answer (read before it) leaves: the look saw it unpaid."""
    for _ in range(nth - 1):
        node.hook("ListOwnedObjects", when=looks, messages=lambda answers: answers)

    def release(answers):
        hold.release()
        assert hold.done.wait(10)
        return answers

    node.hook("ListOwnedObjects", when=looks, messages=release)


def pay_in_process(node, payer, module):
    async def main():
        client = await MirnClient(node.url)
        await module.pay_once(client, payer, RECIPIENT, AMOUNT, 0, give_up=GIVE_UP)

    run(main())


@pytest.mark.parametrize("advice", ADVICE)
def test_a_transfer_given_up_and_executed_after_the_look_pays_once(fake_node, advice):
    """The first transfer waits at the node past the bot's give-up and executes right after the
    bot's next look. Settled first, it finds its coins changed and is refused. Meanwhile a coin
    larger than the others comes in: a settling transfer pays its fee from that coin, so only
    changing every coin the first transfer may name stops it."""
    payer = payer_of(fake_node)
    hold = fake_node.hold_next()
    release_at_look(fake_node, hold, 2)

    def pay_the_payer():
        if hold.arrived.wait(10):
            fake_node.ledger.add_coin(bytes.fromhex(payer.address()), 500 * MIRN)

    threading.Thread(target=pay_the_payer, daemon=True).start()
    pay_in_process(fake_node, payer, following(advice))
    assert paid(fake_node) == ADVICE[advice]


@pytest.mark.parametrize("advice", ADVICE)
def test_a_transfer_that_holds_its_coins_pays_once(fake_node, advice):
    """A network that keeps the coins of a pending transfer locked: every later transaction of
    the payer is refused as a lock conflict while the first transfer waits at the node. Settling
    waits through the refusals until it executes; the bot that looks at once finds it unpaid
    (released at that look) and pays again."""
    payer = payer_of(fake_node)
    hold = fake_node.hold_next(locks=True)
    release_at_look(fake_node, hold, 2)

    def release_at_the_second_refusal():
        deadline = time.monotonic() + 30
        while not hold.done.is_set() and time.monotonic() < deadline:
            if len(fake_node.calls("ExecuteTransaction")) >= 3:
                hold.release()
            time.sleep(0.02)

    threading.Thread(target=release_at_the_second_refusal, daemon=True).start()
    pay_in_process(fake_node, payer, following(advice))
    assert paid(fake_node) == ADVICE[advice]
    if advice == "settle":  # the settling transactions came while the first transfer held the coins
        refused = fake_node.calls("ExecuteTransaction")[1:3]
        assert [c.request.transaction.kind.WhichOneof("kind") for c in refused] == ["transfer_objects"] * 2


def cut_the_look_after_settling(node):
    node.hook("ListOwnedObjects", when=looks, messages=lambda answers: node.drop_connections() or answers)


def fail_every_look_after_settling(node):
    node.hook("ListOwnedObjects", when=looks, status=grpc.StatusCode.UNAVAILABLE, message=LOST, times=None)


# What fails once settling's first listing has come (after the bot gave up its transfer), and
# whether pay_once returns.
AFTER_THE_GIVE_UP = {
    "the connection cut at settling's first listing": (lambda node: node.drop_connections(), True),
    "the connection cut at the look after settling": (cut_the_look_after_settling, True),
    "every look after settling fails": (fail_every_look_after_settling, False),
}


@pytest.mark.parametrize("case", AFTER_THE_GIVE_UP)
def test_a_failure_after_the_give_up_never_reads_not_executed(fake_node, case):
    """The first transfer waits at the node past the bot's give-up. At settling's first listing
    the case's failure begins, and then the transfer executes. A listing or a look that failed
    says nothing of what executed: the bot lists again and pays once, or, when the ledger cannot
    be read in its time, raises what outcome() reads as "may have executed", never "not
    executed" (a bot that pays again on that verdict pays twice)."""
    fails, returns = AFTER_THE_GIVE_UP[case]
    payer = payer_of(fake_node)
    hold = fake_node.hold_next()

    def settling(request):
        return request.owner == payer.address() and hold.arrived.is_set()

    def fail_then_execute(answers):
        fails(fake_node)
        hold.release()
        assert hold.done.wait(10)
        return answers

    fake_node.hook("ListOwnedObjects", when=settling, messages=fail_then_execute)
    verdict = None
    try:
        pay_in_process(fake_node, payer, example())
    except Exception as e:  # whatever it raises, as a bot sorts it
        verdict = outcome(e)
    assert (verdict, paid(fake_node)) == (None if returns else MAY_HAVE, 1)


# What recipients hold: get_balance's MIRN float reads these balances 5,000 krellons later as
# 4,992 and 2,048 more (a look through it pays again).
BALANCES = {"10^17 krellons": 10**17, "the most a payment leaves room for": 2**64 - 1 - AMOUNT}


@pytest.mark.parametrize("balance", BALANCES.values(), ids=BALANCES)
def test_a_recipient_holding_a_large_balance_is_paid_once(fake_node, balance):
    """The first transfer executes, and its answer comes after the bot gave it up: the bot
    settles and looks, and must see the payment to the krellon."""
    payer = payer_of(fake_node)
    fake_node.ledger.add_coin(bytes.fromhex(RECIPIENT), balance)
    after_executing(lambda node: time.sleep(GIVE_UP + 0.5))(fake_node, payer)
    module = example()

    async def main():
        client = await MirnClient(fake_node.url)
        before = await module.krellons_of(client, RECIPIENT)  # as a bot keeps it
        await module.pay_once(client, payer, RECIPIENT, AMOUNT, before, give_up=GIVE_UP)
        return before

    before = run(main())
    assert fake_node.ledger.balance(bytes.fromhex(RECIPIENT)) - balance == AMOUNT and before == balance


def test_settling_raises_while_its_own_transfers_fail(fake_node):
    """Every settling transfer fails (here as a lost connection would, which the client does not
    try again): the coins stay as they were, so settling cannot tell whether an earlier
    submission will execute, and says so instead of returning."""
    payer = payer_of(fake_node)
    fake_node.reject_next(grpc.StatusCode.UNAVAILABLE, LOST, count=100)

    async def main():
        await example().settle(await MirnClient(fake_node.url), payer, timeout=2.5)

    with pytest.raises(TimeoutError, match="a submission made before may still execute"):
        run(main())
    assert len(fake_node.calls("ExecuteTransaction")) >= 2 and fees(fake_node) == 0


# The signer's only coins (krellons; the fee is 1,000), and whether settling can change them.
UNPAID_FEES = {
    "one coin below the fee": ([500], False),
    "every coin below the fee": ([500, FEE - 1], False),
    "one coin that pays the fee": ([500, FEE], True),
}


@pytest.mark.parametrize("case", UNPAID_FEES)
def test_settling_coins_that_cannot_pay_the_fee_raises_at_once(fake_node, case):
    """No coin of the signer can pay the fee: its transfer to itself is refused as invalid, as it
    will be while the coins stay as they are, which no waiting mends (unlike coins a pending
    submission holds). Settling says so after that one refusal, instead of sending it again until
    its time runs out and then blaming a submission made before."""
    balances, settles = UNPAID_FEES[case]
    signer = Keypair.generate()
    coins = [fake_node.ledger.add_coin(bytes.fromhex(signer.address()), b) for b in balances]

    async def main():
        await example().settle(await MirnClient(fake_node.url), signer, timeout=10)

    if settles:
        run(main())
    else:
        with pytest.raises(RuntimeError, match="cannot settle: .*no coin of the signer can pay the fee") as failure:
            run(main())
        assert "below the fee of 1000" in str(failure.value)  # the node's reason
    changed = [fake_node.ledger.current(c.object_id).version != c.version for c in coins]
    assert (changed, fees(fake_node)) == (([True] * len(coins), FEE) if settles else ([False] * len(coins), 0))
    assert len(fake_node.calls("ExecuteTransaction")) == 1


def test_settling_goes_on_when_a_coin_it_named_was_moved_away_meanwhile(fake_node):
    """A transfer of one of the signer's coins to another owner, sent before and held at the node,
    executes right after settling has listed the coins: settling's own transfer then names a coin
    the signer no longer owns, and the node refuses it as invalid. That refusal comes from a
    submission made before, not from coins that cannot pay a fee: settling lists again and goes
    on with the coins left."""
    payer = payer_of(fake_node)
    owner = bytes.fromhex(payer.address())
    moved, *kept = fake_node.ledger.owned(owner, "Coin")
    hold = fake_node.hold_next()

    def release(answers):  # settling's first listing: answered as read, then the transfer executes
        hold.release()
        assert hold.done.wait(10)
        return answers

    async def main():
        module = example()
        client = await MirnClient(fake_node.url)
        earlier = client.transfer_objects(payer, RECIPIENT, ["0x" + moved.object_id.hex()])
        await asyncio.get_running_loop().run_in_executor(None, hold.arrived.wait, 10)
        earlier.cancel()
        fake_node.hook("ListOwnedObjects", when=lambda request: request.owner == payer.address(), messages=release)
        await module.settle(client, payer, timeout=20)

    run(main())
    assert fake_node.ledger.current(moved.object_id).owner != moved.owner  # the earlier transfer executed
    assert all(fake_node.ledger.current(c.object_id).version != c.version for c in kept)
    # The earlier transfer, settling's transfer naming the moved coin (refused), and the next.
    assert len(fake_node.calls("ExecuteTransaction")) == 3


BOT = """
import asyncio, sys
sys.path.insert(0, sys.argv[1])
import payouts
from mirn_sdk import Keypair, MirnClient

url, key, recipient, amount, resumed, advice = sys.argv[2:]
if advice == "look without settling":
    async def settle(client, signer):
        pass
    payouts.settle = settle


async def main():
    client = await MirnClient(url)
    await payouts.pay_once(client, Keypair.from_encoded(key), recipient, int(amount), 0, resumed=resumed == "yes")

asyncio.run(main())
"""


@pytest.mark.parametrize("advice", ADVICE)
def test_a_bot_killed_while_its_transfer_is_at_the_node_pays_once_after_its_restart(fake_node, advice):
    """The bot is killed (SIGKILL) while its transfer waits at the node, and started again with
    the same key and payment; the transfer executes right after the restarted bot's look."""
    payer = payer_of(fake_node)
    hold = fake_node.hold_next()
    release_at_look(fake_node, hold, 2)  # the first bot looked once before sending
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(mirn_sdk.__file__).resolve().parent))

    def bot(resumed):
        return subprocess.Popen([sys.executable, "-c", BOT, str(EXAMPLE.parent), fake_node.url, payer.to_encoded(),
                                 RECIPIENT, str(AMOUNT), resumed, advice], env=env, stderr=subprocess.PIPE, text=True)

    first = bot("no")
    try:
        assert hold.arrived.wait(30)
    finally:
        first.kill()
        first.wait()
    again = bot("yes")
    try:
        _, errors = again.communicate(timeout=60)
    finally:
        again.kill()
        again.wait()
    assert again.returncode == 0, errors
    assert hold.done.is_set() and paid(fake_node) == ADVICE[advice]
