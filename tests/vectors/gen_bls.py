#!/usr/bin/env python3
"""Golden vectors for BLS12-381 point decoding (G1 signatures, G2 public keys), from py_ecc:
points are multiples of the generators with seeded scalars (and curve points outside the
prime-order subgroup), written in the ZCash compressed and uncompressed byte forms, plus
broken encodings. A compressed encoding is accepted iff py_ecc's decompress accepts it; an
uncompressed one iff its flags are 000, its coordinates are below p and py_ecc's curve check
holds. Accepted encodings carry their compressed form from py_ecc's compress.

Writes tests/vectors/bls.json; `--check` compares with the committed file.
"""
import json
import pathlib
import random
import sys

from py_ecc.bls.point_compression import (
    compress_G1,
    compress_G2,
    decompress_G1,
    decompress_G2,
    modular_squareroot_in_FQ2,
)
from py_ecc.fields import optimized_bls12_381_FQ as FQ
from py_ecc.fields import optimized_bls12_381_FQ2 as FQ2
from py_ecc.optimized_bls12_381 import (
    G1,
    G2,
    Z1,
    Z2,
    b,
    b2,
    curve_order,
    field_modulus as q,
    is_inf,
    is_on_curve,
    multiply,
    normalize,
)

OUT = pathlib.Path(__file__).resolve().parent / "bls.json"
P2_381 = 1 << 381


def be48(n: int) -> bytes:
    return n.to_bytes(48, "big")


def g1_compressed(pt) -> bytes:
    return be48(compress_G1(pt))


def g2_compressed(pt) -> bytes:
    z1, z2 = compress_G2(pt)
    return be48(z1) + be48(z2)


def g1_uncompressed(pt) -> bytes:
    if is_inf(pt):
        return bytes([0x40]) + bytes(95)
    x, y = normalize(pt)
    return be48(x.n) + be48(y.n)


def g2_uncompressed(pt) -> bytes:
    if is_inf(pt):
        return bytes([0x40]) + bytes(191)
    x, y = normalize(pt)
    return be48(int(x.coeffs[1])) + be48(int(x.coeffs[0])) + be48(int(y.coeffs[1])) + be48(int(y.coeffs[0]))


def expect_g1(data: bytes):
    """The compressed form py_ecc gives for an accepted encoding, or None."""
    if len(data) == 48:
        try:
            pt = decompress_G1(int.from_bytes(data, "big"))
        except ValueError:
            return None
        return g1_compressed(pt)
    if len(data) == 96:
        flags = data[0] >> 5
        if flags == 0b010:
            return g1_compressed(Z1) if not any(data[1:]) and data[0] == 0x40 else None
        if flags != 0:
            return None
        x, y = int.from_bytes(data[:48], "big"), int.from_bytes(data[48:], "big")
        if x >= q or y >= q:
            return None
        pt = (FQ(x), FQ(y), FQ(1))
        return g1_compressed(pt) if is_on_curve(pt, b) else None
    return None


def expect_g2(data: bytes):
    if len(data) == 96:
        try:
            pt = decompress_G2((int.from_bytes(data[:48], "big"), int.from_bytes(data[48:], "big")))
        except ValueError:
            return None
        return g2_compressed(pt)
    if len(data) == 192:
        flags = data[0] >> 5
        if flags == 0b010:
            return g2_compressed(Z2) if not any(data[1:]) and data[0] == 0x40 else None
        if flags != 0:
            return None
        c = [int.from_bytes(data[i:i + 48], "big") for i in range(0, 192, 48)]
        if any(v >= q for v in c):
            return None
        pt = (FQ2([c[1], c[0]]), FQ2([c[3], c[2]]), FQ2([1, 0]))
        return g2_compressed(pt) if is_on_curve(pt, b2) else None
    return None


def fq_sqrt(v: int):
    r = pow(v, (q + 1) // 4, q)
    return r if r * r % q == v % q else None


def g1_off_subgroup(rng):
    """A curve point outside the prime-order subgroup."""
    while True:
        x = rng.randrange(q)
        y = fq_sqrt((x ** 3 + 4) % q)
        if y is None:
            continue
        pt = (FQ(x), FQ(y), FQ(1))
        if not is_inf(multiply(pt, curve_order)):
            return pt


def g2_off_subgroup(rng):
    while True:
        x = FQ2([rng.randrange(q), rng.randrange(q)])
        y = modular_squareroot_in_FQ2(x ** 3 + b2)
        if y is None:
            continue
        pt = (x, y, FQ2([1, 0]))
        if not is_inf(multiply(pt, curve_order)):
            return pt


def g1_not_on_curve_x(rng) -> int:
    while True:
        x = rng.randrange(q)
        if fq_sqrt((x ** 3 + 4) % q) is None:
            return x


def g2_not_on_curve_x(rng):
    while True:
        x = FQ2([rng.randrange(q), rng.randrange(q)])
        if modular_squareroot_in_FQ2(x ** 3 + b2) is None:
            return x


def flip(data: bytes, index: int, mask: int) -> bytes:
    out = bytearray(data)
    out[index] ^= mask
    return bytes(out)


def cases_g1(rng):
    cases = []
    for i in range(6):
        pt = multiply(G1, rng.randrange(1, curve_order))
        cases.append((f"multiple {i} compressed", g1_compressed(pt)))
        cases.append((f"multiple {i} uncompressed", g1_uncompressed(pt)))
    pt = multiply(G1, 7)
    comp, unc = g1_compressed(pt), g1_uncompressed(pt)
    neg_sign = flip(comp, 0, 0x20)
    cases += [
        ("generator compressed", g1_compressed(G1)),
        ("generator uncompressed", g1_uncompressed(G1)),
        ("other sign", neg_sign),
        ("infinity compressed", g1_compressed(Z1)),
        ("infinity uncompressed", g1_uncompressed(Z1)),
        ("infinity with sign bit", bytes([0xe0]) + bytes(47)),
        ("infinity with x bits", bytes([0xc0]) + bytes(46) + b"\x01"),
        ("infinity flag with x", flip(comp, 0, 0x40)),
        ("infinity uncompressed with junk", bytes([0x40]) + bytes(94) + b"\x01"),
        ("infinity uncompressed with sign bit", bytes([0x60]) + bytes(95)),
        ("compressed length without compression bit", flip(comp, 0, 0x80)),
        ("uncompressed length with compression bit", flip(unc, 0, 0x80)),
        ("uncompressed with sign bit", flip(unc, 0, 0x20)),
        ("x equal to p", bytes([0x80 | (q >> 376)]) + be48(q)[1:]),
        ("x all ones", bytes([0x9f]) + b"\xff" * 47),
        ("x not on curve", be48(g1_not_on_curve_x(rng) | (1 << 383))),
        ("uncompressed y off by one", unc[:48] + be48((int.from_bytes(unc[48:], "big") + 1) % q)),
        ("uncompressed y plus p", unc[:48] + be48(int.from_bytes(unc[48:], "big") + q)),
        ("uncompressed x equal to p", be48(q) + unc[48:]),
        ("empty", b""),
        ("47 bytes", comp[:47]),
        ("49 bytes", comp + b"\x00"),
        ("95 bytes", unc[:95]),
    ]
    off = g1_off_subgroup(rng)
    cases.append(("off subgroup compressed", g1_compressed(off)))
    cases.append(("off subgroup uncompressed", g1_uncompressed(off)))
    return cases


def cases_g2(rng):
    cases = []
    for i in range(6):
        pt = multiply(G2, rng.randrange(1, curve_order))
        cases.append((f"multiple {i} compressed", g2_compressed(pt)))
        cases.append((f"multiple {i} uncompressed", g2_uncompressed(pt)))
    pt = multiply(G2, 11)
    comp, unc = g2_compressed(pt), g2_uncompressed(pt)
    bad_x = g2_not_on_curve_x(rng)
    cases += [
        ("generator compressed", g2_compressed(G2)),
        ("generator uncompressed", g2_uncompressed(G2)),
        ("other sign", flip(comp, 0, 0x20)),
        ("infinity compressed", g2_compressed(Z2)),
        ("infinity uncompressed", g2_uncompressed(Z2)),
        ("infinity with sign bit", bytes([0xe0]) + bytes(95)),
        ("infinity with real part", bytes([0xc0]) + bytes(94) + b"\x01"),
        ("infinity flag with x", flip(comp, 0, 0x40)),
        ("infinity uncompressed with junk", bytes([0x40]) + bytes(190) + b"\x01"),
        ("compressed length without compression bit", flip(comp, 0, 0x80)),
        ("uncompressed length with compression bit", flip(unc, 0, 0x80)),
        ("uncompressed with sign bit", flip(unc, 0, 0x20)),
        ("imaginary x equal to p", bytes([0x80 | (q >> 376)]) + be48(q)[1:] + comp[48:]),
        ("real x equal to p", comp[:48] + be48(q)),
        ("flag bits on real part", comp[:48] + flip(comp[48:], 0, 0x80)),
        ("x not on curve", be48(int(bad_x.coeffs[1]) | (1 << 383)) + be48(int(bad_x.coeffs[0]))),
        ("uncompressed y off by one", unc[:144] + be48((int.from_bytes(unc[144:], "big") + 1) % q)),
        ("uncompressed imaginary y plus p", unc[:96] + be48(int.from_bytes(unc[96:144], "big") + q) + unc[144:]),
        ("empty", b""),
        ("95 bytes", comp[:95]),
        ("97 bytes", comp + b"\x00"),
        ("191 bytes", unc[:191]),
        ("48 bytes", comp[:48]),
    ]
    off = g2_off_subgroup(rng)
    cases.append(("off subgroup compressed", g2_compressed(off)))
    cases.append(("off subgroup uncompressed", g2_uncompressed(off)))
    return cases


def build():
    rng = random.Random(0xB15)
    out = {}
    for group, make, expect in (("g1", cases_g1, expect_g1), ("g2", cases_g2, expect_g2)):
        rows = []
        for name, data in make(rng):
            compressed = expect(data)
            rows.append({
                "name": name,
                "bytes": data.hex(),
                "ok": compressed is not None,
                "compressed": compressed.hex() if compressed is not None else None,
            })
        out[group] = rows
    return out


def main():
    text = json.dumps(build(), indent=1) + "\n"
    if "--check" in sys.argv[1:]:
        if OUT.read_text() != text:
            print(f"{OUT.name} differs from a fresh run", file=sys.stderr)
            sys.exit(1)
        return
    OUT.write_text(text)


if __name__ == "__main__":
    main()
