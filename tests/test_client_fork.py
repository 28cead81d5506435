"""Clients and os.fork(): after the parent has made calls, a child's first use of the module
starts a runtime of its own, so clients made in the child work; a client the child inherited
refuses its operations at call time with a RuntimeError instead of hanging; Keypair and the
static helpers work as anywhere; the parent goes on as before. Tried with os.fork in a program
of its own (children that end through the interpreter's exit, some forked while another thread
of the parent has calls in flight, hundreds forked while the parent's runtime does TLS) and with
a fork-context multiprocessing pool in this process. Forks stay quick while results come through
the blocking pool's threads and while a thread encrypts gigabytes.

Since 3.12 forking a process with threads warns (DeprecationWarning); the programs here fork on
purpose and say so by ignoring that warning."""
import asyncio
import collections
import json
import multiprocessing
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import mirn_sdk
from module_support import MirnClient
from peer_support import Peer

OWNER = "0x" + "ab" * 32
BALANCE = 2.5  # MIRN, seeded as one coin
FORK_WARNING = "ignore:This process .* is multi-threaded, use of fork:DeprecationWarning"


def refusal(pid):
    return f"this MirnClient was made in another process (pid {pid}); make a new client in this one"


@pytest.fixture
def funded_node(fake_node):
    fake_node.ledger.add_coin(bytes.fromhex(OWNER[2:]), int(BALANCE * 10**9))
    return fake_node


PROGRAM = textwrap.dedent("""
    import asyncio, json, os, sys, threading, time, warnings
    import mirn_sdk

    warnings.filterwarnings("ignore", "This process .* is multi-threaded, use of fork", DeprecationWarning)
    url, owner, busy_forks = sys.argv[1], sys.argv[2], int(sys.argv[3])

    async def made_and_called():
        client = await asyncio.wait_for(mirn_sdk.MirnClient(url), 10)
        return client, await asyncio.wait_for(client.get_balance(owner), 10)

    def child(inherited, write_end):
        seen = {}

        async def main():
            try:
                inherited.get_balance(owner)
                seen["inherited"] = "no error at call time"
            except RuntimeError as e:
                seen["inherited"] = str(e)
            _, seen["balance"] = await made_and_called()
            _, seen["second"] = await made_and_called()

        asyncio.run(main())
        seen["keypair"] = len(mirn_sdk.Keypair.from_secret_key(bytes(range(32))).address())
        seen["to_mirn"] = mirn_sdk.MirnClient.to_mirn(2_500_000_000)
        os.write(write_end, json.dumps(seen).encode())

    def fork_one(inherited):
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            child(inherited, write_end)
            sys.exit(0)  # through the interpreter's exit, its handlers and the module's
        os.close(write_end)
        with os.fdopen(read_end, "rb") as r:
            text = r.read()
        _, status = os.waitpid(pid, 0)
        return {"pid": pid, "status": os.waitstatus_to_exitcode(status), **json.loads(text or b"{}")}

    inherited, before = asyncio.run(made_and_called())
    children = [fork_one(inherited)]

    # Forks while another thread of the parent has calls in flight, on a loop that takes no
    # reader, so that threads of the module's blocking pool take the interpreter lock to
    # deliver the results: a lock or count of theirs must not stick in the child.
    class PoolLoop(asyncio.SelectorEventLoop):
        def add_reader(self, fd, callback, *args):
            raise NotImplementedError

    stop = threading.Event()
    calls = []

    def keep_calling():
        async def main():
            client, _ = await made_and_called()
            while not stop.is_set():
                calls.append(await asyncio.gather(*(client.get_balance(owner) for _ in range(8))))
        loop = PoolLoop()
        loop.run_until_complete(main())
        loop.close()

    caller = threading.Thread(target=keep_calling)
    caller.start()
    while not calls:
        time.sleep(0.01)
    children += [fork_one(inherited) for _ in range(busy_forks)]
    stop.set()
    caller.join()

    async def after():
        return await inherited.get_balance(owner), (await made_and_called())[1]

    print(json.dumps({"parent": os.getpid(), "before": before, "children": children, "after": asyncio.run(after()),
                      "busy_calls": len(calls)}))
""")


def test_os_fork_after_calls(funded_node):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(mirn_sdk.__file__).resolve().parent))
    done = subprocess.run([sys.executable, "-c", PROGRAM, funded_node.url, OWNER, "10"], env=env, capture_output=True,
                          text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    report = json.loads(done.stdout)
    assert report["before"] == BALANCE and report["busy_calls"] > 0
    assert len(report["children"]) == 11
    for seen in report["children"]:
        assert seen == {"pid": seen["pid"], "status": 0, "inherited": refusal(report["parent"]), "balance": BALANCE,
                        "second": BALANCE, "keypair": 64, "to_mirn": 2.5}
    assert report["after"] == [BALANCE, BALANCE]


# The client a pool's workers inherit: made by the test before the pool forks them.
_inherited = None


def _in_pool_worker(url):
    async def main():
        try:
            _inherited.get_balance(OWNER)
            refused = "no error at call time"
        except RuntimeError as e:
            refused = str(e)
        client = await MirnClient(url)
        return refused, await client.get_balance(OWNER)

    return asyncio.run(main())


@pytest.mark.filterwarnings(FORK_WARNING)
def test_fork_pool_after_calls(funded_node):
    global _inherited

    async def made_and_called():
        client = await MirnClient(funded_node.url)
        return client, await client.get_balance(OWNER)

    _inherited, before = asyncio.run(made_and_called())
    assert before == BALANCE
    try:
        with multiprocessing.get_context("fork").Pool(2) as pool:
            results = pool.map(_in_pool_worker, [funded_node.url] * 4, chunksize=1)
    finally:
        inherited, _inherited = _inherited, None
    assert results == [(refusal(os.getpid()), BALANCE)] * 4

    async def after():
        return await inherited.get_balance(OWNER), (await made_and_called())[1]

    assert asyncio.run(after()) == (BALANCE, BALANCE)


# Forks while a thread of the parent keeps the runtimes of both modules busy with TLS: new
# download clients and gRPC channels over https (each its own handshake, then the body or the
# message), and clients of mirn_sdk whose handshakes fail on the peer's private CA, several
# operations at once. A runtime thread forked in the middle of a library call leaves that
# library's locks held in the child, where no thread will release them: each child makes new
# clients and calls over https and over http, then ends through the interpreter's exit (which
# runs OpenSSL's exit handler). A child that has not ended in time counts as hung and is killed.
BUSY_TLS_PROGRAM = textwrap.dedent("""
    import asyncio, json, os, signal, sys, threading, time, warnings
    import mirn_sdk
    import mirn_sdk_testing as hooks

    warnings.filterwarnings("ignore", "This process .* is multi-threaded, use of fork", DeprecationWarning)
    node, owner, https, https_ca, grpc, grpc_ca, forks, at_once, child_seconds = sys.argv[1:]
    https_ca, grpc_ca = open(https_ca).read(), open(grpc_ca).read()
    forks, at_once, child_seconds = int(forks), int(at_once), float(child_seconds)

    async def untrusted():
        try:
            return await (await mirn_sdk.MirnClient(grpc)).get_balance(owner)
        except RuntimeError as e:
            return "certificate verify failed" in str(e) or str(e)

    async def round_trip(size):
        status, echo, refused, balance = await asyncio.gather(
            hooks.https_get(f"{https}/bytes/{size}", https_ca, 20.0), hooks.grpc_call(grpc, grpc_ca, "/h2.Peer/Echo"),
            untrusted(), (await mirn_sdk.MirnClient(node)).get_balance(owner))
        return [status, echo.hex(), refused, balance]

    stop = threading.Event()
    rounds, refusals = [], []

    # Handshakes refused by the client cost the peer least: most of the load is theirs.
    def keep_busy():
        async def repeat(step, into):
            while not stop.is_set():
                into.append(await asyncio.wait_for(step(), 60))

        async def main():
            await asyncio.gather(repeat(lambda: round_trip(10_000), rounds), *(repeat(untrusted, refusals) for _ in range(16)))
        asyncio.run(main())

    def fork_one():
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            os.write(write_end, json.dumps(asyncio.run(round_trip(1000))).encode())
            sys.exit(0)  # through the interpreter's exit, its handlers and the libraries'
        os.close(write_end)
        return pid, read_end, time.monotonic() + child_seconds

    def ended(child):
        pid, read_end, deadline = child
        done = os.waitpid(pid, os.WNOHANG)
        if done[0] == 0:
            if time.monotonic() < deadline:
                return None
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(read_end)
            return "hung"
        with os.fdopen(read_end, "rb") as r:
            return [os.waitstatus_to_exitcode(done[1]), json.loads(r.read() or b"null")]

    def fork_all():
        children, running = [], []
        while len(children) < forks:
            if len(children) + len(running) < forks and len(running) < at_once:
                running.append(fork_one())
                continue
            time.sleep(0.002)
            for child in list(running):
                if (outcome := ended(child)) is not None:
                    running.remove(child)
                    children.append(outcome)
        return children

    busy = threading.Thread(target=keep_busy)
    busy.start()
    while not rounds:
        time.sleep(0.01)
    children = fork_all()
    stop.set()
    busy.join(90)
    print(json.dumps({"children": children, "rounds": rounds, "refusals": refusals,
                      "busy_ended": not busy.is_alive()}))
""")


# Forks of the program above, four children at a time, and of the one below; MIRN_FORK_LOOP sets
# more (when nothing keeps the runtime's threads out of the libraries at the fork, a few children
# in a thousand hang or fail).
FORKS = int(os.environ.get("MIRN_FORK_LOOP", "300"))


@pytest.fixture(scope="module")
def tls_peers():
    started = []
    try:
        started.append(Peer("http_peer.py", "--tls", lines=2))
        started.append(Peer("tls_peer.py", "127.0.0.1", lines=2))
        (https, https_ca), (grpc, grpc_ca) = (p.lines for p in started)
        yield f"https://127.0.0.1:{https}", https_ca, f"https://127.0.0.1:{grpc}", grpc_ca
    finally:
        for p in started:
            p.stop()


def test_os_fork_while_the_runtime_does_tls(funded_node, tls_peers):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(mirn_sdk.__file__).resolve().parent))
    done = subprocess.run([sys.executable, "-c", BUSY_TLS_PROGRAM, funded_node.url, OWNER, *tls_peers, str(FORKS), "4", "20"],
                          env=env, capture_output=True, text=True, timeout=300 + FORKS)
    assert (done.returncode, done.stderr) == (0, "")
    report = json.loads(done.stdout)
    answered = [0, [200, "", True, BALANCE]]
    outcomes = collections.Counter(json.dumps(c) for c in report["children"])
    assert outcomes == {json.dumps(answered): FORKS}
    assert report["busy_ended"] and report["rounds"] and report["refusals"]
    assert [r for r in report["rounds"] if r != answered[1]] == []
    assert set(report["refusals"]) == {True}


# Forks from the main thread while another thread keeps 32 calls in flight on a loop that takes no
# reader, so that every result reaches the loop through a thread of the module's blocking pool
# (call_soon_threadsafe, whose socket write drops and retakes the interpreter lock): plain
# os.fork, subprocess.run with a preexec_fn, and fork-context multiprocessing. A runtime thread
# that a fork waits for while it waits for the interpreter lock, which the forking thread holds,
# holds that fork for the runtime's whole bound of 5 s.
POOL_DELIVERY_PROGRAM = textwrap.dedent("""
    import asyncio, collections, json, multiprocessing, os, subprocess, sys, threading, time, warnings
    import mirn_sdk

    warnings.filterwarnings("ignore", "This process .* is multi-threaded, use of fork", DeprecationWarning)
    url, owner, forks, runs, processes = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])

    class PoolLoop(asyncio.SelectorEventLoop):
        def add_reader(self, fd, callback, *args):
            raise NotImplementedError

    stop, flowing = threading.Event(), threading.Event()
    outcomes = collections.Counter()

    def keep_calling():
        async def one(client):
            while not stop.is_set():
                try:
                    outcomes[json.dumps(await client.get_balance(owner))] += 1
                except Exception as e:
                    outcomes[repr(e)] += 1
                flowing.set()

        async def main():
            client = await mirn_sdk.MirnClient(url)
            await asyncio.gather(*(one(client) for _ in range(32)))
        loop = PoolLoop()
        loop.run_until_complete(main())
        loop.close()

    def timed(step):
        start = time.monotonic()
        done = step()
        return time.monotonic() - start, done

    def plain_fork():
        seconds, pid = timed(os.fork)
        if pid == 0:
            os._exit(0)
        os.waitpid(pid, 0)
        return seconds

    def preexec_run():
        seconds, done = timed(lambda: subprocess.run(["true"], preexec_fn=lambda: None))
        return seconds if done.returncode == 0 else f"exit {done.returncode}"

    def process_start():
        p = multiprocessing.get_context("fork").Process(target=int)
        seconds, _ = timed(p.start)
        p.join()
        return seconds if p.exitcode == 0 else f"exit {p.exitcode}"

    caller = threading.Thread(target=keep_calling)
    caller.start()
    flowing.wait(30)
    seconds = {"os.fork": [plain_fork() for _ in range(forks)],
               "subprocess.run": [preexec_run() for _ in range(runs)],
               "Process.start": [process_start() for _ in range(processes)]}
    stop.set()
    caller.join(60)
    print(json.dumps({"seconds": seconds, "outcomes": outcomes, "caller_ended": not caller.is_alive()}))
""")


def test_forks_with_results_delivered_by_the_blocking_pool(funded_node):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(mirn_sdk.__file__).resolve().parent))
    done = subprocess.run([sys.executable, "-c", POOL_DELIVERY_PROGRAM, funded_node.url, OWNER, str(FORKS), "40", "40"],
                          env=env, capture_output=True, text=True, timeout=300 + FORKS)
    assert (done.returncode, done.stderr) == (0, "")
    report = json.loads(done.stdout)
    slow = {kind: [s for s in seconds if not isinstance(s, float) or s >= 1.0]
            for kind, seconds in report["seconds"].items()}
    assert slow == {"os.fork": [], "subprocess.run": [], "Process.start": []}
    assert report["caller_ended"] and set(report["outcomes"]) == {json.dumps(BALANCE)}


# Forks from the main thread while another thread encrypts gigabytes of weights, on one processor
# (so that the cipher is long on any machine, and its threads share that processor with the
# forking one). The cipher's threads are inside a library call while they work; a fork that
# waited for the rest of the cipher would take a second or more.
CIPHER_PROGRAM = textwrap.dedent("""
    import json, os, sys, threading, time, warnings
    warnings.filterwarnings("ignore", "This process .* is multi-threaded, use of fork", DeprecationWarning)
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    import mirn_sdk

    size, forks = int(sys.argv[1]), int(sys.argv[2])
    weights = bytes(size)
    stop, started = threading.Event(), threading.Event()
    sizes = []

    def encrypt():
        while not stop.is_set():
            started.set()
            encrypted, _ = mirn_sdk.MirnClient.encrypt_weights(weights, bytes(32))
            sizes.append(len(encrypted))
            del encrypted

    encrypting = threading.Thread(target=encrypt)
    encrypting.start()
    started.wait()
    seconds = []
    while len(seconds) < forks:
        time.sleep(0.03)
        start = time.monotonic()
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        seconds.append(time.monotonic() - start)
        os.waitpid(pid, 0)
    stop.set()
    encrypting.join()
    print(json.dumps({"seconds": seconds, "sizes": sizes}))
""")


def test_forks_while_a_thread_encrypts_gigabytes():
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(mirn_sdk.__file__).resolve().parent))
    size = 2 << 30
    done = subprocess.run([sys.executable, "-c", CIPHER_PROGRAM, str(size), "30"], env=env, capture_output=True,
                          text=True, timeout=300)
    assert (done.returncode, done.stderr) == (0, "")
    report = json.loads(done.stdout)
    assert report["sizes"] and set(report["sizes"]) == {size}
    assert max(report["seconds"]) < 0.5, sorted(report["seconds"])[-5:]
