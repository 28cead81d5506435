#!/usr/bin/env python3
"""Golden vectors for account keys, signatures, multi-signatures and signer bitmaps.

Independent sources: the RFC 8032 section 7.1 Ed25519 test vectors (checked here with PyNaCl),
PyNaCl for keys and signatures, hashlib's BLAKE2b-256 for addresses and intent digests, the
`bech32` package (BIP-173 reference code) for private-key texts, and `pyroaring` for the
portable roaring-bitmap bytes. Multi-signature BCS is laid out by hand from the published
BCS rules.

    gen_signing.py           write tests/vectors/signing.json
    gen_signing.py --check   exit 1 if the committed file differs
"""
import json
import pathlib
import random
import struct
import sys

import base58
import bech32
import nacl.signing
from pyroaring import BitMap
from vectorlib import b2b, uleb, write_or_check

OUT = pathlib.Path(__file__).resolve().parent / "signing.json"
SEED = 1105

RFC8032 = [
    ("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"),
    ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"),
    ("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"),
]


def key_text(secret: bytes) -> str:
    return bech32.bech32_encode("mirnprivkey", bech32.convertbits(b"\x00" + secret, 8, 5))


def gen(rng):
    out = {"rfc8032": []}
    for sk, pk, msg, sig in RFC8032:
        key = nacl.signing.SigningKey(bytes.fromhex(sk))
        assert key.verify_key.encode().hex() == pk
        assert key.sign(bytes.fromhex(msg)).signature.hex() == sig
        out["rfc8032"].append({"secret": sk, "public": pk, "message": msg, "signature": sig})

    keys = []
    for _ in range(4):
        secret = rng.randbytes(32)
        key = nacl.signing.SigningKey(secret)
        public = key.verify_key.encode()
        # Signing under the transaction intent: BLAKE2b-256 of 00 00 01 and the data's bytes.
        data = rng.randbytes(rng.randrange(1, 200))
        digest = b2b(b"\x00\x00\x01" + data)
        signature = key.sign(digest).signature
        keys.append({
            "secret": secret.hex(), "public": public.hex(),
            "address": b2b(b"\x00" + public).hex(),
            "text": key_text(secret),
            "data": data.hex(),
            "signature": (b"\x00" + signature + public).hex(),
        })
    out["keys"] = keys

    # A valid multi-signature, laid out by hand: 0x02, sigs, bitmap, keys with weights, threshold.
    pks = [nacl.signing.SigningKey(rng.randbytes(32)).verify_key.encode() for _ in range(3)]
    sigs = [rng.randbytes(64) for _ in range(2)]
    body = uleb(len(sigs)) + b"".join(b"\x00" + s for s in sigs) + struct.pack("<H", 0b101)
    body += uleb(len(pks)) + b"".join(b"\x00" + pk + bytes([w]) for pk, w in zip(pks, (1, 2, 3)))
    body += struct.pack("<H", 3)
    out["multisig"] = (b"\x02" + body).hex()

    # A whole signed transaction: TransferCoin (kind 9) transaction data laid out by hand, signed
    # under the intent 00 00 01, wrapped as count 01, intent, data, one 97-byte signature.
    secret = rng.randbytes(32)
    key = nacl.signing.SigningKey(secret)
    public = key.verify_key.encode()
    sender = b2b(b"\x00" + public)

    def obj_ref():
        return rng.randbytes(32) + struct.pack("<Q", rng.getrandbits(64)) + b"\x20" + rng.randbytes(32)

    kind = uleb(9) + obj_ref() + b"\x01" + struct.pack("<Q", 1_500_000_000) + rng.randbytes(32)
    tx_data = b"\x00" + kind + sender + uleb(1) + obj_ref()
    intent_msg = b"\x00\x00\x01" + tx_data
    sig = b"\x00" + key.sign(b2b(intent_msg)).signature + public
    out["signed_transaction"] = {
        "secret": secret.hex(), "tx_data": tx_data.hex(),
        "digest": base58.b58encode(b2b(b"TransactionData::" + tx_data)).decode(),
        "signed": (b"\x01" + intent_msg + uleb(1) + uleb(len(sig)) + sig).hex(),
    }

    bitmaps = []
    for indices in ([], [0], [0, 1, 2, 5, 9], list(range(0, 200, 3)), [70000, 3, 65536], list(range(5000))):
        bm = BitMap()
        for i in indices:  # one by one: the constructor may build run containers
            bm.add(i)
        bitmaps.append({"indices": indices, "bytes": bm.serialize().hex()})
    out["bitmaps"] = bitmaps
    return out


def main() -> int:
    return write_or_check(OUT, json.dumps(gen(random.Random(SEED)), indent=1, sort_keys=True) + "\n")


if __name__ == "__main__":
    sys.exit(main())
