#!/usr/bin/env python3
"""Golden vectors for the conversion of the wire system state (mirn.rpc.SystemState) into the
domain records, and for the Ed25519 point check of validator keys.

The wire bytes come from the Python protobuf runtime (tests/proto/proto_oracle.py). The fixture
holds every kind of value the conversion meets: BLS12-381 keys (G2) and proofs of possession
(G1) from py_ecc in their compressed and uncompressed forms, Ed25519 keys from PyNaCl, multiaddr
texts, address and id texts in their different accepted spellings (with keys that collapse, and
repeated reporters), and models in the four states with fields that their state ignores.

The expected dictionary form is derived here from the fixture message by the record rules
(records are dicts in field order, ids "0x" + hex, addresses bare hex, keys Base64 of the
compressed form by py_ecc, multiaddrs as the `multiaddr` package prints them, URLs normalised
by `ada_url`, commitments Base58 by `base58`, floats by their 32-bit pattern with `struct`).

The protobuf runtime stores floats as doubles, which quiets a signalling NaN; the two fields
that carry one are therefore laid by hand after the serialised message, as later occurrences
that protobuf merges into the earlier ones.

Every mutation starts from the fixture, breaks one or two things and gives the exact text of
the first failure. Its wire bytes are written as a patch of the fixture's serialisation
("mutation_base", without the hand-laid tail): the bytes are base[:head] + middle +
base[len(base) - tail:]. A text that ends in the multiaddr parser's own message gives the prefix and
the rejected text; the test appends the parser's message.

JSON has no integer keys: a non-empty dict keyed by integers is written
{"$int_keys": [[key, value], ...]}.

Usage: gen_system_state_wire.py           writes tests/vectors/system_state_wire.json
       gen_system_state_wire.py --check   exits 1 when the committed file differs
"""
import base64
import json
import pathlib
import random
import struct
import sys

import ada_url
import base58
import multiaddr
import nacl.signing
from py_ecc.bls.point_compression import compress_G1, compress_G2, decompress_G1, decompress_G2
from py_ecc.optimized_bls12_381 import G1, G2, curve_order, multiply, normalize

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "proto"))
import proto_oracle  # noqa: E402
from vectorlib import uleb, write_or_check  # noqa: E402

OUT = HERE / "system_state_wire.json"
SEED = 3109
INVALID = "Invalid value was given to the function"

pb = proto_oracle.load_mirn_rpc()
rng = random.Random(SEED)


# ---------------------------------------------------------------- Ed25519 points (RFC 8032 5.1.3)
P25519 = 2**255 - 19
D25519 = -121665 * pow(121666, P25519 - 2, P25519) % P25519
SQRT_M1 = pow(2, (P25519 - 1) // 4, P25519)


def ed25519_decodes(data: bytes) -> bool:
    """The decoding of RFC 8032 section 5.1.3 (its reference code's recover_x)."""
    if len(data) != 32:
        return False
    y = int.from_bytes(data, "little")
    sign = y >> 255
    y &= (1 << 255) - 1
    if y >= P25519:
        return False
    x2 = (y * y - 1) * pow(D25519 * y * y + 1, P25519 - 2, P25519) % P25519
    if x2 == 0:
        return not sign
    x = pow(x2, (P25519 + 3) // 8, P25519)
    if (x * x - x2) % P25519 != 0:
        x = x * SQRT_M1 % P25519
    return (x * x - x2) % P25519 == 0


def y_bytes(y: int, sign: int = 0) -> bytes:
    return (y | (sign << 255)).to_bytes(32, "little")


def first_non_point() -> bytes:
    y = 2
    while ed25519_decodes(y_bytes(y)):
        y += 1
    return y_bytes(y)


NON_POINT = first_non_point()


def nacl_key(seed_byte: int) -> bytes:
    return nacl.signing.SigningKey(bytes([seed_byte]) * 32).verify_key.encode()


def ed25519_cases():
    cases = [(f"PyNaCl key {i}", nacl_key(i)) for i in (1, 2, 3)]
    cases += [
        ("identity (small order, still a point)", y_bytes(1)),
        ("negative zero x", y_bytes(1, sign=1)),
        ("y = -1, x = 0", y_bytes(P25519 - 1)),
        ("y = -1 with the sign bit", y_bytes(P25519 - 1, sign=1)),
        ("y = p (not canonical)", y_bytes(P25519)),
        ("y = p + 1 (not canonical)", y_bytes(P25519 + 1)),
        ("y = 2^255 - 1 (not canonical)", y_bytes(2**255 - 1)),
        ("y = 0", y_bytes(0)),
        ("y = 0 with the sign bit", y_bytes(0, sign=1)),
        ("y = p - 2", y_bytes(P25519 - 2)),
        ("first y without x", NON_POINT),
        ("31 bytes", nacl_key(1)[:31]),
        ("33 bytes", nacl_key(1) + b"\x00"),
        ("empty", b""),
    ]
    r = random.Random(f"{SEED}:ed25519")
    cases += [(f"random {i}", r.randbytes(32)) for i in range(48)]
    return [{"name": n, "bytes": b.hex(), "ok": ed25519_decodes(b)} for n, b in cases]


# ---------------------------------------------------------------- BLS12-381 points (py_ecc)
def be48(n: int) -> bytes:
    return n.to_bytes(48, "big")


def g2_point():
    return multiply(G2, rng.randrange(1, curve_order))


def g1_point():
    return multiply(G1, rng.randrange(1, curve_order))


def g2_compressed(pt) -> bytes:
    z1, z2 = compress_G2(pt)
    return be48(z1) + be48(z2)


def g2_uncompressed(pt) -> bytes:
    x, y = normalize(pt)
    return be48(int(x.coeffs[1])) + be48(int(x.coeffs[0])) + be48(int(y.coeffs[1])) + be48(int(y.coeffs[0]))


def g1_compressed(pt) -> bytes:
    return be48(compress_G1(pt))


def g1_uncompressed(pt) -> bytes:
    x, y = normalize(pt)
    return be48(x.n) + be48(y.n)


def g2_form(data: bytes) -> str:
    """Base64 of the 96-byte compressed form, whichever form arrived."""
    if len(data) == 96:
        pt = decompress_G2((int.from_bytes(data[:48], "big"), int.from_bytes(data[48:], "big")))
        assert g2_compressed(pt) == data
        return base64.b64encode(data).decode()
    return base64.b64encode(COMPRESSED_OF[data]).decode()


def g1_form(data: bytes) -> str:
    if len(data) == 48:
        assert g1_compressed(decompress_G1(int.from_bytes(data, "big"))) == data
        return base64.b64encode(data).decode()
    return base64.b64encode(COMPRESSED_OF[data]).decode()


COMPRESSED_OF = {}  # uncompressed bytes -> the compressed form py_ecc gives for the same point


def g2_key(uncompressed=False) -> bytes:
    pt = g2_point()
    if uncompressed:
        COMPRESSED_OF[g2_uncompressed(pt)] = g2_compressed(pt)
        return g2_uncompressed(pt)
    return g2_compressed(pt)


def g1_sig(uncompressed=False) -> bytes:
    pt = g1_point()
    if uncompressed:
        COMPRESSED_OF[g1_uncompressed(pt)] = g1_compressed(pt)
        return g1_uncompressed(pt)
    return g1_compressed(pt)


# ---------------------------------------------------------------- texts of ids and addresses
def rand32() -> bytes:
    return rng.randbytes(32)


def parse_address(text: str) -> bytes:
    """MirnAddress::from_str for the spellings the fixture uses."""
    if text.startswith("0x"):
        digits = text[2:]
        assert len(digits) <= 64
        return bytes.fromhex(digits.rjust(64, "0"))
    assert len(text) == 64
    return bytes.fromhex(text)


def parse_object_id(text: str) -> bytes:
    """ObjectID::from_str for the spellings the fixture uses."""
    if len(text) == 64:
        return bytes.fromhex(text)
    assert text.startswith("0x")
    return bytes.fromhex(text[2:].rjust(64, "0"))


def address_form(text: str) -> str:
    return parse_address(text).hex()


def id_form(text: str) -> str:
    return "0x" + parse_object_id(text).hex()


def b58(data: bytes) -> str:
    return base58.b58encode(data).decode()


def f32_bits(v: float) -> int:
    return struct.unpack("<I", struct.pack("<f", v))[0]


def tensor_form(bits):
    raw = b"".join(struct.pack("<I", b) for b in bits)
    return {"dtype": 0, "bytes": list(raw), "shape": [len(bits)]}


def int_keys(pairs):
    return {"$int_keys": [[k, v] for k, v in pairs]} if pairs else {}


def collapse(entries, key_form):
    """A wire map converted in wire order (ascending key bytes): equal converted keys keep the
    later value; the result is ordered by the converted key."""
    out = {}
    for k in sorted(entries, key=lambda t: t.encode()):
        out[key_form(k)] = entries[k]
    return {k: out[k] for k in sorted(out)}


# ---------------------------------------------------------------- the fixture
ADDR = [rand32() for _ in range(12)]
IDS = [rand32() for _ in range(24)]


def hex_literal(b: bytes) -> str:
    return "0x" + b.hex()


def manifest(url: str, checksum: bytes, size: int):
    m = pb.Manifest()
    m.manifest_v1.url = url
    m.manifest_v1.metadata.metadata_v1.checksum = checksum
    m.manifest_v1.metadata.metadata_v1.size = size
    return m


def staking_pool(id_text, rates, activation=None, deactivation=None):
    p = pb.StakingPool(id=id_text, mirn_balance=rng.getrandbits(64), rewards_pool=rng.getrandbits(40),
                       pool_token_balance=rng.getrandbits(50), pending_stake=rng.getrandbits(30),
                       pending_total_mirn_withdraw=rng.getrandbits(20), pending_pool_token_withdraw=0)
    for epoch, (mirn, tokens) in rates.items():
        p.exchange_rates[epoch].mirn_amount = mirn
        p.exchange_rates[epoch].pool_token_amount = tokens
    if activation is not None:
        p.activation_epoch = activation
    if deactivation is not None:
        p.deactivation_epoch = deactivation
    return p


def validator(address_text, pool, full):
    v = pb.Validator(
        mirn_address=address_text,
        protocol_pubkey=g2_key(uncompressed=not full),
        network_pubkey=nacl_key(rng.randrange(4, 250)),
        worker_pubkey=nacl_key(rng.randrange(4, 250)),
        net_address="/ip4/10.0.0.1/tcp/8080",
        p2p_address="/dns/validator-a.example.org/udp/8081/quic-v1",
        primary_address="/ip6/2001:0db8:0:0::1/tcp/9000",
        voting_power=rng.getrandbits(14),
        commission_rate=rng.getrandbits(10),
        next_epoch_stake=rng.getrandbits(64),
        next_epoch_commission_rate=0,
        proof_of_possession=g1_sig(uncompressed=not full),
    )
    v.staking_pool.CopyFrom(pool)
    if full:
        v.next_epoch_protocol_pubkey = g2_key(uncompressed=True)
        v.next_epoch_network_pubkey = nacl_key(rng.randrange(4, 250))
        v.next_epoch_worker_pubkey = nacl_key(rng.randrange(4, 250))
        v.next_epoch_net_address = "/dns4/next.example.org/tcp/443/https"
        v.next_epoch_p2p_address = "/ip4/192.168.1.2/udp/53"
        v.next_epoch_primary_address = "/ip6/::1/tcp/1"
        v.proxy_address = "/dns6/proxy.example.org/tcp/8443/wss"
        v.next_epoch_proxy_address = ""  # present, the empty multiaddr
        v.next_epoch_proof_of_possession = g1_sig(uncompressed=False)
    return v


PARAMETER_NAMES = [
    "epoch_duration_ms", "validator_reward_allocation_bps", "model_min_stake", "model_architecture_version",
    "model_reveal_slash_rate_bps", "model_tally_slash_rate_bps", "target_epoch_fee_collection", "base_fee",
    "write_object_fee", "value_fee_bps", "min_value_fee_bps", "max_value_fee_bps", "fee_adjustment_rate_bps",
    "target_models_per_target", "target_embedding_dim", "target_initial_distance_threshold",
    "target_reward_allocation_bps", "target_hits_per_epoch", "target_hits_ema_decay_bps",
    "target_difficulty_adjustment_rate_bps", "target_max_distance_threshold", "target_min_distance_threshold",
    "target_initial_targets_per_epoch", "target_submitter_reward_share_bps", "target_model_reward_share_bps",
    "target_claimer_incentive_bps", "submission_bond_per_byte", "max_submission_data_size",
]
FLOAT_PARAMETERS = {"target_initial_distance_threshold": 0.5, "target_max_distance_threshold": 2.0,
                    "target_min_distance_threshold": -0.0}

# Signalling NaNs laid by hand after the message (see the module text).
SNAN_MAX_THRESHOLD = 0x7FA00001
SNAN_TARGET_THRESHOLD = 0xFF800123
QNAN_PAYLOAD = struct.unpack("<f", struct.pack("<I", 0xFFC12345))[0]
assert struct.unpack("<I", struct.pack("<f", QNAN_PAYLOAD))[0] == 0xFFC12345


def parameters():
    p = pb.SystemParameters()
    for i, name in enumerate(PARAMETER_NAMES):
        if name in FLOAT_PARAMETERS:
            setattr(p, name, FLOAT_PARAMETERS[name])
        else:
            setattr(p, name, [2**64 - 1, 0][i % 2] if i < 2 else rng.getrandbits(rng.choice([8, 33, 64])))
    p.challenger_bond_per_byte = 77  # not carried into the domain
    return p


def reporter_set(texts):
    return pb.ReporterSet(reporters=texts)


def model(state, owner_text, pool, **fields):
    m = pb.Model(state=state, owner=owner_text, architecture_version=3, commission_rate=200,
                 next_epoch_commission_rate=250)
    m.staking_pool.CopyFrom(pool)
    for name, value in fields.items():
        if name in ("manifest", "pending_update"):
            getattr(m, name).CopyFrom(value)
        elif name == "embedding":
            m.embedding.extend(value)
        else:
            setattr(m, name, value)
    return m


def pending_update(url, epoch, manifest_present=True):
    u = pb.PendingModelUpdate(weights_commitment=rand32(), embedding_commitment=rand32(),
                              decryption_key_commitment=rand32(), commit_epoch=epoch)
    if manifest_present:
        u.manifest.CopyFrom(manifest(url, rand32(), 2**32))  # sizes are 64-bit: 4 GiB is a size like any other
    return u


MODEL_KEYS = {"created": hex_literal(IDS[5]), "pending": hex_literal(IDS[6]), "active": hex_literal(IDS[7]),
              "inactive": hex_literal(IDS[9])}
EMPTY_EMBEDDING_MODEL = IDS[8].hex().upper()


def build_fixture():
    s = pb.SystemState(epoch=41, epoch_start_timestamp_ms=1_700_000_000_123, protocol_version=7,
                       safe_mode=True, safe_mode_accumulated_fees=0, safe_mode_accumulated_emissions=2**64 - 1)
    s.parameters.CopyFrom(parameters())

    vs = s.validators
    vs.total_stake = 10_000_000_000
    pool_a = staking_pool(hex_literal(IDS[0]), {7: (10, 9), 2: (1, 1), 2**64 - 1: (5, 4)}, activation=0)
    pool_b = staking_pool(IDS[1].hex().upper(), {}, deactivation=12)
    pool_c = staking_pool("0x2a", {1: (3, 3)}, activation=5, deactivation=6)
    pool_d = staking_pool(hex_literal(IDS[2]), {})
    vs.validators.append(validator(hex_literal(ADDR[0]), pool_a, full=True))
    vs.validators.append(validator(ADDR[1].hex().upper(), pool_b, full=False))
    vs.pending_validators.append(validator("0x" + ADDR[2].hex().lstrip("0"), pool_c, full=False))
    vs.pending_removals.extend([3, 1, 2**32 - 1])
    # "0x01" and "0x1" name the same pool: "0x1" sorts later and wins.
    vs.staking_pool_mappings["0x01"] = hex_literal(ADDR[3])
    vs.staking_pool_mappings["0x1"] = ADDR[4].hex()
    vs.staking_pool_mappings[hex_literal(IDS[3])] = hex_literal(ADDR[0])
    vs.inactive_validators[hex_literal(IDS[4])].CopyFrom(validator(hex_literal(ADDR[5]), pool_d, full=False))
    vs.at_risk_validators[hex_literal(ADDR[6])] = 2
    vs.at_risk_validators["0x0a"] = 5
    vs.at_risk_validators["0xa"] = 6  # the same address as "0x0a", later
    vs.at_risk_validators[ADDR[7].hex()] = 2**64 - 1

    s.validator_report_records["0x01"].reporters.extend([ADDR[3].hex()])
    s.validator_report_records["0x1"].reporters.extend([hex_literal(ADDR[9]), ADDR[8].hex(), ADDR[8].hex().upper()])
    s.validator_report_records[hex_literal(ADDR[10])]  # an entry without reporters
    s.emission_pool.balance = 123
    s.emission_pool.emission_per_epoch = 0

    reg = s.model_registry
    owner = hex_literal(ADDR[11])
    url = "https://models.example.org/w/{}.bin"
    reg.models[MODEL_KEYS["created"]].CopyFrom(model(
        "created", owner, staking_pool(hex_literal(IDS[10]), {}), create_epoch=40,
        manifest=manifest("not a url", b"", 0), commit_epoch=99))  # ignored by a created model
    reg.models[MODEL_KEYS["pending"]].CopyFrom(model(
        "pending", owner, staking_pool(hex_literal(IDS[11]), {3: (2, 1)}),
        manifest=manifest(url.format("pending"), rand32(), 2**32 - 1), weights_commitment=rand32(),
        embedding_commitment=rand32(), decryption_key_commitment=rand32(), commit_epoch=39,
        decryption_key=b"\x01\x02\x03\x04\x05", create_epoch=1, embedding=[9.0]))  # the last three ignored
    reg.models[MODEL_KEYS["active"]].CopyFrom(model(
        "active", owner, staking_pool(hex_literal(IDS[12]), {}),
        manifest=manifest("HTTPS://Models.Example.org/a/../active.bin", rand32(), 1), weights_commitment=rand32(),
        embedding_commitment=rand32(), decryption_key_commitment=rand32(), decryption_key=rand32(),
        embedding=[1.5, -0.0, float("inf"), 1e-40, QNAN_PAYLOAD],
        pending_update=pending_update(url.format("next"), 41), create_epoch=5))
    reg.models[EMPTY_EMBEDDING_MODEL].CopyFrom(model(
        "active", owner, staking_pool(hex_literal(IDS[13]), {}),
        manifest=manifest(url.format("empty"), rand32(), 0), weights_commitment=rand32(),
        embedding_commitment=rand32(), decryption_key_commitment=rand32(), decryption_key=rand32()))
    reg.models[MODEL_KEYS["inactive"]].CopyFrom(model(
        "inactive", owner, staking_pool(hex_literal(IDS[14]), {}),
        manifest=manifest(url.format("inactive"), rand32(), 2**64 - 1), weights_commitment=rand32(),
        embedding_commitment=rand32(), decryption_key_commitment=rand32(), decryption_key=rand32(),
        embedding=[0.25, -2.5], pending_update=pending_update("", 0, manifest_present=False)))  # ignored
    reg.staking_pool_mappings[hex_literal(IDS[10])] = hex_literal(IDS[5])
    reg.staking_pool_mappings[IDS[11].hex()] = "0x" + IDS[6].hex()
    reg.total_model_stake = 2**63
    reg.model_report_records[hex_literal(IDS[7])].reporters.extend([ADDR[2].hex(), ADDR[0].hex(), ADDR[2].hex()])

    s.target_state.distance_threshold = 0.75
    s.target_state.targets_generated_this_epoch = 4
    s.target_state.hits_this_epoch = 0
    s.target_state.hits_ema = 12
    s.target_state.reward_per_target = 2**64 - 1
    s.submission_report_records["0x5"].reporters.append("not even an address")  # dropped
    return s


def tag(number: int, wire_type: int) -> bytes:
    return uleb(number << 3 | wire_type)


def delimited(number: int, body: bytes) -> bytes:
    return tag(number, 2) + uleb(len(body)) + body


def fixed32(number: int, bits: int) -> bytes:
    return tag(number, 5) + struct.pack("<I", bits)


# SystemState.parameters (4) . target_max_distance_threshold (21), SystemState.target_state (12) .
# distance_threshold (1): merged into the fields the message already has.
SNAN_TAIL = delimited(4, fixed32(21, SNAN_MAX_THRESHOLD)) + delimited(12, fixed32(1, SNAN_TARGET_THRESHOLD))


# ---------------------------------------------------------------- the expected dictionary form
def multiaddr_form(text: str) -> str:
    return str(multiaddr.Multiaddr(text)) if text else ""


def manifest_form(m):
    v1 = m.manifest_v1
    meta = v1.metadata.metadata_v1
    return {"V1": {"url": ada_url.URL(v1.url).href,
                   "metadata": {"V1": {"checksum": b58(meta.checksum), "size": meta.size}}}}


def pool_form(p):
    return {
        "id": id_form(p.id),
        "activation_epoch": p.activation_epoch if p.HasField("activation_epoch") else None,
        "deactivation_epoch": p.deactivation_epoch if p.HasField("deactivation_epoch") else None,
        "mirn_balance": p.mirn_balance,
        "rewards_pool": p.rewards_pool,
        "pool_token_balance": p.pool_token_balance,
        "exchange_rates": int_keys([(e, {"mirn_amount": r.mirn_amount, "pool_token_amount": r.pool_token_amount})
                                    for e, r in sorted(p.exchange_rates.items())]),
        "pending_stake": p.pending_stake,
        "pending_total_mirn_withdraw": p.pending_total_mirn_withdraw,
        "pending_pool_token_withdraw": p.pending_pool_token_withdraw,
    }


def validator_form(v):
    def opt(name, form):
        return form(getattr(v, name)) if v.HasField(name) else None

    def ed(b):
        return base64.b64encode(b).decode()

    return {
        "metadata": {
            "mirn_address": address_form(v.mirn_address),
            "protocol_pubkey": g2_form(v.protocol_pubkey),
            "network_pubkey": ed(v.network_pubkey),
            "worker_pubkey": ed(v.worker_pubkey),
            "net_address": multiaddr_form(v.net_address),
            "p2p_address": multiaddr_form(v.p2p_address),
            "primary_address": multiaddr_form(v.primary_address),
            "proxy_address": multiaddr_form(v.proxy_address),  # absent: the empty multiaddr
            "proof_of_possession": g1_form(v.proof_of_possession),
            "next_epoch_protocol_pubkey": opt("next_epoch_protocol_pubkey", g2_form),
            "next_epoch_network_pubkey": opt("next_epoch_network_pubkey", ed),
            "next_epoch_net_address": opt("next_epoch_net_address", multiaddr_form),
            "next_epoch_p2p_address": opt("next_epoch_p2p_address", multiaddr_form),
            "next_epoch_primary_address": opt("next_epoch_primary_address", multiaddr_form),
            "next_epoch_worker_pubkey": opt("next_epoch_worker_pubkey", ed),
            "next_epoch_proof_of_possession": opt("next_epoch_proof_of_possession", g1_form),
            "next_epoch_proxy_address": opt("next_epoch_proxy_address", multiaddr_form),
        },
        "voting_power": v.voting_power,
        "staking_pool": pool_form(v.staking_pool),
        "commission_rate": v.commission_rate,
        "next_epoch_stake": v.next_epoch_stake,
        "next_epoch_commission_rate": v.next_epoch_commission_rate,
    }


def reporters_form(texts):
    return sorted({address_form(t) for t in texts})


def parameters_form(p, float_bits):
    out = {}
    for name in PARAMETER_NAMES:
        if name in FLOAT_PARAMETERS:
            out[name] = tensor_form([float_bits.get(name, f32_bits(getattr(p, name)))])
        else:
            out[name] = getattr(p, name)
    return out


def model_form(m):
    common = {"owner": address_form(m.owner), "architecture_version": m.architecture_version,
              "staking_pool": pool_form(m.staking_pool), "commission_rate": m.commission_rate,
              "next_epoch_commission_rate": m.next_epoch_commission_rate}
    if m.state == "created":
        return {"V1": {"Created": {**common, "create_epoch": m.create_epoch}}}
    committed = {"manifest": manifest_form(m.manifest), "weights_commitment": b58(m.weights_commitment),
                 "embedding_commitment": b58(m.embedding_commitment),
                 "decryption_key_commitment": b58(m.decryption_key_commitment)}
    if m.state == "pending":
        return {"V1": {"Pending": {**common, **committed, "commit_epoch": m.commit_epoch}}}
    revealed = {"decryption_key": b58(m.decryption_key), "embedding": tensor_form([f32_bits(x) for x in m.embedding])}
    if m.state == "inactive":
        return {"V1": {"Inactive": {**common, **committed, **revealed}}}
    assert m.state == "active"
    update = None
    if m.HasField("pending_update"):
        u = m.pending_update
        update = {"manifest": manifest_form(u.manifest), "weights_commitment": b58(u.weights_commitment),
                  "embedding_commitment": b58(u.embedding_commitment),
                  "decryption_key_commitment": b58(u.decryption_key_commitment), "commit_epoch": u.commit_epoch}
    return {"V1": {"Active": {**common, **committed, **revealed, "pending_update": update}}}


def state_form(s, float_bits):
    vs = s.validators
    reg = s.model_registry
    ts = s.target_state
    return {
        "epoch": s.epoch,
        "protocol_version": s.protocol_version,
        "validators": {
            "total_stake": vs.total_stake,
            "validators": [validator_form(v) for v in vs.validators],
            "pending_validators": [validator_form(v) for v in vs.pending_validators],
            "pending_removals": list(vs.pending_removals),
            "staking_pool_mappings": {k: address_form(v) for k, v in
                                      collapse(dict(vs.staking_pool_mappings), id_form).items()},
            "inactive_validators": {k: validator_form(v) for k, v in
                                    collapse(dict(vs.inactive_validators), id_form).items()},
            "at_risk_validators": collapse(dict(vs.at_risk_validators), address_form),
        },
        "parameters": parameters_form(s.parameters, float_bits),
        "epoch_start_timestamp_ms": s.epoch_start_timestamp_ms,
        "validator_report_records": {k: reporters_form(v.reporters) for k, v in
                                     collapse(dict(s.validator_report_records), address_form).items()},
        "model_registry": {
            "models": {k: model_form(v) for k, v in collapse(dict(reg.models), id_form).items()},
            "staking_pool_mappings": {k: id_form(v) for k, v in collapse(dict(reg.staking_pool_mappings), id_form).items()},
            "total_model_stake": reg.total_model_stake,
            "model_report_records": {k: reporters_form(v.reporters) for k, v in
                                     collapse(dict(reg.model_report_records), id_form).items()},
        },
        "emission_pool": {"balance": s.emission_pool.balance, "emission_per_epoch": s.emission_pool.emission_per_epoch},
        "target_state": {
            "distance_threshold": tensor_form([float_bits.get("distance_threshold", f32_bits(ts.distance_threshold))]),
            "targets_generated_this_epoch": ts.targets_generated_this_epoch,
            "hits_this_epoch": ts.hits_this_epoch,
            "hits_ema": ts.hits_ema,
            "reward_per_target": ts.reward_per_target,
        },
        "safe_mode": s.safe_mode,
        "safe_mode_accumulated_fees": s.safe_mode_accumulated_fees,
        "safe_mode_accumulated_emissions": s.safe_mode_accumulated_emissions,
    }


# ---------------------------------------------------------------- mutations
def first_model(s, state):
    return s.model_registry.models[MODEL_KEYS[state]]


def key_with_top_bit_clear(s):
    k = bytearray(s.validators.validators[0].protocol_pubkey)
    k[0] &= 0x7F
    return bytes(k)


def mutations():
    """(name, change, expected text or (prefix, rejected multiaddr text))."""
    m = []

    def add(name, expected):
        def register(fn):
            m.append((name, fn, expected))
            return fn
        return register

    def invalid(field):
        return f"Invalid {field}: {INVALID}"

    def v0(s):
        return s.validators.validators[0]

    @add("nothing at all", "Missing epoch")
    def _(s):
        s.Clear()

    @add("neither protocol_version nor the start timestamp", "Missing protocol_version")
    def _(s):
        s.ClearField("protocol_version")
        s.ClearField("epoch_start_timestamp_ms")

    @add("no start timestamp", "Missing epoch_start_timestamp_ms")
    def _(s):
        s.ClearField("epoch_start_timestamp_ms")

    @add("no parameters", "Missing parameters")
    def _(s):
        s.ClearField("parameters")

    @add("parameters are converted before the validators' presence", "Missing epoch_duration_ms")
    def _(s):
        s.parameters.ClearField("epoch_duration_ms")
        s.ClearField("validators")

    @add("a float parameter absent", "Missing target_max_distance_threshold")
    def _(s):
        s.parameters.ClearField("target_max_distance_threshold")
        s.parameters.ClearField("max_submission_data_size")

    @add("the last parameter absent", "Missing max_submission_data_size")
    def _(s):
        s.parameters.ClearField("max_submission_data_size")

    @add("no validators", "Missing validators")
    def _(s):
        s.ClearField("validators")

    @add("total_stake is checked after the validators", "Missing mirn_address")
    def _(s):
        s.validators.ClearField("total_stake")
        v0(s).ClearField("mirn_address")

    @add("no total_stake", "Missing total_stake")
    def _(s):
        s.validators.ClearField("total_stake")

    @add("an address in the lenient client spelling only", "Invalid MirnAddress")
    def _(s):
        v0(s).mirn_address = "1"

    @add("96-byte protocol key without the compression bit", invalid("protocol_pubkey"))
    def _(s):
        v0(s).protocol_pubkey = key_with_top_bit_clear(s)

    @add("97-byte protocol key", invalid("protocol_pubkey"))
    def _(s):
        v0(s).protocol_pubkey = v0(s).protocol_pubkey + b"\x00"

    @add("31-byte network key", invalid("network_pubkey"))
    def _(s):
        v0(s).network_pubkey = v0(s).network_pubkey[:31]

    @add("network key that is not a curve point", invalid("network_pubkey"))
    def _(s):
        v0(s).network_pubkey = NON_POINT

    @add("33-byte worker key", invalid("worker_pubkey"))
    def _(s):
        v0(s).worker_pubkey = v0(s).worker_pubkey + b"\x00"

    @add("next-epoch network key that is not a point", invalid("next_epoch_network_pubkey"))
    def _(s):
        v0(s).next_epoch_network_pubkey = NON_POINT

    @add("next-epoch net address that is not a multiaddr", ("Invalid next_epoch_net_address: ", "/ip4/256.0.0.1/tcp/1"))
    def _(s):
        v0(s).next_epoch_net_address = "/ip4/256.0.0.1/tcp/1"

    @add("the proxy address (step 14) before the proof of possession (16)", ("Invalid proxy_address: ", "tcp/1"))
    def _(s):
        v0(s).proxy_address = "tcp/1"
        v0(s).ClearField("proof_of_possession")

    @add("47-byte proof of possession", invalid("proof_of_possession"))
    def _(s):
        v0(s).proof_of_possession = v0(s).proof_of_possession[:47]

    @add("no proof of possession", "Missing proof_of_possession")
    def _(s):
        v0(s).ClearField("proof_of_possession")

    @add("a deep failure in an inactive validator surfaces unchanged", invalid("network_pubkey"))
    def _(s):
        inactive = next(iter(s.validators.inactive_validators.values()))
        inactive.network_pubkey = inactive.network_pubkey + b"\x00"

    @add("pool mapping with a bad key and a bad value: the key first", "Invalid ObjectID")
    def _(s):
        s.validators.staking_pool_mappings["0x" + "1" * 65] = "zz"

    @add("pool mapping with a bad value", "Invalid MirnAddress")
    def _(s):
        s.validators.staking_pool_mappings["0x2"] = "0X2"

    @add("exchange rates before the pool's balances", "Missing pool_token_amount")
    def _(s):
        pool = v0(s).staking_pool
        pool.exchange_rates[7].ClearField("pool_token_amount")
        pool.ClearField("mirn_balance")

    @add("an exchange-rate entry without a value", "Missing mirn_amount")
    def _(s):
        v0(s).staking_pool.exchange_rates[1000].Clear()

    @add("a pool id that is not an id", "Invalid ObjectID")
    def _(s):
        v0(s).staking_pool.id = "pool"

    @add("a reporter that is not an address", "Invalid MirnAddress")
    def _(s):
        s.validator_report_records["0x01"].reporters.append("0x" + "0" * 65)

    @add("no emission pool", "Missing emission_pool")
    def _(s):
        s.ClearField("emission_pool")

    @add("emission pool without emission_per_epoch", "Missing emission_per_epoch")
    def _(s):
        s.emission_pool.ClearField("emission_per_epoch")

    @add("a model state in capitals", "Unknown model state: Active")
    def _(s):
        first_model(s, "active").state = "Active"

    @add("the common fields come before the state text", "Missing owner")
    def _(s):
        mdl = first_model(s, "active")
        mdl.state = "Active"
        mdl.ClearField("owner")

    @add("a model without state", "Missing state field on Model")
    def _(s):
        first_model(s, "pending").ClearField("state")

    @add("a created model without create_epoch", "Missing create_epoch")
    def _(s):
        first_model(s, "created").ClearField("create_epoch")

    @add("presence before length, one field at a time", "Missing weights_commitment")
    def _(s):
        mdl = first_model(s, "active")
        mdl.ClearField("weights_commitment")
        mdl.embedding_commitment = mdl.embedding_commitment[:31]

    @add("an active model's 5-byte decryption key", "decryption_key must be 32 bytes")
    def _(s):
        first_model(s, "active").decryption_key = b"\x01\x02\x03\x04\x05"

    @add("an active model's pending update without manifest", "Missing manifest")
    def _(s):
        first_model(s, "active").pending_update.ClearField("manifest")

    @add("a pending update's short commitment", "decryption_key_commitment must be 32 bytes")
    def _(s):
        first_model(s, "active").pending_update.decryption_key_commitment = b"\x00" * 33

    @add("a manifest without metadata", "error converting from protobuf: field: metadata reason: FIELD_MISSING")
    def _(s):
        first_model(s, "active").manifest.manifest_v1.ClearField("metadata")

    @add("a manifest whose checksum has 31 bytes",
         "error converting from protobuf: field: metadata reason: FIELD_INVALID description: "
         "error converting from protobuf: field: checksum reason: FIELD_INVALID description: " + INVALID)
    def _(s):
        first_model(s, "pending").manifest.manifest_v1.metadata.metadata_v1.checksum = b"\x00" * 31

    @add("a model key that is not an id", "Invalid ModelId/ObjectID")
    def _(s):
        s.model_registry.models["model"].CopyFrom(first_model(s, "created"))

    @add("a registry pool mapping whose model is not an id", "Invalid ModelId")
    def _(s):
        s.model_registry.staking_pool_mappings["0x3"] = "0xzz"

    @add("a registry pool mapping whose pool is not an id", "Invalid ObjectID")
    def _(s):
        s.model_registry.staking_pool_mappings["3"] = "0x3"

    @add("a model report key that is not an id", "Invalid ModelId/ObjectID")
    def _(s):
        s.model_registry.model_report_records["0xg"].reporters.append("0x1")

    @add("total_model_stake is checked after the models", "Missing create_epoch")
    def _(s):
        s.model_registry.ClearField("total_model_stake")
        first_model(s, "created").ClearField("create_epoch")

    @add("no total_model_stake", "Missing total_model_stake")
    def _(s):
        s.model_registry.ClearField("total_model_stake")

    @add("a target state without hits_ema", "Missing hits_ema")
    def _(s):
        s.target_state.ClearField("hits_ema")

    return m


# ---------------------------------------------------------------- output
def as_patch(base: bytes, wire: bytes):
    """The wire bytes as base[:head] + middle + base[len(base) - tail:], to keep the file small."""
    head = 0
    while head < min(len(base), len(wire)) and base[head] == wire[head]:
        head += 1
    tail = 0
    while tail < min(len(base), len(wire)) - head and base[-1 - tail] == wire[-1 - tail]:
        tail += 1
    middle = wire[head:len(wire) - tail]
    assert base[:head] + middle + base[len(base) - tail:] == wire
    return {"head": head, "middle": middle.hex(), "tail": tail}


def build():
    fixture = build_fixture()
    float_bits = {"target_max_distance_threshold": SNAN_MAX_THRESHOLD, "distance_threshold": SNAN_TARGET_THRESHOLD}
    out = {
        "ed25519_points": ed25519_cases(),
        "state": {"wire": (fixture.SerializeToString(deterministic=True) + SNAN_TAIL).hex(),
                  "form": state_form(fixture, float_bits)},
    }

    bare = pb.SystemState()
    bare.CopyFrom(fixture)
    for name in ("model_registry", "target_state", "safe_mode", "safe_mode_accumulated_fees",
                 "safe_mode_accumulated_emissions"):
        bare.ClearField(name)
    bare_form = state_form(bare, {})
    bare_form["model_registry"] = {"models": {}, "staking_pool_mappings": {}, "total_model_stake": 0,
                                   "model_report_records": {}}
    bare_form["target_state"] = {"distance_threshold": tensor_form([f32_bits(0.0)]), "targets_generated_this_epoch": 0,
                                 "hits_this_epoch": 0, "hits_ema": 0, "reward_per_target": 0}
    out["defaults"] = {"wire": bare.SerializeToString(deterministic=True).hex(), "form": bare_form}

    base = fixture.SerializeToString(deterministic=True)
    out["mutation_base"] = base.hex()
    rows = []
    for name, change, expected in mutations():
        s = pb.SystemState()
        s.CopyFrom(fixture)
        change(s)
        row = {"name": name, **as_patch(base, s.SerializeToString(deterministic=True))}
        if isinstance(expected, tuple):
            row["error_prefix"], row["multiaddr"] = expected
        else:
            row["error"] = expected
        rows.append(row)
    out["mutations"] = rows
    return out


def main():
    return write_or_check(OUT, json.dumps(build(), indent=1) + "\n")


if __name__ == "__main__":
    sys.exit(main())
