#!/usr/bin/env python3
"""Golden vectors for the BCS form of a target object's payload (TargetV1), written by hand
from the field layout with `struct`, seeded random ids and addresses, and URLs in the normal
form of `ada_url`. Each case gives the input bytes and either the bytes that encoding the decoded
value gives back (an ordered set of reporters comes back sorted, without repeats) with a few
decoded facts, or that decoding fails.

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


def tensor(values, shape, dtype=0) -> bytes:
    data = b"".join(struct.pack("<f", v) for v in values)
    return bytes([dtype]) + uleb(len(data)) + data + uleb(len(shape)) + b"".join(u64(d) for d in shape)


def opt(v) -> bytes:
    return b"\x00" if v is None else b"\x01" + v


def submission_manifest(url: str, checksum: bytes, size: int) -> bytes:
    u = url.encode()
    # Manifest::V1 { url, metadata: Metadata::V1 { checksum, size } }
    return b"\x00" + uleb(len(u)) + u + b"\x00" + b"\x20" + checksum + u64(size)


def status(index: int, fill_epoch=None) -> bytes:
    return uleb(index) + (u64(fill_epoch) if fill_epoch is not None else b"")


def target(embedding, model_ids, threshold, reward_pool, generation_epoch, status_bytes, submitter,
           winning_model_id, winning_model_owner, bond_amount, manifest, winning_embedding,
           winning_distance, winning_loss, reporters) -> bytes:
    return (embedding + uleb(len(model_ids)) + b"".join(model_ids) + threshold + u64(reward_pool)
            + u64(generation_epoch) + status_bytes + opt(submitter) + opt(winning_model_id)
            + opt(winning_model_owner) + u64(bond_amount) + opt(manifest) + opt(winning_embedding)
            + opt(winning_distance) + opt(winning_loss) + uleb(len(reporters)) + b"".join(reporters))


def build():
    rng = random.Random(SEED)
    b32 = lambda: rng.randbytes(32)  # noqa: E731
    url = ada_url.URL("https://data.example.org/submissions/42.bin").href
    checksum = b32()
    ids = [b32(), b32()]
    addr = [b32() for _ in range(3)]
    emb = tensor([0.5, -1.25, 3.0], [3])
    thr = tensor([0.75], [1])

    open_target = dict(embedding=emb, model_ids=ids, threshold=thr, reward_pool=1_000_000_000,
                       generation_epoch=3, status_bytes=status(0), submitter=None,
                       winning_model_id=None, winning_model_owner=None, bond_amount=0, manifest=None,
                       winning_embedding=None, winning_distance=None, winning_loss=None, reporters=[])
    filled = dict(open_target, status_bytes=status(1, 2**64 - 1), submitter=addr[0],
                  winning_model_id=ids[1], winning_model_owner=addr[1], bond_amount=12345,
                  manifest=submission_manifest(url, checksum, 3_000_000_000), winning_embedding=emb,
                  winning_distance=tensor([0.125], [1]), winning_loss=tensor([2.5], [1]),
                  reporters=sorted([addr[2], addr[0]]))
    claimed = dict(filled, status_bytes=status(2))
    sorted_rep = sorted([addr[0], addr[1]])
    duplicate = dict(open_target, reporters=[sorted_rep[1], sorted_rep[0], sorted_rep[1]])
    empty = dict(open_target, embedding=tensor([], [0]), model_ids=[])

    def ok(name, fields, canonical_fields=None, **facts):
        data = target(**fields)
        canonical = target(**(canonical_fields or fields))
        return {"name": name, "bytes": data.hex(), "canonical": canonical.hex(), **facts}

    def bad(name, data, error):
        return {"name": name, "bytes": data.hex(), "error": error}

    cases = [
        ok("open", open_target, status=0, model_ids=2, reporters=0, url=None),
        ok("filled with every option", filled, status=1, fill_epoch=2**64 - 1, model_ids=2, reporters=2, url=url,
           manifest_size=3_000_000_000),
        ok("claimed", claimed, status=2, model_ids=2, reporters=2, url=url, manifest_size=3_000_000_000),
        ok("repeated reporter", duplicate, dict(open_target, reporters=sorted_rep), status=0, model_ids=2,
           reporters=2, url=None),
        ok("empty embedding and ids", empty, status=0, model_ids=0, reporters=0, url=None),
    ]
    good = target(**open_target)
    status_at = len(emb) + 1 + 64 + len(thr) + 16
    assert good[status_at] == 0
    cases += [
        bad("status index 3", good[:status_at] + b"\x03" + good[status_at + 1:],
            "invalid value: integer `3`, expected variant index 0 <= i < 3"),
        bad("option tag 2", good[:status_at + 1] + b"\x02" + good[status_at + 2:], "expected option type"),
        bad("trailing byte", good + b"\x00", "remaining input"),
        bad("truncated", good[:-1], "unexpected end of input"),
        bad("empty input", b"", "unexpected end of input"),
        bad("tensor dtype 1", target(**dict(open_target, embedding=tensor([1.0], [1], dtype=1))),
            "Unsupported MirnTensor dtype: 1"),
        # A filled status reads 8 more bytes: a filled status without them runs into the options.
        bad("filled status without epoch", target(**dict(open_target, status_bytes=status(1)))[:status_at + 9],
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
