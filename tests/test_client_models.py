"""The model registry views, the scoring operations and the downloads of MirnClient against the
fake network: what each checks at the call and what only when awaited, the registry's four model
states and the argument forms of get_model_manifests, the score request's bytes as the scoring
peer receives them, the direct-then-proxy road of the downloads, and the proxy variables."""
import asyncio
import gzip
import hashlib
import http.server
import json
import os
import pathlib
import random
import struct
import subprocess
import sys
import threading
import time
import types
import urllib.parse
import urllib.request

import base58
import grpc
import pytest
import zstandard

from client_support import client_of, run
from fakenet import bcs
from fakenet.state import ModelRecord, PendingUpdateRecord, StakingPoolRecord, TargetRecord
from module_support import MirnClient, mirn_sdk
from peak_support import require_measured, run_child
from peer_support import Peer
from peers import bombs

NOT_IDS = "Expected a list of model ID strings or an object with .model_ids"
NO_SCORING = "Service not configured: No scoring_url was provided when creating MirnClient"


def b58_commitment(data: bytes) -> str:
    return base58.b58encode(hashlib.blake2b(data, digest_size=32).digest()).decode()


def f32(x: float) -> float:
    return struct.unpack("<f", struct.pack("<f", x))[0]


def hex_id(b: bytes) -> str:
    return "0x" + b.hex()


def fetch_text(url: str) -> str:
    """The body of a GET, made without any proxy."""
    with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(url, timeout=30) as response:
        return response.read().decode()


def outcome(node, method, *args, services=False, **kw):
    """("call", exception) when the call raises, ("await", exception) when awaiting does, else
    ("ok", result)."""
    async def main():
        client = await (MirnClient(**node.urls) if services else client_of(node))
        try:
            awaitable = getattr(client, method)(*args, **kw)
        except Exception as e:  # noqa: BLE001
            return "call", e
        try:
            return "ok", await awaitable
        except Exception as e:  # noqa: BLE001
            return "await", e

    return run(main())


# ---------------- call time vs await time ----------------
ENTRY = {"url": "u", "checksum": "c", "size": 5}
SCORE_ARGS = ("a", [ENTRY], [1.0])
CHECKS = [
    # get_model_manifests: the argument is read at the call, the ids parsed when awaited.
    ("get_model_manifests", ("0x" + "1" * 64,), {}, "call", ValueError, NOT_IDS),
    ("get_model_manifests", (42,), {}, "call", ValueError, NOT_IDS),
    ("get_model_manifests", (None,), {}, "call", ValueError, NOT_IDS),
    ("get_model_manifests", ([1],), {}, "call", ValueError, NOT_IDS),
    ("get_model_manifests", (types.SimpleNamespace(model_ids="0x1"),), {}, "call", TypeError,
     "Can't extract `str` to `Vec`"),
    ("get_model_manifests", ({"model_ids": 5},), {}, "call", TypeError,
     "'int' object is not an instance of 'Sequence'"),
    ("get_model_manifests", (["0x1", "zz"],), {}, "await", ValueError, "ObjectID hex literal must start with 0x"),
    ("get_model_manifests", (), {}, "call", TypeError,
     "MirnClient.get_model_manifests() missing 1 required positional argument: 'model_ids_or_target'"),
    ("get_active_models", (1,), {}, "call", TypeError, None),
    # score: everything but the service call happens at the call.
    ("score", ("a", [], [1.0]), {"data_checksum": "b"}, "call", ValueError,
     "Either data or both data_checksum and data_size are required"),
    ("score", ("a", "abc", [1.0]), {"data": b""}, "call", TypeError, "argument 'models': Can't extract `str` to `Vec`"),
    ("score", ("a", [], "1"), {"data": b""}, "call", TypeError,
     "argument 'target_embedding': Can't extract `str` to `Vec`"),
    ("score", ("a", [], []), {"data": bytearray()}, "call", TypeError,
     "argument 'data': 'bytearray' object is not an instance of 'bytes'"),
    ("score", ("a", [], []), {"data": b"", "seed": None}, "call", TypeError, None),
    ("score", ("a", [], []), {"data": b"", "seed": 2**64}, "call", OverflowError, None),
    ("score", ("a", [], []), {"data_checksum": "b", "data_size": -1}, "call", OverflowError, None),
    ("score", ("a", [{}], []), {"data": b""}, "call", ValueError, "missing 'url'"),
    ("score", ("a", [{"url": 1}], []), {"data": b""}, "call", TypeError, "'int' object is not an instance of 'str'"),
    ("score", ("a", [{"url": "u"}], []), {"data": b""}, "call", ValueError, "missing 'checksum'"),
    ("score", ("a", [{"url": "u", "checksum": "c"}], []), {"data": b""}, "call", ValueError, "missing 'size'"),
    ("score", ("a", [{"url": None}], []), {"data": b""}, "call", TypeError,
     "'None' is not an instance of 'str'"),  # a field set to None was found
    ("score", ("a", [{"url": "u", "encrypted_weights": [1, 300]}], []), {"data": b""}, "call", ValueError,
     "missing 'checksum'"),  # weights that do not convert count as absent
    ("score", ("a", [{"url": "u", "checksum": "c", "size": 2**32}], []), {"data": b""}, "call", OverflowError,
     "out of range integral type conversion attempted"),
    ("score", SCORE_ARGS, {"data": b"x"}, "await", RuntimeError, NO_SCORING),
    ("scoring_health", (), {}, "await", RuntimeError, NO_SCORING),
    # downloads: the type at the call, the id when awaited.
    ("fetch_model", (5,), {}, "call", TypeError, "argument 'model_id': 'int' object is not an instance of 'str'"),
    ("fetch_submission_data", (None,), {}, "call", TypeError,
     "argument 'target_id': 'None' is not an instance of 'str'"),
    ("fetch_model", ("zz",), {}, "await", ValueError, "ObjectID hex literal must start with 0x"),
    ("fetch_submission_data", ("1" * 10,), {}, "await", ValueError, "ObjectID hex literal must start with 0x"),
]


@pytest.mark.parametrize("method, args, kw, when, cls, text", CHECKS)
def test_what_each_method_checks_at_the_call_and_when_awaited(fake_node, method, args, kw, when, cls, text):
    got_when, e = outcome(fake_node, method, *args, **kw)
    assert (got_when, type(e)) == (when, cls), e
    if text is not None:
        assert str(e) == text
    if method.startswith("fetch"):
        assert fake_node.store.requests() == []  # a malformed id sends nothing


def test_a_malformed_id_is_reported_only_after_the_state_was_read(fake_node):
    assert outcome(fake_node, "get_model_manifests", ["zz"])[0] == "await"
    assert len(fake_node.calls("GetEpoch")) == 1


def test_a_failed_state_read_raises_the_status_when_awaited(fake_node):
    fake_node.hook("GetEpoch", status=grpc.StatusCode.UNAVAILABLE, message="down", times=None)
    for method, args in (("get_active_models", ()), ("get_model_manifests", (["zz"],))):
        when, e = outcome(fake_node, method, *args)
        assert (when, type(e)) == ("await", RuntimeError)
        assert str(e).startswith('status: Unavailable, message: "down"')


# ---------------- the registry ----------------
def manifest(url, seed: int, size: int = 100) -> bcs.Manifest:
    return bcs.Manifest(url, bytes([seed]) * 32, size)


ID_CREATED, ID_PENDING, ID_ACTIVE, ID_INACTIVE, ID_UPDATING = (bytes([b]) * 32 for b in (0x50, 0x40, 0x30, 0x20, 0x10))
OWNER = bytes([0xAB]) * 32
KEY_ACTIVE, KEY_INACTIVE, KEY_UPDATING = bytes([1]) * 32, bytes([2]) * 32, bytes([3]) * 32


COMMITMENTS = {"weights_commitment": b"\x04" * 32, "embedding_commitment": b"\x05" * 32,
               "decryption_key_commitment": b"\x06" * 32}


def model(state, pool, **fields) -> ModelRecord:
    """A model record; every state past Created carries its commitments."""
    return ModelRecord(OWNER, pool, state=state, **(COMMITMENTS if state != "created" else {}), **fields)


def seed_registry(node):
    """Models in all four states (inserted out of id order) and an Active one with a pending update."""
    pool = lambda n, balance=0: StakingPoolRecord(bytes([0x90 + n]) * 32, mirn_balance=balance)  # noqa: E731
    models = {
        ID_CREATED: model("created", pool(0)),
        ID_ACTIVE: model("active", pool(1, 1_500_000_000), commission_rate=250,
                               next_epoch_commission_rate=300, manifest=manifest("http://w.example/active", 7),
                               decryption_key=KEY_ACTIVE, embedding=[0.1, -2.5, 3.0], commit_epoch=4),
        ID_PENDING: model("pending", pool(2), manifest=manifest("http://w.example/pending", 8, 5),
                                commit_epoch=4),
        ID_INACTIVE: model("inactive", pool(3), manifest=manifest("http://w.example/inactive", 9),
                                 decryption_key=KEY_INACTIVE, embedding=[1.0]),
        ID_UPDATING: model("active", pool(4, 2 * 10**9),
                                 manifest=manifest("http://w.example/current", 10), decryption_key=KEY_UPDATING,
                                 embedding=[0.5],
                                 pending_update=PendingUpdateRecord(manifest("http://w.example/next", 11),
                                                                    b"\x01" * 32, b"\x02" * 32, b"\x03" * 32, 5)),
    }
    with node.ledger.lock:
        node.ledger.system.models.update(models)


def manifest_ns(url, seed, size=100, key=None):
    return {"url": url, "checksum": base58.b58encode(bytes([seed]) * 32).decode(), "size": size,
            "decryption_key": base58.b58encode(key).decode() if key else None}


def test_get_active_models_lists_the_active_ones_in_id_byte_order(fake_node):
    seed_registry(fake_node)
    when, models = outcome(fake_node, "get_active_models")
    assert when == "ok"
    assert [vars(m) for m in models] == [
        {"model_id": hex_id(ID_UPDATING), "owner": OWNER.hex(), "embedding": [0.5], "stake": 2.0,
         "commission_rate": 0, "next_epoch_commission_rate": 0, "commit_epoch": 0, "has_pending_update": True},
        {"model_id": hex_id(ID_ACTIVE), "owner": OWNER.hex(), "embedding": [f32(0.1), -2.5, 3.0], "stake": 1.5,
         "commission_rate": 250, "next_epoch_commission_rate": 300, "commit_epoch": 0, "has_pending_update": False},
    ]  # the Inactive one has an embedding too, and is left out


MANIFESTS = {
    ID_PENDING: manifest_ns("http://w.example/pending", 8, 5),
    ID_ACTIVE: manifest_ns("http://w.example/active", 7, key=KEY_ACTIVE),
    ID_INACTIVE: manifest_ns("http://w.example/inactive", 9, key=KEY_INACTIVE),
    ID_UPDATING: manifest_ns("http://w.example/current", 10, key=KEY_UPDATING),  # not the pending update's
}
ALL_IDS = [ID_CREATED, ID_PENDING, ID_ACTIVE, ID_INACTIVE, ID_UPDATING]
UNKNOWN = "0x" + "77" * 32


@pytest.mark.parametrize("argument, expected", [
    ([hex_id(i) for i in ALL_IDS], [MANIFESTS[i] for i in ALL_IDS[1:]]),  # Created left out, order kept
    (tuple(hex_id(i) for i in ALL_IDS), [MANIFESTS[i] for i in ALL_IDS[1:]]),
    (types.SimpleNamespace(model_ids=[hex_id(ID_ACTIVE)]), [MANIFESTS[ID_ACTIVE]]),  # a target's model_ids
    ({"model_ids": [hex_id(ID_PENDING)]}, [MANIFESTS[ID_PENDING]]),  # the item when there is no attribute
    ([UNKNOWN, hex_id(ID_ACTIVE), "0x" + ID_ACTIVE.hex().upper()], [MANIFESTS[ID_ACTIVE]] * 2),
    ([], []),
])
def test_get_model_manifests(fake_node, argument, expected):
    seed_registry(fake_node)
    when, result = outcome(fake_node, "get_model_manifests", argument)
    assert when == "ok"
    assert [vars(m) for m in result] == expected
    assert len(fake_node.calls("GetEpoch")) == 1


def test_get_model_manifests_takes_a_target_of_the_listings(fake_node):
    seed_registry(fake_node)
    target = TargetRecord(bytes([0x61]) * 32, model_ids=[ID_INACTIVE, ID_CREATED], embedding=[0.0])
    fake_node.ledger.add_target(target)

    async def main():
        client = await client_of(fake_node)
        listed = types.SimpleNamespace(model_ids=[hex_id(ID_INACTIVE), hex_id(ID_CREATED)])
        if hasattr(client, "get_targets"):
            (listed,) = [t for t in await client.get_targets() if t.id == hex_id(target.id)]
        return await client.get_model_manifests(listed)

    assert [vars(m) for m in run(main())] == [MANIFESTS[ID_INACTIVE]]


# ---------------- score ----------------
def score_call(node, *args, scorer=None, **kw):
    """The result of score and the request bytes the scoring peer received."""
    if scorer is not None:
        node.scorer = scorer
    when, result = outcome(node, "score", *args, services=True, **kw)
    assert when == "ok", result
    (received,) = node.calls("Score")
    return result, received


WORKED_REQUEST = bytes.fromhex("01 61 01 62 03 00 00 00 00 00 00 00 00 01 00 00 80 3f 00 00 00 00 00 00 00 00")
WORKED_MANIFEST = bytes.fromhex("01 75 01 63 05 00 00 00 00 00 00 00 00")
WORKED_MANIFEST_KEY = WORKED_MANIFEST[:-1] + bytes.fromhex("01 01 6b")


def with_models(*encoded: bytes) -> bytes:
    """The worked request with these manifests in place of the empty list."""
    return WORKED_REQUEST[:12] + bytes([len(encoded)]) + b"".join(encoded) + WORKED_REQUEST[13:]


NS = types.SimpleNamespace


@pytest.mark.parametrize("models, expected", [
    ([], WORKED_REQUEST),
    ([{"url": "u", "checksum": "c", "size": 5}], with_models(WORKED_MANIFEST)),
    ([NS(url="u", checksum="c", size=5)], with_models(WORKED_MANIFEST)),  # attributes as items
    ([NS(url="u", checksum="c", size=5, decryption_key="k")], with_models(WORKED_MANIFEST_KEY)),
    ([{"url": "u", "checksum": "c", "size": 5, "decryption_key": None}], with_models(WORKED_MANIFEST)),
    ([{"url": "u", "checksum": "c", "size": 5, "decryption_key": b"k"}], with_models(WORKED_MANIFEST)),
    ([{"url": "u", "checksum": "c", "size": 5, "encrypted_weights": None}], with_models(WORKED_MANIFEST)),
    ([{"url": "u", "checksum": "c", "size": 5, "encrypted_weights": "text"}], with_models(WORKED_MANIFEST)),
    ([{"url": "u", "checksum": "c", "size": 5, "encrypted_weights": [7, 300]}], with_models(WORKED_MANIFEST)),
    ([{"url": "u", "checksum": "c", "size": 5}, NS(url="u", checksum="c", size=5, decryption_key="k")],
     with_models(WORKED_MANIFEST, WORKED_MANIFEST_KEY)),
])
def test_score_request_bytes_as_the_peer_receives_them(fake_node, models, expected):
    _, received = score_call(fake_node, "a", models, [1.0], data_checksum="b", data_size=3)
    assert received.raw == expected


class AttributeRaises:
    """An entry whose attribute lookup raises something other than AttributeError."""
    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        raise KeyError(name)

    def __getitem__(self, key):
        return {"url": "u", "checksum": "c", "size": 5}[key]


@pytest.mark.parametrize("kw, entry, expect", [
    # data alone: its BLAKE2b-256 in Base58 and its length
    ({"data": b"xyz"}, {"url": "u", "checksum": "c", "size": 5},
     {"data_checksum": b58_commitment(b"xyz"), "data_size": 3, "seed": 0}),
    # a given checksum is sent unchanged, even when it does not match the data
    ({"data": b"xyz", "data_checksum": "mine", "seed": 2**64 - 1}, AttributeRaises(),
     {"data_checksum": "mine", "data_size": 3, "seed": 2**64 - 1}),
    ({"data": b"xyz", "data_size": 9}, {"url": "u", "checksum": "c", "size": 5},
     {"data_checksum": b58_commitment(b"xyz"), "data_size": 9}),
])
def test_score_data_checksum_and_size(fake_node, kw, entry, expect):
    _, received = score_call(fake_node, "a", [entry], [1.0], **kw)
    for field, value in expect.items():
        assert getattr(received.request, field) == value


@pytest.mark.parametrize("weights", [b"\x00\x01weights", bytearray(b"\x00\x01weights"), list(b"\x00\x01weights")])
def test_score_hashes_usable_weights_instead_of_reading_checksum_and_size(fake_node, weights):
    entry = NS(url="u", encrypted_weights=weights, checksum=5, size="ignored")  # never read
    _, received = score_call(fake_node, "a", [entry], [], data=b"")
    (model,) = received.request.models
    assert (model.checksum, model.size) == (b58_commitment(b"\x00\x01weights"), 9)


def test_score_target_embedding_as_32_bit_floats(fake_node):
    _, received = score_call(fake_node, "a", [], [0.1, 1e39, -1e39, 2], data=b"")
    assert received.request.target_embedding.values() == [f32(0.1), float("inf"), float("-inf"), 2.0]


def test_score_result_and_the_request_fixed_at_the_call(fake_node):
    fake_node.scorer = lambda request: bcs.ScoreResponse(1, bcs.F32s.of([0.1]), bcs.F32s(), bcs.F32s.of([1.0, 2.0]))
    entry = {"url": "u", "checksum": "c", "size": 5}
    models, embedding = [entry], [1.0]

    async def main():
        client = await MirnClient(**fake_node.urls)
        awaitable = client.score("a", models, embedding, data_checksum="b", data_size=3)
        entry["url"] = "changed"  # after the call: no effect
        models.append({})
        embedding[0] = 9.0
        return await awaitable

    result = run(main())
    assert vars(result) == {"winner": 1, "loss_score": [f32(0.1)], "embedding": [], "distance": [1.0, 2.0]}
    assert fake_node.calls("Score")[0].raw == with_models(WORKED_MANIFEST)


@pytest.mark.parametrize("healthy", [True, False])
def test_scoring_health(fake_node, healthy):
    fake_node.healthy = healthy
    assert outcome(fake_node, "scoring_health", services=True) == ("ok", healthy)


def test_a_failed_scoring_call_raises_the_services_status_text(fake_node):
    fake_node.hook("Score", status=grpc.StatusCode.UNAVAILABLE, message="busy")
    when, e = outcome(fake_node, "score", "a", [], [], data=b"", services=True)
    assert (when, type(e)) == ("await", RuntimeError)
    assert str(e).startswith("gRPC error: code: '")


# ---------------- downloads ----------------
BLOB = b"weights \x00\xff as stored"
PROXY_ONLY = b"served by the proxy only"


def seed_downloads(node):
    """Models and targets whose manifests point into the store; the checksums and sizes recorded
    do not match the bytes (nothing checks them)."""
    direct = node.store.put("w", BLOB)
    node.store.put("next", b"pending update's weights")
    node.store.put("data", PROXY_ONLY)
    pool = StakingPoolRecord(bytes([0x99]) * 32)
    with node.ledger.lock:
        node.ledger.system.models.update({
            ID_ACTIVE: model("active", pool, manifest=manifest(direct, 1, 1),
                                   decryption_key=KEY_ACTIVE, embedding=[0.5]),
            ID_UPDATING: model("active", pool, manifest=manifest(direct, 1, 1),
                                     decryption_key=KEY_UPDATING, embedding=[0.5],
                                     pending_update=PendingUpdateRecord(manifest(node.store.url("next"), 2, 2),
                                                                        b"\x01" * 32, b"\x02" * 32, b"\x03" * 32, 5)),
            ID_CREATED: model("created", pool),
        })
    node.ledger.add_target(TargetRecord(bytes([0x61]) * 32, status="filled", embedding=[0.0],
                                        winning_data_manifest=manifest(direct, 3, 3)))
    node.ledger.add_target(TargetRecord(bytes([0x62]) * 32, embedding=[0.0]))
    return node.ledger.add_coin(OWNER, 10)


SHORT_ONE = "0x" + "0" * 63 + "1"
FETCHES = [
    # (method, id, store modes, failing read, body, the HTTP requests in order)
    ("fetch_model", hex_id(ID_ACTIVE), {}, None, BLOB, ["/blobs/w"]),
    # the direct attempt, its failure, the proxy's success
    ("fetch_model", hex_id(ID_ACTIVE), {"/blobs/w": "404"}, None, BLOB, ["/blobs/w", "/model/" + hex_id(ID_ACTIVE)]),
    ("fetch_model", hex_id(ID_ACTIVE), {"/blobs/w": "500"}, None, BLOB, ["/blobs/w", "/model/" + hex_id(ID_ACTIVE)]),
    # the current manifest, not the pending update's
    ("fetch_model", hex_id(ID_UPDATING), {}, None, BLOB, ["/blobs/w"]),
    # no direct URL: the proxy straight away
    ("fetch_model", hex_id(ID_CREATED), {"/model/" + hex_id(ID_CREATED): "200"}, None, None,
     ["/model/" + hex_id(ID_CREATED)]),
    ("fetch_model", "0x1", {}, None, None, ["/model/" + SHORT_ONE]),
    ("fetch_model", hex_id(ID_ACTIVE).upper().replace("0X", "0x"), {}, "GetEpoch", BLOB,
     ["/model/" + hex_id(ID_ACTIVE)]),
    ("fetch_submission_data", hex_id(bytes([0x61]) * 32), {}, None, BLOB, ["/blobs/w"]),
    ("fetch_submission_data", hex_id(bytes([0x61]) * 32), {"/blobs/w": "404"}, None, BLOB,
     ["/blobs/w", "/data/" + hex_id(bytes([0x61]) * 32)]),
    ("fetch_submission_data", hex_id(bytes([0x61]) * 32), {}, "GetObject", BLOB,
     ["/data/" + hex_id(bytes([0x61]) * 32)]),
    ("fetch_submission_data", hex_id(bytes([0x62]) * 32), {}, None, None, ["/data/" + hex_id(bytes([0x62]) * 32)]),
    ("fetch_submission_data", "coin", {}, None, None, None),  # a coin's payload is no target
]


@pytest.mark.parametrize("method, object_id, modes, failing, body, paths", FETCHES)
def test_fetch(fake_node, method, object_id, modes, failing, body, paths):
    coin = seed_downloads(fake_node)
    if object_id == "coin":
        object_id = hex_id(coin.object_id)
        paths = ["/data/" + object_id]
    for path, mode in modes.items():
        fake_node.store.set_mode(path, mode, times=1)
    if failing:
        fake_node.hook(failing, status=grpc.StatusCode.UNAVAILABLE, message="down")
    when, result = outcome(fake_node, method, object_id)
    if body is None:  # the proxy knows no manifest for it: 404 with its reason
        assert (when, type(result)) == ("await", RuntimeError)
        assert str(result).startswith("All 1 validators failed, last error: Validator returned error 404: ")
    else:
        assert (when, result) == ("ok", body)
    assert [r.path for r in fake_node.store.requests()] == paths


def test_every_failure_reports_the_proxys_error_only(fake_node):
    seed_downloads(fake_node)
    fake_node.store.set_mode("/blobs/w", "500")
    fake_node.store.set_mode("/model/" + SHORT_ONE, "404")
    when, e = outcome(fake_node, "fetch_model", "0x1")
    assert str(e) == "All 1 validators failed, last error: Validator returned error 404: not found"
    fake_node.store.set_mode("/model/" + hex_id(ID_ACTIVE), "404")
    when, e = outcome(fake_node, "fetch_model", hex_id(ID_ACTIVE))
    assert str(e) == "All 1 validators failed, last error: Validator returned error 404: not found"


# ---------------- bodies that decode past the manifest's size ----------------
UNIT = b"0123456789abcdef"  # what the bombs repeat


def repeated(size: int) -> bytes:
    return (UNIT * (size // len(UNIT) + 1))[:size]


def seed_bomb(node, object_id, kind, blob, stated, encoding, status=200, **framing):
    """A model or a target whose manifest states `stated` bytes, at a blob sent in `encoding`
    (and `framing`, the store's framing arguments)."""
    url = node.store.put(f"bomb-{object_id.hex()[:6]}", blob, encoding=encoding, status=status, **framing)
    if kind == "model":
        with node.ledger.lock:
            node.ledger.system.models[object_id] = model(
                "active", StakingPoolRecord(bytes([0x98]) * 32), manifest=manifest(url, 1, stated),
                decryption_key=KEY_ACTIVE, embedding=[0.5])
    else:
        node.ledger.add_target(TargetRecord(object_id, status="filled", embedding=[0.0],
                                            winning_data_manifest=manifest(url, 1, stated)))
    return url


def too_long(node, path, stated):
    return ("All 1 validators failed, last error: Network error: response body decodes past the "
            f"{stated} bytes the manifest states for url ({node.url}{path})")


@pytest.mark.parametrize("kind", ["model", "target"])
@pytest.mark.parametrize("encoding", bombs.ENCODINGS)
def test_an_encoded_body_past_the_manifests_size_fails_each_attempt(fake_node, kind, encoding):
    method, prefix = ("fetch_model", "/model/") if kind == "model" else ("fetch_submission_data", "/data/")
    cases = [
        # (decoded size, sent as, status, outcome)
        (1000, encoding, 200, repeated(1000)),  # the stated size exactly
        (1001, encoding, 200, "too long"),
        (300_000, None, 200, repeated(300_000)),  # sent as it is: returned whole
        (300_000, encoding, 404, RuntimeError(
            "All 1 validators failed, last error: Validator returned error 404: " + repeated(65536).decode())),
    ]
    for n, (size, sent_as, status, want) in enumerate(cases):
        object_id = bytes([0x70 + n]) * 32
        blob = bombs.encode(sent_as or "identity", size, UNIT)
        seed_bomb(fake_node, object_id, kind, blob, 1000, sent_as, status)
        when, got = outcome(fake_node, method, hex_id(object_id))
        if want == "too long":
            want = RuntimeError(too_long(fake_node, prefix + hex_id(object_id), 1000))
        if isinstance(want, bytes):
            assert (when, got) == ("ok", want), (size, sent_as, status)
        else:
            assert (when, type(got), str(got)) == ("await", RuntimeError, str(want)), (size, sent_as, status)
    # Every failed direct attempt was followed by the proxy's.
    assert [r.path.split("/")[1] for r in fake_node.store.requests()] == [
        "blobs", "blobs", prefix.strip("/"), "blobs", "blobs", prefix.strip("/")]


# Runs in a fresh interpreter (peak_support), so that the peak resident set it reports is that of
# the downloads: argv is the node's URL and the JSON list of model ids (or of [method, id]); prints,
# for each, the outcome and how far the download raised the peak (null where it was not measured).
PEAK_CHILD = """
async def main():
    client = await mirn_sdk.MirnClient(sys.argv[1])
    out = []
    for entry in json.loads(sys.argv[2]):
        method, object_id = entry if isinstance(entry, list) else ("fetch_model", entry)
        measured = reset_peak()
        before = high_water()
        try:
            body = await getattr(client, method)(object_id)
            text = f"{len(body)} bytes"
        except RuntimeError as e:
            text = str(e)
        out.append([text, rise_since(before, measured)])
    print(json.dumps(out))

asyncio.run(main())
"""
GIB = 1 << 30
BOMB_RSS_BUDGET = 64 << 20


def test_bombs_are_refused_without_holding_what_they_decode_to(fake_node):
    """A GiB in each encoding the client decodes, at the manifest's URL and at the proxy, with a
    success and with a failure status: each transfer stops at its bound, and the peak resident set
    of the process stays far below what the bodies decode to."""
    stated = 1 << 20
    rows = []
    for n, encoding in enumerate(bombs.ENCODINGS):
        blob = bombs.encode(encoding, GIB, UNIT)
        for m, status in enumerate((200, 404)):
            object_id = bytes([0x80 + 2 * n + m]) * 32
            seed_bomb(fake_node, object_id, "model", blob, stated, encoding, status)
            want = (too_long(fake_node, "/model/" + hex_id(object_id), stated) if status == 200 else
                    "All 1 validators failed, last error: Validator returned error 404: " + repeated(65536).decode())
            rows.append((f"{encoding} {status}", hex_id(object_id), want))
    results = run_child(PEAK_CHILD, fake_node.url, json.dumps([r[1] for r in rows]))
    for (name, _, want), (text, growth) in zip(rows, results, strict=True):
        assert text == want, name
        if growth is not None:
            assert growth < BOMB_RSS_BUDGET, f"{name}: the peak rose by {growth} bytes"
    # Each download tried the manifest's URL, then the proxy.
    assert len(fake_node.store.requests()) == 2 * len(rows)
    require_measured([growth for _, growth in results])


def peaks_in_a_fresh_process(node, calls):
    """[(outcome, peak growth)] of [method, id] calls made one after another by a fresh interpreter."""
    return run_child(PEAK_CHILD, node.url, json.dumps(calls), timeout=180)


# How a hostile store frames a GiB bomb, at the manifest's URL and at the proxy alike: its coding
# named as a transfer coding (chunked, or ended by closing the connection), a field that looks
# like a status line after the Content-Encoding, and five zstd codings stacked, each naming a
# 128 MiB window (32 KiB sent that decode to 5 bytes through 400 MiB of inner codings).
HOSTILE_FRAMINGS = [
    # (name, encoding, the store's framing arguments)
    ("transfer coding, chunked", "gzip", dict(transfer=True, framing="chunked")),
    ("transfer coding, ended by close", "gzip", dict(transfer=True, framing="close")),
    ("a field like a status line", "br", dict(fields=[("HTTP/1.1", "x")])),
    ("five zstd codings", ", ".join(["zstd"] * 5), {}),
]


@pytest.mark.parametrize("manifest_read", [True, False], ids=["stated size", "no manifest"])
def test_hostile_framings_are_refused_without_holding_what_they_decode_to(fake_node, manifest_read):
    """Each framing fails every attempt, with the manifest's size as the bound or, when no manifest
    can be read (the system state or the target object unreadable), the bound by the bytes
    received; the peak resident set of the process stays far below what the bodies decode to."""
    stated = 1 << 20
    calls, wants = [], []
    for n, (name, encoding, framing) in enumerate(HOSTILE_FRAMINGS):
        stacked = "," in encoding
        blob = bombs.stacked_zstd(5, 100 << 20, b"hello") if stacked else bombs.encode(encoding, GIB, UNIT)
        for m, (method, prefix) in enumerate([("fetch_model", "/model/"), ("fetch_submission_data", "/data/")]):
            object_id = bytes([0x90 + 2 * n + m]) * 32
            seed_bomb(fake_node, object_id, "model" if m == 0 else "target", blob, stated, encoding, **framing)
            at = f"{fake_node.url}{prefix}{hex_id(object_id)}"
            if stacked:
                want = f"response body is encoded more than once for url ({at})"
            elif manifest_read:
                want = f"response body decodes past the {stated} bytes the manifest states for url ({at})"
            else:
                want = f"response body decodes past 64 times the bytes received plus 1 MiB for url ({at})"
            calls.append([method, hex_id(object_id)])
            wants.append((f"{name}, {method}", "All 1 validators failed, last error: Network error: " + want))
    if not manifest_read:
        for read in ("GetEpoch", "GetObject"):
            fake_node.hook(read, status=grpc.StatusCode.UNAVAILABLE, message="down", times=None)
    results = peaks_in_a_fresh_process(fake_node, calls)
    for (name, want), (text, growth) in zip(wants, results, strict=True):
        assert text == want, name
        if growth is not None:
            assert growth < BOMB_RSS_BUDGET, f"{name}: the peak rose by {growth} bytes"
    # With a manifest, its URL and then the proxy; without, the proxy alone.
    assert len(fake_node.store.requests()) == (2 if manifest_read else 1) * len(calls)
    require_measured([growth for _, growth in results])


def test_a_redirects_own_body_is_not_decoded(fake_node):
    """The manifest's URL redirects with a body of its own, a GiB in zstd whose frame names a
    128 MiB window: it is dropped as it comes, and the download returns what the redirect names."""
    object_id = bytes([0xA0]) * 32
    url = seed_bomb(fake_node, object_id, "model", bombs.encode("zstd", GIB, UNIT, 27), 1 << 20, "zstd", status=302,
                    fields=[("Location", fake_node.store.put("there", BLOB))])
    [(text, growth)] = peaks_in_a_fresh_process(fake_node, [["fetch_model", hex_id(object_id)]])
    assert text == f"{len(BLOB)} bytes"
    assert [r.path for r in fake_node.store.requests()] == [urllib.parse.urlsplit(url).path, "/blobs/there"]
    require_measured([growth])
    assert growth < BOMB_RSS_BUDGET, f"the peak rose by {growth} bytes"


@pytest.mark.parametrize("encoding", [None, "gzip"])
def test_a_trailer_leaves_a_success_a_success(fake_node, encoding):
    """A 200 whose chunked body is followed by the trailer "HTTP/1.1: 500": its bytes, from the
    manifest's URL, with no attempt at the proxy (and not "Validator returned error 0: " with the
    whole body)."""
    object_id = bytes([0xA1]) * 32
    body = repeated(204800)
    url = seed_bomb(fake_node, object_id, "model", bombs.encode(encoding or "identity", len(body), UNIT), len(body),
                    encoding, framing="chunked", trailers=[("HTTP/1.1", "500")])
    assert outcome(fake_node, "fetch_model", hex_id(object_id)) == ("ok", body)
    assert [r.path for r in fake_node.store.requests()] == [urllib.parse.urlsplit(url).path]
    # The proxy pass alone (no manifest read) takes the same answer as a success too.
    fake_node.hook("GetEpoch", status=grpc.StatusCode.UNAVAILABLE, message="down")
    assert outcome(fake_node, "fetch_model", hex_id(object_id)) == ("ok", body)


# After a chunked body, trailer lines that never end: each case as a peer sends it, its outcome
# (as it was before they were bounded: the body is whole by then) and the download's peak rise.
TRAILER_BYTES = 64 << 20
TRAILER_CASES = [
    # (name, method, status, decoded size, coding)
    ("5-byte body", "fetch_model", 200, 5, None),
    ("500 with a 10-byte body", "fetch_model", 500, 10, None),
    ("gzip with a stated size", "fetch_model", 200, 1000, "gzip"),
    ("gzip without a manifest", "fetch_submission_data", 200, 1000, "gzip"),
]


def test_trailers_that_never_end_are_not_held(fake_node):
    """libcurl keeps trailers in its header store, where its cap on heads does not reach them:
    the peak rose by twice the trailer bytes sent. Past a cap like that of a head, the rest are
    not read: the response is what it was, and the peak stays far below what the peer sent."""
    calls, wants = [], []
    for n, (name, method, status, size, coding) in enumerate(TRAILER_CASES):
        object_id = bytes([0xB0 + n]) * 32
        seed_bomb(fake_node, object_id, "model" if method == "fetch_model" else "target",
                  bombs.encode(coding or "identity", size, UNIT), size, coding, status, framing="chunked",
                  trailer_bytes=TRAILER_BYTES)
        calls.append([method, hex_id(object_id)])
        wants.append((name, f"{size} bytes" if status == 200 else
                      f"All 1 validators failed, last error: Validator returned error 500: {repeated(size).decode()}"))
    fake_node.hook("GetObject", status=grpc.StatusCode.UNAVAILABLE, message="down", times=None)  # no manifest
    # A process each: the header store is made of small blocks, which the allocator keeps
    # resident once freed, so a later case in the same process would show no rise.
    results = [peaks_in_a_fresh_process(fake_node, [call])[0] for call in calls]
    for (name, want), (text, growth) in zip(wants, results, strict=True):
        assert text == want, name
        if growth is not None:
            assert growth < BOMB_RSS_BUDGET, f"{name}: the peak rose by {growth} bytes"
    # A success from the manifest's URL; the failure status then from the proxy too.
    assert len(fake_node.store.requests()) == len(calls) + 1
    require_measured([growth for _, growth in results])


# ---------------- a proxy whose answer never ends ----------------
# Runs in a fresh interpreter: argv is the node's URL, the endless model's id and the plain one's.
# One fetch goes to an https manifest URL through HTTPS_PROXY, which answers CONNECT with a 407
# whose body never ends (tests/peers/http_peer.py); a fetch of a plain http URL on the same client
# follows it. A third fetch is left in flight when the program ends. Prints the plain fetch's
# length and time, the endless fetch's outcome and time, then exits.
ENDLESS_CHILD = """
import asyncio, json, sys, time
import mirn_sdk

async def main(url, endless_id, plain_id):
    client = await mirn_sdk.MirnClient(url)
    start = time.monotonic()
    endless = asyncio.ensure_future(client.fetch_model(endless_id))
    await asyncio.sleep(0.2)
    plain = await client.fetch_model(plain_id)
    plain_took = time.monotonic() - start
    try:
        outcome = f"{len(await endless)} bytes"
    except RuntimeError as e:
        outcome = str(e)
    endless_took = time.monotonic() - start
    _left_in_flight = client.fetch_model(endless_id)
    await asyncio.sleep(0.3)
    print(json.dumps([len(plain), plain_took, outcome, endless_took]), flush=True)

asyncio.run(main(*sys.argv[1:]))
"""


def test_a_proxy_answer_that_never_ends_holds_no_other_download_nor_the_exit(fake_node):
    """libcurl would read the body of a proxy's refusal of CONNECT inside one step for as long as it
    comes: the download fails at the refusal's status line instead (within seconds, not at its 30 s
    limit), the proxy sees the connection closed, a download of the same client completes
    meanwhile, and the program exits at once with such a download in flight."""
    endless_id, plain_id = bytes([0xA2]) * 32, bytes([0xA3]) * 32
    pool = StakingPoolRecord(bytes([0x97]) * 32)
    with fake_node.ledger.lock:
        for object_id, url in ((endless_id, "https://endless.test/w"), (plain_id, fake_node.store.put("p", BLOB))):
            fake_node.ledger.system.models[object_id] = model("active", pool, manifest=manifest(url, 1, 1),
                                                              decryption_key=KEY_ACTIVE, embedding=[0.5])
    proxy = Peer("http_peer.py", lines=1)
    try:
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update(PYTHONPATH=str(pathlib.Path(mirn_sdk.__file__).resolve().parent),
                   HTTPS_PROXY=f"http://127.0.0.1:{proxy.lines[0]}")
        child = subprocess.Popen([sys.executable, "-c", ENDLESS_CHILD, fake_node.url, hex_id(endless_id),
                                  hex_id(plain_id)], env=env, stdout=subprocess.PIPE, text=True)
        try:
            line = child.stdout.readline()
            printed = time.monotonic()
            exit_code = child.wait(timeout=60)
            exited_after = time.monotonic() - printed
        finally:
            child.kill()
            child.wait()
        plain_length, plain_took, outcome, endless_took = json.loads(line)
        log = fetch_text(f"http://127.0.0.1:{proxy.lines[0]}/log")
    finally:
        proxy.stop()
    assert plain_length == len(BLOB) and plain_took < 10
    # The direct attempt failed, then the full node's proxy path answered for the manifest's URL.
    assert outcome == ("All 1 validators failed, last error: Validator returned error 404: "
                       "nothing stored for https://endless.test/w")
    assert endless_took < 15
    assert "CONNECT endless.test:443 closed" in log
    assert exit_code == 0 and exited_after < 5


def test_forty_refusals_of_connect_hold_no_other_download(fake_node, monkeypatch):
    """40 downloads from an https manifest URL through a proxy that refuses CONNECT with a 407 whose
    body never ends, and once the proxy has them all, a download whose body comes over 2 s on the
    same client. Each refusal ends at its status line (before, each kept the client's one transfer
    thread for a second in turn, and the other download failed at its 30 s limit): the other
    download ends in its own time, from its manifest's URL."""
    endless_id, paced_id = bytes([0xA4]) * 32, bytes([0xA5]) * 32
    pool = StakingPoolRecord(bytes([0x98]) * 32)
    paced_url = fake_node.store.put("paced", BLOB)
    fake_node.store.set_mode(urllib.parse.urlsplit(paced_url).path, "slow", delay=2)
    with fake_node.ledger.lock:
        for object_id, url in ((endless_id, "https://endless.test/w"), (paced_id, paced_url)):
            fake_node.ledger.system.models[object_id] = model("active", pool, manifest=manifest(url, 1, 1),
                                                              decryption_key=KEY_ACTIVE, embedding=[0.5])
    proxy = Peer("http_peer.py", lines=1)
    for name in list(os.environ):
        if name.lower().endswith("_proxy"):
            monkeypatch.delenv(name)
    monkeypatch.setenv("HTTPS_PROXY", f"http://127.0.0.1:{proxy.lines[0]}")

    def connects():
        return fetch_text(f"http://127.0.0.1:{proxy.lines[0]}/log").count('"CONNECT endless.test:443"')

    async def main():
        client = await client_of(fake_node)
        endless = [asyncio.ensure_future(client.fetch_model(hex_id(endless_id))) for _ in range(40)]
        for _ in range(100):  # until the proxy has all 40 (or 10 s)
            if await asyncio.to_thread(connects) == 40:
                break
            await asyncio.sleep(0.1)
        start = time.monotonic()
        paced = await client.fetch_model(hex_id(paced_id))
        paced_took = time.monotonic() - start
        return paced, paced_took, await asyncio.gather(*endless, return_exceptions=True)

    try:
        paced, paced_took, refused = run(main())
        log = fetch_text(f"http://127.0.0.1:{proxy.lines[0]}/log")
    finally:
        proxy.stop()
    assert paced == BLOB and paced_took < 2 + 5
    assert fake_node.store.requests(f"/model/{hex_id(paced_id)}") == []
    # Each direct attempt failed, then the full node's proxy path answered for the manifest's URL.
    assert {str(e) for e in refused} == {"All 1 validators failed, last error: Validator returned error 404: "
                                         "nothing stored for https://endless.test/w"}
    assert json.loads(log).count("CONNECT endless.test:443 closed") == 40


@pytest.mark.parametrize("encoding, framing", [("gzip", {}), ("x-gzip", dict(transfer=True, framing="chunked"))],
                         ids=["content coding", "transfer coding"])
def test_a_gzip_body_of_several_members_comes_back_whole(fake_node, encoding, framing):
    """A gzip body is a series of members (as block-compressed files are written): each one is
    decoded, from the manifest's URL, and together they make the stated size."""
    object_id = bytes([0xA2]) * 32
    first, second = repeated(100_000), bytes(range(256)) * 400
    blob = gzip.compress(first) + gzip.compress(b"") + gzip.compress(second)
    url = seed_bomb(fake_node, object_id, "model", blob, len(first) + len(second), encoding, **framing)
    assert outcome(fake_node, "fetch_model", hex_id(object_id)) == ("ok", first + second)
    assert [r.path for r in fake_node.store.requests()] == [urllib.parse.urlsplit(url).path]


SECOND_MEMBER = gzip.compress(bytes(range(256)) * 400, mtime=0)
PADDED = [
    # (name, what follows a member of 100,000 bytes, whether the manifest states the first member's
    # size only); Python's gzip.decompress is the judge of each.
    ("1 zero", bytes(1), False),
    ("8 zeros", bytes(8), False),
    ("512 zeros", bytes(512), False),
    ("zeros, a member, zeros", bytes(8) + SECOND_MEMBER + bytes(512), False),
    ("zeros, then a member past the size", bytes(8) + SECOND_MEMBER, True),
    ("zeros then a letter", bytes(8) + b"x", False),
]


@pytest.mark.parametrize("after, first_only", [row[1:] for row in PADDED], ids=[row[0] for row in PADDED])
def test_a_gzip_body_padded_with_zeros_comes_back_as_python_reads_it(fake_node, after, first_only):
    """Zero bytes after a gzip member are padding (servers and tools pad so): the body comes back
    as gzip.decompress reads it, a member after the padding included, with the manifest stating
    exactly what it decodes to (the padding decodes to nothing); a member after the padding still
    counts towards that size, and anything else after the padding is still refused, on the direct
    attempt and on the proxy's."""
    object_id = bytes([0xA3]) * 32
    first = repeated(100_000)
    blob = gzip.compress(first, mtime=0) + after
    try:
        decoded = gzip.decompress(blob)
    except gzip.BadGzipFile:
        decoded = None
    stated = len(first if first_only or decoded is None else decoded)
    url = seed_bomb(fake_node, object_id, "model", blob, stated, "gzip")
    when, got = outcome(fake_node, "fetch_model", hex_id(object_id))
    proxy_path = f"/model/{hex_id(object_id)}"
    if first_only:
        assert (when, type(got), str(got)) == ("await", RuntimeError, too_long(fake_node, proxy_path, stated))
    elif decoded is not None:
        assert (when, got) == ("ok", decoded)
    else:
        assert (when, type(got), str(got)) == (
            "await", RuntimeError, "All 1 validators failed, last error: Network error: error decoding response "
            f"body for url ({fake_node.url}{proxy_path})")
    direct = urllib.parse.urlsplit(url).path
    assert [r.path for r in fake_node.store.requests()] == ([direct] if when == "ok" else [direct, proxy_path])


def zstd_streamed(data: bytes, window_log: int, long_distance: bool = False) -> bytes:
    """`data` in one zstd frame as a streaming encoder writes it: no content size, its header
    declaring a window of 2^window_log bytes."""
    params = zstandard.ZstdCompressionParameters.from_level(3, window_log=window_log, enable_ldm=long_distance)
    c = zstandard.ZstdCompressor(compression_params=params).compressobj()
    return c.compress(data) + c.flush()


# "hello" in a frame laid out by hand: no content size, a window of 2^28 bytes (past zstd's
# limit of 2^27), one raw block, the last.
HELLO_IN_A_256_MIB_WINDOW = bytes.fromhex("28b52ffd00") + bytes([18 << 3]) + (1 | 5 << 3).to_bytes(3, "little") \
    + b"hello"


def test_zstd_bodies_come_back_whatever_window_their_frame_declares(fake_node):
    """1 MiB of random bytes (as encrypted weights are) in one zstd frame with no stated size,
    declaring a window of 16 MiB and, with long-distance matching, 128 MiB (as zstd's highest
    levels and its long mode write), the manifest stating 1 MiB: each comes back byte-exact, and
    64 MiB of zeros in such a frame is refused as it passes the stated size, sent with a
    Content-Length and chunked alike; the peak resident set of a fresh process rises by far less
    than the windows declared. A window past zstd's own limit is refused with its size."""
    stated = 1 << 20
    weights = random.Random(31).randbytes(stated)
    bodies = [
        ("16 MiB window", zstd_streamed(weights, 24), weights),
        ("128 MiB window, long distance", zstd_streamed(weights, 27, long_distance=True), weights),
        ("64 MiB of zeros", bombs.encode("zstd", 64 << 20, b"\0", 27), "too long"),
        ("256 MiB window", HELLO_IN_A_256_MIB_WINDOW, "window"),
    ]
    rows = []  # (name, model id, what fetch_model gives)
    for n, (name, blob, want) in enumerate(bodies):
        for m, framing in enumerate(("length", "chunked")):
            object_id = bytes([0xB0 + 2 * n + m]) * 32
            seed_bomb(fake_node, object_id, "model", blob, stated, "zstd", framing=framing)
            at = f"{fake_node.url}/model/{hex_id(object_id)}"
            gives = want
            if want == "too long":
                gives = RuntimeError(too_long(fake_node, "/model/" + hex_id(object_id), stated))
            elif want == "window":
                gives = RuntimeError("All 1 validators failed, last error: Network error: response body declares a "
                                     "window of 268435456 bytes, more than the 134217728 bytes zstd allows for url "
                                     f"({at})")
            rows.append((f"{name}, {framing}", hex_id(object_id), gives))
    for name, object_id, want in rows:
        when, got = outcome(fake_node, "fetch_model", object_id)
        if isinstance(want, bytes):
            assert (when, got) == ("ok", want), name
        else:
            assert (when, type(got), str(got)) == ("await", RuntimeError, str(want)), name
    results = peaks_in_a_fresh_process(fake_node, [["fetch_model", object_id] for _, object_id, _ in rows])
    for (name, _, want), (text, growth) in zip(rows, results, strict=True):
        assert text == (f"{len(want)} bytes" if isinstance(want, bytes) else str(want)), name
        if growth is not None:
            assert growth < BOMB_RSS_BUDGET, f"{name}: the peak rose by {growth} bytes"
    require_measured([growth for _, growth in results])


# ---------------- proxy variables ----------------
class ForwardProxy:
    """An HTTP forward proxy that answers every request itself and records the request lines."""

    def __init__(self):
        seen = self.seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(self.path)
                body = b"via proxy"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def forward_proxy(monkeypatch):
    for name in ("ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)
        monkeypatch.delenv(name.lower(), raising=False)
    proxy = ForwardProxy()
    yield proxy
    proxy.close()


@pytest.mark.parametrize("set_before", [True, False])
def test_proxy_variables_are_read_when_the_client_is_built(fake_node, forward_proxy, monkeypatch, set_before):
    seed_downloads(fake_node)

    async def main():
        if set_before:
            monkeypatch.setenv("HTTP_PROXY", forward_proxy.url)
        client = await client_of(fake_node)
        if not set_before:
            monkeypatch.setenv("HTTP_PROXY", forward_proxy.url)
        return await client.fetch_model(hex_id(ID_ACTIVE))

    body = run(main())
    if set_before:
        assert body == b"via proxy"
        assert forward_proxy.seen == [fake_node.store.url("w")]
    else:
        assert body == BLOB
        assert forward_proxy.seen == []
