"""The client facade (sdk::MirnClient) end to end: sdk_client_probe builds one facade and runs its
operations against the fake network. The oracles are the fake's ledger and request log; the
texts are written here by hand."""
import json
import os
import pathlib
import subprocess

import pytest

from conftest import built_tool
from fakenet import bcs, text
from fakenet.wire import pb
from fakenet_support import Account, transfer

BUILD = pathlib.Path(os.environ.get("MIRN_BUILD_DIR", pathlib.Path(__file__).resolve().parent.parent / "build"))
PROBE = BUILD / "sdk" / "sdk_client_probe"
RECIPIENT = bytes(range(32))

# Skipped on a partial build; under MIRN_REQUIRE_ORACLES=1 (scripts/test) a missing probe fails.
pytestmark = pytest.mark.skipif(built_tool(PROBE) is None, reason="sdk_client_probe is not built")


def probe(node, *commands, services=(), timeout=60):
    """Runs the commands in order through one facade; returns the probe's JSON lines.
    `services`: any of "scoring", "admin", "faucet", connected at build time."""
    args = [str(PROBE)]
    for name in services:
        args += [f"--{name}", node.urls[f"{name}_url"]]
    args.append(node.url)
    for i, command in enumerate(commands):
        args += (["+"] if i else []) + [str(a) for a in command]
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stdout + done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


def not_found(line, message):
    assert "status" in line, line
    assert (line["status"]["code"], line["status"]["message"]) == ("NotFound", message)
    # A status the client makes itself carries no response headers.
    assert line["status"]["metadata"] == [], line


class World:
    """Alice with two coins, a stored transfer, and a signed transfer that has not run yet."""

    def __init__(self, node):
        self.alice = Account(node, 10_000, 20_000)
        stored = self.alice.request(transfer(self.alice.coins[0], RECIPIENT, 10), [self.alice.coins[0]])
        self.stored = node.execute(stored.transaction, stored.signatures)
        coin = self.alice.coins[1]
        self.data = bcs.TransactionData(transfer(coin, RECIPIENT, 100), self.alice.address, [coin.ref])
        self.tx = self.alice.keypair.sign(self.data.encode())
        self.coin = coin


BARE_EPOCH = [pb.GetEpochResponse(epoch=pb.Epoch(epoch=0))]

# (command, method, an answer without the member, the NOT_FOUND text)
ABSENT = [
    (lambda w: ["object", text.hex_id(w.coin.object_id)], "GetObject", [pb.GetObjectResponse()], "no object returned"),
    (lambda w: ["object", text.hex_id(w.coin.object_id), 1], "GetObject", [pb.GetObjectResponse()],
     "no object returned"),
    (lambda w: ["server_version"], "GetServiceInfo", [pb.GetServiceInfoResponse()],
     "server_version not found in service info response"),
    (lambda w: ["chain_name"], "GetServiceInfo", [pb.GetServiceInfoResponse()],
     "chain not found in service info response"),
    (lambda w: ["system_state"], "GetEpoch", [pb.GetEpochResponse()], "epoch not found in get system state response"),
    (lambda w: ["system_state"], "GetEpoch", BARE_EPOCH, "system_state not found in get system state response"),
    (lambda w: ["architecture_version"], "GetEpoch", [pb.GetEpochResponse()], "protocol config not found"),
    (lambda w: ["architecture_version"], "GetEpoch", BARE_EPOCH, "protocol config not found"),
    (lambda w: ["latest_checkpoint"], "GetCheckpoint", [pb.GetCheckpointResponse()], "no checkpoint returned"),
    (lambda w: ["checkpoint", 0], "GetCheckpoint", [pb.GetCheckpointResponse()], "no checkpoint returned"),
    (lambda w: ["balance", w.alice.address.hex()], "GetBalance", [pb.GetBalanceResponse()],
     "balance not found in response"),
]


@pytest.mark.parametrize("command, method, absent, message", ABSENT)
def test_an_absent_member_is_not_found_with_its_text(fake_node, command, method, absent, message):
    world = World(fake_node)
    fake_node.hook(method, messages=absent, headers=(("x-fake", "absent"),))
    [line] = probe(fake_node, command(world))
    not_found(line, message)


def test_each_operation_answers_from_the_node(fake_node):
    world = World(fake_node)
    ledger = fake_node.ledger
    coin_id = text.hex_id(world.coin.object_id)
    balance = ledger.balance(world.alice.address)
    lines = probe(fake_node, ["object", coin_id], ["object", coin_id, 1], ["chain_name"], ["server_version"],
                  ["system_state"], ["list_targets"], ["transaction", world.stored.digest], ["latest_checkpoint"],
                  ["checkpoint", 0], ["balance", world.alice.address.hex()], ["simulate", world.data.encode().hex()],
                  ["execute", world.tx.hex()])
    assert all("value" in line for line in lines), lines
    values = [line["value"] for line in lines]
    assert values[0] == {"id": coin_id, "version": world.coin.version}
    assert values[1] == {"id": coin_id, "version": 1}
    assert values[2:4] == [ledger.chain, ledger.server]
    assert values[4] == {"epoch": ledger.current_epoch.epoch}
    assert values[5] == {"targets": 0}
    assert values[6]["digest"] == world.stored.digest
    assert values[8] == {"sequence_number": 0}
    assert values[9] == balance
    digest = text.b58(world.data.digest)
    assert values[10] == {"digest": digest, "status": "Success"}
    assert values[11] == {"digest": digest, "status": "Success"}
    # The listing request goes out exactly as given: empty.
    assert [c.raw for c in fake_node.calls("ListTargets")] == [b""]


@pytest.mark.parametrize("value, expect", [
    ("", None), ("+", None), ("-3", None), ("12a", None), (str(2**64), None), (None, None),
    ("+12", 12), ("0012", 12), (str(2**64 - 1), 2**64 - 1),
])
def test_architecture_version_is_a_strict_u64(fake_node, value, expect):
    def edit(answers):
        attributes = answers[0].epoch.protocol_config.attributes
        attributes.pop("model_architecture_version", None)
        if value is not None:
            attributes["model_architecture_version"] = value
        return answers
    fake_node.hook("GetEpoch", messages=edit)
    [line] = probe(fake_node, ["architecture_version"])
    if expect is None:
        not_found(line, "model_architecture_version not found in protocol config")
    else:
        assert line == {"value": expect}
    [request] = [c.request for c in fake_node.calls("GetEpoch")]
    assert list(request.read_mask.paths) == ["epoch", "protocol_config"] and not request.HasField("epoch")


def test_get_object_through_two_copies_is_served_one_at_a_time(fake_node):
    """The first answer is held back a second: the second GetObject may only arrive after it."""
    world = World(fake_node)
    fake_node.hook("GetObject", delay=1.0)
    ids = [text.hex_id(world.coin.object_id), text.hex_id(world.alice.coins[0].object_id)]
    lines = probe(fake_node, ["objects_together", *ids])
    assert [line["value"]["id"] for line in lines] == ids
    first, second = fake_node.calls("GetObject")
    assert second.time - first.time >= 1.0


def test_the_services_named_at_build_time(fake_node):
    epoch = fake_node.ledger.current_epoch.epoch
    lines = probe(fake_node, ["health"], ["advance_epoch"], services=("scoring", "admin", "faucet"))
    assert lines == [{"value": True}, {"value": epoch + 1}]
    assert fake_node.ledger.current_epoch.epoch == epoch + 1
    # Without them the calls say which URL was missing.
    lines = probe(fake_node, ["health"], ["advance_epoch"])
    assert lines == [{"error": "Service not configured: No scoring_url was provided when creating MirnClient"},
                     {"error": "Service not configured: No admin_url was provided when creating MirnClient"}]


# ---------------- submission and the coin look-ups ----------------
def test_a_locked_gas_coin_is_excluded_and_the_transfer_retried(fake_node):
    alice = Account(fake_node, 100_000, 50_000, 10_000)
    big, middle, small = alice.coins
    fake_node.ledger.lock_object(big.object_id)
    [line] = probe(fake_node, ["transfer", alice.keypair.to_encoded(), text.hex_id(small.object_id),
                               RECIPIENT.hex(), 7])
    assert line["value"]["status"] == "Success", line
    first, second = [c.request for c in fake_node.calls("ExecuteTransaction")]
    # Every coin, largest first; then without the one the refusal named.
    gas = [[ref.object_id for ref in r.transaction.gas_payment] for r in (first, second)]
    assert gas == [[c.object_id.hex() for c in (big, middle, small)], [c.object_id.hex() for c in (middle, small)]]
    assert line["value"]["digest"] == second.transaction.digest
    # The pause of a second came before the retry's listing.
    listings = fake_node.calls("ListOwnedObjects")
    assert [c.request.page_size for c in listings] == [1000, 1000]
    assert listings[1].time - fake_node.calls("ExecuteTransaction")[0].time >= 1.0


def test_auto_fetch(fake_node):
    alice = Account(fake_node, 5, 9, 9)
    nobody = bytes([7]) * 32
    lines = probe(fake_node, ["auto_fetch_coin", alice.address.hex()], ["auto_fetch_coin", nobody.hex()],
                  ["auto_fetch_object", text.hex_id(alice.coins[2].object_id)],
                  ["auto_fetch_object", "0x" + "ab" * 32])
    # The first of the two largest; the owner's text without "0x".
    assert lines[0] == {"value": {"id": text.hex_id(alice.coins[1].object_id), "version": alice.coins[1].version}}
    assert lines[1] == {"error": "No coin found for " + nobody.hex()}
    assert lines[2] == {"value": {"id": text.hex_id(alice.coins[2].object_id), "version": alice.coins[2].version}}
    assert lines[3]["error"].startswith('status: NotFound, message: "')
    [listing] = [c.request for c in fake_node.calls("ListOwnedObjects")][:1]
    assert listing == pb.ListOwnedObjectsRequest(owner=alice.address.hex(), page_size=1000, object_type="Coin",
                                                 read_mask={"paths": ["object_id", "version", "digest", "object_type",
                                                                      "owner", "contents", "previous_transaction"]})
