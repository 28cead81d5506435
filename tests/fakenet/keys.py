"""Key material the fake node shows: BLS12-381 points from py_ecc (validator keys in G2, proofs of
possession and checkpoint signatures in G1, compressed) and Ed25519 public keys from PyNaCl.
All derived from seeds, so a node's answers are the same on every run. The `is_*` checks judge
the keys a transaction brings (a validator's keys must decode to curve points).
"""
import functools
import sys

import nacl.bindings
import nacl.signing

# Importing py_ecc raises the interpreter's recursion limit to 100000 for the whole process,
# which lets deep recursion in C code of the same process overflow the C stack instead of
# raising RecursionError. Nothing here needs it; put the limit back.
_limit = sys.getrecursionlimit()
from py_ecc.bls.point_compression import compress_G1, compress_G2, decompress_G1, decompress_G2  # noqa: E402,F401
from py_ecc.optimized_bls12_381 import G1, G2, curve_order, multiply  # noqa: E402
sys.setrecursionlimit(_limit)

from .bcs import b2b  # noqa: E402


def _scalar(seed: bytes) -> int:
    return int.from_bytes(b2b(seed), "big") % (curve_order - 1) + 1


@functools.lru_cache(maxsize=None)
def bls_public_key(seed: bytes) -> bytes:
    """96-byte compressed G2 point."""
    z1, z2 = compress_G2(multiply(G2, _scalar(seed)))
    return z1.to_bytes(48, "big") + z2.to_bytes(48, "big")


@functools.lru_cache(maxsize=1024)
def bls_signature(seed: bytes) -> bytes:
    """48-byte compressed G1 point (a proof of possession or an aggregated checkpoint signature)."""
    return compress_G1(multiply(G1, _scalar(seed))).to_bytes(48, "big")


def ed25519_public_key(seed: bytes) -> bytes:
    return nacl.signing.SigningKey(b2b(seed)).verify_key.encode()


def is_bls_public_key(b: bytes) -> bool:
    """96 bytes, compressed, decoding to a point of the curve over Fq2."""
    if len(b) != 96 or not b[0] & 0x80:
        return False
    try:
        decompress_G2((int.from_bytes(b[:48], "big"), int.from_bytes(b[48:], "big")))
    except ValueError:
        return False
    return True


def is_bls_signature(b: bytes) -> bool:
    """48 bytes, compressed, decoding to a point of the curve over Fq."""
    if len(b) != 48 or not b[0] & 0x80:
        return False
    try:
        decompress_G1(int.from_bytes(b, "big"))
    except ValueError:
        return False
    return True


def is_ed25519_public_key(b: bytes) -> bool:
    return len(b) == 32 and nacl.bindings.crypto_core_ed25519_is_valid_point(b)
