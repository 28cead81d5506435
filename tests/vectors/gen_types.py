#!/usr/bin/env python3
"""Golden vectors for identifiers, digests and objects.

The BCS layouts are written out by hand below from the published BCS rules (little-endian
integers, ULEB128 lengths, byte strings as length + bytes); digests come from hashlib's
BLAKE2b with a 32-byte output and texts from the `base58` package.

    gen_types.py           write tests/vectors/types.json
    gen_types.py --check   exit 1 if the committed file differs
"""
import json
import pathlib
import random
import struct
import sys

import base58
from vectorlib import b2b, byte_string, uleb, write_or_check

OUT = pathlib.Path(__file__).resolve().parent / "types.json"
SEED = 1101


def owner_bcs(owner) -> bytes:
    kind = owner[0]
    if kind == "AddressOwner":
        return b"\x00" + owner[1]
    if kind == "Shared":
        return b"\x01" + struct.pack("<Q", owner[1])
    return b"\x02"


def gen(rng):
    out = {}
    # Object ids derived from a transaction digest and a creation number.
    derive = []
    for digest in (bytes(32), bytes(range(32)), rng.randbytes(32)):
        for n in (0, 1, 2**64 - 1):
            derive.append({"digest": base58.b58encode(digest).decode(), "creation_num": str(n),
                           "id": "0x" + b2b(digest + struct.pack("<Q", n)).hex()})
    out["derive_id"] = derive

    # Digest texts: Base58 of 32 bytes.
    texts = []
    for b in (bytes(32), b"\x00" * 5 + rng.randbytes(27), b"\xff" * 32, rng.randbytes(32)):
        texts.append({"hex": b.hex(), "base58": base58.b58encode(b).decode()})
    out["digest_texts"] = texts
    # Base58 texts that decode to 31 and 33 bytes.
    out["wrong_length_texts"] = [base58.b58encode(rng.randbytes(31)).decode(),
                                 base58.b58encode(b"\x01" + rng.randbytes(32)).decode(),
                                 base58.b58encode(b"").decode()]

    # Objects: BCS of the record, its digest ("Object::" prefix) and the 73-byte reference.
    objects = []
    owners = [("AddressOwner", rng.randbytes(32)), ("Shared", 5), ("Immutable",)]
    for i, (otype, payload) in enumerate([(1, struct.pack("<Q", 1_000_000_000)), (2, rng.randbytes(40)),
                                          (3, b""), (0, rng.randbytes(3))]):
        obj_id = rng.randbytes(32)
        version = rng.getrandbits(64)
        prev = rng.randbytes(32)
        owner = owners[i % len(owners)]
        contents = obj_id + payload
        data = uleb(otype) + struct.pack("<Q", version) + byte_string(contents)
        record = data + owner_bcs(owner) + byte_string(prev)
        digest = b2b(b"Object::" + record)
        ref = obj_id + struct.pack("<Q", version) + byte_string(digest)
        objects.append({
            "object_type": otype, "version": str(version), "contents": contents.hex(),
            "owner": [owner[0]] + ([owner[1].hex()] if owner[0] == "AddressOwner" else
                                   [owner[1]] if owner[0] == "Shared" else []),
            "previous_transaction": base58.b58encode(prev).decode(),
            "bcs": record.hex(), "digest": base58.b58encode(digest).decode(), "ref_bcs": ref.hex(),
        })
    out["objects"] = objects
    return out


def main() -> int:
    return write_or_check(OUT, json.dumps(gen(random.Random(SEED)), indent=1, sort_keys=True) + "\n")


if __name__ == "__main__":
    sys.exit(main())
