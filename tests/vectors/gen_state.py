#!/usr/bin/env python3
"""Golden vectors for the BCS form of a target object's payload (TargetV1), written by hand
from the field layout with `struct`, seeded random ids and addresses, and URLs in the normal
form of `ada_url`. Each case gives the input bytes and either the bytes that encoding the decoded
value gives back (an ordered set of reporters comes back sorted, without repeats) with every
decoded field, or that decoding fails.

Writes tests/vectors/state.json; `--check` compares with the committed file.
"""
import json
import pathlib
import random
import struct
import sys

import ada_url

OUT = pathlib.Path(__file__).resolve().parent / "state.json"
SEED = 1111


def uleb(n: int) -> bytes:
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def u64(v: int) -> bytes:
    return struct.pack("<Q", v)


def tensor(t) -> bytes:
    """A tensor given as (values, shape) or (values, shape, dtype)."""
    values, shape, dtype = (*t, 0) if len(t) == 2 else t
    data = b"".join(struct.pack("<f", v) for v in values)
    return bytes([dtype]) + uleb(len(data)) + data + uleb(len(shape)) + b"".join(u64(d) for d in shape)


def opt(v, encode=lambda b: b) -> bytes:
    return b"\x00" if v is None else b"\x01" + encode(v)


def submission_manifest(m) -> bytes:
    url, checksum, size = m
    u = url.encode()
    # Manifest::V1 { url, metadata: Metadata::V1 { checksum, size } }
    return b"\x00" + uleb(len(u)) + u + b"\x00" + b"\x20" + checksum + u64(size)


def status(s) -> bytes:
    index, fill_epoch = s
    return uleb(index) + (u64(fill_epoch) if fill_epoch is not None else b"")


def target(f) -> bytes:
    """The 15 fields in their order, each in its BCS form."""
    return (tensor(f["embedding"]) + uleb(len(f["model_ids"])) + b"".join(f["model_ids"])
            + tensor(f["distance_threshold"]) + u64(f["reward_pool"]) + u64(f["generation_epoch"])
            + status(f["status"]) + opt(f["submitter"]) + opt(f["winning_model_id"])
            + opt(f["winning_model_owner"]) + u64(f["bond_amount"])
            + opt(f["winning_data_manifest"], submission_manifest) + opt(f["winning_embedding"], tensor)
            + opt(f["winning_distance_score"], tensor) + opt(f["winning_loss_score"], tensor)
            + uleb(len(f["submission_reporters"])) + b"".join(f["submission_reporters"]))


def decoded(f) -> dict:
    """What decoding must give, field by field, from the same inputs (reporters as a set: sorted,
    without repeats)."""
    hex_or_none = lambda b: None if b is None else b.hex()  # noqa: E731
    tens = lambda t: None if t is None else {"values": list(t[0]), "shape": list(t[1])}  # noqa: E731
    m = f["winning_data_manifest"]
    return {
        "embedding": tens(f["embedding"]),
        "model_ids": [i.hex() for i in f["model_ids"]],
        "distance_threshold": tens(f["distance_threshold"]),
        "reward_pool": f["reward_pool"],
        "generation_epoch": f["generation_epoch"],
        "status": f["status"][0],
        "fill_epoch": f["status"][1],
        "submitter": hex_or_none(f["submitter"]),
        "winning_model_id": hex_or_none(f["winning_model_id"]),
        "winning_model_owner": hex_or_none(f["winning_model_owner"]),
        "bond_amount": f["bond_amount"],
        "winning_data_manifest": None if m is None else {"url": m[0], "checksum": m[1].hex(), "size": m[2]},
        "winning_embedding": tens(f["winning_embedding"]),
        "winning_distance_score": tens(f["winning_distance_score"]),
        "winning_loss_score": tens(f["winning_loss_score"]),
        "submission_reporters": sorted({r.hex() for r in f["submission_reporters"]}),
    }


def build():
    rng = random.Random(SEED)
    b32 = lambda: rng.randbytes(32)  # noqa: E731
    url = ada_url.URL("https://data.example.org/submissions/42.bin").href
    checksum = b32()
    ids = [b32(), b32()]
    addr = [b32() for _ in range(3)]
    emb = ([0.5, -1.25, 3.0], [3])
    thr = ([0.75], [1])

    open_target = dict(embedding=emb, model_ids=ids, distance_threshold=thr, reward_pool=1_000_000_000,
                       generation_epoch=3, status=(0, None), submitter=None, winning_model_id=None,
                       winning_model_owner=None, bond_amount=0, winning_data_manifest=None,
                       winning_embedding=None, winning_distance_score=None, winning_loss_score=None,
                       submission_reporters=[])
    # Neighbours of one type hold different values, so that reading one into the other shows.
    filled = dict(open_target, status=(1, 2**64 - 1), submitter=addr[0], winning_model_id=ids[1],
                  winning_model_owner=addr[1], bond_amount=12345,
                  winning_data_manifest=(url, checksum, 3_000_000_000),
                  winning_embedding=([1.5, -0.5, 2.0], [3]), winning_distance_score=([0.125], [1]),
                  winning_loss_score=([2.5], [1]), submission_reporters=sorted([addr[2], addr[0]]))
    claimed = dict(filled, status=(2, None))
    sorted_rep = sorted([addr[0], addr[1]])
    duplicate = dict(open_target, submission_reporters=[sorted_rep[1], sorted_rep[0], sorted_rep[1]])
    empty = dict(open_target, embedding=([], [0]), model_ids=[])

    def ok(name, fields):
        canonical = dict(fields, submission_reporters=sorted(set(fields["submission_reporters"])))
        return {"name": name, "bytes": target(fields).hex(), "canonical": target(canonical).hex(),
                "decoded": decoded(fields)}

    def bad(name, data, error):
        return {"name": name, "bytes": data.hex(), "error": error}

    cases = [
        ok("open", open_target),
        ok("filled with every option", filled),
        ok("claimed", claimed),
        ok("repeated reporter", duplicate),
        ok("empty embedding and ids", empty),
        # Sizes and dimensions are 64-bit: a manifest of 2^64 - 1 bytes, an empty tensor of shape [2^32, 0].
        ok("sizes past 32 bits", dict(filled, winning_data_manifest=(url, checksum, 2**64 - 1),
                                      winning_loss_score=([], [2**32, 0]))),
    ]
    good = target(open_target)
    status_at = len(tensor(emb)) + 1 + 64 + len(tensor(thr)) + 16
    assert good[status_at] == 0
    cases += [
        bad("status index 3", good[:status_at] + b"\x03" + good[status_at + 1:],
            "invalid value: integer `3`, expected variant index 0 <= i < 3"),
        bad("option tag 2", good[:status_at + 1] + b"\x02" + good[status_at + 2:], "expected option type"),
        bad("trailing byte", good + b"\x00", "remaining input"),
        bad("truncated", good[:-1], "unexpected end of input"),
        bad("empty input", b"", "unexpected end of input"),
        bad("tensor dtype 1", target(dict(open_target, embedding=([1.0], [1], 1))),
            "Unsupported MirnTensor dtype: 1"),
        # A filled status reads 8 more bytes: a filled status without them runs into the options.
        bad("filled status without epoch", target(dict(open_target, status=(1, None)))[:status_at + 9],
            "unexpected end of input"),
    ]
    return {"targets": cases}


def main():
    text = json.dumps(build(), indent=1) + "\n"
    if "--check" in sys.argv[1:]:
        if not OUT.exists() or OUT.read_text() != text:
            print(f"{OUT.name} differs from a fresh run", file=sys.stderr)
            sys.exit(1)
        return
    OUT.write_text(text)


if __name__ == "__main__":
    main()
