"""Side-by-side benchmark of mirn_sdk against what a user would write instead.

    bench.py [--rounds N] [--quick] [--only WORD] [--json PATH]

scripts/bench sets everything up and runs this; it needs the module built into
<build>/python-sdk, the fake network of tests/fakenet, and the canned gRPC peer with its
grpc++ client (bench/peer, built by scripts/bench). Every row runs both sides interleaved
(A B A B ...), checks once that they give the same result, and reports medians (p50 and p99
where the latency of single calls matters). A side that cannot run yet is reported as "not yet
available" with the reason. The figures never fail anything: this is not a test.

Rows and their goals (ratio written the way the goal reads):
  Keypair.sign                     speed  >= 1.3x   PyNaCl + hashlib hash, sign and envelope
  MirnClient.commitment, 64 MiB    speed  >= 1.0x   hashlib BLAKE2b-256 + base58
  MirnClient.encrypt_weights       speed  >= 2x     cryptography AES-256-CTR update()+finalize()
  MirnClient.fetch_model, 64 MiB   speed  >= 0.8x   pycurl into a fresh bytes object
  import mirn_sdk (cold process)   time   <= 0.5x   import grpc
  get_balance round trip p50       time   <= 0.35x  grpcio aio stub + protobuf decode
  sequential get_balance calls/s   rate   >= 3x     same
  32 concurrent get_object         rate   >= 3x     same
  list_owned_objects, 10,000       speed  >= 2x     same, page by page
  memory after 10,000 get_object   growth <= 1 MiB  (grpcio's growth shown beside it)
  construct a client, first call   -                grpc.aio.insecure_channel + the stub's call
  a client made and never called   -                an idle grpc.aio channel (memory and CPU)
The network rows also show grpc++'s own C++ client against the same peer, as the floor.

Subcommands used internally: `serve-fakenet SIZE` (the download row's fake network) and
`net-worker ours|grpcio PORT` (one client per process, so CPU time and memory are its own).
"""
import argparse
import asyncio
import ctypes
import datetime
import gc
import hashlib
import io
import json
import os
import pathlib
import platform as pyplatform
import random
import resource
import statistics
import struct
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("MIRN_BUILD_DIR", ROOT / "build"))
PEER_BUILD = pathlib.Path(os.environ.get("MIRN_BENCH_PEER_DIR", ROOT / "build-bench-peer"))
MIB = 1024 * 1024
BIG = 64 * MIB
OWNED = 10_000

# The canned peer's answers (bench/peer/canned_peer.cpp).
ADDRESS = "0x" + "ab" * 32
OBJECT_ID = "0x" + "00" * 31 + "2a"
READ_MASK = ["object_id", "version", "digest", "object_type", "owner", "contents", "previous_transaction"]
PEER_BALANCE = 1234567890


def median(v):
    return statistics.median(v) if v else float("nan")


def percentile(v, p):
    s = sorted(v)
    return s[min(len(s) - 1, int(p * (len(s) - 1) + 0.5))]


class Unavailable(Exception):
    """A side that cannot run in this build; the text says why."""


# ---------------------------------------------------------------- rows


class Row:
    """One line of the table. `kind` says how the ratio reads:
    speed  alternative time / our time, goal a minimum;
    time   our time / alternative time, goal a maximum;
    size   our size / alternative size, goal a maximum;
    rate   our rate / alternative rate, goal a minimum;
    limit  our figure against an absolute maximum (no ratio);
    floor  our figure / the floor's, no goal."""

    def __init__(self, op, kind, goal, unit, ours=None, alt=None, ours_text=None, alt_text=None, extra=None,
                 note=None):
        self.op, self.kind, self.goal, self.unit = op, kind, goal, unit
        self.ours, self.alt = ours, alt
        self.ours_text, self.alt_text = ours_text, alt_text
        self.extra = extra or {}
        self.note = note

    def ratio(self):
        if self.ours is None or self.alt is None or self.kind == "limit":
            return None
        if self.kind == "speed":
            return self.alt / self.ours
        return self.ours / self.alt

    def met(self):
        if self.ours is None or self.goal is None:
            return None
        if self.kind == "limit":
            return self.ours <= self.goal
        r = self.ratio()
        if r is None:
            return None
        return r <= self.goal if self.kind in ("time", "size") else r >= self.goal

    def goal_text(self):
        if self.goal is None:
            return "-"
        if self.kind == "limit":
            return f"<= {fmt(self.goal, self.unit)}"
        word = {"speed": "speed", "time": "time", "rate": "rate", "size": "size"}[self.kind]
        return f"{word} {'<=' if self.kind in ('time', 'size') else '>='} {self.goal:g}x"

    def as_json(self):
        return {"operation": self.op, "kind": self.kind, "unit": self.unit, "ours": self.ours, "alternative": self.alt,
                "ratio": self.ratio(), "goal": self.goal, "met": self.met(), "ours_text": self.ours_text,
                "alternative_text": self.alt_text, "note": self.note, **self.extra}


def fmt(v, unit):
    if v is None:
        return "-"
    if unit == "s":
        for scale, name in ((1, "s"), (1e-3, "ms"), (1e-6, "us")):
            if v >= scale:
                return f"{v / scale:.3g} {name}"
        return f"{v * 1e9:.3g} ns"
    if unit == "calls/s":
        return f"{v:,.0f} calls/s"
    if unit == "bytes":
        return f"{v / MIB:.2f} MiB" if abs(v) >= MIB / 4 else f"{v / 1024:.0f} KiB"
    return f"{v:g} {unit}"


def cell(row, side):
    value, text = (row.ours, row.ours_text) if side == "ours" else (row.alt, row.alt_text)
    if value is None:
        return text or "not yet available"
    return fmt(value, row.unit) + (f" ({text})" if text else "")


def print_table(rows, out=sys.stdout):
    header = ["operation", "ours", "alternative", "ratio", "goal", "met"]
    lines = []
    for r in rows:
        ratio = r.ratio()
        met = r.met()
        lines.append([r.op, cell(r, "ours"), cell(r, "alt"), "-" if ratio is None else f"{ratio:.2f}x",
                      r.goal_text(), "-" if met is None else ("yes" if met else "no")])
    widths = [max(len(x[i]) for x in lines + [header]) for i in range(len(header))]
    sep = "|" + "|".join("-" * (w + 2) for w in widths) + "|"
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |", file=out)
    print(sep, file=out)
    for x in lines:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(x, widths)) + " |", file=out)
    notes = [r for r in rows if r.note]
    if notes:
        print(file=out)
        for r in notes:
            print(f"- {r.op}: {r.note}", file=out)


# ---------------------------------------------------------------- in-process rows


def interleaved(ours, alt, rounds, inner=1):
    """Per-call seconds of each side, `inner` calls per sample, sides alternating and the
    side that starts alternating too."""
    a, b = [], []
    for i in range(rounds):
        order = ((ours, a), (alt, b)) if i % 2 == 0 else ((alt, b), (ours, a))
        for fn, out in order:
            t = time.perf_counter()
            for _ in range(inner):
                fn()
            out.append((time.perf_counter() - t) / inner)
    return a, b


def tx_data(sender):
    """TransactionData V1 (BCS) of a TransferCoin: kind, sender and one gas coin."""
    coin = bytes([0x11] * 32) + struct.pack("<Q", 7) + b"\x20" + bytes([0x22] * 32)
    kind = b"\x09" + coin + b"\x01" + struct.pack("<Q", 500_000_000) + bytes([0x33] * 32)
    return b"\x00" + kind + sender + b"\x01" + coin


def row_sign(mirn_sdk, rounds):
    import nacl.signing

    secret = bytes(range(1, 33))
    kp = mirn_sdk.Keypair.from_secret_key(secret)
    key = nacl.signing.SigningKey(secret)
    public = key.verify_key.encode()
    data = tx_data(bytes.fromhex(kp.address().removeprefix("0x")))

    def ours():
        return kp.sign(data)

    def alt():
        # Intent 00 00 01, BLAKE2b-256 of intent and data, Ed25519 over the digest; the signed
        # envelope in BCS: a vector of one SenderSignedTransaction (the intent message, then a
        # vector of one 97-byte signature: flag 00, signature, public key), no authority signature.
        digest = hashlib.blake2b(b"\x00\x00\x01" + data, digest_size=32).digest()
        sig = key.sign(digest).signature
        return b"\x01\x00\x00\x01" + data + b"\x01\x61\x00" + sig + public

    if ours() != alt():
        raise RuntimeError("Keypair.sign and the PyNaCl envelope differ")
    a, b = interleaved(ours, alt, rounds * 4, inner=200)
    return Row(f"Keypair.sign ({len(data)}-byte transaction)", "speed", 1.3, "s", median(a), median(b),
               note="alternative: hashlib BLAKE2b-256 + PyNaCl SigningKey.sign + byte concatenation")


def row_commitment(mirn_sdk, rounds, data):
    import base58

    def ours():
        return mirn_sdk.MirnClient.commitment(data)

    def alt():
        return base58.b58encode(hashlib.blake2b(data, digest_size=32).digest()).decode()

    if ours() != alt():
        raise RuntimeError("commitment and hashlib + base58 differ")
    a, b = interleaved(ours, alt, rounds)
    return Row("MirnClient.commitment, 64 MiB", "speed", 1.0, "s", median(a), median(b),
               note="alternative: hashlib.blake2b(digest_size=32) + base58.b58encode")


def row_encrypt(mirn_sdk, rounds, data):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    key = bytes(range(32))

    def ours():
        return mirn_sdk.MirnClient.encrypt_weights(data, key)[0]

    def alt():
        e = Cipher(algorithms.AES(key), modes.CTR(b"\0" * 16)).encryptor()
        return e.update(data) + e.finalize()

    if ours() != alt():
        raise RuntimeError("encrypt_weights and cryptography's AES-256-CTR differ")
    a, b = interleaved(ours, alt, rounds)
    return Row("MirnClient.encrypt_weights, 64 MiB", "speed", 2.0, "s", median(a), median(b),
               note="alternative: cryptography Cipher(AES-256, CTR zero IV) update()+finalize(); both give fresh bytes")


def row_import(rounds):
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python-sdk"))
    probe = "import time; t = time.perf_counter(); import {}; print(time.perf_counter() - t)"

    def one(module):
        out = subprocess.run([sys.executable, "-c", probe.format(module)], env=env, capture_output=True, text=True,
                             check=True)
        return float(out.stdout)

    one("mirn_sdk"), one("grpc")  # the files are in the page cache for both from here on
    a, b = [], []
    for i in range(rounds * 2):
        for module, out in ((("mirn_sdk", a), ("grpc", b)) if i % 2 == 0 else (("grpc", b), ("mirn_sdk", a))):
            out.append(one(module))
    return Row("import mirn_sdk, cold process", "time", 0.5, "s", median(a), median(b),
               note="alternative: import grpc; the import statement's own time in a fresh interpreter each run")


# ---------------------------------------------------------------- download row

MODEL_ID = "0x" + "2a" * 32  # the fake network's one model, whose manifest points at the blob


def serve_fakenet(size):
    """The fake network of tests/fakenet in this process, with one Active model whose manifest
    URL is a `size`-byte blob in the node's own HTTP store; prints "port N" (the full node's,
    which serves the store too); stops when standard input closes."""
    sys.path.insert(0, str(ROOT / "tests"))
    from fakenet import bcs
    from fakenet.server import FakeNode
    from fakenet.state import ModelRecord, StakingPoolRecord

    node = FakeNode()
    node.start()
    url = node.store.put("weights", random.Random(1).randbytes(size))
    model = ModelRecord(bytes([0xAB]) * 32, StakingPoolRecord(bytes([0x99]) * 32), state="active",
                        manifest=bcs.Manifest(url, bytes(32), size), weights_commitment=bytes([4]) * 32,
                        embedding_commitment=bytes([5]) * 32, decryption_key_commitment=bytes([6]) * 32,
                        decryption_key=bytes([1]) * 32, embedding=[0.5])
    with node.ledger.lock:
        node.ledger.system.models[bytes.fromhex(MODEL_ID[2:])] = model
    print(f"port {node.port}", flush=True)
    sys.stdin.read()
    node.stop()


def start_with_port(cmd):
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    if not line.startswith("port "):
        p.kill()
        raise RuntimeError(f"{cmd[0]} did not start: {line!r}")
    return p, int(line.split()[1])


def stop(p):
    if p is None:
        return
    try:
        p.stdin.close()
        p.wait(timeout=10)
    except Exception:
        p.kill()
        p.wait()


def http_get(url):
    """(a function giving the body at `url` as fresh bytes, its description): pycurl with one
    handle, or the curl command where pycurl is not installed."""
    try:
        import pycurl
    except ImportError:
        def curl():
            return subprocess.run(["curl", "-sf", url], capture_output=True, check=True).stdout

        return curl, "the curl command into memory (pycurl is not installed)"
    handle = pycurl.Curl()
    handle.setopt(pycurl.URL, url)

    def get():
        buf = io.BytesIO()
        handle.setopt(pycurl.WRITEDATA, buf)
        handle.perform()
        if handle.getinfo(pycurl.RESPONSE_CODE) != 200:
            raise RuntimeError("pycurl: status is not 200")
        return buf.getvalue()

    return get, "pycurl (one handle, reused connection) into BytesIO, getvalue()"


def row_download(mirn_sdk, rounds):
    op = "MirnClient.fetch_model, 64 MiB over HTTP"
    server, port = start_with_port([sys.executable, __file__, "serve-fakenet", str(BIG)])
    loop = asyncio.new_event_loop()
    try:
        base = f"http://127.0.0.1:{port}"
        alt, alt_name = http_get(f"{base}/blobs/weights")

        async def connect():
            return await mirn_sdk.MirnClient(base)

        client = loop.run_until_complete(connect())

        async def fetch():
            return await client.fetch_model(MODEL_ID)

        def ours():
            return loop.run_until_complete(fetch())

        expected = random.Random(1).randbytes(BIG)
        if ours() != expected:
            raise RuntimeError("fetch_model received other bytes")
        if alt() != expected:
            raise RuntimeError("the alternative client received other bytes")
        a, b = interleaved(ours, alt, rounds)
        return Row(op, "speed", 0.8, "s", median(a), median(b),
                   note="ours: await client.fetch_model(model_id) on an asyncio loop: the manifest URL read from "
                        "the system state (one gRPC call), then the direct download from the node's blob store "
                        "into the bytes object it returns. Alternative: the same URL from the same server, "
                        f"{alt_name}. Server: tests/fakenet in a process of its own")
    finally:
        loop.close()
        stop(server)


# ---------------------------------------------------------------- network rows


class OursClient:
    """mirn_sdk.MirnClient, once it can be awaited."""

    name = "ours"

    async def connect(self, port):
        sys.path.insert(0, str(BUILD / "python-sdk"))
        import mirn_sdk

        self.mirn_sdk, self.url = mirn_sdk, f"http://127.0.0.1:{port}"
        try:
            made = mirn_sdk.MirnClient(self.url)
        except NotImplementedError as e:
            raise Unavailable(f"MirnClient cannot be constructed in this build ({e})") from None
        if not hasattr(made, "__await__"):
            raise Unavailable("MirnClient(...) does not give an awaitable in this build")
        self.client = await made
        for op in ("get_balance", "get_object", "list_owned_objects"):
            if not hasattr(self.client, op):
                raise Unavailable(f"MirnClient has no {op} in this build")

    async def balance(self):
        return await self.client.get_balance(ADDRESS)

    async def construct(self, call=True):
        """A new client, and the balance its first call gives (None without a call)."""
        client = await self.mirn_sdk.MirnClient(self.url)
        return client, (await client.get_balance(ADDRESS) if call else None)

    async def discard(self, client):
        del client  # its connection closes on its worker

    async def get_object(self):
        return await self.client.get_object(OBJECT_ID)

    async def walk(self):
        return len(await self.client.list_owned_objects(ADDRESS))

    def check(self, balance, obj):
        if abs(balance - PEER_BALANCE / 1e9) > 1e-9 or obj.id != OBJECT_ID:
            raise RuntimeError(f"unexpected answers: {balance!r}, {obj!r}")


class GrpcioClient:
    """grpcio's asyncio stub generated from the test-side schema, protobuf decoding."""

    name = "grpcio"

    async def connect(self, port):
        import grpc

        sys.path.insert(0, str(ROOT / "tests" / "proto"))
        import proto_oracle

        self.pb = proto_oracle.load_mirn_rpc()  # generated with grpcio-tools into a temporary directory
        import mirn_rpc_pb2_grpc as pbg

        self.grpc, self.pbg, self.target = grpc, pbg, f"127.0.0.1:{port}"
        self.channel = grpc.aio.insecure_channel(self.target)
        self.state = pbg.StateServiceStub(self.channel)
        self.ledger = pbg.LedgerServiceStub(self.channel)
        from google.protobuf import field_mask_pb2

        self.mask = field_mask_pb2.FieldMask(paths=READ_MASK)
        self.owner = ADDRESS.removeprefix("0x")

    async def balance(self, state=None):
        r = await (state or self.state).GetBalance(self.pb.GetBalanceRequest(owner=self.owner))
        if not r.HasField("balance"):
            raise RuntimeError("balance not found in response")
        return r.balance / 1e9

    async def construct(self, call=True):
        """A new channel with its stub, and the balance its first call gives (None without a call)."""
        channel = self.grpc.aio.insecure_channel(self.target)
        state = self.pbg.StateServiceStub(channel)
        return channel, (await self.balance(state) if call else None)

    async def discard(self, channel):
        await channel.close()

    async def get_object(self):
        r = await self.ledger.GetObject(self.pb.GetObjectRequest(object_id=OBJECT_ID, read_mask=self.mask))
        if not r.HasField("object"):
            raise RuntimeError("no object returned")
        return r.object

    async def walk(self):
        req = self.pb.ListOwnedObjectsRequest(owner=self.owner, read_mask=self.mask)
        objects = []
        while True:
            r = await self.state.ListOwnedObjects(req)
            objects.extend(r.objects)
            if not r.objects or not r.HasField("next_page_token"):
                return len(objects)
            req.page_token = r.next_page_token

    def check(self, balance, obj):
        if abs(balance - PEER_BALANCE / 1e9) > 1e-9 or obj.object_id != OBJECT_ID[2:] or obj.object_type != "Coin":
            raise RuntimeError(f"unexpected answers: {balance!r}, {obj!r}")


def settled_rss_bytes():
    """Resident memory after a full collection, with the C heap's free top handed back (glibc
    trims lazily, so memory freed just before would otherwise count as still in use)."""
    gc.collect()
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):
        pass
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


async def worker_command(client, words):
    op = words[0]
    cpu0, t0 = time.process_time(), time.perf_counter()
    if op == "seq":
        n, warmup = int(words[1]), int(words[2])
        for _ in range(warmup):
            await client.balance()
        cpu0, t0 = time.process_time(), time.perf_counter()
        times = []
        for _ in range(n):
            t = time.perf_counter()
            await client.balance()
            times.append(time.perf_counter() - t)
        wall = time.perf_counter() - t0
        return {"times": times, "wall": wall, "cpu": time.process_time() - cpu0, "n": n}
    if op == "concurrent":
        n, width = int(words[1]), int(words[2])

        async def lane(k):
            for _ in range(k):
                await client.get_object()

        await asyncio.gather(*(lane(n // width) for _ in range(width)))  # warm-up: as many lanes
        cpu0, t0 = time.process_time(), time.perf_counter()
        await asyncio.gather(*(lane(n // width) for _ in range(width)))
        return {"wall": time.perf_counter() - t0, "cpu": time.process_time() - cpu0, "n": n // width * width}
    if op == "walk":
        count = await client.walk()
        return {"wall": time.perf_counter() - t0, "cpu": time.process_time() - cpu0, "count": count}
    if op == "construct":
        n = int(words[1])
        times, cpu = [], 0.0
        for _ in range(n):
            cpu0, t = time.process_time(), time.perf_counter()
            made, balance = await client.construct()
            times.append(time.perf_counter() - t)
            cpu += time.process_time() - cpu0
            if abs(balance - PEER_BALANCE / 1e9) > 1e-9:
                raise RuntimeError(f"unexpected balance {balance!r}")
            await client.discard(made)
        return {"times": times, "cpu": cpu / n, "n": n}
    if op == "idle":
        n = int(words[1])
        await asyncio.sleep(0.2)
        before = settled_rss_bytes()
        cpu0 = time.process_time()
        made = [(await client.construct(call=False))[0] for _ in range(n)]
        cpu = time.process_time() - cpu0
        await asyncio.sleep(0.2)  # whatever the clients start settles
        growth = settled_rss_bytes() - before
        for m in made:
            await client.discard(m)
        del made
        return {"cpu": cpu / n, "growth": growth / n, "n": n}
    if op == "memory":
        n, warmup = int(words[1]), int(words[2])
        for _ in range(warmup):
            await client.get_object()
        before = settled_rss_bytes()
        for _ in range(n):
            await client.get_object()
        return {"growth": settled_rss_bytes() - before, "n": n}
    raise ValueError(f"unknown command {op}")


def net_worker(side, port):
    """One client in its own process, commands on standard input, one JSON answer a line."""
    client = OursClient() if side == "ours" else GrpcioClient()
    loop = asyncio.new_event_loop()
    status = {"available": True}
    try:
        loop.run_until_complete(client.connect(port))
        balance = loop.run_until_complete(client.balance())
        obj = loop.run_until_complete(client.get_object())
        client.check(balance, obj)
    except Unavailable as e:
        status = {"available": False, "reason": str(e)}
    print(json.dumps(status), flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            answer = loop.run_until_complete(worker_command(client, words))
        except Exception as e:  # reported, and the row shows it
            answer = {"error": f"{type(e).__name__}: {e}"}
        print(json.dumps(answer), flush=True)


class Worker:
    def __init__(self, name, cmd):
        self.name = name
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        self.status = json.loads(first) if first else {"available": False, "reason": f"{name} did not start"}
        self.available = self.status.get("available", False)

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if "error" in answer:
            raise RuntimeError(f"{self.name}: {answer['error']}")
        return answer

    def close(self):
        stop(self.proc)


def network_rows(rounds, quick):
    peer_tool = PEER_BUILD / "canned_peer"
    floor_tool = PEER_BUILD / "grpcpp_floor"
    ops = ["get_balance round trip p50", "sequential get_balance calls/s", "32 concurrent get_object",
           f"list_owned_objects, {OWNED:,} objects", f"memory growth, {OWNED:,} get_object"]
    if not peer_tool.exists():
        why = f"not yet available ({peer_tool.relative_to(ROOT)} is not built)"
        return [Row(op, "time", None, "s", ours_text=why, alt_text=why) for op in ops]
    peer, port = start_with_port([str(peer_tool), str(OWNED)])
    here = [sys.executable, __file__, "net-worker"]
    workers = {}
    try:
        workers["ours"] = Worker("ours", here + ["ours", str(port)])
        workers["grpcio"] = Worker("grpcio", here + ["grpcio", str(port)])
        if floor_tool.exists():
            workers["grpc++"] = Worker("grpc++", [str(floor_tool), str(port)])
        live = [w for w in workers.values() if w.available]
        seq_n, conc_n, mem_n = (500, 640, 2000) if quick else (2000, 3200, OWNED)
        results = {w.name: {"seq": [], "concurrent": [], "walk": [], "memory": []} for w in live}
        for i in range(rounds):
            order = live if i % 2 == 0 else list(reversed(live))
            # Memory first: after a listing, freed arenas going back to the system would hide growth.
            for cmd, key in ((f"memory {mem_n} 1000", "memory"), (f"seq {seq_n} 200", "seq"),
                             (f"concurrent {conc_n} 32", "concurrent"), ("walk", "walk")):
                for w in order:
                    results[w.name][key].append(w.ask(cmd))
        for w in live:
            for r in results[w.name]["walk"]:
                if r["count"] != OWNED:
                    raise RuntimeError(f"{w.name} walked {r['count']} objects, not {OWNED}")
        return summarise_network(ops, workers, results)
    finally:
        for w in workers.values():
            w.close()
        stop(peer)


def summarise_network(ops, workers, results):
    def figures(name):
        r = results.get(name)
        if r is None:
            return None
        times = [t for x in r["seq"] for t in x["times"]]
        return {
            "p50": percentile(times, 0.5), "p99": percentile(times, 0.99),
            "seq_rate": median([x["n"] / x["wall"] for x in r["seq"]]),
            "seq_cpu": median([x["cpu"] / x["n"] for x in r["seq"]]),
            "conc_rate": median([x["n"] / x["wall"] for x in r["concurrent"]]),
            "conc_cpu": median([x["cpu"] / x["n"] for x in r["concurrent"]]),
            "walk": median([x["wall"] for x in r["walk"]]),
            "walk_cpu": median([x["cpu"] for x in r["walk"]]),
            "growth": max(x["growth"] for x in r["memory"]),
            "growth_median": median([x["growth"] for x in r["memory"]]),
        }

    def us(v):
        return f"{v * 1e6:.0f} us"

    ours, alt, floor = figures("ours"), figures("grpcio"), figures("grpc++")
    why, reason = None, None
    if "ours" in workers and not workers["ours"].available:
        why, reason = "not yet available", workers["ours"].status.get("reason")
    rows = []

    def side(f, key, text):
        return (None, why) if f is None else (f[key], text(f) if text else None)

    specs = [
        (ops[0], "time", 0.35, "s", "p50", lambda f: f"p99 {us(f['p99'])}, cpu {us(f['seq_cpu'])}/call"),
        (ops[1], "rate", 3.0, "calls/s", "seq_rate", lambda f: f"cpu {us(f['seq_cpu'])}/call"),
        (ops[2], "rate", 3.0, "calls/s", "conc_rate", lambda f: f"cpu {us(f['conc_cpu'])}/call"),
        (ops[3], "speed", 2.0, "s", "walk", lambda f: f"cpu {f['walk_cpu'] * 1e3:.0f} ms"),
        (ops[4], "limit", float(MIB), "bytes", "growth", lambda f: f"median {fmt(f['growth_median'], 'bytes')}"),
    ]
    for op, kind, goal, unit, key, text in specs:
        o, ot = side(ours, key, text)
        a, at = side(alt, key, text)
        extra = {"grpcio": alt, "ours_figures": ours} if op == ops[0] else {}
        rows.append(Row(op, kind, goal, unit, o, a, ot, at, extra=extra))
    rows[0].note = ("alternative: grpcio aio stub generated at run time from tests/proto/mirn_rpc.proto, "
                    "protobuf decoding; server: bench/peer/canned_peer (grpc++), one client process per side"
                    + (f"; ours is not yet available: {reason}" if reason else ""))
    rows[4].note = ("resident memory after gc, the largest growth of the rounds, 1,000 calls of warm-up first; "
                    "the alternative column shows grpcio's growth")
    if floor is not None:
        for op, kind, unit, key, text in (
                (ops[0], "floor", "s", "p50", lambda f: f"cpu {us(f['seq_cpu'])}/call"),
                (ops[1], "floor", "calls/s", "seq_rate", None),
                (ops[2], "floor", "calls/s", "conc_rate", lambda f: f"cpu {us(f['conc_cpu'])}/call"),
                (ops[3], "floor", "s", "walk", None)):
            o, ot = side(ours, key, None)
            rows.append(Row(f"{op}: grpc++ C++ client (floor)", kind, None, unit, o, floor[key], ot,
                            text(floor) if text else None, extra={"grpcio": alt[key] if alt else None}))
        rows[-4].note = ("the same peer through grpc++'s own synchronous and callback C++ client (no Python); "
                         "ratio: ours over the floor in the row's unit")
    return rows


def construct_rows(rounds, quick):
    """Making a client: with its first call, against the canned peer, and made and left idle
    (its CPU time and the memory it keeps). One worker process a side, as the network rows."""
    peer_tool = PEER_BUILD / "canned_peer"
    ops = ["construct a client and make its first call", "a client made and never called: memory"]
    if not peer_tool.exists():
        why = f"not yet available ({peer_tool} is not built)"
        return [Row(op, "time", None, "s", ours_text=why, alt_text=why) for op in ops]
    peer, port = start_with_port([str(peer_tool), str(OWNED)])
    here = [sys.executable, __file__, "net-worker"]
    workers = []
    try:
        workers = [Worker("ours", here + ["ours", str(port)]), Worker("grpcio", here + ["grpcio", str(port)])]
        live = [w for w in workers if w.available]
        made_n, idle_n = (5, 20) if quick else (20, 50)
        results = {w.name: {"construct": [], "idle": []} for w in live}
        for i in range(rounds):
            for w in (live if i % 2 == 0 else list(reversed(live))):
                results[w.name]["construct"].append(w.ask(f"construct {made_n}"))
                results[w.name]["idle"].append(w.ask(f"idle {idle_n}"))
    finally:
        for w in workers:
            w.close()
        stop(peer)

    def figures(name):
        r = results.get(name)
        if r is None:
            return None
        times = [t for x in r["construct"] for t in x["times"]]
        return {"p50": percentile(times, 0.5), "p99": percentile(times, 0.99),
                "cpu": median([x["cpu"] for x in r["construct"]]),
                "idle_cpu": median([x["cpu"] for x in r["idle"]]),
                "idle_bytes": median([x["growth"] for x in r["idle"]])}

    ours, alt = figures("ours"), figures("grpcio")

    def first_call(f):
        return (None, "not yet available") if f is None else (f["p50"], f"p99 {fmt(f['p99'], 's')}, cpu {fmt(f['cpu'], 's')}")

    def idle(f):
        return (None, "not yet available") if f is None else (f["idle_bytes"], f"cpu {fmt(f['idle_cpu'], 's')} to make")

    (o1, o1t), (a1, a1t), (o2, o2t), (a2, a2t) = first_call(ours), first_call(alt), idle(ours), idle(alt)
    rows = [Row(ops[0], "time", None, "s", o1, a1, o1t, a1t,
                note="ours: await MirnClient(url), then get_balance; alternative: grpc.aio.insecure_channel and the "
                     "StateService stub's GetBalance (stub generated at run time, as the network rows); the same "
                     "canned peer, one process a side; p50 of every construction, CPU time of the process"),
            Row(ops[1], "size", None, "bytes", o2, a2, o2t, a2t,
                note="resident memory each one keeps, after gc, and the CPU time making it took (ours: the "
                     "facade, the lazy full-node channel and the download client; alternative: a lazy "
                     "grpc.aio channel)")]
    return rows


# ---------------------------------------------------------------- main


def main():
    ap = argparse.ArgumentParser(description="mirn_sdk against what users would use instead")
    ap.add_argument("--rounds", type=int, default=15, help="interleaved rounds per row (default 15)")
    ap.add_argument("--quick", action="store_true", help="few rounds and calls: a check that everything runs")
    ap.add_argument("--only", action="append", default=[], help="rows whose name holds this word (repeatable)")
    ap.add_argument("--json", default=str(BUILD / "bench-results.json"), help="where the figures go")
    args = ap.parse_args()
    rounds = 3 if args.quick else args.rounds

    sys.path.insert(0, str(BUILD / "python-sdk"))
    import mirn_sdk

    def wanted(name):
        return not args.only or any(w in name for w in args.only)

    rows = []
    big = random.Random(2).randbytes(BIG) if wanted("commitment") or wanted("encrypt") else None
    steps = [
        ("sign", lambda: [row_sign(mirn_sdk, rounds)]),
        ("commitment", lambda: [row_commitment(mirn_sdk, rounds, big)]),
        ("encrypt", lambda: [row_encrypt(mirn_sdk, rounds, big)]),
        ("download", lambda: [row_download(mirn_sdk, rounds)]),
        ("import", lambda: [row_import(rounds)]),
        ("network", lambda: network_rows(max(3, rounds // 3), args.quick)),
        ("construct", lambda: construct_rows(max(3, rounds // 3), args.quick)),
    ]
    for name, step in steps:
        if wanted(name):
            print(f"bench: {name} ...", file=sys.stderr, flush=True)
            rows.extend(step())

    print()
    print(f"{os.cpu_count()} cores, {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, "
          f"Python {pyplatform.python_version()}, {rounds} interleaved rounds")
    print()
    print_table(rows)
    report = {
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "cores": os.cpu_count(), "python": pyplatform.python_version(), "rounds": rounds,
        "rows": [r.as_json() for r in rows],
    }
    pathlib.Path(args.json).parent.mkdir(parents=True, exist_ok=True)
    pathlib.Path(args.json).write_text(json.dumps(report, indent=2) + "\n")
    print(f"\nfigures written to {args.json}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "serve-fakenet":
        serve_fakenet(int(sys.argv[2]))
    elif len(sys.argv) > 1 and sys.argv[1] == "net-worker":
        net_worker(sys.argv[2], int(sys.argv[3]))
    else:
        main()
