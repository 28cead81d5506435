"""A program that ends with client queries still in flight: the interpreter exits cleanly (exit
code 0, nothing on standard error: no fatal error, no report of the module's), whether the program returns
or calls sys.exit, run after run, under CPython 3.11 and, when a module built for it is at hand
(scripts/check-py313 sets MIRN_PY313_MODULE_DIR and PY313), 3.13.

The same with a daemon thread inside the module when the interpreter exits, by sys.exit and by
Ctrl-C: the interpreter ends such a thread when it takes the interpreter lock back (3.11 and 3.13
with pthread_exit, whose unwinding passes through the module's frames), and the process still ends
with Python's own status and nothing on standard error but Python's."""
import concurrent.futures
import os
import pathlib
import re
import signal
import subprocess
import sys
import textwrap

import pytest

import mirn_sdk

RUNS = 20
IN_FLIGHT = 50


def interpreters() -> list:
    found = [pytest.param(sys.executable, str(pathlib.Path(mirn_sdk.__file__).resolve().parent), id="running")]
    py313, module_dir = os.environ.get("PY313"), os.environ.get("MIRN_PY313_MODULE_DIR")
    if py313 and module_dir:
        found.append(pytest.param(py313, module_dir, id="3.13"))
    return found


PROGRAM = textwrap.dedent("""
    import asyncio, sys
    import mirn_sdk

    QUERIES = [("get_balance", ("0x1",)), ("get_epoch", ()), ("get_latest_system_state", ()),
               ("get_object", ("0x2",)), ("check_api_version", ())]

    async def main(url, how, count):
        client = await mirn_sdk.MirnClient(url)
        pending = [getattr(client, name)(*args) for name, args in QUERIES * (count // len(QUERIES))]
        await asyncio.sleep(0.05)  # the node holds its answers back: every query is in flight
        if how == "sys.exit":
            sys.exit(0)

    asyncio.run(main(sys.argv[1], sys.argv[2], int(sys.argv[3])))
""")


@pytest.mark.parametrize("python, module_dir", interpreters())
@pytest.mark.parametrize("how", ["return", "sys.exit"])
def test_exit_with_queries_in_flight(fake_node, python, module_dir, how):
    for method in ("GetBalance", "GetServiceInfo", "GetEpoch", "GetObject"):
        fake_node.hook(method, delay=0.3, times=None)
    env = dict(os.environ, PYTHONPATH=module_dir)
    for run in range(RUNS):
        done = subprocess.run([python, "-c", PROGRAM, fake_node.url, how, str(IN_FLIGHT)], env=env, capture_output=True,
                              text=True, timeout=60)
        assert (done.returncode, done.stderr) == (0, ""), run


# The body of a daemon thread, which sets `inside` once it is inside the module. The cipher runs
# without the interpreter lock from 64 KiB on. The clients' operations are handed over, their
# results delivered to the thread's loop (or by the module's blocking pool, for a loop that takes
# no reader) and their references dropped on the module's threads, all while the interpreter
# exits. The loops make their futures, and the futures take their results, in Python code of some
# length, so that the interpreter switches threads (and may end this one) inside the module.
DAEMONS = {
    "encrypt_weights": """
        data, key = bytes(1 << 20), bytes(32)
        while True:
            mirn_sdk.MirnClient.encrypt_weights(data, key)
            inside.set()
    """,
    "decrypt_weights": """
        data, key = bytes(1 << 20), bytes(32)
        while True:
            mirn_sdk.MirnClient.decrypt_weights(data, key)
            inside.set()
    """,
    "calls started and cancelled": """
        class StartingLoop(asyncio.SelectorEventLoop):
            def create_future(self):
                inside.set()
                spin(0.01)
                return super().create_future()
        async def main():
            client = await mirn_sdk.MirnClient(url)
            while True:
                for call in calls(client, 20):
                    call.cancel()
                await asyncio.sleep(0)
        StartingLoop().run_until_complete(main())
    """,
    "results delivered to the thread's loop": """
        SlowLoop().run_until_complete(keep_calling())
    """,
    "results delivered by the blocking pool": """
        class PoolLoop(SlowLoop):
            def add_reader(self, fd, callback, *args):
                raise NotImplementedError
        PoolLoop().run_until_complete(keep_calling())
    """,
}

DAEMON_PROGRAM = """
import asyncio, signal, sys, threading, time
import mirn_sdk

url, how = sys.argv[1], sys.argv[2]
# Ctrl-C raises KeyboardInterrupt even where the parent left SIGINT ignored (a background job).
signal.signal(signal.SIGINT, signal.default_int_handler)
OWNER = "0x" + "ab" * 32
inside = threading.Event()

def spin(seconds):
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        pass

def calls(client, n):
    started = []
    for _ in range(n):
        try:
            started.append(client.get_balance(OWNER))
        except RuntimeError:  # refused once the interpreter has begun to exit: the thread goes on
            pass
    return started

class SlowFuture(asyncio.Future):
    def set_result(self, result):
        inside.set()
        spin(0.01)
        super().set_result(result)

class SlowLoop(asyncio.SelectorEventLoop):
    def create_future(self):
        return SlowFuture(loop=self)

async def keep_calling():
    client = await mirn_sdk.MirnClient(url)
    while True:
        await asyncio.gather(*calls(client, 20), asyncio.sleep(0), return_exceptions=True)

def daemon():
{body}

class SlowFinalisation:
    # Deleted while the interpreter finalises, holding the lock long enough for the daemon
    # thread to wait for it and be ended there.
    def __del__(self):
        spin(0.05)

slow = SlowFinalisation()
threading.Thread(target=daemon, daemon=True).start()
inside.wait()
if how == "sys.exit":
    sys.exit(0)
signal.raise_signal(signal.SIGINT)
"""

# What Python itself writes for a KeyboardInterrupt that ends the program, and nothing else.
KEYBOARD_INTERRUPT = re.compile(r"Traceback \(most recent call last\):\n(  .*\n)+KeyboardInterrupt\n")
DAEMON_RUNS = 5


@pytest.mark.parametrize("python, module_dir", interpreters())
@pytest.mark.parametrize("how", ["sys.exit", "SIGINT"])
@pytest.mark.parametrize("daemon", DAEMONS)
def test_exit_with_a_daemon_thread_inside_the_module(fake_node, python, module_dir, how, daemon):
    fake_node.hook("GetBalance", delay=0.002, times=None)  # calls in flight throughout
    body = textwrap.indent(textwrap.dedent(DAEMONS[daemon]), "    ")
    program = DAEMON_PROGRAM.format(body=body)
    env = dict(os.environ, PYTHONPATH=module_dir)

    def run(_):
        return subprocess.run([python, "-c", program, fake_node.url, how], env=env, capture_output=True, text=True,
                              timeout=60)

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for done in pool.map(run, range(DAEMON_RUNS)):
            if how == "sys.exit":
                assert (done.returncode, done.stderr) == (0, "")
            else:
                # Python ends itself with SIGINT after printing the traceback (130 in a shell).
                assert done.returncode == -signal.SIGINT, done.stderr
                assert KEYBOARD_INTERRUPT.fullmatch(done.stderr), done.stderr


# A program's own atexit handler that makes a client, or takes the one the program made, and
# awaits a query on a loop of its own. atexit runs the newest handler first: the module's exit
# hook, registered at its import, runs after every handler registered later, whether before or
# after the program's first operation. A handler registered before the import runs after it, when
# the module starts no more operations (the README says so).
GOODBYE = """
import asyncio, atexit, sys
url, order, which = sys.argv[1:4]
if order == "before the import":
    atexit.register(lambda: goodbye())
import mirn_sdk

OWNER = "ab" * 32
clients = []

def goodbye():
    async def look():
        client = clients[0] if which == "existing" else await mirn_sdk.MirnClient(url)
        return await client.get_balance(OWNER)
    print("at exit:", asyncio.run(look()))

async def first():
    clients.append(await mirn_sdk.MirnClient(url))
    print("first:", await clients[0].get_balance(OWNER))

if order == "after the import, before the first operation":
    atexit.register(goodbye)
asyncio.run(first())
if order == "after the first operation":
    atexit.register(goodbye)
"""
REFUSED_AT_EXIT = "RuntimeError: mirn_sdk: cannot start an operation while the interpreter exits"


@pytest.mark.parametrize("python, module_dir", interpreters())
@pytest.mark.parametrize("which", ["new", "existing"])
@pytest.mark.parametrize("order", ["after the import, before the first operation", "after the first operation",
                                   "before the import"])
def test_an_atexit_handler_of_the_program_uses_a_client(fake_node, python, module_dir, which, order):
    fake_node.ledger.add_coin(bytes.fromhex("ab" * 32), 2_500_000_000)
    env = dict(os.environ, PYTHONPATH=module_dir)
    done = subprocess.run([python, "-c", GOODBYE, fake_node.url, order, which], env=env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    if order == "before the import":
        assert done.stdout == "first: 2.5\n" and REFUSED_AT_EXIT in done.stderr, done.stderr
    else:
        assert (done.stdout, done.stderr) == ("first: 2.5\nat exit: 2.5\n", "")


# Queries started and never awaited run to their end after asyncio.run has closed their loop; the
# program goes on meanwhile. Their results are dropped without a word.
UNAWAITED = """
import asyncio, sys, time
import mirn_sdk

async def main(url):
    client = await mirn_sdk.MirnClient(url)
    for _ in range(5):
        client.get_balance("ab" * 32)

asyncio.run(main(sys.argv[1]))
time.sleep(float(sys.argv[2]))
print("went on")
"""


@pytest.mark.parametrize("python, module_dir", interpreters())
def test_results_for_a_loop_that_has_closed_are_dropped_without_a_word(fake_node, python, module_dir):
    fake_node.hook("GetBalance", delay=0.1, times=None)  # answered once the loop has closed, one at a time
    env = dict(os.environ, PYTHONPATH=module_dir)
    done = subprocess.run([python, "-c", UNAWAITED, fake_node.url, "1.0"], env=env, capture_output=True, text=True,
                          timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "went on\n", "")
    assert len(fake_node.calls("GetBalance")) == 5
