"""The Python protobuf runtime as an oracle for the C++ message layer (rpc/proto).

Generates Python classes from tests/proto/mirn_rpc.proto with grpcio-tools' protoc into a
temporary directory (never committed), builds varied valid messages from the descriptors,
and gives the same canonical dumps as rpc/proto/tools/dump.hpp.
"""
import importlib
import importlib.resources
import pathlib
import random
import struct
import subprocess
import sys
import tempfile

from google.protobuf import descriptor, descriptor_pool, message_factory
from google.protobuf.descriptor import FieldDescriptor as FD

HERE = pathlib.Path(__file__).resolve().parent
PROTO = HERE / "mirn_rpc.proto"
LAYER_TEST_PROTO = HERE / "layer_test.proto"

_generated_dir = None


def load_mirn_rpc():
    """Imports the generated module mirn_rpc_pb2 (generating it once per process)."""
    global _generated_dir
    if "mirn_rpc_pb2" in sys.modules:
        return sys.modules["mirn_rpc_pb2"]
    from grpc_tools import protoc

    _generated_dir = tempfile.TemporaryDirectory(prefix="mirn_rpc_pb2_")
    out = _generated_dir.name
    well_known = str(importlib.resources.files("grpc_tools") / "_proto")
    rc = protoc.main(
        ["protoc", f"-I{HERE}", f"-I{well_known}", f"--python_out={out}", f"--grpc_python_out={out}", str(PROTO),
         str(LAYER_TEST_PROTO)]
    )
    if rc != 0:
        raise RuntimeError(f"protoc failed with {rc}")
    sys.path.insert(0, out)
    # The google.rpc messages come from googleapis-common-protos.
    importlib.import_module("google.rpc.status_pb2")
    importlib.import_module("google.rpc.error_details_pb2")
    importlib.import_module("layer_test_pb2")
    return importlib.import_module("mirn_rpc_pb2")


def message_class(full_name):
    desc = descriptor_pool.Default().FindMessageTypeByName(full_name)
    return message_factory.GetMessageClass(desc)


# ---------------- schema ----------------
_TYPE_NAMES = {
    FD.TYPE_BOOL: "bool",
    FD.TYPE_UINT32: "uint32",
    FD.TYPE_UINT64: "uint64",
    FD.TYPE_INT32: "int32",
    FD.TYPE_INT64: "int64",
    FD.TYPE_FLOAT: "float",
    FD.TYPE_DOUBLE: "double",
    FD.TYPE_STRING: "string",
    FD.TYPE_BYTES: "bytes",
}


def _is_map(f):
    return f.type == FD.TYPE_MESSAGE and f.message_type.GetOptions().map_entry


def _real_oneof(f):
    o = f.containing_oneof
    if o is None:
        return None
    # proto3 `optional` fields sit in a synthetic one-of of their own named "_<field>".
    if len(o.fields) == 1 and o.name == "_" + f.name:
        return None
    return o


def _type_name(f):
    if f.type == FD.TYPE_MESSAGE:
        return f.message_type.full_name
    if f.type == FD.TYPE_ENUM:
        return "enum"
    return _TYPE_NAMES.get(f.type, f"type{f.type}")


def schema_lines(desc):
    """The schema dump of one message, in the form of `proto_dump schema`."""
    lines = [f"message {desc.full_name}"]
    for f in sorted(desc.fields, key=lambda f: f.number):
        if _is_map(f):
            k, v = f.message_type.fields_by_name["key"], f.message_type.fields_by_name["value"]
            label, typ = "map", f"map<{_type_name(k)},{_type_name(v)}>"
        elif f.is_repeated:
            label, typ = "repeated", _type_name(f)
        elif _real_oneof(f) is not None:
            label, typ = f"oneof:{_real_oneof(f).name}", _type_name(f)
        elif f.has_presence:
            label, typ = "optional", _type_name(f)
        else:
            label, typ = "implicit", _type_name(f)
        lines.append(f"field {desc.full_name} {f.number} {f.name} {label} {typ}")
    return lines


# ---------------- canonical dump ----------------
def _scalar(f, v):
    if f.type == FD.TYPE_MESSAGE:
        return dump(v)
    if f.type == FD.TYPE_FLOAT:
        return "f32:%08x" % struct.unpack("<I", struct.pack("<f", v))[0]
    if f.type == FD.TYPE_DOUBLE:
        return "f64:%016x" % struct.unpack("<Q", struct.pack("<d", v))[0]
    if f.type == FD.TYPE_BYTES:
        return "b:" + v.hex()
    return v


def _map_sort_key(k):
    return k.encode("utf-8") if isinstance(k, str) else k


def dump(msg):
    """The canonical dump of rpc/proto/tools/dump.hpp, as a JSON-compatible value."""
    out = {}
    for f in sorted(msg.DESCRIPTOR.fields, key=lambda f: f.number):
        v = getattr(msg, f.name)
        if _is_map(f):
            if len(v):
                kf, vf = f.message_type.fields_by_name["key"], f.message_type.fields_by_name["value"]
                out[f.name] = [[_scalar(kf, k), _scalar(vf, v[k])] for k in sorted(v, key=_map_sort_key)]
        elif f.is_repeated:
            if len(v):
                out[f.name] = [_scalar(f, e) for e in v]
        elif f.has_presence:
            if msg.HasField(f.name):
                out[f.name] = _scalar(f, v)
        elif v != f.default_value:
            out[f.name] = _scalar(f, v)
    return out


# ---------------- varied valid messages ----------------
_POOLS = {
    FD.TYPE_UINT64: [0, 1, 127, 128, 300, 2**32 - 1, 2**32, 2**63, 2**64 - 1],
    FD.TYPE_UINT32: [0, 1, 127, 128, 16384, 2**31, 2**32 - 1],
    FD.TYPE_INT32: [0, 1, -1, 150, 2**31 - 1, -(2**31)],
    FD.TYPE_INT64: [0, 1, -1, 2**63 - 1, -(2**63), 1_700_000_000],
    FD.TYPE_BOOL: [False, True],
    FD.TYPE_FLOAT: [0.0, -0.0, 1.5, -3.25, 1e-40, 3.4028234663852886e38, float("inf"), float("-inf")],
    FD.TYPE_DOUBLE: [0.0, -0.0, 0.1, -1e308, 5e-324, float("inf")],
    FD.TYPE_STRING: ["", "a", "epoch", "hello world", "\u00fcn\u00efc\u00f6d\u00e9", "\u65e5\u672c\u8a9e",
                     "emoji \U0001F600", "nul\x00byte", 'tab\t"quote"\\', "0x" + "ab" * 32],
    FD.TYPE_BYTES: [b"", b"\x00", b"\xff" * 3, bytes(range(32))],
}


def _random_scalar(f, rng):
    t = f.type
    if rng.random() < 0.6:
        return rng.choice(_POOLS[t])
    if t == FD.TYPE_UINT64:
        return rng.getrandbits(rng.choice([7, 14, 35, 64]))
    if t == FD.TYPE_UINT32:
        return rng.getrandbits(32)
    if t == FD.TYPE_INT32:
        return rng.randint(-(2**31), 2**31 - 1)
    if t == FD.TYPE_INT64:
        return rng.randint(-(2**63), 2**63 - 1)
    if t == FD.TYPE_FLOAT:
        return struct.unpack("<f", struct.pack("<f", rng.uniform(-1e6, 1e6)))[0]
    if t == FD.TYPE_DOUBLE:
        return rng.uniform(-1e12, 1e12)
    if t == FD.TYPE_STRING:
        return "".join(rng.choice("abcXYZ019 _-\u00e9\u4e2d\U0001F680") for _ in range(rng.randint(0, 12)))
    if t == FD.TYPE_BYTES:
        return rng.randbytes(rng.randint(0, 40))
    return rng.choice(_POOLS[t])


def fill(msg, rng, depth=0, everything=False):
    """Sets a random selection of the message's fields (all of them when `everything`)."""
    deep = depth >= 4
    chosen_oneofs = {}
    for o in msg.DESCRIPTOR.oneofs:
        real = [f for f in o.fields if _real_oneof(f) is not None]
        if real and (everything or rng.random() < 0.7):
            chosen_oneofs[o.name] = rng.choice(real)
    for f in msg.DESCRIPTOR.fields:
        o = _real_oneof(f)
        if o is not None:
            if chosen_oneofs.get(o.name) is not f:
                continue
        elif not everything and rng.random() < 0.4:
            continue
        if f.type == FD.TYPE_MESSAGE and deep and not _is_map(f):
            continue
        count = rng.randint(1, 3) if everything else rng.randint(0, 3)
        if _is_map(f):
            kf, vf = f.message_type.fields_by_name["key"], f.message_type.fields_by_name["value"]
            target = getattr(msg, f.name)
            for _ in range(count):
                k = _random_scalar(kf, rng)
                if vf.type == FD.TYPE_MESSAGE:
                    if deep:
                        target[k]  # an empty value message
                    else:
                        fill(target[k], rng, depth + 1)
                else:
                    target[k] = _random_scalar(vf, rng)
        elif f.is_repeated:
            target = getattr(msg, f.name)
            for _ in range(count):
                if f.type == FD.TYPE_MESSAGE:
                    fill(target.add(), rng, depth + 1)
                else:
                    target.append(_random_scalar(f, rng))
        elif f.type == FD.TYPE_MESSAGE:
            sub = getattr(msg, f.name)
            sub.SetInParent()
            fill(sub, rng, depth + 1)
        else:
            setattr(msg, f.name, _random_scalar(f, rng))
    return msg


def samples(full_name, count, seed):
    """Deterministic varied instances of a message: empty, everything set, then random ones."""
    cls = message_class(full_name)
    rng = random.Random(f"{seed}:{full_name}")
    out = [cls(), fill(cls(), rng, everything=True)]
    while len(out) < count:
        out.append(fill(cls(), rng))
    return out


def has_map(desc, seen=None):
    """Whether the message or any message inside it has a map field."""
    seen = set() if seen is None else seen
    if desc.full_name in seen:
        return False
    seen.add(desc.full_name)
    for f in desc.fields:
        if _is_map(f):
            return True
        if f.type == FD.TYPE_MESSAGE and has_map(f.message_type, seen):
            return True
    return False


# ---------------- the C++ tool ----------------
def run_tool(tool, *args, stdin=b""):
    return subprocess.run([str(tool), *args], input=stdin, capture_output=True, check=False)
