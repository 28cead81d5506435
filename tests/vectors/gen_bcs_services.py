#!/usr/bin/env python3
"""Golden vectors for the BCS records of the scoring, admin and faucet services.

The byte layout is written out by hand here with struct and a ULEB128 writer, independent of
the C++ records: fields in order, u64 and f32 little-endian, texts and sequences prefixed with
their ULEB128 length or count, options as 00 or 01 + value. Floats are given as their IEEE-754
bit patterns so every value (NaN payloads, -0.0) is exact in JSON.

Usage: gen_bcs_services.py           writes tests/vectors/bcs_services.json
       gen_bcs_services.py --check   exits 1 when the committed file differs from a fresh run
"""
import json
import pathlib
import random
import struct
import sys
from vectorlib import uleb, write_or_check

OUT = pathlib.Path(__file__).resolve().parent / "bcs_services.json"


def text(s):
    b = s.encode("utf-8")
    return uleb(len(b)) + b


def u64(v):
    return struct.pack("<Q", v)


def f32_seq(bits):
    return uleb(len(bits)) + b"".join(struct.pack("<I", x) for x in bits)


def fbits(f):
    return struct.unpack("<I", struct.pack("<f", f))[0]


def manifest(m):
    key = b"\x00" if m["decryption_key"] is None else b"\x01" + text(m["decryption_key"])
    return text(m["url"]) + text(m["checksum"]) + u64(m["size"]) + key


def score_request(r):
    return (text(r["data_url"]) + text(r["data_checksum"]) + u64(r["data_size"]) + uleb(len(r["models"]))
            + b"".join(manifest(m) for m in r["models"]) + f32_seq(r["target_embedding"]) + u64(r["seed"]))


def score_response(r):
    return u64(r["winner"]) + f32_seq(r["loss_score"]) + f32_seq(r["embedding"]) + f32_seq(r["distance"])


def gas_response(r):
    coins = b"".join(u64(c["amount"]) + text(c["id"]) + text(c["transfer_tx_digest"]) for c in r["coins_sent"])
    return text(r["status"]) + uleb(len(r["coins_sent"])) + coins


def build():
    rng = random.Random(4108)

    def floats(n):
        return [fbits(rng.uniform(-1000.0, 1000.0)) for _ in range(n)]

    def m(url, checksum, size, key=None):
        return {"url": url, "checksum": checksum, "size": size, "decryption_key": key}

    manifests = [
        m("u", "c", 5),
        m("u", "c", 5, "k"),
        m("", "", 0, ""),
        m("https://weights.example.org/m/" + "x" * 200, "9" * 44, 0xFFFFFFFF, "K" * 44),
        m("https://h/é/模型", "Ünïcödé", 123456, None),
    ]

    special = [fbits(1.0), fbits(-0.0), 0x7FC00000, 0x7F800001, 0xFF800000, 0x00000001, fbits(3.4028234663852886e38)]
    score_requests = [
        {"data_url": "a", "data_checksum": "b", "data_size": 3, "models": [], "target_embedding": [fbits(1.0)], "seed": 0},
        {"data_url": "", "data_checksum": "", "data_size": 0, "models": [], "target_embedding": [], "seed": 0},
        {"data_url": "https://data.example.org/d", "data_checksum": "3" * 44, "data_size": 0xFFFFFFFF,
         "models": manifests, "target_embedding": special + floats(9), "seed": 2**64 - 1},
        {"data_url": "d" * 128, "data_checksum": "c" * 16384, "data_size": 1, "models": [manifests[0]] * 130,
         "target_embedding": floats(200), "seed": 42},
    ]
    score_responses = [
        {"winner": 1, "loss_score": [fbits(0.5)], "embedding": [], "distance": [fbits(1.0), fbits(2.0)]},
        {"winner": 0, "loss_score": [], "embedding": [], "distance": []},
        {"winner": 0xFFFFFFFF, "loss_score": special, "embedding": floats(130), "distance": floats(3)},
    ]
    gas_responses = [
        {"status": "s", "coins_sent": [{"amount": 10, "id": "i", "transfer_tx_digest": "d"}]},
        {"status": "s", "coins_sent": []},
        {"status": "", "coins_sent": [
            {"amount": 2**64 - 1, "id": "0x" + "ab" * 32, "transfer_tx_digest": "4" * 44},
            {"amount": 2**53 + 1, "id": "", "transfer_tx_digest": "ünï"},
            {"amount": 0, "id": "0x1", "transfer_tx_digest": ""},
        ]},
    ]

    doc = {
        "source": "hand-written BCS layout (struct, ULEB128)",
        "manifest_input": [dict(value=x, hex=manifest(x).hex()) for x in manifests],
        "score_request": [dict(value=x, hex=score_request(x).hex()) for x in score_requests],
        "score_response": [dict(value=x, hex=score_response(x).hex()) for x in score_responses],
        "health_response": [dict(value={"healthy": h}, hex=bytes([h]).hex()) for h in (False, True)],
        "advance_epoch_response": [dict(value={"epoch": e}, hex=u64(e).hex()) for e in (0, 7, 2**64 - 1)],
        "gas_request": [dict(value={"recipient": r}, hex=text(r).hex())
                        for r in ("r", "", " 0xAB ", "0x" + "0" * 63 + "1", "z" * 300)],
        "gas_response": [dict(value=x, hex=gas_response(x).hex()) for x in gas_responses],
    }
    return json.dumps(doc, indent=1, ensure_ascii=True) + "\n"


def main() -> int:
    return write_or_check(OUT, build())


if __name__ == "__main__":
    sys.exit(main())
