"""Manifests that state 4 GiB or more, as any model owner or data submitter can put them on the
ledger: one of them leaves the system state readable for everyone (get_latest_system_state,
get_active_models, get_model_manifests, and fetch_model's direct URL for every model), its size
reaches Python as the exact int, and a download is bounded by the whole size stated. The
manifests the module makes itself (commit_model, submit_data, score) still refuse 4 GiB or more,
at the call."""
import base58
import pytest

from client_support import client_of, run
from fakenet import bcs
from fakenet.state import ModelRecord, PendingUpdateRecord, StakingPoolRecord, TargetRecord
from module_support import Keypair
from peers import bombs

GIB4 = 2**32
U64_MAX = 2**64 - 1
OWNER = bytes([0xAB]) * 32
KEY = bytes([1]) * 32
COMMITMENTS = {"weights_commitment": b"\x04" * 32, "embedding_commitment": b"\x05" * 32,
               "decryption_key_commitment": b"\x06" * 32}
BLOB = b"weights as stored"
UNIT = b"0123456789abcdef"

# Models in id byte order: one of an ordinary size and four whose manifests state 4 GiB or more.
PLAIN, AT_4GIB, AT_MAX, UPDATING, BOUNDED = (bytes([b]) * 32 for b in (0x10, 0x20, 0x30, 0x40, 0x50))
TARGET = bytes([0x61]) * 32
# A truncation to 32 bits would leave 1000 of BOUNDED's size: its body decodes to 1001 bytes.
BOUNDED_SIZE = GIB4 + 1000
BOUNDED_BODY = (UNIT * 63)[:1001]


def hex_id(b: bytes) -> str:
    return "0x" + b.hex()


def seed(node):
    direct = node.store.put("w", BLOB)
    gzipped = node.store.put("bounded", bombs.encode("gzip", len(BOUNDED_BODY), UNIT), encoding="gzip")

    def model(state, n, size, url=direct, **fields):
        extra = {"decryption_key": KEY, "embedding": [0.5]} if state in ("active", "inactive") else {}
        return ModelRecord(OWNER, StakingPoolRecord(bytes([0x90 + n]) * 32), state=state, commit_epoch=1,
                           manifest=bcs.Manifest(url, bytes([n]) * 32, size), **COMMITMENTS, **extra, **fields)

    update = PendingUpdateRecord(bcs.Manifest(direct, b"\x07" * 32, U64_MAX), b"\x01" * 32, b"\x02" * 32,
                                 b"\x03" * 32, 2)
    with node.ledger.lock:
        node.ledger.system.models.update({
            PLAIN: model("active", 1, len(BLOB)),
            AT_4GIB: model("pending", 2, GIB4),
            AT_MAX: model("inactive", 3, U64_MAX),
            UPDATING: model("active", 4, GIB4 + 7, pending_update=update),
            BOUNDED: model("active", 5, BOUNDED_SIZE, url=gzipped),
        })
    node.ledger.add_target(TargetRecord(TARGET, status="filled", embedding=[0.0],
                                        winning_data_manifest=bcs.Manifest(direct, b"\x08" * 32, U64_MAX)))


def test_the_system_state_reads_whole_with_sizes_of_4_gib_and_more(fake_node):
    seed(fake_node)

    async def main():
        client = await client_of(fake_node)
        return (await client.get_latest_system_state(), await client.get_active_models(),
                await client.get_model_manifests([hex_id(i) for i in (PLAIN, AT_4GIB, AT_MAX, UPDATING, BOUNDED)]))

    state, active, manifests = run(main())
    models = vars(state.model_registry.models)
    size = lambda m: m.V1.metadata.V1.size  # noqa: E731
    assert [size(models[hex_id(PLAIN)].V1.Active.manifest), size(models[hex_id(AT_4GIB)].V1.Pending.manifest),
            size(models[hex_id(AT_MAX)].V1.Inactive.manifest), size(models[hex_id(UPDATING)].V1.Active.manifest),
            size(models[hex_id(UPDATING)].V1.Active.pending_update.manifest)] == [
        len(BLOB), GIB4, U64_MAX, GIB4 + 7, U64_MAX]
    assert [m.model_id for m in active] == [hex_id(PLAIN), hex_id(UPDATING), hex_id(BOUNDED)]
    assert [(m.size, type(m.size)) for m in manifests] == [
        (len(BLOB), int), (GIB4, int), (U64_MAX, int), (GIB4 + 7, int), (BOUNDED_SIZE, int)]
    key = base58.b58encode(KEY).decode()
    assert [m.decryption_key for m in manifests] == [key, None, key, key, key]


@pytest.mark.parametrize("method, object_id, body", [
    ("fetch_model", PLAIN, BLOB),  # a model of an ordinary size beside them
    ("fetch_model", AT_MAX, BLOB),
    ("fetch_model", BOUNDED, BOUNDED_BODY),  # decodes past the low 32 bits of the size stated, not past it
    ("fetch_submission_data", TARGET, BLOB),  # a target's manifest, read from its BCS bytes
], ids=["plain", "2^64-1", "bound", "target"])
def test_downloads_go_to_the_manifests_url_bounded_by_its_whole_size(fake_node, method, object_id, body):
    seed(fake_node)

    async def main():
        return await getattr(await client_of(fake_node), method)(hex_id(object_id))

    assert run(main()) == body
    assert [r.path.split("/")[1] for r in fake_node.store.requests()] == ["blobs"]  # no proxy


@pytest.fixture(scope="module")
def four_gib():
    """4 GiB of zeros that nothing writes: the pages stay unmapped, so the process's resident set
    does not grow by them."""
    return bytes(GIB4)


TOO_LONG = "{} is 4294967296 bytes long; a manifest holds at most 4294967295 bytes"
OUT_OF_RANGE = "out of range integral type conversion attempted"
URL = "https://d.example/x"


# Each call hashes the 4 GiB before it measures them (some seconds), except score given a checksum.
@pytest.mark.parametrize("method, args, cls, text", [
    ("commit_model", lambda big: ("0x1", URL, big, base58.b58encode(KEY).decode(), [1.0]), ValueError,
     TOO_LONG.format("encrypted_weights")),
    ("submit_data", lambda big: ("0x7", big, URL, "0x1", [1.0], 0.5, []), ValueError, TOO_LONG.format("data")),
    ("score", lambda big: (URL, [], [1.0], big, "checksum"), OverflowError, OUT_OF_RANGE),
], ids=["commit_model", "submit_data", "score"])
def test_the_module_makes_no_manifest_of_4_gib_or_more(fake_node, four_gib, method, args, cls, text):
    client = run(client_of(fake_node))
    signer = () if method == "score" else (Keypair.generate(),)
    with pytest.raises(cls) as e:  # at the call: no awaitable, nothing sent
        getattr(client, method)(*signer, *args(four_gib))
    assert (type(e.value), str(e.value)) == (cls, text)
    assert fake_node.calls("ExecuteTransaction") == [] and fake_node.calls("Score") == []
