"""Between the fake's BCS values and the wire messages of mirn.rpc (classes generated from
tests/proto/mirn_rpc.proto): transactions and their kinds both ways (the node rebuilds the BCS
of what a client sent to check its digest and signature), signatures, objects and owners.

Text forms on the wire: addresses as 64 hex digits, object ids inside references and objects
as 64 hex digits without "0x" too, model and target ids as "0x" and 64 digits, digests as Base58;
commitments, keys and checksums as raw bytes; tensors as their float values.
"""
import pathlib
import struct
import sys

from . import bcs, text

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "proto"))
import proto_oracle  # noqa: E402

pb = proto_oracle.load_mirn_rpc()

from google.protobuf import timestamp_pb2  # noqa: E402


class WireError(ValueError):
    """A wire message that does not describe a valid domain value; the text names the field."""


# The one-of member of proto::TransactionKind for each domain kind.
MEMBERS = {
    "Genesis": "genesis_transaction", "ConsensusCommitPrologue": "consensus_commit_prologue",
    "ChangeEpoch": "change_epoch", "AddValidator": "add_validator", "RemoveValidator": "remove_validator",
    "ReportValidator": "report_validator", "UndoReportValidator": "undo_report_validator",
    "UpdateValidatorMetadata": "update_validator_metadata", "SetCommissionRate": "set_commission_rate",
    "TransferCoin": "transfer_coin", "PayCoins": "pay_coins", "TransferObjects": "transfer_objects",
    "AddStake": "add_stake", "WithdrawStake": "withdraw_stake", "CreateModel": "create_model",
    "CommitModel": "commit_model", "RevealModel": "reveal_model", "AddStakeToModel": "add_stake_to_model",
    "SetModelCommissionRate": "set_model_commission_rate", "DeactivateModel": "deactivate_model",
    "ReportModel": "report_model", "UndoReportModel": "undo_report_model", "SubmitData": "submit_data",
    "ClaimRewards": "claim_rewards", "ReportSubmission": "report_submission",
    "UndoReportSubmission": "undo_report_submission",
}
KIND_OF_MEMBER = {m: k for k, m in MEMBERS.items()}
# Domain fields in milliseconds that the wire carries as a Timestamp under another name.
WIRE_NAMES = {"commit_timestamp_ms": "commit_timestamp", "epoch_start_timestamp_ms": "epoch_start_timestamp"}


def timestamp(ms: int) -> timestamp_pb2.Timestamp:
    return timestamp_pb2.Timestamp(seconds=ms // 1000, nanos=(ms % 1000) * 1_000_000)


def _f32(v: float) -> bytes:
    return struct.pack("<f", v)


# ---------------- references, owners, objects, manifests ----------------
def ref_to_wire(ref: bcs.ObjectRef):
    return pb.ObjectReference(object_id=text.ref_id(ref.object_id), version=ref.version, digest=text.b58(ref.digest))


def ref_from_wire(msg, where: str) -> bcs.ObjectRef:
    for f in ("object_id", "version", "digest"):
        if not msg.HasField(f):
            raise WireError(f"{where}.{f} is missing")
    return bcs.ObjectRef(_hex32(msg.object_id, where + ".object_id"), msg.version,
                         _digest(msg.digest, where + ".digest"))


def owner_to_wire(owner: bcs.Owner):
    if owner.kind == "AddressOwner":
        return pb.Owner(kind=1, address=text.hex_address(owner.address))
    if owner.kind == "Shared":
        return pb.Owner(kind=2, version=owner.initial_shared_version)
    return pb.Owner(kind=3)


def owner_from_wire(msg, where: str) -> bcs.Owner:
    if msg.kind == 1:
        return bcs.Owner.of_address(_hex32(msg.address, where + ".address"))
    if msg.kind == 2:
        return bcs.Owner.shared(msg.version)
    if msg.kind == 3:
        return bcs.IMMUTABLE
    raise WireError(f"{where}.kind {msg.kind} is not an owner kind")


def object_to_wire(obj: bcs.ObjectInner):
    return pb.Object(object_id=text.ref_id(obj.object_id), version=obj.version, digest=text.b58(obj.digest),
                     owner=owner_to_wire(obj.owner), object_type=obj.object_type, contents=obj.payload,
                     previous_transaction=text.b58(obj.previous_transaction))


def object_from_wire(msg, where: str) -> bcs.ObjectInner:
    for f in ("object_id", "version", "owner", "object_type", "contents", "previous_transaction"):
        if not msg.HasField(f):
            raise WireError(f"{where}.{f} is missing")
    if msg.object_type not in bcs.OBJECT_TYPES:
        raise WireError(f"{where}.object_type {msg.object_type!r} is unknown")
    return bcs.ObjectInner(msg.object_type, msg.version, _hex32(msg.object_id, where + ".object_id") + msg.contents,
                           owner_from_wire(msg.owner, where + ".owner"),
                           _digest(msg.previous_transaction, where + ".previous_transaction"))


def manifest_to_wire(m: bcs.Manifest):
    return pb.Manifest(manifest_v1=pb.ManifestV1(
        url=m.url, metadata=pb.Metadata(metadata_v1=pb.MetadataV1(checksum=m.checksum, size=m.size))))


def manifest_from_wire(msg, where: str) -> bcs.Manifest:
    if not msg.HasField("manifest_v1"):
        raise WireError(f"{where} has no version")
    v1 = msg.manifest_v1
    if not v1.HasField("url") or not v1.HasField("metadata") or not v1.metadata.HasField("metadata_v1"):
        raise WireError(f"{where} lacks its url or metadata")
    meta = v1.metadata.metadata_v1
    if not meta.HasField("checksum") or not meta.HasField("size"):
        raise WireError(f"{where} metadata lacks its checksum or size")
    if len(meta.checksum) != 32:
        raise WireError(f"{where} checksum is not 32 bytes")
    return bcs.Manifest(v1.url, meta.checksum, meta.size)


def _hex32(value: str, where: str) -> bytes:
    try:
        return text.parse_hex32(value)
    except ValueError as e:
        raise WireError(f"{where}: {e}") from None


def _digest(value: str, where: str) -> bytes:
    try:
        return text.parse_digest(value)
    except ValueError as e:
        raise WireError(f"{where}: {e}") from None


# ---------------- field values by type ----------------
def _to_wire(t, v):
    """The value of one kind field as a protobuf constructor argument."""
    tag = t.tag
    if tag in ("u64", "bytes"):
        return v
    if tag == "timestamp_ms":
        return timestamp(v)
    if tag == "address":
        return text.hex_address(v)
    if tag == "object_id":
        return text.hex_id(v)
    if tag == "digest":
        return text.b58(v)
    if tag == "commitment":
        return v
    if tag == "ref":
        return ref_to_wire(v)
    if tag == "manifest":
        return manifest_to_wire(v)
    if tag == "submission_manifest":
        return pb.SubmissionManifest(manifest=manifest_to_wire(v))
    if tag == "tensor":
        return v.values()
    if tag == "scalar_tensor":
        if v.shape != (1,):
            raise WireError("a score tensor must hold exactly one value")
        return v.values()[0]
    if tag == "object":
        return object_to_wire(v)
    if tag == "option":
        return None if v is None else _to_wire(t.inner, v)
    if tag == "vec":
        return [_to_wire(t.inner, x) for x in v]
    raise AssertionError(tag)


def _from_wire(t, msg, name: str, where: str, raw=None):
    """One kind field read from a wire member message; absent required fields are errors.
    `raw`, the member message's own bytes, supplies the exact bit patterns of float fields."""
    tag = t.tag
    if tag == "vec":
        return [_element_from_wire(t.inner, x, f"{where}[{i}]") for i, x in enumerate(getattr(msg, name))]
    if tag == "option":
        if t.inner.tag == "vec":  # the wire cannot tell an absent list from an empty one
            return _from_wire(t.inner, msg, name, where)
        if not msg.HasField(name):
            return None
        return _from_wire(t.inner, msg, name, where, raw)
    if tag == "tensor":
        values = getattr(msg, name)
        data = (RawMessage(raw).floats(_number(msg, name)) if raw is not None
                else b"".join(_f32(x) for x in values))
        return bcs.Tensor(data, (len(data) // 4,))
    if not msg.HasField(name):
        raise WireError(f"{where} is missing")
    if tag == "scalar_tensor" and raw is not None:
        return bcs.Tensor(RawMessage(raw).floats(_number(msg, name))[-4:], (1,))
    return _element_from_wire(t, getattr(msg, name), where)


def _number(msg, name: str) -> int:
    return msg.DESCRIPTOR.fields_by_name[name].number


class RawMessage:
    """The fields of one serialized protobuf message, read without the runtime, for what the
    runtime cannot keep: a float goes through a Python double there, which turns a signalling
    NaN into a quiet one and so changes the bytes a digest is taken over."""

    def __init__(self, data: bytes):
        self.fields = []  # (number, wire type, value): ints for varints, bytes otherwise
        pos = 0

        def varint():
            nonlocal pos
            value = shift = 0
            while True:
                if pos >= len(data) or shift > 63:
                    raise WireError("malformed protobuf message")
                b = data[pos]
                pos += 1
                value |= (b & 0x7F) << shift
                shift += 7
                if not b & 0x80:
                    return value

        while pos < len(data):
            key = varint()
            number, wire_type = key >> 3, key & 7
            if wire_type == 0:
                value = varint()
            elif wire_type in (1, 5):
                size = 8 if wire_type == 1 else 4
                value, pos = data[pos:pos + size], pos + size
            elif wire_type == 2:
                size = varint()
                value, pos = data[pos:pos + size], pos + size
            else:
                raise WireError(f"unexpected wire type {wire_type}")
            if pos > len(data):
                raise WireError("truncated protobuf message")
            self.fields.append((number, wire_type, value))

    def message(self, number: int) -> bytes:
        """A singular message field: every occurrence merged, as the runtime merges them."""
        return b"".join(v for n, t, v in self.fields if n == number and t == 2)

    def floats(self, number: int) -> bytes:
        """A float field's values as their little-endian bytes, packed and unpacked alike."""
        return b"".join(v for n, t, v in self.fields if n == number and t in (2, 5))


def _element_from_wire(t, v, where: str):
    tag = t.tag
    if tag in ("u64", "bytes"):
        return v
    if tag == "timestamp_ms":
        return v.seconds * 1000 + v.nanos // 1_000_000
    if tag in ("address", "object_id"):
        return _hex32(v, where)
    if tag == "digest":
        return _digest(v, where)
    if tag == "commitment":
        if len(v) != 32:
            raise WireError(f"{where} is not 32 bytes")
        return v
    if tag == "ref":
        return ref_from_wire(v, where)
    if tag == "manifest":
        return manifest_from_wire(v, where)
    if tag == "submission_manifest":
        if not v.HasField("manifest"):
            raise WireError(f"{where}.manifest is missing")
        return manifest_from_wire(v.manifest, where + ".manifest")
    if tag == "scalar_tensor":
        return bcs.Tensor(_f32(v), (1,))
    if tag == "object":
        return object_from_wire(v, where)
    raise AssertionError(tag)


# ---------------- kinds and transactions ----------------
def kind_to_wire(kind: bcs.Kind):
    member = MEMBERS[kind.name]
    cls = getattr(pb, pb.TransactionKind.DESCRIPTOR.fields_by_name[member].message_type.name)
    fields = {WIRE_NAMES.get(f, f): _to_wire(t, kind.args[f]) for f, t in bcs.KIND_FIELDS[kind.name]}
    body = cls(**fields)
    for f, t in bcs.KIND_FIELDS[kind.name]:
        if t.tag in ("tensor", "scalar_tensor"):
            set_floats(body, f, kind.args[f].data)
    return pb.TransactionKind(**{member: body})


def set_floats(message, field: str, data: bytes):
    """Puts 32-bit floats, given as their little-endian bytes, into a float field bit for bit (the
    runtime keeps what it parses; assigning Python floats would make a signalling NaN quiet)."""
    descriptor = message.DESCRIPTOR.fields_by_name[field]
    message.ClearField(field)
    if descriptor.is_repeated:
        message.MergeFromString(bcs.uleb(descriptor.number << 3 | 2) + bcs.uleb(len(data)) + data)
    elif data:
        message.MergeFromString(bcs.uleb(descriptor.number << 3 | 5) + data[-4:])


def kind_from_wire(msg, raw: bytes = None) -> bcs.Kind:
    """The kind of a wire message; `raw`, the message's bytes, keeps float bit patterns exact."""
    member = msg.WhichOneof("kind")
    if member is None:
        raise WireError("transaction.kind has no member")
    if member not in KIND_OF_MEMBER:
        raise WireError(f"transaction kind {member} is not supported")
    name = KIND_OF_MEMBER[member]
    body = getattr(msg, member)
    body_raw = None if raw is None else RawMessage(raw).message(_number(msg, member))
    return bcs.Kind(name, {f: _from_wire(t, body, WIRE_NAMES.get(f, f), f"{member}.{f}", body_raw)
                           for f, t in bcs.KIND_FIELDS[name]})


def transaction_to_wire(data: bcs.TransactionData):
    return pb.Transaction(digest=text.b58(data.digest), kind=kind_to_wire(data.kind),
                          sender=text.hex_address(data.sender), gas_payment=[ref_to_wire(r) for r in data.gas])


def transaction_candidates(msg, raw: bytes = None) -> list:
    """The transaction data a wire transaction can stand for. Usually one; a PayCoins with an
    empty amounts list stands for both an empty list and no list, which hash differently.
    `raw`, the serialized transaction message, keeps the bit patterns of tensor values."""
    for f in ("kind", "sender"):
        if not msg.HasField(f):
            raise WireError(f"transaction.{f} is missing")
    kind = kind_from_wire(msg.kind, None if raw is None else RawMessage(raw).message(_number(msg, "kind")))
    sender = _hex32(msg.sender, "transaction.sender")
    gas = [ref_from_wire(r, f"gas_payment[{i}]") for i, r in enumerate(msg.gas_payment)]
    out = [bcs.TransactionData(kind, sender, gas)]
    if kind.name == "PayCoins" and not kind.args["amounts"]:
        out.append(bcs.TransactionData(bcs.Kind("PayCoins", dict(kind.args, amounts=None)), sender, gas))
    return out


# ---------------- signatures ----------------
def signature_to_wire(sig: bytes):
    """A 97-byte simple signature as the client sends it (multi-signatures are not produced here)."""
    if len(sig) != 97 or sig[0] != 0:
        raise WireError("only simple Ed25519 signatures convert")
    return pb.UserSignature(scheme=0, simple=pb.SimpleSignature(scheme=0, signature=sig[1:65], public_key=sig[65:]))


def simple_signature_from_wire(msg, where: str):
    """(64-byte signature, 32-byte public key) of a simple Ed25519 user signature."""
    if msg.WhichOneof("signature") != "simple" or msg.scheme != 0:
        raise WireError(f"{where} is not a simple Ed25519 signature")
    s = msg.simple
    if len(s.signature) != 64 or len(s.public_key) != 32:
        raise WireError(f"{where} needs a 64-byte signature and a 32-byte public key")
    return s.signature, s.public_key
