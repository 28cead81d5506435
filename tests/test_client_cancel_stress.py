"""Cancellation racing completion on real MirnClient operations against the fake node: thousands
of queries, transfers and constructions, each cancelled at a random point (at once, after one
pass of the loop, after a random delay, through the task awaiting it, or not at all), with
clients dropped while their operations are in flight; then programs that close their loop, or
exit, with operations still pending. Each runs in a process of its own (this file run as a
program, with a fake node of its own, for the first), whose exit code and standard error the
test checks.

Meant for the module built with AddressSanitizer and UndefinedBehaviorSanitizer: scripts/test
runs this file against build-asan with the sanitizer runtime preloaded and sets
MIRN_CANCEL_STRESS to the number of operations; without it the file is skipped. A use after
free, a reference dropped twice or undefined behaviour ends the process with the sanitizer's
report; a result delivered twice, to a cancelled Future, or not at all fails the checks."""
import asyncio
import collections
import gc
import os
import random
import subprocess
import sys
import textwrap

import pytest

from client_support import closed_port
from module_support import Keypair, MirnClient

OPERATIONS = int(os.environ.get("MIRN_CANCEL_STRESS", "0"))
pytestmark = pytest.mark.skipif(OPERATIONS <= 0, reason="MIRN_CANCEL_STRESS is not set (scripts/test sets it)")

SEED = 20261213
BATCH = 24  # operations started together: a few queue behind each client's lock
CLIENTS = 6
MIRN = 10**9
FEE = 1000  # the fake node's fee per transaction, in krellons
BALANCES = (3 * MIRN, 1_500_000_007, 42)
SENT = 1_000_000  # krellons per transfer (0.001 MIRN)
FUNDS = 10 * MIRN  # the single coin of every transfer's own signer
RECIPIENT = "09" * 32
MISSING = "0x" + "ab" * 32
BAD_ADDRESS = "Unable to parse AccountAddress (must be hex string of length 32)"
MODES = ("none", "at once", "after a pass", "later", "task later")


class Ledger:
    """What the fake node holds for the checks: one queried account with three coins, and one
    signer per transfer, each with a single coin (so no two transfers contend for a coin)."""

    def __init__(self, node, transfers):
        self.owner = Keypair.generate().address()
        self.coins = ["0x" + node.ledger.add_coin(bytes.fromhex(self.owner), b).object_id.hex() for b in BALANCES]
        self.signers = [Keypair.generate() for _ in range(transfers)]
        for s in self.signers:
            node.ledger.add_coin(bytes.fromhex(s.address()), FUNDS)


def equal(got, expected):
    assert got == expected, (got, expected)


def expect_result(check):
    def judge(outcome):
        kind, value = outcome
        assert kind == "result", value
        check(value)
    return judge


def expect_error(cls, text):
    def judge(outcome):
        kind, value = outcome
        assert kind == "error" and type(value) is cls, value
        assert str(value).startswith(text), str(value)
    return judge


def coin_check(coin):
    def check(obj):
        assert (obj.id, obj.version, obj.data.object_type) == (coin, 1, "Coin")
    return check


class Stress:
    def __init__(self, node, ledger, rng):
        self.node, self.ledger, self.rng = node, ledger, rng
        self.down = f"http://127.0.0.1:{closed_port()}"
        self.signers = list(ledger.signers)
        self.transfers = {}  # signer address -> "result" | "error" | "cancelled"
        self.tally = collections.Counter()

    def pick(self, clients):
        """One operation: (name, make() giving the awaitable, judge(outcome))."""
        rng, led = self.rng, self.ledger
        client = rng.choice(clients)
        roll = rng.random()
        if roll < 0.2:
            expected = sum(BALANCES) / 1e9
            return "get_balance", lambda: client.get_balance(led.owner), \
                expect_result(lambda v: equal((type(v), v), (float, expected)))
        if roll < 0.25:
            return "get_balance refused", lambda: client.get_balance("xyz"), expect_error(ValueError, BAD_ADDRESS)
        if roll < 0.45:
            coin = rng.choice(led.coins)
            return "get_object", lambda: client.get_object(coin), expect_result(coin_check(coin))
        if roll < 0.5:
            return "get_object missing", lambda: client.get_object(MISSING), \
                expect_error(RuntimeError, f'status: NotFound, message: "Object {MISSING} not found"')
        if roll < 0.65:
            def owned(v):
                assert sorted(o.id for o in v) == sorted(led.coins)
            return "list_owned_objects", lambda: client.list_owned_objects(led.owner, "coin"), expect_result(owned)
        if roll < 0.8:
            return "get_epoch", lambda: client.get_epoch(), expect_result(lambda v: equal(v.epoch, 0))
        if roll < 0.88 and self.signers:
            signer = self.signers.pop()

            def sent(v):
                assert v.V1.status == "Success" and v.V1.transaction_fee.total_fee == FEE
            return "transfer_coin", lambda: client.transfer_coin(signer, RECIPIENT, SENT / 1e9), \
                expect_result(sent), signer.address()
        if roll < 0.96:
            urls = self.node.urls if rng.random() < 0.5 else {"rpc_url": self.node.url}
            return "MirnClient", lambda: MirnClient(**urls), \
                expect_result(lambda v: equal(type(v), MirnClient))
        return "MirnClient refused", lambda: MirnClient(self.node.url, scoring_url=self.down), \
            expect_error(RuntimeError, "Error initializing RPC client: transport error")

    async def one(self, name, make, judge, signer=None):
        """Starts one operation, cancels it as the drawn mode says, awaits it and judges the
        outcome; returns a new client when the operation made one."""
        rng, loop = self.rng, asyncio.get_running_loop()
        mode = rng.choice(MODES)
        delay = 10 ** rng.uniform(-4, -0.7)  # 0.1 to 200 ms: from before the request leaves to past the answer
        requested = False

        def cancel():
            nonlocal requested
            requested = awaited.cancel()

        if mode == "task later":
            async def inner():
                return await make()
            awaited = asyncio.ensure_future(inner())
        else:
            awaited = make()
        handle = None
        if mode == "at once":
            cancel()
            assert requested  # nothing can have completed it before the loop ran
        elif mode == "after a pass":
            await asyncio.sleep(0)
            cancel()
        elif mode in ("later", "task later"):
            handle = loop.call_later(delay, cancel)
        try:
            outcome = ("result", await awaited)
        except asyncio.CancelledError:
            outcome = ("cancelled", None)
        except Exception as e:  # judged below
            outcome = ("error", e)
        if handle is not None:
            handle.cancel()  # a timer that has not fired cancels nothing
        if requested:
            assert outcome[0] == "cancelled", (name, mode, outcome)
        else:
            assert outcome[0] != "cancelled", (name, mode)  # never cancelled by anyone else
            judge(outcome)
        self.tally[name, outcome[0]] += 1
        if signer is not None:
            self.transfers[signer] = outcome[0]
        return outcome[1] if outcome[0] == "result" and type(outcome[1]) is MirnClient else None

    async def run(self, count):
        loop = asyncio.get_running_loop()
        reports = []
        loop.set_exception_handler(lambda _, context: reports.append(context))
        clients = [await MirnClient(self.node.url) for _ in range(CLIENTS)]
        spare = []
        done = 0
        while done < count:
            n = min(BATCH, count - done)
            running = [asyncio.ensure_future(self.one(*self.pick(clients))) for _ in range(n)]
            await asyncio.sleep(0)
            # A client dropped with its operations in flight: they hold what they use.
            if spare and self.rng.random() < 0.5:
                clients[self.rng.randrange(CLIENTS)] = spare.pop()
            made = await asyncio.gather(*running)
            spare = [c for c in made if c is not None][:CLIENTS]
            if self.rng.random() < 0.2:
                gc.collect()
            done += n
        del clients, spare
        # Let the deliveries of operations cancelled in the last batch reach the loop.
        await asyncio.sleep(0.05)
        assert reports == [], reports[:3]  # e.g. set_result on a Future cancelled meanwhile


def stress(operations):
    """The whole stress, in the process that runs this file as a program: a fake node of its
    own, the operations, then the ledger's checks. Failing asserts end it with a traceback."""
    from fakenet import FakeNode

    with FakeNode() as node:
        run = Stress(node, Ledger(node, operations // 10), random.Random(SEED))
        asyncio.run(run.run(operations))

        # Every kind of operation both completed and was cancelled (a run of a few hundred
        # operations may leave a rare kind on one side only).
        if operations >= 1000:
            for name in {name for name, _ in run.tally}:
                assert run.tally[name, "cancelled"] > 0, (name, run.tally)
                assert run.tally[name, "result"] + run.tally[name, "error"] > 0, (name, run.tally)
        # A transfer executed at most once: when it resolved, exactly once; when cancelled,
        # its signer has either spent nothing or paid once.
        for signer, outcome in run.transfers.items():
            left = node.ledger.balance(bytes.fromhex(signer))
            assert left in ((FUNDS - SENT - FEE,) if outcome == "result" else (FUNDS, FUNDS - SENT - FEE)), signer
        executed = sum(node.ledger.balance(bytes.fromhex(s)) != FUNDS for s in run.transfers)
        assert node.ledger.balance(bytes.fromhex(RECIPIENT)) == executed * SENT


def run_program(*args):
    """Runs python with these arguments and this process's environment (the sanitizer runtime
    and its options included); a sanitizer report ends up in the result's stderr, where the
    assertion shows it, rather than in the test run's capture of its own descriptors."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, *args], env=env, capture_output=True, text=True, timeout=600)


def test_operations_cancelled_at_random_points():
    done = run_program(__file__, str(OPERATIONS))
    # Nothing on standard error either: no fault report, no failed delivery.
    assert (done.returncode, done.stderr) == (0, ""), done.stderr


PENDING_AT_THE_END = textwrap.dedent("""
    import asyncio, random, sys, time
    import mirn_sdk

    url, seed, ending = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)

    async def start(client):
        pending = []
        for _ in range(60):
            roll = rng.random()
            if roll < 0.3:
                fut = client.get_balance("0x1")
            elif roll < 0.5:
                fut = client.get_object("0x2")
            elif roll < 0.7:
                fut = client.list_owned_objects("0x1", "coin")
            elif roll < 0.9:
                fut = client.get_epoch()
            else:
                fut = mirn_sdk.MirnClient(url)
            if rng.random() < 0.3:
                asyncio.get_running_loop().call_later(rng.uniform(0, 0.003), fut.cancel)
            pending.append(fut)
        await asyncio.sleep(rng.uniform(0, 0.003))
        return pending

    async def connect():
        return await mirn_sdk.MirnClient(url)

    loop = asyncio.new_event_loop()
    client = loop.run_until_complete(connect())
    pending = loop.run_until_complete(start(client))
    del client  # dropped with its operations in flight
    loop.close()  # their deliveries now find the loop closed
    if ending == "linger":
        time.sleep(0.3)
        del pending
        loop = asyncio.new_event_loop()
        client = loop.run_until_complete(connect())
        pending = loop.run_until_complete(start(client))  # pending at exit, the loop open
""")

# A delivery that finds its loop closed drops its result without a word. None of these may
# appear: a report of the closed loop, a fault of the module's, a result set twice, an error left
# unraisable, a sanitizer report, a fatal error of the interpreter. (asyncio itself reports a
# failure that reached a Future of the open loop and was never retrieved.)
NEVER = ("Event loop is closed", "internal fault", "OperationFault", "InvalidStateError", "Exception ignored",
         "Sanitizer", "runtime error:", "Fatal Python error", "Segmentation fault")


@pytest.mark.parametrize("ending", ["exit", "linger"])
def test_a_loop_closed_with_operations_pending(fake_node, ending):
    for seed in range(4):
        done = run_program("-c", PENDING_AT_THE_END, fake_node.url, str(seed), ending)
        assert done.returncode == 0, done.stderr
        assert not [text for text in NEVER if text in done.stderr], done.stderr


if __name__ == "__main__":
    stress(int(sys.argv[1]))
