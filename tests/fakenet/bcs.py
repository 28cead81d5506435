"""BCS of the records the fake node hashes, signs and checks, written from the published BCS rules
(little-endian integers, ULEB128 lengths and variant indices, byte strings as length + bytes,
options as a 0/1 tag) and kept apart from the client's own encoder.

Values are plain Python: 32-byte ids, addresses and digests are `bytes`; references, manifests,
tensors, owners and object records are the small records below; a transaction kind is a `Kind`
(its name and a dict of its fields by name).

Every field type carries a `tag` naming what it is beyond its bytes (a consensus digest and a
commitment have one layout but travel differently on the wire); `wire.py` converts by tag.
"""
import dataclasses
import functools
import math
import pathlib
import struct
import sys
from typing import NamedTuple, Optional

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "vectors"))
from vectorlib import b2b, uleb  # noqa: E402,F401  (BLAKE2b-256 and ULEB128, shared with the vector generators)


class BcsError(ValueError):
    pass


class Reader:
    def __init__(self, data: bytes):
        self.data = bytes(data)
        self.pos = 0

    def take(self, n: int) -> bytes:
        if self.pos + n > len(self.data):
            raise BcsError("unexpected end of input")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def uleb(self) -> int:
        value = shift = 0
        while True:
            b = self.take(1)[0]
            value |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                if b == 0 and shift > 7:
                    raise BcsError("ULEB128 encoding was not minimal in size")
                break
            if shift >= 35:
                raise BcsError("ULEB128-encoded integer did not fit in the target size")
        if value > 0xFFFFFFFF:
            raise BcsError("ULEB128-encoded integer did not fit in the target size")
        return value

    def finish(self):
        if self.pos != len(self.data):
            raise BcsError("remaining input")


# ---------------- records ----------------
class ObjectRef(NamedTuple):
    object_id: bytes
    version: int
    digest: bytes


class Manifest(NamedTuple):
    url: str
    checksum: bytes
    size: int


def f32(value: float) -> bytes:
    """The nearest 32-bit float's little-endian bytes; beyond its range, an infinity."""
    try:
        return struct.pack("<f", value)
    except OverflowError:
        return struct.pack("<f", math.copysign(math.inf, value))


class Tensor(NamedTuple):
    """32-bit floats as their little-endian bytes (NaN payloads survive) and the shape."""
    data: bytes
    shape: tuple

    @classmethod
    def of(cls, values, shape=None):
        data = b"".join(f32(v) for v in values)
        return cls(data, tuple(shape) if shape is not None else (len(data) // 4,))

    def values(self):
        return [v for (v,) in struct.iter_unpack("<f", self.data)]


class Owner(NamedTuple):
    kind: str  # "AddressOwner", "Shared" or "Immutable"
    address: Optional[bytes] = None
    initial_shared_version: Optional[int] = None

    @classmethod
    def of_address(cls, address: bytes):
        return cls("AddressOwner", address=address)

    @classmethod
    def shared(cls, initial_shared_version: int):
        return cls("Shared", initial_shared_version=initial_shared_version)


IMMUTABLE = Owner("Immutable")
OBJECT_TYPES = ("SystemState", "Coin", "StakedMirn", "Target")
OWNER_KINDS = ("AddressOwner", "Shared", "Immutable")


@dataclasses.dataclass(frozen=True)
class ObjectInner:
    """One version of one object; `contents` starts with the 32-byte object id."""
    object_type: str
    version: int
    contents: bytes
    owner: Owner
    previous_transaction: bytes

    @property
    def object_id(self) -> bytes:
        return self.contents[:32]

    @property
    def payload(self) -> bytes:
        return self.contents[32:]

    @functools.cached_property
    def digest(self) -> bytes:
        return b2b(b"Object::" + OBJECT.encode(self))

    @property
    def ref(self) -> ObjectRef:
        return ObjectRef(self.object_id, self.version, self.digest)

    @property
    def coin_balance(self) -> Optional[int]:
        if self.object_type != "Coin" or len(self.payload) != 8:
            return None
        return struct.unpack("<Q", self.payload)[0]


# ---------------- field types ----------------
class Type:
    tag = ""

    def encode(self, v) -> bytes:
        raise NotImplementedError

    def decode(self, r: Reader):
        raise NotImplementedError


class _U64(Type):
    def __init__(self, tag):
        self.tag = tag

    def encode(self, v):
        return struct.pack("<Q", v)

    def decode(self, r):
        return struct.unpack("<Q", r.take(8))[0]


class _Bytes(Type):
    tag = "bytes"

    def encode(self, v):
        return uleb(len(v)) + v

    def decode(self, r):
        return r.take(_count(r))


class _Raw32(Type):
    def __init__(self, tag):
        self.tag = tag

    def encode(self, v):
        assert len(v) == 32
        return v

    def decode(self, r):
        return r.take(32)


class _Digest(Type):
    def __init__(self, tag):
        self.tag = tag

    def encode(self, v):
        assert len(v) == 32
        return b"\x20" + v

    def decode(self, r):
        n = r.uleb()
        if n != 32:
            raise BcsError(f"invalid length {n}, expected an byte array of size 32")
        return r.take(32)


class Option(Type):
    tag = "option"

    def __init__(self, inner):
        self.inner = inner

    def encode(self, v):
        return b"\x00" if v is None else b"\x01" + self.inner.encode(v)

    def decode(self, r):
        t = r.take(1)[0]
        if t > 1:
            raise BcsError("expected option type")
        return self.inner.decode(r) if t else None


class Vec(Type):
    tag = "vec"

    def __init__(self, inner):
        self.inner = inner

    def encode(self, v):
        return uleb(len(v)) + b"".join(self.inner.encode(x) for x in v)

    def decode(self, r):
        return [self.inner.decode(r) for _ in range(_count(r))]


def _count(r: Reader) -> int:
    n = r.uleb()
    if n > 0x7FFFFFFF:
        raise BcsError(f"exceeded max sequence length: {n}")
    return n


U64 = _U64("u64")
TIMESTAMP_MS = _U64("timestamp_ms")
BYTES = _Bytes()
ADDRESS = _Raw32("address")
OBJECT_ID = _Raw32("object_id")
DIGEST = _Digest("digest")  # digests that travel as Base58 text
COMMITMENT = _Digest("commitment")  # 32-byte values that travel as raw bytes


class _Ref(Type):
    tag = "ref"

    def encode(self, v):
        return v.object_id + U64.encode(v.version) + DIGEST.encode(v.digest)

    def decode(self, r):
        return ObjectRef(OBJECT_ID.decode(r), U64.decode(r), DIGEST.decode(r))


class _Manifest(Type):
    def __init__(self, tag):
        self.tag = tag

    def encode(self, v):
        return b"\x00" + BYTES.encode(v.url.encode()) + b"\x00" + COMMITMENT.encode(v.checksum) + U64.encode(v.size)

    def decode(self, r):
        if r.uleb() != 0:
            raise BcsError("manifest version: expected variant index 0 <= i < 1")
        url = BYTES.decode(r).decode()
        if r.uleb() != 0:
            raise BcsError("metadata version: expected variant index 0 <= i < 1")
        return Manifest(url, COMMITMENT.decode(r), U64.decode(r))


class _Tensor(Type):
    def __init__(self, tag):
        self.tag = tag

    def encode(self, v):
        return b"\x00" + BYTES.encode(v.data) + Vec(U64).encode(v.shape)

    def decode(self, r):
        dtype = r.take(1)[0]
        if dtype != 0:
            raise BcsError(f"Unsupported MirnTensor dtype: {dtype}")
        data = BYTES.decode(r)
        shape = tuple(Vec(U64).decode(r))
        count = 1
        for d in shape:
            count *= d
        if len(data) % 4 or len(data) // 4 != count:
            raise BcsError("tensor values do not match its shape")
        return Tensor(data, shape)


class _Owner(Type):
    tag = "owner"

    def encode(self, v):
        if v.kind == "AddressOwner":
            return b"\x00" + v.address
        if v.kind == "Shared":
            return b"\x01" + U64.encode(v.initial_shared_version)
        return b"\x02"

    def decode(self, r):
        index = r.uleb()
        if index == 0:
            return Owner.of_address(ADDRESS.decode(r))
        if index == 1:
            return Owner.shared(U64.decode(r))
        if index == 2:
            return IMMUTABLE
        raise BcsError(f"owner: expected variant index 0 <= i < 3, got {index}")


OWNER = _Owner()


class _Object(Type):
    tag = "object"

    def encode(self, v):
        return (uleb(OBJECT_TYPES.index(v.object_type)) + U64.encode(v.version) + BYTES.encode(v.contents)
                + OWNER.encode(v.owner) + DIGEST.encode(v.previous_transaction))

    def decode(self, r):
        index = r.uleb()
        if index >= len(OBJECT_TYPES):
            raise BcsError(f"object type: expected variant index 0 <= i < 4, got {index}")
        obj = ObjectInner(OBJECT_TYPES[index], U64.decode(r), BYTES.decode(r), OWNER.decode(r), DIGEST.decode(r))
        if len(obj.contents) < 32:
            raise BcsError("object contents are shorter than an object id")
        return obj


REF = _Ref()
MANIFEST = _Manifest("manifest")
SUBMISSION_MANIFEST = _Manifest("submission_manifest")
TENSOR = _Tensor("tensor")
SCALAR_TENSOR = _Tensor("scalar_tensor")  # a one-value tensor, a single float on the wire
OBJECT = _Object()


class _Text(Type):
    tag = "text"

    def encode(self, v):
        return BYTES.encode(v.encode())

    def decode(self, r):
        try:
            return BYTES.decode(r).decode()
        except UnicodeDecodeError:
            raise BcsError("malformed utf8") from None


class _Bool(Type):
    tag = "bool"

    def encode(self, v):
        return b"\x01" if v else b"\x00"

    def decode(self, r):
        b = r.take(1)[0]
        if b > 1:
            raise BcsError("expected boolean")
        return bool(b)


class F32s(bytes):
    """A sequence of 32-bit floats kept as their little-endian bytes, so every bit pattern (a
    signalling NaN's payload, -0.0) survives; `of` and `values` convert from and to floats."""

    @classmethod
    def of(cls, values):
        return cls(b"".join(f32(v) for v in values))

    @classmethod
    def from_bits(cls, bits):
        return cls(b"".join(struct.pack("<I", b) for b in bits))

    def values(self):
        return [v for (v,) in struct.iter_unpack("<f", self)]

    def bits(self):
        return [b for (b,) in struct.iter_unpack("<I", self)]


class _F32Seq(Type):
    tag = "f32s"

    def encode(self, v):
        return uleb(len(v) // 4) + bytes(v)

    def decode(self, r):
        return F32s(r.take(4 * _count(r)))


class Record(Type):
    """A struct of named fields in order; values are instances of `cls` (a NamedTuple)."""
    tag = "record"

    def __init__(self, cls, fields):
        self.cls = cls
        self.fields = fields

    def encode(self, v):
        return b"".join(t.encode(getattr(v, f)) for f, t in self.fields)

    def decode(self, r):
        return self.cls(**{f: t.decode(r) for f, t in self.fields})


class _TargetStatus(Type):
    """A target's status as (name, fill epoch): ("open", None), ("filled", epoch), ("claimed", None)."""
    tag = "target_status"
    NAMES = ("open", "filled", "claimed")

    def encode(self, v):
        name, fill_epoch = v
        return uleb(self.NAMES.index(name)) + (U64.encode(fill_epoch) if name == "filled" else b"")

    def decode(self, r):
        index = r.uleb()
        if index >= 3:
            raise BcsError(f"invalid value: integer `{index}`, expected variant index 0 <= i < 3")
        return self.NAMES[index], U64.decode(r) if index == 1 else None


class _AddressSet(Type):
    """An ordered set of addresses: ascending, without repeats."""
    tag = "address_set"

    def encode(self, v):
        return Vec(ADDRESS).encode(sorted(set(v)))

    def decode(self, r):
        return sorted(set(Vec(ADDRESS).decode(r)))


TEXT = _Text()
BOOL = _Bool()
F32S = _F32Seq()
TARGET_STATUS = _TargetStatus()
ADDRESS_SET = _AddressSet()

# The payload of a target object (its contents after the id), fields in order.
TARGET_V1 = [
    ("embedding", TENSOR), ("model_ids", Vec(OBJECT_ID)), ("distance_threshold", TENSOR), ("reward_pool", U64),
    ("generation_epoch", U64), ("status", TARGET_STATUS), ("submitter", Option(ADDRESS)),
    ("winning_model_id", Option(OBJECT_ID)), ("winning_model_owner", Option(ADDRESS)), ("bond_amount", U64),
    ("winning_data_manifest", Option(SUBMISSION_MANIFEST)), ("winning_embedding", Option(TENSOR)),
    ("winning_distance_score", Option(TENSOR)), ("winning_loss_score", Option(TENSOR)),
    ("submission_reporters", ADDRESS_SET),
]
# The payload of a StakedMirn object: the pool staked into, the epoch the stake counts from, the amount.
STAKED_MIRN = [("pool_id", OBJECT_ID), ("stake_activation_epoch", U64), ("principal", U64)]


def encode_fields(layout, values: dict) -> bytes:
    return b"".join(t.encode(values[f]) for f, t in layout)


def decode_fields(layout, data: bytes) -> dict:
    """The fields of a layout, using up all of `data`."""
    r = Reader(data)
    out = {f: t.decode(r) for f, t in layout}
    r.finish()
    return out


def decode_all(t: Type, data: bytes):
    """One value of type `t` that must use up all of `data`."""
    r = Reader(data)
    value = t.decode(r)
    r.finish()
    return value


# ---------------- records of the faucet, scoring and admin services ----------------
class ManifestInput(NamedTuple):
    url: str
    checksum: str
    size: int
    decryption_key: Optional[str] = None


class ScoreRequest(NamedTuple):
    data_url: str
    data_checksum: str
    data_size: int
    models: list  # of ManifestInput
    target_embedding: F32s
    seed: int = 0


class ScoreResponse(NamedTuple):
    winner: int
    loss_score: F32s
    embedding: F32s
    distance: F32s


class Empty(NamedTuple):
    """HealthRequest and AdvanceEpochRequest: no fields, zero bytes."""


class HealthResponse(NamedTuple):
    healthy: bool


class AdvanceEpochResponse(NamedTuple):
    epoch: int


class GasRequest(NamedTuple):
    recipient: str


class GasCoinInfo(NamedTuple):
    amount: int
    id: str
    transfer_tx_digest: str


class GasResponse(NamedTuple):
    status: str
    coins_sent: list  # of GasCoinInfo


MANIFEST_INPUT = Record(ManifestInput, [("url", TEXT), ("checksum", TEXT), ("size", U64),
                                        ("decryption_key", Option(TEXT))])
SCORE_REQUEST = Record(ScoreRequest, [("data_url", TEXT), ("data_checksum", TEXT), ("data_size", U64),
                                      ("models", Vec(MANIFEST_INPUT)), ("target_embedding", F32S), ("seed", U64)])
SCORE_RESPONSE = Record(ScoreResponse, [("winner", U64), ("loss_score", F32S), ("embedding", F32S),
                                        ("distance", F32S)])
EMPTY = Record(Empty, [])
HEALTH_RESPONSE = Record(HealthResponse, [("healthy", BOOL)])
ADVANCE_EPOCH_RESPONSE = Record(AdvanceEpochResponse, [("epoch", U64)])
GAS_REQUEST = Record(GasRequest, [("recipient", TEXT)])
GAS_COIN_INFO = Record(GasCoinInfo, [("amount", U64), ("id", TEXT), ("transfer_tx_digest", TEXT)])
GAS_RESPONSE = Record(GasResponse, [("status", TEXT), ("coins_sent", Vec(GAS_COIN_INFO))])


# ---------------- transaction kinds ----------------
@dataclasses.dataclass
class Kind:
    name: str
    args: dict


_VALIDATOR_BYTES = ("pubkey_bytes", "network_pubkey_bytes", "worker_pubkey_bytes", "proof_of_possession",
                    "net_address", "p2p_address", "primary_address", "proxy_address")
_NEXT_EPOCH_BYTES = ("next_epoch_network_address", "next_epoch_p2p_address", "next_epoch_primary_address",
                     "next_epoch_proxy_address", "next_epoch_protocol_pubkey", "next_epoch_worker_pubkey",
                     "next_epoch_network_pubkey", "next_epoch_proof_of_possession")

# In BCS index order: (name, [(field, type)]).
KINDS = [
    ("Genesis", [("objects", Vec(OBJECT))]),
    ("ConsensusCommitPrologue", [("epoch", U64), ("round", U64), ("sub_dag_index", Option(U64)),
                                 ("commit_timestamp_ms", TIMESTAMP_MS), ("consensus_commit_digest", DIGEST),
                                 ("additional_state_digest", DIGEST)]),
    ("ChangeEpoch", [("epoch", U64), ("epoch_start_timestamp_ms", TIMESTAMP_MS), ("protocol_version", U64),
                     ("fees", U64), ("epoch_randomness", BYTES)]),
    ("AddValidator", [(n, BYTES) for n in _VALIDATOR_BYTES]),
    ("RemoveValidator", [("pubkey_bytes", BYTES)]),
    ("ReportValidator", [("reportee", ADDRESS)]),
    ("UndoReportValidator", [("reportee", ADDRESS)]),
    ("UpdateValidatorMetadata", [(n, Option(BYTES)) for n in _NEXT_EPOCH_BYTES]),
    ("SetCommissionRate", [("new_rate", U64)]),
    ("TransferCoin", [("coin", REF), ("amount", Option(U64)), ("recipient", ADDRESS)]),
    ("PayCoins", [("coins", Vec(REF)), ("amounts", Option(Vec(U64))), ("recipients", Vec(ADDRESS))]),
    ("TransferObjects", [("objects", Vec(REF)), ("recipient", ADDRESS)]),
    ("AddStake", [("address", ADDRESS), ("coin_ref", REF), ("amount", Option(U64))]),
    ("WithdrawStake", [("staked_mirn", REF)]),
    ("CreateModel", [("stake_amount", U64), ("commission_rate", U64), ("architecture_version", U64)]),
    ("CommitModel", [("model_id", OBJECT_ID), ("manifest", MANIFEST), ("weights_commitment", COMMITMENT),
                     ("embedding_commitment", COMMITMENT), ("decryption_key_commitment", COMMITMENT)]),
    ("RevealModel", [("model_id", OBJECT_ID), ("decryption_key", COMMITMENT), ("embedding", TENSOR)]),
    ("AddStakeToModel", [("model_id", OBJECT_ID), ("coin_ref", REF), ("amount", Option(U64))]),
    ("SetModelCommissionRate", [("model_id", OBJECT_ID), ("new_rate", U64)]),
    ("DeactivateModel", [("model_id", OBJECT_ID)]),
    ("ReportModel", [("model_id", OBJECT_ID)]),
    ("UndoReportModel", [("model_id", OBJECT_ID)]),
    ("SubmitData", [("target_id", OBJECT_ID), ("data_manifest", SUBMISSION_MANIFEST), ("model_id", OBJECT_ID),
                    ("embedding", TENSOR), ("distance_score", SCALAR_TENSOR), ("loss_score", TENSOR),
                    ("bond_coin", REF)]),
    ("ClaimRewards", [("target_id", OBJECT_ID)]),
    ("ReportSubmission", [("target_id", OBJECT_ID)]),
    ("UndoReportSubmission", [("target_id", OBJECT_ID)]),
]
KIND_FIELDS = dict(KINDS)
KIND_INDEX = {name: i for i, (name, _) in enumerate(KINDS)}


def encode_kind(kind: Kind) -> bytes:
    return uleb(KIND_INDEX[kind.name]) + b"".join(t.encode(kind.args[f]) for f, t in KIND_FIELDS[kind.name])


def decode_kind(r: Reader) -> Kind:
    index = r.uleb()
    if index >= len(KINDS):
        raise BcsError(f"invalid value: integer `{index}`, expected variant index 0 <= i < 26")
    name, fields = KINDS[index]
    return Kind(name, {f: t.decode(r) for f, t in fields})


def kind_refs(kind: Kind):
    """Every object reference a kind names, in field order."""
    out = []
    for f, t in KIND_FIELDS[kind.name]:
        v = kind.args[f]
        if t is REF:
            out.append(v)
        elif isinstance(t, Vec) and t.inner is REF:
            out.extend(v)
    return out


# ---------------- transaction data and the signed envelope ----------------
@dataclasses.dataclass
class TransactionData:
    kind: Kind
    sender: bytes
    gas: list

    def encode(self) -> bytes:
        return b"\x00" + encode_kind(self.kind) + self.sender + Vec(REF).encode(self.gas)

    @property
    def digest(self) -> bytes:
        return b2b(b"TransactionData::" + self.encode())


def _decode_data(r: Reader) -> TransactionData:
    version = r.uleb()
    if version != 0:
        raise BcsError(f"invalid value: integer `{version}`, expected variant index 0 <= i < 1")
    return TransactionData(decode_kind(r), ADDRESS.decode(r), Vec(REF).decode(r))


def decode_transaction_data(data: bytes) -> TransactionData:
    r = Reader(data)
    out = _decode_data(r)
    r.finish()
    return out


USER_INTENT = b"\x00\x00\x01"


def signing_digest(data: TransactionData, intent: bytes = USER_INTENT) -> bytes:
    """What an Ed25519 signature of the transaction signs: BLAKE2b-256 of intent and data."""
    return b2b(intent + data.encode())


def address_of(public_key: bytes) -> bytes:
    """The account address of an Ed25519 public key."""
    return b2b(b"\x00" + public_key)


def derive_id(transaction_digest: bytes, creation_number: int) -> bytes:
    return b2b(transaction_digest + struct.pack("<Q", creation_number))


@dataclasses.dataclass
class SignedTransaction:
    data: TransactionData
    signatures: list  # byte forms: 97-byte simple signatures or flagged multi-signatures
    intent: bytes = USER_INTENT

    def encode(self) -> bytes:
        return (b"\x01" + self.intent + self.data.encode() + uleb(len(self.signatures))
                + b"".join(BYTES.encode(s) for s in self.signatures))


def _check_signature(sig: bytes):
    if not sig:
        raise BcsError("Expected input of length at least 0")
    if sig[0] == 0x00:
        if len(sig) != 97:
            raise BcsError("Invalid signature was given to the function")
    elif sig[0] != 0x02:
        raise BcsError("Invalid value was given to the function")


def decode_signed_transaction(data: bytes) -> SignedTransaction:
    r = Reader(data)
    count = r.uleb()
    items = []
    for _ in range(count):
        intent = r.take(3)
        if intent[0] > 8 or intent[1] != 0 or intent[2] > 1:
            raise BcsError(f"invalid intent {intent.hex()}")
        tx = _decode_data(r)
        sigs = [BYTES.decode(r) for _ in range(r.uleb())]
        for s in sigs:
            _check_signature(s)
        items.append(SignedTransaction(tx, sigs, intent))
    if count != 1:
        raise BcsError("Expected a vec of size 1")
    r.finish()
    return items[0]
