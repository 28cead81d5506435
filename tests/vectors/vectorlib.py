"""Helpers shared by the golden-vector generators.

A generator computes its expected values with independent libraries and hands the text to
`write_or_check`: without arguments it writes the file, with `--check` it compares.
"""
import hashlib
import pathlib
import sys


def write_or_check(out: pathlib.Path, text: str, argv=None) -> int:
    argv = sys.argv if argv is None else argv
    if "--check" in argv[1:]:
        if not out.exists() or out.read_text() != text:
            print(f"{out} differs from a fresh run of {pathlib.Path(argv[0]).name}", file=sys.stderr)
            return 1
        return 0
    out.write_text(text)
    return 0


def uleb(n: int) -> bytes:
    """ULEB128, as BCS writes lengths and variant indices."""
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def byte_string(b: bytes) -> bytes:
    """A BCS byte string: its length, then the bytes."""
    return uleb(len(b)) + b


def b2b(data: bytes) -> bytes:
    """BLAKE2b with a 32-byte output, unkeyed."""
    return hashlib.blake2b(data, digest_size=32).digest()
