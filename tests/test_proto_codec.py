"""The C++ codec (rpc/proto) against the Python protobuf runtime on valid messages.

Decode direction: Python builds varied messages of every registered type and serializes them;
the C++ side decodes each and prints its canonical dump, which must equal Python's.
Encode direction: the C++ side re-encodes what it decoded; for messages without maps the
bytes must equal Python's serialization (fields in number order, packed scalars). Python
orders map entries its own way, so a message with a map must parse back to the original.
"""
import json
import pathlib
import random
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "proto"))
import proto_oracle  # noqa: E402

from conftest import BUILD, built_tool, oracle_missing  # noqa: E402

TOOL = BUILD / "rpc" / "proto" / "proto_dump"
SAMPLES = 40


def _registered():
    if built_tool(TOOL) is None:
        return []
    return proto_oracle.run_tool(TOOL, "list").stdout.decode().split()


@pytest.fixture(scope="module")
def oracle():
    if not TOOL.exists():
        oracle_missing(f"{TOOL} is not built")
    return proto_oracle.load_mirn_rpc()


def _check_reencoding(name, original, reencoded_hex, context):
    cls = proto_oracle.message_class(name)
    if proto_oracle.has_map(cls.DESCRIPTOR):
        back = cls()
        back.ParseFromString(bytes.fromhex(reencoded_hex))
        assert back == original, context
    else:
        assert reencoded_hex == original.SerializeToString().hex(), context


def _run_batch(items):
    """items: [(full name, bytes)] -> the tool's output lines."""
    stdin = "".join(f"{name} {data.hex()}\n" for name, data in items).encode()
    out = proto_oracle.run_tool(TOOL, "batch", stdin=stdin)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.decode().splitlines()
    assert len(lines) == len(items)
    return lines


@pytest.mark.parametrize("name", _registered())
def test_decode_and_reencode_match_python(oracle, name):
    msgs = proto_oracle.samples(name, SAMPLES, seed=20240611)
    wire = [m.SerializeToString(deterministic=True) for m in msgs]
    lines = _run_batch([(name, w) for w in wire])
    for i, (msg, data, line) in enumerate(zip(msgs, wire, lines)):
        status, dumped, reencoded = line.split("\t")
        assert status == "ok", f"sample {i}: {line}"
        assert json.loads(dumped) == proto_oracle.dump(msg), f"sample {i}"
        _check_reencoding(name, msg, reencoded, f"sample {i}")


@pytest.mark.parametrize("name", _registered())
def test_repeated_occurrences_merge_like_python(oracle, name):
    """Every message decodes the same after the Python side appends unknown fields and a
    second copy of itself (which a decoder must merge: later scalars win, lists append)."""
    msgs = proto_oracle.samples(name, 10, seed=7)
    cls = proto_oracle.message_class(name)
    items, expected = [], []
    for m in msgs:
        data = m.SerializeToString(deterministic=True)
        doubled = data + data
        merged = cls()
        merged.MergeFromString(doubled)
        # Field 536870911 (the highest number) is never defined: skipped whatever its type.
        unknown = bytes.fromhex("f8ffffff0f05") + bytes.fromhex("faffffff0f03616263")
        items.append((name, doubled + unknown))
        expected.append(merged)
    for line, merged in zip(_run_batch(items), expected):
        status, dumped, reencoded = line.split("\t")
        assert status == "ok", line
        assert json.loads(dumped) == proto_oracle.dump(merged)
        _check_reencoding(name, merged, reencoded, line)


def test_unpacked_lists_and_raw_map_entries(oracle):
    """Unpacked lists, map entries in any order with duplicate keys or a missing key or value:
    the twin message writes them, the C++ side decodes them as the real message and must agree
    with Python's own decoding of the same bytes (later entries win, missing parts default)."""
    twin_cls = proto_oracle.message_class("mirn.prototest.OuterTwin")
    outer_cls = proto_oracle.message_class("mirn.prototest.Outer")
    rng = random.Random(99)
    twins = [proto_oracle.fill(twin_cls(), rng, everything=(i % 4 == 0)) for i in range(200)]
    wire = [t.SerializeToString() for t in twins]
    assert any(len({e.key for e in t.balances}) < len(t.balances) for t in twins), "no duplicate keys drawn"
    assert any(not e.HasField("key") for t in twins for e in t.balances), "no entry without a key drawn"
    for data, line in zip(wire, _run_batch([("mirn.prototest.Outer", w) for w in wire])):
        expected = outer_cls.FromString(data)
        status, dumped, reencoded = line.split("\t")
        assert status == "ok", line
        assert json.loads(dumped) == proto_oracle.dump(expected), data.hex()
        assert outer_cls.FromString(bytes.fromhex(reencoded)) == expected
