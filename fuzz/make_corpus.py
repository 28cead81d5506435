#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (fuzz/corpus/<target>/) from valid values.

The seeds come from the golden vectors in tests/vectors (made by independent libraries) and
from values laid out here by hand: gRPC frames, zstd frames of raw and
RLE blocks, HTTP/2 server answers made with the h2 project's frame and HPACK libraries, and
the full node's answers in the shapes the fake network (tests/fakenet) sends, serialised by
the Python protobuf runtime, and HTTP bodies in each coding the client decodes (zlib's and the
peers' brotli encoder) with response heads as libcurl hands them over.
The protobuf target has no files here: the fuzz binary writes its seeds from the message
tables (MIRN_FUZZ_WRITE_SEEDS, see scripts/fuzz).

The first byte of a seed is the target's selector where it has one (fuzz/fuzz.hpp): the BCS
record's index in fuzz/bcs_targets.cpp, the conversion's index in
fuzz/conversions_target.cpp, the options of the gRPC and URL targets, the binder's
method row (read from python-sdk/src/method_specs.hpp, whose table order it is).

Usage: make_corpus.py           rewrites fuzz/corpus
       make_corpus.py --check   exits 1 when fuzz/corpus differs from a fresh run
"""
import json
import pathlib
import re
import struct
import sys

from hpack import Encoder
from hyperframe import frame as h2f

HERE = pathlib.Path(__file__).resolve().parent
VECTORS = HERE.parent / "tests" / "vectors"
sys.path.insert(0, str(VECTORS))
sys.path.insert(0, str(HERE.parent / "tests"))
from vectorlib import byte_string, uleb  # noqa: E402
from fakenet import bcs as fbcs, keys as fkeys, wire as fwire  # noqa: E402
from fakenet.text import b58, hex_address, hex_id  # noqa: E402

pb = fwire.pb


def load(name):
    return json.loads((VECTORS / name).read_text())


# ---- BCS records: the indices of kRecords in fuzz/bcs_targets.cpp ----
RECORDS = ["TransactionData", "Transaction", "Object", "GenericSignature", "TargetV1", "Manifest", "ManifestInput",
           "ScoreRequest", "ScoreResponse", "HealthResponse", "AdvanceEpochResponse", "GasRequest", "GasResponse"]


def bcs_seeds():
    seeds = {}
    tx = load("transaction.json")
    signing = load("signing.json")
    services = load("bcs_services.json")

    def add(record, name, body):
        seeds[f"{record}-{name}"] = bytes([RECORDS.index(record)]) + body

    for t in tx["transactions"]:
        add("TransactionData", t["name"], bytes.fromhex(t["bcs"]))
    add("Transaction", "signed", bytes.fromhex(signing["signed_transaction"]["signed"]))
    for i, o in enumerate(load("types.json")["objects"]):
        add("Object", i, bytes.fromhex(o["bcs"]))
    for i, k in enumerate(signing["keys"]):
        add("GenericSignature", i, byte_string(bytes.fromhex(k["signature"])))
    add("GenericSignature", "multisig", byte_string(bytes.fromhex(signing["multisig"])))
    for t in load("state.json")["targets"]:
        add("TargetV1", t["name"], bytes.fromhex(t["bytes"]))
    for i, m in enumerate(tx["manifests"][:6]):
        add("Manifest", i, bytes.fromhex(m["input"]))
    for key, record in [("manifest_input", "ManifestInput"), ("score_request", "ScoreRequest"),
                        ("score_response", "ScoreResponse"), ("health_response", "HealthResponse"),
                        ("advance_epoch_response", "AdvanceEpochResponse"), ("gas_request", "GasRequest"),
                        ("gas_response", "GasResponse")]:
        for i, v in enumerate(services[key]):
            add(record, i, bytes.fromhex(v["hex"]))
    return seeds


# ---- gRPC messages: [encoding | zstd offered | small limit, limit / 16, largest piece] ----
def grpc_frame(flag, payload):
    return bytes([flag]) + struct.pack(">I", len(payload)) + payload


def zstd_raw(data):
    # Single segment, one-byte content size, one last raw block.
    return bytes.fromhex("28b52ffd") + bytes([0x20, len(data)]) + (1 | len(data) << 3).to_bytes(3, "little") + data


def zstd_rle(byte, blocks):
    # No content size, a 128 KiB window, `blocks` RLE blocks of 128 KiB each.
    out = bytes.fromhex("28b52ffd") + bytes([0x00, 7 << 3])
    for i in range(blocks):
        last = 1 if i == blocks - 1 else 0
        out += (last | 1 << 1 | (128 << 10) << 3).to_bytes(3, "little") + bytes([byte])
    return out


def grpc_seeds():
    none, identity, zstd, gzip, offered, small = 0, 1, 2, 3, 4, 8
    return {
        "plain-one": bytes([none, 0, 255]) + grpc_frame(0, b"hello"),
        "plain-two-cut": bytes([none, 0, 2]) + grpc_frame(0, b"first") + grpc_frame(0, b"") + grpc_frame(0, b"second"),
        "identity-partial": bytes([identity, 0, 3]) + grpc_frame(0, b"whole") + grpc_frame(0, b"cut")[:6],
        "zstd-raw": bytes([zstd | offered, 0, 7]) + grpc_frame(1, zstd_raw(b"compressed message")),
        "zstd-two-frames": bytes([zstd | offered, 0, 5]) + grpc_frame(1, zstd_raw(b"ab") + zstd_raw(b"cd")),
        "zstd-rle-past-small-limit": bytes([zstd | offered | small, 64, 16]) + grpc_frame(1, zstd_rle(0x61, 1)),
        "zstd-rle-within-limit": bytes([zstd | offered, 0, 255]) + grpc_frame(1, zstd_rle(0x62, 2)),
        "zstd-not-offered": bytes([zstd, 0, 1]) + grpc_frame(1, zstd_raw(b"x")),
        "gzip": bytes([gzip | offered, 0, 1]) + grpc_frame(1, b"\x1f\x8b"),
        "compressed-without-encoding": bytes([none, 0, 1]) + grpc_frame(1, b"x"),
        "over-small-limit": bytes([none | small, 1, 4]) + grpc_frame(0, b"x" * 17),
        "bad-flag": bytes([none, 0, 1]) + grpc_frame(2, b"x"),
    }


# ---- HTTP/2 session: [largest piece], then the server's bytes for stream 1 ----
def h2_answer(*frames):
    return b"".join(f.serialize() for f in frames)


def h2_seeds():
    def settings(ack=False):
        f = h2f.SettingsFrame(0)
        if ack:
            f.flags.add("ACK")
        else:
            f.settings = {h2f.SettingsFrame.MAX_CONCURRENT_STREAMS: 100}
        return f

    def headers(block, end=False):
        f = h2f.HeadersFrame(1)
        f.data = Encoder().encode(block)
        f.flags.add("END_HEADERS")
        if end:
            f.flags.add("END_STREAM")
        return f

    def data(payload, end=False):
        f = h2f.DataFrame(1)
        f.data = payload
        if end:
            f.flags.add("END_STREAM")
        return f

    ok = [(":status", "200"), ("content-type", "application/grpc")]
    ok_zstd = ok + [("grpc-encoding", "zstd")]
    trailers = [("grpc-status", "0"), ("x-trailer", "t")]
    start = [settings(), settings(ack=True)]
    rst = h2f.RstStreamFrame(1)
    rst.error_code = 8
    goaway = h2f.GoAwayFrame(0)
    goaway.last_stream_id = 0
    goaway.error_code = 0
    ping = h2f.PingFrame(0)
    ping.opaque_data = b"12345678"
    cont_head = h2f.HeadersFrame(1)
    block = Encoder().encode(ok)
    cont_head.data = block[:3]
    cont = h2f.ContinuationFrame(1)
    cont.data = block[3:]
    cont.flags.add("END_HEADERS")
    return {
        "unary-ok": bytes([255]) + h2_answer(*start, headers(ok), data(grpc_frame(0, b"reply")), headers(trailers, end=True)),
        "unary-ok-cut": bytes([6]) + h2_answer(*start, headers(ok), data(grpc_frame(0, b"a") + grpc_frame(0, b"bc")),
                                               headers(trailers, end=True)),
        "zstd-reply": bytes([9]) + h2_answer(*start, headers(ok_zstd), data(grpc_frame(1, zstd_raw(b"packed"))),
                                             headers(trailers, end=True)),
        "trailers-only": bytes([4]) + h2_answer(*start, headers(ok + [("grpc-status", "5"), ("grpc-message", "gone%20away")],
                                                                end=True)),
        "http-error": bytes([255]) + h2_answer(*start, headers([(":status", "503")], end=True)),
        "end-without-status": bytes([3]) + h2_answer(*start, headers(ok), data(grpc_frame(0, b"x"), end=True)),
        "reset": bytes([255]) + h2_answer(*start, headers(ok), rst),
        "goaway-ping": bytes([2]) + h2_answer(*start, ping, goaway),
        "continuation": bytes([1]) + h2_answer(*start, cont_head, cont, data(b"", end=False), headers(trailers, end=True)),
    }


# ---- texts ----
def url_seeds():
    cases = load("url.json")["cases"]
    out = {}
    for i, c in enumerate(cases):
        if c.get("base"):
            if i % 4 == 0:
                out[f"base-{i}"] = b"\x01" + (c["base"] + "\n" + c["input"]).encode()
        elif i % 10 == 0:
            out[f"case-{i}"] = b"\x00" + c["input"].encode()
    return out


def multiaddr_seeds():
    m = load("encoding.json")["multiaddr"]
    out = {}
    for i, v in enumerate(m["valid"]):
        out[f"text-{i}"] = b"\x00" + v["text"].encode()
        out[f"bytes-{i}"] = b"\x01" + bytes.fromhex(v["hex"])
    for i, t in enumerate(m["invalid_text"][:8]):
        out[f"bad-text-{i}"] = b"\x00" + t.encode()
    for i, h in enumerate(m["invalid_bytes"]):
        out[f"bad-bytes-{i}"] = b"\x01" + bytes.fromhex(h)
    return out


def codec_seeds():
    e = load("encoding.json")
    hexes = {f"{i}": v["text"].encode() for i, v in enumerate(e["hex"])}
    hexes["upper"] = b"DEADbeef"
    b58 = {f"{i}": v["text"].encode() for i, v in enumerate(e["base58"]) if len(v["text"]) <= 100}
    b64 = {}
    for i, v in enumerate(e["base64"]):
        b64[f"{i}"] = v["text"].encode()
        b64[f"{i}-unpadded"] = v["unpadded"].encode()
    b32 = {}
    bech = e["bech32"]
    for i, v in enumerate(bech["bip173_valid"]):
        b32[f"valid-{i}"] = v["text"].encode()
    for i, v in enumerate(bech["encode"][:6]):
        b32[f"key-{i}"] = v["text"].encode()
        b32[f"parts-{i}"] = v["hrp"].encode() + b"\x00" + bytes.fromhex(v["hex"])
    for i, t in enumerate(bech["bip350_bech32m"][:2] + bech["wrong_checksum"][:1] + bech["bad_padding"][:1]):
        b32[f"refused-{i}"] = t.encode()
    return {"hex": hexes, "base58": b58, "base64": b64, "bech32": b32}


def mnemonic_seeds():
    k = load("keys.json")
    out = {}
    for i, v in enumerate(k["bip39"]):
        if i % 3 == 0:
            out[f"phrase-{i}"] = v["phrase"].encode()
        if i % 5 == 0:
            out[f"entropy-{i}"] = bytes.fromhex(v["entropy"])
    words = k["bip39"][1]["phrase"].split(" ")
    out["spaces"] = ("\u3000".join(words[:6]) + " \t\n " + "\u2003".join(words[6:])).encode()
    out["upper"] = k["bip39"][1]["phrase"].upper().encode()
    out["word-count-13"] = (k["bip39"][1]["phrase"] + " abandon").encode()
    return out


# ---- the argument binder: calls laid out in fuzz/binder_target.cpp's input format ----
def binder_rows():
    """(class, name) of each row in the target's order: the constructor, then the method rows."""
    specs = (HERE.parent / "python-sdk" / "src" / "method_specs.hpp").read_text()
    return [("MirnClient", "__new__")] + re.findall(r'method\("(\w+)", "(\w+)"', specs)


def binder_seeds():
    rows = binder_rows()
    fast, tuple_form = 0, 1
    u8, u64, to_str, to_bytes = 10, 8, 0, 1  # converter choices (binder_target.cpp's `convert`)

    def none():
        return bytes([0, 0])

    def small(v):
        return bytes([2, v & 0xFF])

    def text(kind, body):
        return bytes([kind, len(body)]) + body

    def string(body):
        return text(5, body)

    def blob(body):
        return text(6, body)

    def param(i):
        return bytes([0, i])

    def again(i):
        return bytes([3, i])

    def subclass(i):
        return bytes([4, i])

    def unknown(body):
        return bytes([7, len(body)]) + body

    def not_str(b):
        return bytes([6, b])

    def call(cls, name, form, args, keywords, converters=b""):
        body = bytes([rows.index((cls, name)), form, len(args)]) + b"".join(args)
        body += bytes([len(keywords)]) + b"".join(k + v for k, v in keywords)
        return body + converters

    c, k = "MirnClient", "Keypair"
    return {
        "new-chain": call(c, "__new__", tuple_form, [], [(param(1), string(b"testnet"))], bytes([to_str])),
        "new-two-positional": call(c, "__new__", fast, [none(), none()], []),
        "balance": call(c, "get_balance", fast, [string(b"0x2")], [], bytes([to_str])),
        "balance-twice": call(c, "get_balance", fast, [string(b"0x2")], [(param(0), string(b"0x3"))]),
        "epoch-none": call(c, "get_epoch", fast, [none()], []),
        "targets-keywords": call(c, "list_targets", tuple_form, [],
                                 [(param(1), bytes([1, 1])), (param(3), small(20)), (subclass(0), none())],
                                 bytes([u8, u64])),
        "transfer-missing": call(c, "transfer_coin", fast, [none()], [(param(2), small(1))]),
        "validator": call(c, "add_validator", fast, [blob(b"k" * i) for i in range(9)], [], bytes([to_bytes] * 9)),
        "metadata-duplicate": call(c, "update_validator_metadata", fast, [none()],
                                   [(param(1), string(b"/ip4/1.2.3.4")), (again(0), none())]),
        "manifest-unknown": call(c, "model_manifest", fast, [string(b"https://a")], [(unknown(b"\xed\xa0\x80x"), none())]),
        "sign-not-str": call(k, "sign", tuple_form, [], [(not_str(0), blob(b"tx"))]),
        "generate-one": call(k, "generate", fast, [small(1)], []),
    }


# ---- conversions of the node's answers: the indices of kConversions in fuzz/conversions_target.cpp ----
CONVERSIONS = ["Object", "ObjectSet", "Manifest", "BalanceChange", "Checkpoint", "ExecutedTransaction",
               "ExecuteTransactionResponse", "SimulateTransactionResponse", "SystemState"]


def conversion_seeds():
    seeds = {}

    def add(conversion, name, message):
        body = message if isinstance(message, bytes) else message.SerializeToString(deterministic=True)
        seeds[f"{conversion}-{name}"] = bytes([CONVERSIONS.index(conversion)]) + body

    objects = [fwire.object_to_wire(fbcs.decode_all(fbcs.OBJECT, bytes.fromhex(o["bcs"])))
               for o in load("types.json")["objects"]]
    for i, o in enumerate(objects):
        add("Object", i, o)
    add("ObjectSet", "all", pb.ObjectSet(objects=objects))
    for i, m in enumerate(load("transaction.json")["manifests"][:3]):
        add("Manifest", i, fwire.manifest_to_wire(fbcs.decode_all(fbcs.MANIFEST, bytes.fromhex(m["input"]))))

    address = bytes(range(32))
    for name, amount in [("decrease", "-1500"), ("increase", "+42"), ("i128-min", str(-2**127)),
                         ("i128-max", str(2**127 - 1))]:
        add("BalanceChange", name, pb.BalanceChange(address=hex_address(address), amount=amount))

    def digest(label):
        return b58(fbcs.b2b(label))

    def owner(kind, value=None):
        if kind == 1:
            return pb.Owner(kind=1, address=hex_address(value))
        return pb.Owner(kind=2, version=value) if kind == 2 else pb.Owner(kind=3)

    gas, created, shared = bytes([7]) * 32, bytes([8]) * 32, bytes([9]) * 32
    fee = pb.TransactionFee(base_fee=10, operation_fee=20, value_fee=3, total_fee=33)
    changed = [
        pb.ChangedObject(object_id=hex_id(gas), object_type="Coin", id_operation=1, input_state=2, input_version=4,
                         input_digest=digest(b"gas in"), input_owner=owner(1, address), output_state=2,
                         output_version=9, output_digest=digest(b"gas out"), output_owner=owner(1, address)),
        pb.ChangedObject(object_id=hex_id(created), object_type="StakedMirn", id_operation=2, input_state=1,
                         output_state=2, output_version=9, output_digest=digest(b"created"),
                         output_owner=owner(1, address)),
        pb.ChangedObject(object_id=hex_id(shared), object_type="Target", id_operation=3, input_state=2,
                         input_version=6, input_digest=digest(b"deleted"), input_owner=owner(2, 3), output_state=1),
    ]
    unchanged = [pb.UnchangedSharedObject(kind=1, object_id=hex_id(bytes(31) + b"\x01"), version=1,
                                          digest=digest(b"system state"), object_type="SystemState")]
    success = pb.TransactionEffects(
        status=pb.ExecutionStatus(success=True), epoch=3, fee=fee, transaction_digest=digest(b"tx"),
        gas_object_index=0, dependencies=[digest(b"dep 1"), digest(b"dep 2")], lamport_version=9,
        changed_objects=changed, unchanged_shared_objects=unchanged)
    failure = pb.TransactionEffects()
    failure.CopyFrom(success)
    failure.status.CopyFrom(pb.ExecutionStatus(success=False, error=pb.ExecutionError(
        description="object not found", kind=5, object_id=hex_id(created))))
    del failure.changed_objects[1:]
    changes = [pb.BalanceChange(address=hex_address(address), amount="-33")]
    for name, effects in [("success", success), ("failure", failure)]:
        executed = pb.ExecutedTransaction(
            digest=digest(b"tx"), effects=effects, checkpoint=12, timestamp=fwire.timestamp(1_700_000_000_123),
            balance_changes=changes, objects=pb.ObjectSet(objects=objects[:2]))
        add("ExecutedTransaction", name, executed)
        add("ExecuteTransactionResponse", name, pb.ExecuteTransactionResponse(transaction=executed))
        add("SimulateTransactionResponse", name, pb.SimulateTransactionResponse(transaction=executed))

    summary = pb.CheckpointSummary(
        digest=digest(b"summary"), epoch=3, sequence_number=12, total_network_transactions=40,
        content_digest=digest(b"contents"), previous_digest=digest(b"previous"), epoch_rolling_transaction_fees=fee,
        timestamp=fwire.timestamp(1_700_000_000_123),
        commitments=[pb.CheckpointCommitment(kind=1, digest=digest(b"live objects"))])
    signature = pb.ValidatorAggregatedSignature(epoch=3, signature=fkeys.bls_signature(b"summary"), bitmap=[0, 1, 3])
    add("Checkpoint", "plain", pb.Checkpoint(sequence_number=12, digest=summary.digest, summary=summary,
                                             signature=signature))
    member = pb.ValidatorCommitteeMember(
        authority_key=fkeys.bls_public_key(b"validator 0"), weight=10000,
        network_metadata=pb.ValidatorNetworkMetadata(
            consensus_address="/ip4/127.0.0.1/tcp/8100/http", hostname="validator-0",
            protocol_key=fkeys.ed25519_public_key(b"worker 0"), network_key=fkeys.ed25519_public_key(b"network 0")))
    summary.end_of_epoch_data.CopyFrom(pb.EndOfEpochData(
        next_epoch_validator_committee=pb.ValidatorCommittee(epoch=4, members=[member]),
        next_epoch_protocol_version=2, epoch_commitments=[pb.CheckpointCommitment(kind=1, digest=digest(b"epoch 3"))]))
    add("Checkpoint", "end-of-epoch", pb.Checkpoint(sequence_number=12, digest=summary.digest, summary=summary,
                                                    signature=signature))

    add("SystemState", "fixture", bytes.fromhex(load("system_state_wire.json")["state"]["wire"]))
    return seeds


# ---- the HTTP client's body decoder and head reader (fuzz/http_targets.cpp) ----
HTTP_CODINGS = ["zstd", "gzip", "deflate", "br"]


def http_body_seeds():
    import zlib
    from peers import bombs

    text = b"a body of the blob store, " * 40

    def deflated(wbits):
        c = zlib.compressobj(9, zlib.DEFLATED, wbits)
        return c.compress(text) + c.flush()

    bodies = {
        "zstd": zstd_raw(text[:200]), "zstd-rle": zstd_rle(0x61, 3), "gzip": deflated(31), "deflate": deflated(15),
        "deflate-raw": deflated(-15), "br": bombs.encode("br", len(text), text),
    }
    seeds = {}
    for name, body in bodies.items():
        coding = HTTP_CODINGS.index(name.split("-")[0])
        seeds[name] = bytes([coding, 6]) + body  # in steps of 7 bytes
    seeds["gzip-then-more"] = bytes([1, 0]) + deflated(31) + b"more"
    seeds["gzip-two-members"] = bytes([1, 0]) + deflated(31) + deflated(31)
    seeds["gzip-padded-members"] = bytes([1, 2]) + deflated(31) + bytes(8) + deflated(31) + bytes(512)
    # zstd frames declaring a window past zstd's limit (256 MiB), and at it (128 MiB) with a content size.
    seeds["zstd-window-past-limit"] = bytes([0, 3]) + bytes.fromhex("28b52ffd00") + bytes([18 << 3]) + b"\x29\0\0hello"
    seeds["zstd-window-at-limit-stated"] = bytes([0, 0]) + bytes.fromhex("28b52ffd80") + bytes([17 << 3, 5, 0, 0, 0]) \
        + b"\x29\0\0hello"
    return seeds


def http_head_seeds():
    # The first byte seeds the statuses: 100 + (b + 37 * heads so far) % 500.
    return {
        "final": bytes([100]) + b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nHTTP/1.1: x\r\nContent-Length: 12\r\n"
                                b"\r\nHTTP/1.1: 500\r\n",
        "interim": bytes([0]) + b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 137 x\r\nContent-Encoding: br\r\n\r\n"
                                b"HTTP/1.1 174 y\r\n\r\nHTTP/1.1 211 z\r\nTransfer-Encoding: zstd, chunked\r\n"
                                b"Location: /next\r\n\r\nContent-Encoding: gzip\r\n",
        "lengths": bytes([100]) + b"HTTP/1.1 200 OK\r\nContent-Length: 7 ,\t7,\r\nContent-Length: 7, +8\r\n"
                                  b"Content-Length: 9223372036854775808\r\n\r\n",
    }


def corpus():
    texts = codec_seeds()
    return {"bcs": bcs_seeds(), "grpc-messages": grpc_seeds(), "h2-session": h2_seeds(), "url": url_seeds(),
            "multiaddr": multiaddr_seeds(), **texts, "mnemonic": mnemonic_seeds(), "binder": binder_seeds(),
            "conversions": conversion_seeds(), "http-body": http_body_seeds(), "http-head": http_head_seeds()}


def main(argv):
    root = HERE / "corpus"
    want = {f"{target}/{name}": body for target, seeds in corpus().items() for name, body in seeds.items()}
    have = {str(p.relative_to(root)): p.read_bytes() for p in root.rglob("*") if p.is_file()} if root.exists() else {}
    if "--check" in argv[1:]:
        if want != have:
            print(f"{root} differs from a fresh run of {pathlib.Path(argv[0]).name}", file=sys.stderr)
            return 1
        return 0
    for stale in set(have) - set(want):
        (root / stale).unlink()
    for rel, body in want.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(body)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
