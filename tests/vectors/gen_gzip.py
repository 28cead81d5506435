#!/usr/bin/env python3
"""Golden vectors for gzip bodies, from Python's gzip module: members written by gzip.compress
and gzip.GzipFile (no time stamp; one with a file name), joined, padded with zero bytes, cut or
followed by other bytes, each with what gzip.decompress makes of it: the decoded bytes, or the
exception it raises (a body it refuses).

Writes tests/vectors/gzip.json; `--check` compares with the committed file.
"""
import gzip
import io
import json
import pathlib
import random
import sys

from vectorlib import write_or_check

OUT = pathlib.Path(__file__).resolve().parent / "gzip.json"
SEED = 0x6A1B


def member(data: bytes) -> bytes:
    return gzip.compress(data, mtime=0)


def named_member(data: bytes) -> bytes:
    """A member whose header carries a file name (FNAME), as gzip(1) writes one."""
    out = io.BytesIO()
    with gzip.GzipFile(filename="weights.bin", mode="wb", fileobj=out, mtime=0) as f:
        f.write(data)
    return out.getvalue()


def bodies(rng: random.Random):
    text = b"".join(b"line %d of the weights, %d\n" % (i, i * 7919 % 1000) for i in range(100))  # 2.6 KiB
    first, second = rng.randbytes(300), text
    a, b = member(first), member(second)
    zeros = bytes
    return [
        ("one member", a),
        ("two members", a + b),
        ("an empty member between", a + member(b"") + b),
        ("a member with a file name", named_member(first)),
        # Padding after the last member, and between members.
        ("1 zero after", a + zeros(1)),
        ("8 zeros after", a + zeros(8)),
        ("512 zeros after", a + zeros(512)),
        ("zeros after each member", a + zeros(3) + b + zeros(1000)),
        ("zeros between members", a + zeros(8) + b),
        ("zeros after an empty member", member(b"") + zeros(8)),
        ("zeros after a named member", named_member(first) + zeros(8)),
        # Anything but a member after the padding, or instead of it.
        ("zeros then a letter", a + zeros(8) + b"x"),
        ("zeros then half a magic number", a + zeros(8) + b"\x1f"),
        ("zeros then another magic number", a + zeros(8) + b"\x1f\x8c"),
        ("zeros then a cut member", a + zeros(8) + b[:10]),
        ("zeros then a letter then zeros", a + zeros(8) + b"x" + zeros(8)),
        ("a letter then zeros", a + b"x" + zeros(8)),
        ("a one then zeros", a + b"\x01" + zeros(8)),
        ("zeros before the first member", zeros(8) + a),
        ("only zeros", zeros(8)),
        ("a member cut", a[:-4]),
        ("a member with a wrong check", a[:-8] + bytes([a[-8] ^ 1]) + a[-7:]),
    ]


def gen(rng: random.Random) -> dict:
    rows = []
    for name, body in bodies(rng):
        try:
            decoded, refused = gzip.decompress(body), None
        except (OSError, EOFError) as e:  # gzip.BadGzipFile is an OSError
            decoded, refused = None, f"{type(e).__name__}: {e}"
        rows.append({"name": name, "body": body.hex(), "decoded": None if decoded is None else decoded.hex(),
                     "refused": refused})
    return {"bodies": rows}


def main() -> int:
    return write_or_check(OUT, json.dumps(gen(random.Random(SEED)), indent=1) + "\n")


if __name__ == "__main__":
    sys.exit(main())
