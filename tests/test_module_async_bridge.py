"""The asyncio bridge of mirn_sdk, driven through the test-only module
mirn_sdk_testing (built with the tests beside mirn_sdk), whose functions hand
trivial operations to the runtime exactly as the client's methods do:
result kinds, errors, faults, cancellation, concurrency, several loops,
context variables, a closed loop and interpreter exit (with downloads, TLS
connections and logging in flight)."""
import asyncio
import contextvars
import gc
import os
import socket
import subprocess
import sys
import textwrap
import threading
import time
import types

import pytest

import mirn_sdk_testing as hooks
from peer_support import Peer

U64_MAX = 2**64 - 1
VAR = contextvars.ContextVar("VAR", default="unset")


@pytest.fixture(autouse=True)
def fresh_stats():
    hooks.reset_stats()


def run(fn, *args):
    async def main():
        return await fn(*args)

    return asyncio.run(main())


async def until(predicate, timeout=5.0):
    """Waits on the loop until predicate() holds; fails after timeout."""
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, f"timed out; stats {hooks.stats()}"
        await asyncio.sleep(0.005)


class RecordingFuture(asyncio.Future):
    """Records, for every completion, the thread and the context it ran in."""

    def __init__(self, *, loop):
        super().__init__(loop=loop)
        self.calls = []

    def set_result(self, result):
        self.calls.append(("result", threading.get_ident(), VAR.get()))
        super().set_result(result)

    def set_exception(self, exception):
        self.calls.append(("exception", threading.get_ident(), VAR.get()))
        super().set_exception(exception)


class RecordingLoop(asyncio.SelectorEventLoop):
    def __init__(self):
        super().__init__()
        self.futures = []
        self.errors = []
        self.set_exception_handler(lambda loop, ctx: self.errors.append(ctx))

    def create_future(self):
        f = RecordingFuture(loop=self)
        self.futures.append(f)
        return f


class RecordingPoolLoop(RecordingLoop):
    """Refuses readers, so results come through the blocking pool's threads."""

    def add_reader(self, fd, callback, *args):
        raise NotImplementedError


def run_recording(main, path="port"):
    factory = RecordingLoop if path == "port" else RecordingPoolLoop
    with asyncio.Runner(loop_factory=factory) as runner:
        return runner.run(main())


def watches_a_port(loop):
    """Whether the loop watches a delivery port of the bridge."""
    return any(getattr(key.data[0]._callback, "__name__", "") == "_mirn_sdk_deliver"
               for key in loop._selector.get_map().values() if key.data[0] is not None)


def python(code, timeout=60):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout, env=env)


# ---- results and errors

@pytest.mark.parametrize("delay", [0.0, 0.01], ids=["at-once", "after-a-wait"])
@pytest.mark.parametrize("value", [
    None, True, False, 0, U64_MAX, 2.5, float("inf"), "", "h\u00e9 \U0001F600", b"", b"\x00\xff",
    [], [1, U64_MAX],
], ids=repr)
def test_result_kinds(value, delay):
    got = run(hooks.echo, value, delay)
    assert got == value
    assert type(got) is type(value)


def test_the_awaitable_is_a_future_of_the_running_loop():
    async def main():
        fut = hooks.echo(1)
        assert isinstance(fut, asyncio.Future)
        assert fut.get_loop() is asyncio.get_running_loop()
        assert await fut == 1
        # Awaiting again gives the same result.
        assert await fut == 1

    asyncio.run(main())


def test_attribute_object_built_on_a_worker():
    got = run(hooks.record)
    assert got == types.SimpleNamespace(
        a=1, nested=types.SimpleNamespace(b=[types.SimpleNamespace(c="x")]),
        map={1: types.SimpleNamespace(d=None)}, pair=("p", 2))


def test_value_built_at_delivery():
    assert run(hooks.later, "made late") == "made late"
    assert hooks.stats()["later_built"] == 1


@pytest.mark.parametrize("cls", [RuntimeError, ValueError, TypeError], ids=lambda c: c.__name__)
@pytest.mark.parametrize("delay", [0.0, 0.01], ids=["at-once", "after-a-wait"])
def test_errors_arrive_as_their_class_with_the_text(cls, delay):
    text = 'status: NotFound, message: "balance not found in response" \u00e9'
    with pytest.raises(cls) as info:
        run(hooks.fail, cls.__name__, text, delay)
    assert type(info.value) is cls
    assert info.value.args == (text,)
    assert info.value.__cause__ is None


@pytest.mark.parametrize("message, text", [
    ("broken invariant", "internal fault: broken invariant"),
    (None, "internal fault: unknown error"),
], ids=["std-exception", "other-exception"])
def test_fault_in_a_body_fails_the_awaitable(message, text, capfd):
    fault = hooks.operation_fault()
    assert issubclass(fault, Exception)
    with pytest.raises(fault) as info:
        run(hooks.fault, message)
    assert info.value.args == (text,)
    err = capfd.readouterr().err
    assert "mirn_sdk: internal fault in an operation: " + text.removeprefix("internal fault: ") in err
    # The process goes on: the next operation works.
    assert run(hooks.echo, 7) == 7


NULL_OBJECT = "the operation yielded no Python object"


@pytest.mark.parametrize("kind", ["object", "list", "later"])
def test_a_null_object_is_the_fault_not_none(kind, capfd):
    with pytest.raises(hooks.operation_fault()) as info:
        run(hooks.null_object, kind)
    assert info.value.args == ("internal fault: " + NULL_OBJECT,)
    assert "mirn_sdk: internal fault in an operation: " + NULL_OBJECT in capfd.readouterr().err


def test_delivery_without_a_blocking_pool_thread_still_completes():
    # The worker that completed the body delivers instead; nothing stays pending. (A loop
    # without a delivery port, since only those deliver through the pool.)
    async def main():
        hooks.fail_delivery_posts(4)
        try:
            assert await asyncio.wait_for(hooks.echo(5), 10) == 5
            assert await asyncio.wait_for(hooks.echo(b"late", 0.01), 10) == b"late"
            with pytest.raises(ValueError, match="^refused$"):
                await asyncio.wait_for(hooks.fail("ValueError", "refused"), 10)
            with pytest.raises(hooks.operation_fault()):
                await asyncio.wait_for(hooks.fault("broken"), 10)
            # The pool takes the next ones again.
            assert await asyncio.wait_for(hooks.echo(6), 10) == 6
        finally:
            hooks.fail_delivery_posts(0)

    run_recording(main, "pool")


def test_without_a_running_loop_the_call_raises_and_starts_nothing():
    with pytest.raises(RuntimeError, match="^no running event loop$"):
        hooks.echo(1)
    # In a fresh process: the refused call starts no runtime thread, the first
    # hand-over does.
    r = python("""
        import asyncio, os
        import mirn_sdk_testing as hooks
        tasks = lambda: len(os.listdir("/proc/self/task"))
        before = tasks()
        try:
            hooks.sleep(1.0)
        except RuntimeError as e:
            assert str(e) == "no running event loop", e
        assert tasks() == before
        async def main():
            assert await hooks.echo(1) == 1
        asyncio.run(main())
        assert tasks() > before
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


# ---- cancellation

@pytest.mark.parametrize("rethrow", [False, True], ids=["body-returns", "body-raises"])
def test_cancel_while_the_body_waits(rethrow):
    async def main():
        fut = hooks.sleep(30.0, rethrow)
        await until(lambda: hooks.stats()["started"] == 1)
        fut.cancel()
        with pytest.raises(asyncio.CancelledError):
            await fut
        # The body sees the cancellation at the wait it is in.
        await until(lambda: hooks.stats()["cancel_observed"] == 1)
        await asyncio.sleep(0.05)
        assert fut.calls == []
        assert asyncio.get_running_loop().errors == []

    run_recording(main)
    assert hooks.stats()["finished"] == 0


def test_cancel_before_the_body_runs():
    async def main():
        futs = [hooks.sleep(30.0) for _ in range(50)]
        for f in futs:
            f.cancel()
        for f in futs:
            with pytest.raises(asyncio.CancelledError):
                await f
        # Each body starts before its cancellation reaches it (both pass through its strand,
        # in order), sees it and does not finish. The Futures are done long before the
        # bodies: waiting for all 50 keeps a late starter out of the next test's counts.
        await until(lambda: hooks.stats()["cancel_observed"] == 50)
        assert hooks.stats()["started"] == 50
        assert hooks.stats()["finished"] == 0

    asyncio.run(main())


def test_a_body_that_completes_after_cancellation_delivers_nothing():
    async def main():
        fut = hooks.busy(0.2)  # a wait that does not notice cancellation
        await until(lambda: hooks.stats()["started"] == 1)
        fut.cancel()
        with pytest.raises(asyncio.CancelledError):
            await fut
        await until(lambda: hooks.stats()["finished"] == 1)
        await asyncio.sleep(0.1)
        assert fut.cancelled()
        assert fut.calls == []
        assert asyncio.get_running_loop().errors == []

    run_recording(main)


def test_cancelling_releases_the_locks_the_body_held():
    async def main():
        holder = hooks.hold_lock(30.0)
        await until(lambda: hooks.stats()["started"] == 1)
        waiter = hooks.hold_lock(0.0)
        cancelled_waiter = hooks.hold_lock(0.0)
        await until(lambda: hooks.stats()["started"] == 3)
        cancelled_waiter.cancel()
        holder.cancel()
        # The waiter gets the lock at once, not after 30 s.
        assert await asyncio.wait_for(waiter, 5.0) == 1
        for f in (holder, cancelled_waiter):
            with pytest.raises(asyncio.CancelledError):
                await f
        await until(lambda: hooks.stats()["cancel_observed"] == 2)

    asyncio.run(main())


def test_a_built_later_value_is_dropped_unbuilt_when_cancelled():
    async def main():
        fut = hooks.later("never", 0.2)
        await asyncio.sleep(0.02)
        fut.cancel()
        with pytest.raises(asyncio.CancelledError):
            await fut

    asyncio.run(main())
    deadline = time.monotonic() + 5
    while hooks.stats()["later_dropped"] == 0 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert hooks.stats()["later_built"] == 0
    assert hooks.stats()["later_dropped"] == 1


def test_an_awaitable_never_awaited_still_runs_to_its_end():
    async def main():
        hooks.sleep(0.05)  # the future is dropped at once
        gc.collect()
        await until(lambda: hooks.stats()["finished"] == 1)

    asyncio.run(main())


# ---- concurrency, loops, context

def test_many_concurrent_operations():
    async def main():
        futs = [hooks.echo(i, (i % 5) * 0.002) for i in range(5000)]
        futs += [hooks.fail("ValueError", str(i)) for i in range(500)]
        results = await asyncio.gather(*futs, return_exceptions=True)
        assert results[:5000] == list(range(5000))
        assert [str(e) for e in results[5000:]] == [str(i) for i in range(500)]
        assert all(type(e) is ValueError for e in results[5000:])

    asyncio.run(main())


@pytest.mark.parametrize("path", ["port", "pool"])
def test_results_reach_the_loop_that_made_the_awaitable(path):
    outcomes = {}

    def worker(n):
        async def main():
            VAR.set(f"thread {n}")
            loop = asyncio.get_running_loop()
            futs = [hooks.echo(n * 1000 + i, (i % 3) * 0.001) for i in range(300)]
            assert all(f.get_loop() is loop for f in futs)
            results = await asyncio.gather(*futs)
            assert watches_a_port(loop) == (path == "port")
            return results, loop.futures, threading.get_ident()

        try:
            outcomes[n] = run_recording(main, path)
        except BaseException as e:  # reported by the main thread
            outcomes[n] = e

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    for n in range(4):
        assert not isinstance(outcomes[n], BaseException), outcomes[n]
        results, futures, ident = outcomes[n]
        assert results == [n * 1000 + i for i in range(300)]
        # Each completion ran on its own loop's thread, in the caller's context.
        assert all(f.calls == [("result", ident, f"thread {n}")] for f in futures)


@pytest.mark.parametrize("path", ["port", "pool"])
def test_completion_runs_in_the_callers_context_copied_at_call_time(path):
    async def main():
        VAR.set("at call")
        fut = hooks.echo(1, 0.02)
        VAR.set("changed after the call")
        assert await fut == 1
        seen = []
        fut2 = hooks.fail("RuntimeError", "x")
        fut2.add_done_callback(lambda f: seen.append(VAR.get()))
        with pytest.raises(RuntimeError):
            await fut2
        return asyncio.get_running_loop().futures, seen

    futures, seen = run_recording(main, path)
    ours = [f for f in futures if f.calls]
    assert [f.calls[0][2] for f in ours] == ["at call", "changed after the call"]
    assert seen == ["changed after the call"]


@pytest.mark.parametrize("path", ["port", "pool"])
def test_someone_else_completing_the_future_first_is_not_an_error(path):
    async def main():
        fut = hooks.echo(1, 0.05)
        fut.set_result("mine")
        assert await fut == "mine"
        await asyncio.sleep(0.2)
        return asyncio.get_running_loop()

    loop = run_recording(main, path)
    assert loop.errors == []


# ---- loop closed, interpreter exit

# Each result is built at its delivery (`later`, counted by the hooks' stats) and only then finds
# its loop closed. It is dropped without a word: a program may leave operations running when its
# loop ends, and they run to their end.
CLOSED_LOOP_CASES = {
    # The result comes once its loop is closed, from the module's blocking pool.
    "result-after-the-close": """
        fut = loop.run_until_complete(start(hooks.later, "late", 0.2))
        loop.close()
    """,
    # The result reaches the stopped loop and waits at it when the loop closes (a result
    # without a delay may come while the loop still runs its last pass, which completes it).
    "result-waiting-at-the-close": """
        fut = loop.run_until_complete(start(hooks.later, "waiting", 0.05))
        time.sleep(0.3)
        assert not fut.done() and hooks.stats()["later_built"] == 0
        loop.close()
    """,
}


@pytest.mark.parametrize("case", CLOSED_LOOP_CASES)
def test_a_result_whose_loop_has_closed_is_dropped_without_a_word(case):
    head = """
        import asyncio, gc, sys, time
        import mirn_sdk_testing as hooks
        loop = asyncio.new_event_loop()
        async def start(fn, *args):
            return fn(*args)
    """
    tail = """
        deadline = time.monotonic() + 10
        while hooks.stats()["later_built"] == 0:
            assert time.monotonic() < deadline
            time.sleep(0.01)
        time.sleep(0.3)  # a report of the closed loop would follow the build at once
        assert not fut.done()
        del fut
        gc.collect()
        print("alive")
    """
    r = python("".join(textwrap.dedent(part) for part in (head, CLOSED_LOOP_CASES[case], tail)))
    assert (r.returncode, r.stdout.strip(), r.stderr) == (0, "alive", "")


def test_a_stopped_loop_gets_the_results_that_waited_when_it_runs_again():
    loop = asyncio.new_event_loop()
    try:
        async def start():
            return [hooks.echo(n) for n in range(5)]

        futs = loop.run_until_complete(start())
        time.sleep(0.2)
        assert loop.run_until_complete(asyncio.gather(*futs)) == list(range(5))
    finally:
        loop.close()


def test_loops_that_closed_leave_no_descriptor_behind():
    def open_fds():
        # Loops of earlier tests left in reference cycles close their descriptors when
        # collected, which may happen in the middle of the count otherwise.
        gc.collect()
        return len(os.listdir("/proc/self/fd"))

    run(hooks.echo, 0)
    before = open_fds()
    for n in range(20):
        assert run(hooks.echo, n) == n
    assert open_fds() == before


@pytest.mark.parametrize("count", [1, 200, 2000])
def test_exit_with_operations_outstanding(count):
    # Operations that end before, during and after the interpreter's exit: the
    # process ends normally and promptly, nothing is delivered late.
    r = python(f"""
        import asyncio
        import mirn_sdk_testing as hooks
        async def main():
            global futs
            futs = [hooks.echo(i, (i % 20) * 0.001) for i in range({count})]
            futs.append(hooks.sleep(60.0))
            futs.append(hooks.busy(0.05))
            await asyncio.sleep(0.005)
        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        print("exiting")
    """, timeout=30)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "exiting"
    assert "Fatal" not in r.stderr


def test_exit_while_another_thread_keeps_starting_operations():
    r = python("""
        import asyncio, threading, time
        import mirn_sdk_testing as hooks
        def spin():
            async def main():
                while True:
                    try:
                        await asyncio.gather(*[hooks.echo(i, 0.001) for i in range(50)])
                    except RuntimeError:
                        return
            asyncio.run(main())
        threading.Thread(target=spin, daemon=True).start()
        time.sleep(0.3)
        print("exiting")
    """, timeout=30)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "exiting"
    assert "Fatal" not in r.stderr


@pytest.fixture(scope="module")
def network_peers():
    started = []
    # Accepts TCP connections and never answers: TLS handshakes stall there.
    stall = socket.socket()
    stall.bind(("127.0.0.1", 0))
    stall.listen(64)
    try:
        http = Peer("http_peer.py", lines=1)
        started.append(http)
        https = Peer("http_peer.py", "--tls", lines=2)
        started.append(https)
        grpc_tls = Peer("tls_peer.py", "127.0.0.1", lines=2)
        started.append(grpc_tls)
        yield {
            "http": f"http://127.0.0.1:{http.lines[0]}",
            "https": f"https://127.0.0.1:{https.lines[0]}",
            "https_ca": https.lines[1],
            "grpc": f"https://127.0.0.1:{grpc_tls.lines[0]}",
            "grpc_ca": grpc_tls.lines[1],
            "stall": stall.getsockname()[1],
        }
    finally:
        for p in started:
            p.stop()
        stall.close()


@pytest.mark.parametrize("how", ["end-of-script", "sys.exit"])
def test_exit_with_downloads_tls_and_logging_in_flight(network_peers, how):
    # Transfers on the download driver's thread (plain, TLS, handshakes that stall),
    # a gRPC call over TLS whose keep-alive PINGs go on through the exit, downloads
    # that fail, log and start again without pause, and downloads whose time limits
    # run out around the exit: runtime threads use the HTTP client, the TLS layer and
    # the logger while the interpreter and then the process are ending.
    p = network_peers
    code = f"""
        import asyncio, sys
        import mirn_sdk_testing as hooks
        http, https, stall = {p["http"]!r}, {p["https"]!r}, {p["stall"]}
        https_ca = open({p["https_ca"]!r}).read()
        grpc_ca = open({p["grpc_ca"]!r}).read()
        async def main():
            global futs
            futs = [
                hooks.download(http + "/hang", http + "/", 60.0),
                hooks.download(http + "/trickle", http + "/", 60.0),
                hooks.https_get(https + "/trickle", https_ca, 60.0),
                hooks.https_get(f"https://127.0.0.1:{{stall}}/", "", 60.0),
                hooks.grpc_call({p["grpc"]!r}, grpc_ca, "/h2.Peer/Silent", 0.02),
                hooks.grpc_call(f"https://127.0.0.1:{{stall}}", "", "/h2.Peer/Echo"),
            ]
            # Downloads that fail at once, over and over, each logging three events:
            # refused, and refused after a TLS handshake (the download client does not
            # trust the peer's private CA).
            futs += [hooks.download(url + "/x", url + "/", 5.0, 10**7)
                     for url in ("http://127.0.0.1:1", "http://127.0.0.1:1", https, https)]
            futs += [hooks.download(http + "/hang", http + "/", 0.2 + i * 0.01) for i in range(10)]
            await asyncio.sleep(0.3)
            if {how == "sys.exit"}:
                sys.exit(0)
        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        print("exiting")
    """
    for attempt in range(3):
        r = python(code, timeout=60)
        assert r.returncode == 0, f"attempt {attempt}: {r.returncode}\n{r.stderr}"
        assert r.stdout.strip() == ("exiting" if how == "end-of-script" else "")
        assert "Fatal" not in r.stderr and "internal fault" not in r.stderr, r.stderr
