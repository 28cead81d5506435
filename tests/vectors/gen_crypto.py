#!/usr/bin/env python3
"""Golden vectors for weights encryption and commitments, from independent
libraries: hashlib BLAKE2b (digest_size=32), `cryptography` AES-256-CTR with an
all-zero IV, `base58` for texts.

Writes tests/vectors/crypto.json; `--check` compares with the committed file.
"""
import hashlib
import json
import pathlib
import random
import sys

import base58
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from vectorlib import write_or_check

OUT = pathlib.Path(__file__).resolve().parent / "crypto.json"

# A large plaintext the tests rebuild: byte i is (i * 7 + 3) mod 256.
LARGE_LENGTH = 5 * 1024 * 1024 + 3


def large_plaintext() -> bytes:
    pattern = bytes((i * 7 + 3) & 0xFF for i in range(256))
    reps = LARGE_LENGTH // 256 + 1
    return (pattern * reps)[:LARGE_LENGTH]


def blake2b_256(data: bytes) -> bytes:
    return hashlib.blake2b(data, digest_size=32).digest()


def ctr(key: bytes, data: bytes) -> bytes:
    enc = Cipher(algorithms.AES(key), modes.CTR(b"\x00" * 16)).encryptor()
    return enc.update(data) + enc.finalize()


def ecb_block(key: bytes, block: bytes) -> bytes:
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(block) + enc.finalize()


# Published BLAKE2b-256 digests of "" and "abc".
BLAKE2B_256_PUBLISHED = {
    b"": "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8",
    b"abc": "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319",
}


def commitments(rng):
    for data, digest in BLAKE2B_256_PUBLISHED.items():
        assert blake2b_256(data).hex() == digest
    inputs = [b"", b"abc", b"\x00"]
    for n in (1, 31, 32, 33, 127, 128, 129, 1000):
        inputs.append(rng.randbytes(n))
    out = []
    for data in inputs:
        digest = blake2b_256(data)
        out.append({
            "data": data.hex(),
            "commitment": digest.hex(),
            "base58": base58.b58encode(digest).decode(),
        })
    return out


def encryption(rng):
    keys = [b"\x00" * 32, bytes(range(32)), rng.randbytes(32)]
    out = []
    for key in keys:
        for n in (0, 1, 15, 16, 17, 31, 32, 33, 100, 1000):
            data = rng.randbytes(n)
            out.append({"key": key.hex(), "plaintext": data.hex(), "ciphertext": ctr(key, data).hex()})
    return out


def key_stream(rng):
    """The first two key-stream blocks: AES of counter blocks 0 and 1."""
    key = rng.randbytes(32)
    stream = ctr(key, b"\x00" * 32)
    assert stream[:16] == ecb_block(key, b"\x00" * 16)
    assert stream[16:] == ecb_block(key, b"\x00" * 15 + b"\x01")
    return {"key": key.hex(), "stream": stream.hex()}


def key_texts(rng):
    out = []
    for n in (32, 32, 31, 33, 0):
        raw = rng.randbytes(n)
        out.append({"text": base58.b58encode(raw).decode(), "bytes": raw.hex()})
    for raw in (b"\x00" * 32, b"\xff" * 32, b"\x00" * 31 + b"\x01"):
        out.append({"text": base58.b58encode(raw).decode(), "bytes": raw.hex()})
    return out


def large(rng):
    key = rng.randbytes(32)
    data = large_plaintext()
    return {
        "length": LARGE_LENGTH,
        "key": key.hex(),
        "plaintext_commitment": blake2b_256(data).hex(),
        "ciphertext_commitment": blake2b_256(ctr(key, data)).hex(),
    }


def render() -> str:
    rng = random.Random(0xC0FFEE)
    doc = {
        "commitments": commitments(rng),
        "encryption": encryption(rng),
        "key_stream": key_stream(rng),
        "key_texts": key_texts(rng),
        "large": large(rng),
    }
    return json.dumps(doc, indent=1) + "\n"



def main() -> int:
    return write_or_check(OUT, render())


if __name__ == "__main__":
    sys.exit(main())
