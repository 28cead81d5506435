#!/usr/bin/env python3
"""Golden vectors for transaction data, its 26 kinds, manifests and tensors.

The BCS layouts are written out by hand below from the published BCS rules (little-endian
integers, ULEB128 lengths and variant indices, byte strings as length + bytes, options as a
0/1 tag); digests come from hashlib's BLAKE2b with a 32-byte output over "TransactionData::"
and the bytes; digest texts from the `base58` package; manifest URLs are normalised by
`ada-url`, an independent WHATWG URL parser. Each transaction also carries its expected
dictionary form (fields by name), so a decoder that swaps two fields of one type is caught.

    gen_transaction.py           write tests/vectors/transaction.json
    gen_transaction.py --check   exit 1 if the committed file differs
"""
import hashlib
import json
import pathlib
import random
import struct
import sys

import ada_url
import base58
from vectorlib import uleb, write_or_check

OUT = pathlib.Path(__file__).resolve().parent / "transaction.json"
SEED = 1103


def b58(b: bytes) -> str:
    return base58.b58encode(b).decode()


# ---- field types: (encode, dictionary form) ----
# Dictionary forms: ObjectID "0x"+hex, address hex, digests Base58, byte strings hex,
# tuples and lists as JSON arrays, absent options null.

class T:
    def __init__(self, enc, form):
        self.enc = enc
        self.form = form


U64 = T(lambda v: struct.pack("<Q", v), lambda v: v)
BYTES = T(lambda v: uleb(len(v)) + v, lambda v: v.hex())
ADDR = T(lambda v: v, lambda v: v.hex())
OID = T(lambda v: v, lambda v: "0x" + v.hex())
DIGEST = T(lambda v: b"\x20" + v, b58)
# ObjectRef: (id, version, digest)
REF = T(lambda r: r[0] + struct.pack("<Q", r[1]) + b"\x20" + r[2], lambda r: ["0x" + r[0].hex(), r[1], b58(r[2])])


def OPT(t):
    return T(lambda v: b"\x00" if v is None else b"\x01" + t.enc(v), lambda v: None if v is None else t.form(v))


def VEC(t):
    return T(lambda v: uleb(len(v)) + b"".join(t.enc(x) for x in v), lambda v: [t.form(x) for x in v])


def tensor_enc(t):
    bits, shape = t
    data = b"".join(struct.pack("<I", x) for x in bits)
    return b"\x00" + uleb(len(data)) + data + uleb(len(shape)) + b"".join(struct.pack("<Q", d) for d in shape)


def tensor_form(t):
    bits, shape = t
    data = b"".join(struct.pack("<I", x) for x in bits)
    return {"dtype": 0, "bytes": list(data), "shape": list(shape)}


TENSOR = T(tensor_enc, tensor_form)


def f32_bits(*values):
    return [struct.unpack("<I", struct.pack("<f", v))[0] for v in values]


# Manifest: (url text, already normal, checksum, size)
def manifest_enc(m):
    url, checksum, size = m
    u = url.encode()
    return b"\x00" + uleb(len(u)) + u + b"\x00" + b"\x20" + checksum + struct.pack("<Q", size)


def manifest_form(m):
    url, checksum, size = m
    return {"V1": {"url": url, "metadata": {"V1": {"checksum": b58(checksum), "size": size}}}}


MANIFEST = T(manifest_enc, manifest_form)

# Genesis objects: (type index, version, contents, owner, previous transaction digest)
OWNER_NAMES = ["AddressOwner", "Shared", "Immutable"]
OBJECT_TYPES = ["SystemState", "Coin", "StakedMirn", "Target"]


def owner_enc(o):
    if o[0] == "AddressOwner":
        return b"\x00" + o[1]
    if o[0] == "Shared":
        return b"\x01" + struct.pack("<Q", o[1])
    return b"\x02"


def owner_form(o):
    if o[0] == "AddressOwner":
        return {"AddressOwner": o[1].hex()}
    if o[0] == "Shared":
        return {"Shared": {"initial_shared_version": o[1]}}
    return "Immutable"


OBJECT = T(lambda o: uleb(o[0]) + struct.pack("<Q", o[1]) + BYTES.enc(o[2]) + owner_enc(o[3]) + b"\x20" + o[4],
           lambda o: {"data": {"object_type": OBJECT_TYPES[o[0]], "version": o[1], "contents": o[2].hex()},
                      "owner": owner_form(o[3]), "previous_transaction": b58(o[4])})

# The kinds: (index, name, newtype argument record name or None, [(field, type)])
KINDS = [
    (0, "Genesis", "GenesisTransaction", [("objects", VEC(OBJECT))]),
    (1, "ConsensusCommitPrologue", "ConsensusCommitPrologueV1",
     [("epoch", U64), ("round", U64), ("sub_dag_index", OPT(U64)), ("commit_timestamp_ms", U64),
      ("consensus_commit_digest", DIGEST), ("additional_state_digest", DIGEST)]),
    (2, "ChangeEpoch", "ChangeEpoch",
     [("epoch", U64), ("epoch_start_timestamp_ms", U64), ("protocol_version", U64), ("fees", U64),
      ("epoch_randomness", BYTES)]),
    (3, "AddValidator", "AddValidatorArgs",
     [(n, BYTES) for n in ("pubkey_bytes", "network_pubkey_bytes", "worker_pubkey_bytes", "proof_of_possession",
                           "net_address", "p2p_address", "primary_address", "proxy_address")]),
    (4, "RemoveValidator", "RemoveValidatorArgs", [("pubkey_bytes", BYTES)]),
    (5, "ReportValidator", None, [("reportee", ADDR)]),
    (6, "UndoReportValidator", None, [("reportee", ADDR)]),
    (7, "UpdateValidatorMetadata", "UpdateValidatorMetadataArgs",
     [(n, OPT(BYTES)) for n in ("next_epoch_network_address", "next_epoch_p2p_address", "next_epoch_primary_address",
                                "next_epoch_proxy_address", "next_epoch_protocol_pubkey", "next_epoch_worker_pubkey",
                                "next_epoch_network_pubkey", "next_epoch_proof_of_possession")]),
    (8, "SetCommissionRate", None, [("new_rate", U64)]),
    (9, "TransferCoin", None, [("coin", REF), ("amount", OPT(U64)), ("recipient", ADDR)]),
    (10, "PayCoins", None, [("coins", VEC(REF)), ("amounts", OPT(VEC(U64))), ("recipients", VEC(ADDR))]),
    (11, "TransferObjects", None, [("objects", VEC(REF)), ("recipient", ADDR)]),
    (12, "AddStake", None, [("address", ADDR), ("coin_ref", REF), ("amount", OPT(U64))]),
    (13, "WithdrawStake", None, [("staked_mirn", REF)]),
    (14, "CreateModel", "CreateModelArgs", [("stake_amount", U64), ("commission_rate", U64), ("architecture_version", U64)]),
    (15, "CommitModel", "CommitModelArgs",
     [("model_id", OID), ("manifest", MANIFEST), ("weights_commitment", DIGEST), ("embedding_commitment", DIGEST),
      ("decryption_key_commitment", DIGEST)]),
    (16, "RevealModel", "RevealModelArgs", [("model_id", OID), ("decryption_key", DIGEST), ("embedding", TENSOR)]),
    (17, "AddStakeToModel", None, [("model_id", OID), ("coin_ref", REF), ("amount", OPT(U64))]),
    (18, "SetModelCommissionRate", None, [("model_id", OID), ("new_rate", U64)]),
    (19, "DeactivateModel", None, [("model_id", OID)]),
    (20, "ReportModel", None, [("model_id", OID)]),
    (21, "UndoReportModel", None, [("model_id", OID)]),
    (22, "SubmitData", "SubmitDataArgs",
     [("target_id", OID), ("data_manifest", MANIFEST), ("model_id", OID), ("embedding", TENSOR),
      ("distance_score", TENSOR), ("loss_score", TENSOR), ("bond_coin", REF)]),
    (23, "ClaimRewards", "ClaimRewardsArgs", [("target_id", OID)]),
    (24, "ReportSubmission", None, [("target_id", OID)]),
    (25, "UndoReportSubmission", None, [("target_id", OID)]),
]


def normal_url(text):
    return ada_url.URL(text).href


class Gen:
    def __init__(self, rng):
        self.rng = rng

    def b32(self):
        return self.rng.randbytes(32)

    def u64(self):
        return self.rng.choice([0, 1, 2**64 - 1, self.rng.getrandbits(64), self.rng.getrandbits(16)])

    def ref(self):
        return (self.b32(), self.u64(), self.b32())

    def value(self, t, field):
        """A random value of a field type (by identity of the type object)."""
        r = self.rng
        if t is U64:
            return self.u64()
        if t is BYTES:
            return r.randbytes(r.choice([0, 1, 32, 48, 96, 130]))
        if t in (ADDR, OID, DIGEST):
            return self.b32()
        if t is REF:
            return self.ref()
        if t is TENSOR:
            n = r.choice([0, 1, 3, 8])
            bits = [r.getrandbits(32) for _ in range(n)]
            return (bits, [n])
        if t is MANIFEST:
            raw = r.choice(["HTTP://EXAMPLE.COM", "https://models.example/w.bin?v=2", "https://Data.Example:443/a/../b c"])
            return (normal_url(raw), self.b32(), r.getrandbits(32))
        raise ValueError(field)


def kind_value(g, index, overrides=None):
    """(bytes, dictionary form) of one kind with random fields, some given."""
    overrides = overrides or {}
    _, name, record, spec = KINDS[index]
    enc = uleb(index)
    form = {}
    for field, t in spec:
        if field in overrides:
            v = overrides[field]
        else:
            v = random_field(g, index, field, t)
        enc += t.enc(v)
        form[field] = t.form(v)
    return enc, {name: form}


def random_field(g, index, field, t):
    r = g.rng
    if index == 0:  # genesis objects
        objs = []
        for _ in range(r.choice([1, 2])):
            owner = r.choice([("AddressOwner", g.b32()), ("Shared", g.u64()), ("Immutable",)])
            objs.append((r.randrange(4), g.u64(), g.b32() + r.randbytes(r.choice([0, 8, 40])), owner, g.b32()))
        return objs
    if field in ("sub_dag_index", "amount"):
        return r.choice([None, g.u64()])
    if field == "amounts":
        return r.choice([None, [], [g.u64() for _ in range(r.randrange(1, 4))]])
    if field.startswith("next_epoch_"):
        return r.choice([None, b"", r.randbytes(r.choice([4, 32, 96]))])
    if field in ("coins", "objects"):
        return [g.ref() for _ in range(r.randrange(0, 3))]
    if field == "recipients":
        return [g.b32() for _ in range(r.randrange(0, 3))]
    if field == "distance_score":
        return (f32_bits(r.random()), [1])
    return g.value(t, field)


def transaction(name, kind_bytes, kind_form, sender, gas):
    data = b"\x00" + kind_bytes + sender + uleb(len(gas)) + b"".join(REF.enc(x) for x in gas)
    digest = hashlib.blake2b(b"TransactionData::" + data, digest_size=32).digest()
    return {"name": name, "bcs": data.hex(), "digest": b58(digest),
            "dict": {"V1": {"kind": kind_form, "sender": sender.hex(), "gas_payment": [REF.form(x) for x in gas]}}}


def gen():
    rng = random.Random(SEED)
    g = Gen(rng)
    txs = []
    # One transaction of every kind index, with random fields and gas lists of 0 to 3 coins.
    for index in range(26):
        kb, kf = kind_value(g, index)
        txs.append(transaction(KINDS[index][1], kb, kf, g.b32(), [g.ref() for _ in range(rng.randrange(0, 4))]))
    # The worked example: SetCommissionRate 500, sender 0x11 * 32, no gas.
    kb, kf = kind_value(g, 8, {"new_rate": 500})
    txs.append(transaction("example_43_bytes", kb, kf, b"\x11" * 32, []))
    # PayCoins with absent amounts and with an empty list: different bytes, different digests.
    coins, recipients, sender, gas = [g.ref()], [g.b32()], g.b32(), [g.ref()]
    for label, amounts in (("pay_amounts_absent", None), ("pay_amounts_empty", [])):
        kb, kf = kind_value(g, 10, {"coins": coins, "amounts": amounts, "recipients": recipients})
        txs.append(transaction(label, kb, kf, sender, gas))
    # TransferCoin with and without an amount.
    coin, recipient = g.ref(), g.b32()
    for label, amount in (("transfer_no_amount", None), ("transfer_amount", 10**9)):
        kb, kf = kind_value(g, 9, {"coin": coin, "amount": amount, "recipient": recipient})
        txs.append(transaction(label, kb, kf, sender, gas))
    # Tensors with NaN payloads, negative zero and infinities.
    kb, kf = kind_value(g, 16, {"embedding": ([0x7F800001, 0xFFC12345, 0x80000000, 0x7F800000, 0xFF800000], [5])})
    txs.append(transaction("reveal_special_floats", kb, kf, sender, gas))
    # Two gas references in both orders.
    a, b = g.ref(), g.ref()
    kb, kf = kind_value(g, 20)
    txs.append(transaction("gas_ab", kb, kf, sender, [a, b]))
    txs.append(transaction("gas_ba", kb, kf, sender, [b, a]))

    # Manifests whose URL is not in normal form: the bytes given and the bytes written back.
    manifests = []
    checksum = g.b32()
    for url in ("HTTP://EXAMPLE.COM", "https://EXAMPLE.com:443", "http://example.com:8080/a/./b/../c",
                "https://h/a b?x y#z w", "http://0x7F.0.0.1/", "http://[0:0::1]/", "https://bücher.example/",
                "https://xn--bcher-kva.example/", "s3://Bucket/Key", "file:///tmp/x", "http://h/%7e?%7e",
                "not a url", "/relative", "", "http://h:65536/", "http://[::1/", "https://exa%00mple/"):
        raw = manifest_enc((url, checksum, 7))
        try:
            href = normal_url(url)
            manifests.append({"input": raw.hex(), "url": url, "href": href,
                              "output": manifest_enc((href, checksum, 7)).hex()})
        except ValueError:
            manifests.append({"input": raw.hex(), "url": url, "error": True})
    # Sizes are 64-bit: 4 GiB and more is read and written back whole.
    for size in (2**32 - 1, 2**32, 2**32 + 7, 2**64 - 1):
        url = "https://models.example/w.bin"
        raw = manifest_enc((url, checksum, size))
        manifests.append({"input": raw.hex(), "url": url, "href": url, "output": raw.hex(), "size": size})

    # Empty tensors may have dimensions of 2^32 and more.
    tensors = []
    for bits, shape in (([], [0]), (f32_bits(0.5), [1]), (f32_bits(1.0), [1]), (f32_bits(1, 2, 3, 4, 5, 6), [2, 3]),
                        ([0x7FA00001, 0x00000001], [2]), ([], [3, 0]), ([], [2**32, 0]), ([], [0, 2**64 - 1])):
        tensors.append({"bits": bits, "shape": shape, "bcs": tensor_enc((bits, shape)).hex(),
                        "dict": tensor_form((bits, shape))})

    # The two kinds that carry a manifest, stating 4 GiB and more (tensors without NaNs, which the
    # fake node's Python floats would change).
    url = "https://models.example/w.bin"
    for label, index, fields in (
            ("commit_model_of_2_64_minus_1_bytes", 15, {"manifest": (url, g.b32(), 2**64 - 1)}),
            ("submit_data_of_2_32_bytes", 22, {"data_manifest": (url, g.b32(), 2**32),
                                               "embedding": (f32_bits(0.5, -1.5), [2]),
                                               "loss_score": (f32_bits(2.5), [1])})):
        kb, kf = kind_value(g, index, fields)
        txs.append(transaction(label, kb, kf, sender, gas))
    return {"transactions": txs, "manifests": manifests, "tensors": tensors}


def main() -> int:
    return write_or_check(OUT, json.dumps(gen(), indent=1) + "\n")


if __name__ == "__main__":
    sys.exit(main())
