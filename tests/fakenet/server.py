"""`FakeNode`: the fake network in one object. The ledger, the executor and the mirn.rpc
services of the full node behind one grpcio server, reached through the node's public port,
which also serves the HTTP/1.1 download proxy and blob store (front.py tells the two apart);
the faucet, scoring and admin services (BCS bodies) on ports of their own. Around them what
tests need: checkpoint push modes, per-method hooks, injected rejections and failures, a log of
every request, executions held at the node, and the answers of the scoring service.

    node = FakeNode()
    node.start()                          # 127.0.0.1, free ports; node.urls for MirnClient(**node.urls)
    coin = node.ledger.add_coin(address, 10**9)
    url = node.store.put("weights.bin", data)
    node.push = Push("delay", delay=2.0)   # how checkpoints of executed transactions reach subscribers
    node.stuck_page_tokens = (b"A", b"B")  # owned-object pages whose cursor never moves
    node.late_subscription_headers = True  # a subscription's headers come with its first checkpoint
    node.subscriptions.count()             # the subscriptions the node holds open right now
    node.owned_page_token_size = 1 << 20   # owned-object pages of one object, each with its own 1 MiB token
    node.hook("GetObject", status=grpc.StatusCode.UNAVAILABLE, message="down")
    node.hook("ListOwnedObjects", when=lambda request: request.owner == owner, messages=...)  # some calls only
    hold = node.hold_next(locks=True)     # the next execution waits at the node, its coins locked,
    hold.release()                        #   until released (a sent transaction that runs late)
    node.drop_connections()               # every connection to the full node ends now, answers unsent
    node.scorer = lambda request: bcs.ScoreResponse(0, bcs.F32s.of([0.5]), request.target_embedding, bcs.F32s())
    node.calls("ExecuteTransaction")[-1].request
    node.stop()
"""
import collections
import dataclasses
import functools
import queue
import threading
import time
from concurrent import futures
from typing import Callable, Optional, Union

import grpc

from . import bcs, services, wire
from .executor import Executor
from .failures import Failure
from .front import FrontListener
from .httpstore import HttpStore
from .scoring import EmbeddingScorer
from .state import FAUCET_COIN_ID, Ledger
from .status import RpcFailure, abort, status_bytes

SERVER_OPTIONS = [
    # The client pings every 5 s while a call is open, also between calls.
    ("grpc.http2.min_ping_interval_without_data_ms", 1000),
    ("grpc.http2.max_ping_strikes", 0),
    ("grpc.keepalive_permit_without_calls", 1),
    # A port held by someone else must fail to bind, not be shared.
    ("grpc.so_reuseport", 0),
]
WORKERS = 64  # every open subscription holds one
SERVICE_WORKERS = 8
FAUCET_AMOUNTS = (100 * 10**9,) * 5  # what one faucet request sends: five coins of 100 MIRN


@dataclasses.dataclass
class Push:
    """How the checkpoints of executed transactions reach subscribers:
    "normal"           the transaction's checkpoint at once;
    "delay"            the same after `delay` seconds;
    "omit"             never (the checkpoint is still stored);
    "unrelated_first"  an empty checkpoint first, then the transaction's;
    "close"            the streams end (status OK) instead;
    "error"            the streams fail with `code` and `message` instead."""
    mode: str = "normal"
    delay: float = 0.0
    code: grpc.StatusCode = grpc.StatusCode.UNAVAILABLE
    message: str = "checkpoint stream failed"

    def __post_init__(self):
        if self.mode not in ("normal", "delay", "omit", "unrelated_first", "close", "error"):
            raise ValueError(f"unknown push mode {self.mode!r}")


@dataclasses.dataclass
class Hook:
    """Replaces the answer of a method for `times` calls (None: until cleared). In order: wait
    `delay` seconds (before the method runs: a delayed ExecuteTransaction executes late); then
    either fail with `status` (and `message`, and `details`: a list of google.rpc detail
    messages, or raw bytes for grpc-status-details-bin), or send `messages` (a list of messages
    or raw bytes; [] sends none, which a unary client sees as a missing response), or, when
    `messages` is a function, send what it returns for the list of the real answers (for a
    streaming method, once its stream has ended). `headers` are sent as the answer's initial
    metadata, `trailing` with a failing `status`. With `when`, a predicate on the decoded request,
    the hook applies only to the calls it accepts: the others are served as if it were not
    there (and do not count towards `times`); it runs under the node's lock, so it must not call
    the node."""
    status: Optional[grpc.StatusCode] = None
    message: str = ""
    details: Union[list, bytes, None] = None
    messages: Union[list, Callable, None] = None
    delay: float = 0.0
    times: Optional[int] = 1
    headers: tuple = ()
    trailing: tuple = ()
    when: Optional[Callable] = None


class Hold:
    """An ExecuteTransaction held at the node between its checks and its execution (see
    `FakeNode.hold_next`). `arrived` is set once it waits, `done` once it has executed or been
    refused after its release."""

    def __init__(self, locks: bool, limit: float):
        self.locks = locks
        self.limit = limit
        self.arrived = threading.Event()
        self.done = threading.Event()
        self._released = threading.Event()

    def release(self):
        self._released.set()

    def keep(self, ledger, executor, data):
        """Checks the transaction as an execution does (a refusal is raised at once), then waits
        for the release, keeping the objects it owns locked with `locks`."""
        with ledger.lock:
            inputs = executor.load_inputs(data, honour_locks=True)
            if self.locks:
                for object_id, obj in inputs.items():
                    if obj.owner.kind == "AddressOwner":
                        ledger.held[object_id] = data.digest
        self.arrived.set()
        try:
            self._released.wait(self.limit)
        finally:
            with ledger.lock:
                for object_id in [i for i, d in ledger.held.items() if d == data.digest]:
                    del ledger.held[object_id]


@dataclasses.dataclass
class Call:
    time: float  # time.monotonic() on arrival
    method: str  # the full path, "/mirn.rpc.LedgerService/GetObject" or "/faucet.Faucet/RequestGas"
    request: object  # the decoded request (a message, or a bcs record); None when it did not decode
    metadata: tuple  # (key, value) pairs as received
    raw: bytes = b""  # the request's bytes


class Subscriptions:
    """The open checkpoint streams, each a queue of checkpoints, "end", or an RpcFailure."""

    def __init__(self):
        self._cond = threading.Condition()
        self._queues = set()

    def open(self):
        q = _StreamQueue()
        with self._cond:
            self._queues.add(q)
            self._cond.notify_all()
        return q

    def close(self, q):
        with self._cond:
            self._queues.discard(q)
            self._cond.notify_all()

    def count(self) -> int:
        with self._cond:
            return len(self._queues)

    def wait_for(self, count: int = 1, timeout: float = 10.0) -> bool:
        """Waits until at least `count` streams are open."""
        with self._cond:
            return self._cond.wait_for(lambda: len(self._queues) >= count, timeout)

    def _put_all(self, items):
        with self._cond:
            for q in self._queues:
                for item in items:
                    q.put(item)

    def publish(self, checkpoints):
        self._put_all(checkpoints)

    def end_all(self):
        self._put_all(["end"])

    def fail_all(self, code, message):
        self._put_all([RpcFailure(code, message)])


class _StreamQueue(queue.Queue):
    def get(self):
        """The next item, or None after a short wait (so the stream can notice a cancel)."""
        try:
            return super().get(timeout=0.1)
        except queue.Empty:
            return None


def _serialize(encode, message) -> bytes:
    return message if isinstance(message, bytes) else encode(message)


class FakeNode:
    def __init__(self, *, clock=None, validators: int = 4, chain_id: str = "fakenet",
                 max_streams: Optional[int] = None):
        """`max_streams`: the full node announces it as SETTINGS_MAX_CONCURRENT_STREAMS (the
        streams a client may hold open on one connection; grpcio's default otherwise)."""
        self.max_streams = max_streams
        self.ledger = Ledger(clock=clock, validators=validators, chain_id=chain_id)
        self.executor = Executor(self.ledger)
        self.subscriptions = Subscriptions()
        self.store = HttpStore(self)
        self.push = Push()
        # A stuck listing cursor: while not empty, every ListOwnedObjects answer is the first page
        # of the listing whatever token the request carried, and carries as next_page_token the
        # token after the request's in this cycle (the first one after none): (A,) repeats A, (A, B)
        # gives A, B, A, ...
        self.stuck_page_tokens = ()
        # Large listing cursors: when set to n, every ListOwnedObjects page holds one object,
        # whatever page size the request asks for, and its next_page_token is n bytes long (the
        # position, padded with zeros), a different one for every page.
        self.owned_page_token_size = None
        # True: a subscription sends its response headers only with its first checkpoint (grpcio
        # sends them with the first message unless told otherwise), not at once.
        self.late_subscription_headers = False
        self.scorer = EmbeddingScorer(self.ledger)  # ScoreRequest -> ScoreResponse; replace per test
        self.healthy = True  # the scoring service's health answer
        self.faucet_amounts = list(FAUCET_AMOUNTS)
        self._lock = threading.Lock()
        self._hooks = collections.defaultdict(list)  # path -> [Hook]
        self._rejections = collections.deque()  # RpcFailure
        self._failures = collections.deque()  # Failure
        self._holds = collections.deque()  # Hold, for the next executions
        self._every_hold = []  # released at stop()
        self._log = []
        self._servers = []  # grpcio servers
        self._front = None
        self.port = self.faucet_port = self.scoring_port = self.admin_port = None

    # ---------------- lifecycle ----------------
    def start(self, port: int = 0, host: str = "127.0.0.1", *, faucet_port: int = 0, scoring_port: int = 0,
              admin_port: int = 0) -> int:
        """Serves the full node on host:port and the faucet, scoring and admin services on their
        ports (0: a free port) and returns the full node's port; OSError naming the service when a
        port cannot be bound (nothing is left running then)."""
        try:
            limit = [] if self.max_streams is None else [("grpc.max_concurrent_streams", self.max_streams)]
            internal = self._grpc_server(services.METHODS, "127.0.0.1", 0, "the full node", WORKERS, limit)
            try:
                self._front = FrontListener(host, port, internal, self.store.handle)
            except OSError as e:
                raise OSError(f"cannot serve the full node on {host}:{port}: {e}") from None
            self._front.start()
            self.port = self._front.port
            self.faucet_port = self._grpc_server(services.FAUCET_METHODS, host, faucet_port, "the faucet")
            self.scoring_port = self._grpc_server(services.SCORING_METHODS, host, scoring_port, "the scoring service")
            self.admin_port = self._grpc_server(services.ADMIN_METHODS, host, admin_port, "the admin service")
        except OSError:
            self.stop()
            raise
        return self.port

    def _grpc_server(self, methods, host, port, name, workers=SERVICE_WORKERS, options=()) -> int:
        server = grpc.server(futures.ThreadPoolExecutor(max_workers=workers), options=SERVER_OPTIONS + list(options))
        server.add_generic_rpc_handlers((_Handlers(self, methods),))
        try:
            bound = server.add_insecure_port(f"{host}:{port}")
        except RuntimeError as e:
            raise OSError(f"cannot serve {name} on {host}:{port}: {e}") from None
        if not bound:
            raise OSError(f"cannot serve {name} on {host}:{port}")
        server.start()
        self._servers.append(server)
        return bound

    def stop(self):
        for hold in self._every_hold:
            hold.release()
        self.subscriptions.end_all()
        if self._front is not None:
            self._front.stop()
            self._front = None
        for server in self._servers:
            server.stop(grace=None).wait()
        self._servers = []

    def __enter__(self):
        if not self._servers:
            self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    @property
    def urls(self) -> dict:
        """The four endpoints under the names of the client's constructor options."""
        return {"rpc_url": self.url, "faucet_url": f"http://127.0.0.1:{self.faucet_port}",
                "scoring_url": f"http://127.0.0.1:{self.scoring_port}",
                "admin_url": f"http://127.0.0.1:{self.admin_port}"}

    # ---------------- injection and the log ----------------
    def hook(self, method: str, **fields) -> Hook:
        """Adds a Hook (see there) for a method, named by its full path or its name alone."""
        hook = Hook(**fields)
        with self._lock:
            self._hooks[services.path_of(method)].append(hook)
        return hook

    def drop_connections(self, *, refuse_new: bool = False):
        """Ends every connection to the full node's public port at once, without GOAWAY: what its
        calls were going to answer is lost. New connections are taken as before, or with
        `refuse_new` refused from now on (the node is gone; stop() still ends the rest). Called
        from a hook's `messages` function, the node has done the call's work and the answer never
        leaves."""
        if self._front is None:
            return
        if refuse_new:
            self._front.stop()
        else:
            self._front.drop_connections()

    def clear_hooks(self):
        with self._lock:
            self._hooks.clear()

    def reject_next(self, code: grpc.StatusCode, message: str, details=(), count: int = 1):
        """The next `count` ExecuteTransaction calls fail with this status before anything runs."""
        with self._lock:
            self._rejections.extend(RpcFailure(code, message, details) for _ in range(count))

    def fail_next(self, kind: int = 14, description: str = "insufficient coin balance", *,
                  object_id: Optional[bytes] = None, other_error: Optional[str] = None, count: int = 1):
        """The next `count` executed transactions fail with these effects (the fee is charged)."""
        with self._lock:
            self._failures.extend(Failure(kind, description, object_id, other_error) for _ in range(count))

    def hold_next(self, *, locks: bool = False, limit: float = 30.0) -> Hold:
        """The next ExecuteTransaction is checked as usual (and refused at once when a check
        fails), then held at the node until `hold.release()` or `limit` seconds, and then executed
        as the ledger allows by then: a coin it names that has changed meanwhile refuses it, as
        for any stale reference. With `locks`, the objects it owns stay locked while it is held: a
        transaction naming one is refused with the executor's ObjectLockConflict text. The call's
        client may be gone by then (a request given up or a client killed still executes)."""
        hold = Hold(locks, limit)
        with self._lock:
            self._holds.append(hold)
            self._every_hold.append(hold)
        return hold

    def calls(self, method: Optional[str] = None) -> list:
        """The logged requests, oldest first, of one method (full path or name) or of all."""
        with self._lock:
            if method is None:
                return list(self._log)
            path = services.path_of(method)
            return [c for c in self._log if c.method == path]

    # ---------------- ledger operations that reach subscribers ----------------
    def advance_epoch(self) -> int:
        """Ends the epoch: the epoch change runs as a system transaction in the epoch's last
        checkpoint, which also carries the end-of-epoch data; returns the new epoch."""
        ledger = self.ledger
        with ledger.lock:
            closing_state = ledger.render_system_state(ledger.current_epoch)
            now = ledger.next_timestamp()
            outcome = self.executor.change_epoch(now)
            ledger.commit(outcome.writes, outcome.executed, outcome.fee, outcome.system)
            checkpoint = ledger.advance_epoch([outcome.executed], closing_state, now)
            self.subscriptions.publish([checkpoint])
            return ledger.current_epoch.epoch

    def execute(self, transaction, signatures, raw: Optional[bytes] = None):
        """Verifies, executes, stores, checkpoints and publishes; returns the executed transaction.
        `raw` is the serialized transaction message (tensor values are taken from it)."""
        with self._lock:
            if self._rejections:
                raise self._rejections.popleft()
        data, digest = self.executor.verify(transaction, signatures, signed=True, raw=raw)
        with self._lock:
            hold = self._holds.popleft() if self._holds else None
        try:
            if hold is not None:
                hold.keep(self.ledger, self.executor, data)
            with self.ledger.lock:
                inputs = self.executor.load_inputs(data, honour_locks=True)
                with self._lock:
                    failure = self._failures.popleft() if self._failures else None
                outcome = self.executor.run(data, digest, inputs, signatures, failure)
                self._store(outcome, self.push)
        finally:
            if hold is not None:
                hold.done.set()
        return outcome.executed

    def _store(self, outcome, push: Push):
        self.ledger.commit(outcome.writes, outcome.executed, outcome.fee, outcome.system)
        checkpoints = [self.ledger.append_checkpoint([])] if push.mode == "unrelated_first" else []
        checkpoints.append(self.ledger.append_checkpoint([outcome.executed]))
        if push.mode in ("normal", "unrelated_first"):
            self.subscriptions.publish(checkpoints)
        elif push.mode == "delay":
            timer = threading.Timer(push.delay, self.subscriptions.publish, [checkpoints])
            timer.daemon = True
            timer.start()
        elif push.mode == "close":
            self.subscriptions.end_all()
        elif push.mode == "error":
            self.subscriptions.fail_all(push.code, push.message)

    def simulate(self, transaction, raw: Optional[bytes] = None):
        """Runs the transaction on a private change set, without signatures; nothing is stored."""
        data, digest = self.executor.verify(transaction, (), signed=False, raw=raw)
        with self.ledger.lock:
            inputs = self.executor.load_inputs(data, honour_locks=False)
            return self.executor.run(data, digest, inputs).executed

    def mint(self, recipient: bytes, amounts=None) -> list:
        """The faucet's payment: one PayCoins from the faucet's account, signed by its key, executed
        and checkpointed like any transaction (push modes, injected rejections and failures do not
        apply). Returns (amount, coin id, transaction digest) of each coin sent."""
        amounts = list(self.faucet_amounts if amounts is None else amounts)
        ledger = self.ledger
        with ledger.lock:
            coin = ledger.current(FAUCET_COIN_ID)
            kind = bcs.Kind("PayCoins", {"coins": [coin.ref], "amounts": amounts,
                                         "recipients": [recipient] * len(amounts)})
            data = bcs.TransactionData(kind, ledger.faucet_address, [coin.ref])
            key = ledger.faucet_key
            signature = b"\x00" + key.sign(bcs.signing_digest(data)).signature + key.verify_key.encode()
            outcome = self.executor.run(data, data.digest, self.executor.load_inputs(data, honour_locks=False),
                                        [wire.signature_to_wire(signature)])
            if not outcome.executed.effects.status.success:
                raise RpcFailure(grpc.StatusCode.RESOURCE_EXHAUSTED, "The faucet has run dry")
            self._store(outcome, Push())
        return [(amount, bcs.derive_id(data.digest, i), data.digest) for i, amount in enumerate(amounts)]

    # ---------------- serving ----------------
    def _take_hook(self, path: str, request) -> Optional[Hook]:
        """The first hook of the method that applies to this request, counted as used."""
        with self._lock:
            hooks = self._hooks.get(path, [])
            at = next((i for i, h in enumerate(hooks) if h.when is None or (request is not None and h.when(request))),
                      None)
            if at is None:
                return None
            hook = hooks[at]
            if hook.times is not None:
                hook.times -= 1
                if hook.times <= 0:
                    del hooks[at]
            return hook

    def _serve(self, method: services.Method, raw: bytes, context):
        try:
            request, failure = method.decode(raw), None
        except Exception as e:  # a body the service cannot read: protobuf or BCS decoding errors
            request, failure = None, RpcFailure(grpc.StatusCode.INTERNAL, str(e))
        with self._lock:
            self._log.append(Call(time.monotonic(), method.path, request,
                                  tuple((m.key, m.value) for m in context.invocation_metadata()), raw))
        hook = self._take_hook(method.path, request)
        if hook is not None:
            if hook.delay:
                time.sleep(hook.delay)
            if hook.headers:
                context.send_initial_metadata(hook.headers)
            if hook.status is not None:
                details = hook.details
                if isinstance(details, list):
                    details = status_bytes(hook.status, hook.message, details)
                abort(context, hook.status, hook.message, details, hook.trailing)
            if hook.messages is not None and not callable(hook.messages):
                yield from hook.messages
                return
        try:
            if failure is not None:
                raise failure
            answers = method.handler(self, request, context, **({"raw": raw} if method.raw else {}))
            if not method.streaming:
                answers = [answers]
            if hook is not None and callable(hook.messages):
                answers = hook.messages(list(answers))
            yield from answers
        except RpcFailure as failure:
            abort(context, failure.code, failure.message, failure.status_bytes())


class _Handlers(grpc.GenericRpcHandler):
    """Mounts rows of a services table. All are served as server-streaming handlers, which is the
    same on the wire for one answer and lets a hook send none or two. Bodies reach `_serve` as
    bytes: it decodes them itself, so a body that does not decode is answered and logged too."""

    def __init__(self, node: FakeNode, methods):
        self._table = {
            m.path: grpc.unary_stream_rpc_method_handler(
                functools.partial(node._serve, m),
                response_serializer=functools.partial(_serialize, m.encode))
            for m in methods}

    def service(self, handler_call_details):
        return self._table.get(handler_call_details.method)
