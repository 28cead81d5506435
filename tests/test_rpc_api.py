"""The typed full-node API of rpc/api end to end: rpc_api_probe runs its operations, the owned-object
stream and execute-and-wait against the fake network. The oracles are the fake's request log and
its own BCS, wire forms and digests, the protobuf runtime and PyNaCl-backed signatures made by
mirn_sdk.Keypair."""
import json
import os
import pathlib
import subprocess
import time

import grpc
import pytest
from google.protobuf import duration_pb2
from google.rpc import error_details_pb2

from conftest import built_tool
from fakenet import Push, bcs, text, wire
from fakenet.status import error_info, status_bytes
from fakenet.wire import pb
from fakenet_support import FEE, Account, transfer

BUILD = pathlib.Path(os.environ.get("MIRN_BUILD_DIR", pathlib.Path(__file__).resolve().parent.parent / "build"))
PROBE = BUILD / "rpc" / "api" / "rpc_api_probe"

OBJECT_MASK = ["object_id", "version", "digest", "object_type", "owner", "contents", "previous_transaction"]
RECIPIENT = bytes(range(32))
NESTED_OWNER = ("error converting from protobuf: field: object reason: FIELD_INVALID description: "
                "error converting from protobuf: field: owner reason: FIELD_MISSING")

# Skipped on a partial build; under MIRN_REQUIRE_ORACLES=1 (scripts/test) a missing probe fails.
pytestmark = pytest.mark.skipif(built_tool(PROBE) is None, reason="rpc_api_probe is not built")


def probe(node, *commands, stdin=None, timeout=60):
    """Runs the commands in order over one client; returns the probe's JSON lines."""
    args = [str(PROBE), node.url]
    for i, command in enumerate(commands):
        args += (["+"] if i else []) + [str(a) for a in command]
    done = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stdout + done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


def status(line, code=None, message=None):
    """The status of a line, checked against a code name and (when given) message."""
    assert "status" in line, line
    s = line["status"]
    if code is not None:
        assert s["code"] == code, s
    if message is not None:
        assert s["message"] == message, s
    return s


def headers(s) -> dict:
    return dict(s["metadata"])


def clear(path):
    """A hook answer: the real answers with the member at the dotted `path` cleared."""
    def edit(answers):
        for answer in answers:
            *parents, name = path.split(".")
            message = answer
            for p in parents:
                message = getattr(message, p)
            message.ClearField(name)
        return answers
    return edit


class World:
    """Alice with three coins: one already spent on a stored transaction, and a signed transfer
    (`tx`, `data`) that has not run yet."""

    def __init__(self, node):
        self.node = node
        self.alice = Account(node, 10_000, 500, 20_000)
        stored = self.alice.request(transfer(self.alice.coins[1], RECIPIENT, 10), [self.alice.coins[0]])
        self.stored = node.execute(stored.transaction, stored.signatures)
        coin = self.alice.coins[2]
        self.data = bcs.TransactionData(transfer(coin, RECIPIENT, 100), self.alice.address, [coin.ref])
        self.tx = self.alice.keypair.sign(self.data.encode())
        self.digest = text.b58(self.data.digest)
        self.coin_id = text.hex_id(coin.object_id)


# ---------------- one table over the operations ----------------
NOT_FOUND, UNKNOWN, INTERNAL = "NotFound", "Unknown", "Internal"
TX_MISSING = "error converting from protobuf: field: transaction reason: FIELD_MISSING"
EFFECTS_MISSING = "error converting from protobuf: field: effects reason: FIELD_MISSING"
BARE_EPOCH = [pb.GetEpochResponse(epoch=pb.Epoch(epoch=0))]

# (command, method, answer without the member, what that gives, edit making the member malformed,
#  what that gives)
OPERATIONS = [
    (lambda w: ["object", w.coin_id], "GetObject", [pb.GetObjectResponse()], (NOT_FOUND, "no object returned"),
     clear("object.owner"), (UNKNOWN, NESTED_OWNER)),
    (lambda w: ["object", w.coin_id, 1], "GetObject", [pb.GetObjectResponse()], (NOT_FOUND, "no object returned"),
     clear("object.owner"), (UNKNOWN, NESTED_OWNER)),
    (lambda w: ["latest_checkpoint"], "GetCheckpoint", [pb.GetCheckpointResponse()],
     (NOT_FOUND, "no checkpoint returned"), clear("checkpoint.signature"),
     (UNKNOWN, "error converting from protobuf: field: signature reason: FIELD_MISSING")),
    (lambda w: ["checkpoint", 0], "GetCheckpoint", [pb.GetCheckpointResponse()], (NOT_FOUND, "no checkpoint returned"),
     clear("checkpoint.summary"), (UNKNOWN, "error converting from protobuf: field: summary reason: FIELD_MISSING")),
    (lambda w: ["protocol_version"], "GetEpoch", BARE_EPOCH, (NOT_FOUND, "protocol version not found"), None, None),
    (lambda w: ["system_state"], "GetEpoch", [pb.GetEpochResponse()],
     (NOT_FOUND, "epoch not found in get system state response"), clear("epoch.system_state.parameters"),
     (INTERNAL, "system_state could not be converted to domain type: Missing parameters")),
    (lambda w: ["system_state"], "GetEpoch", BARE_EPOCH,
     (NOT_FOUND, "system_state not found in get system state response"), None, None),
    (lambda w: ["protocol_config"], "GetEpoch", BARE_EPOCH, (NOT_FOUND, "protocol config not found"), None, None),
    (lambda w: ["architecture_version"], "GetEpoch", BARE_EPOCH, (NOT_FOUND, "protocol config not found"), None, None),
    (lambda w: ["balance", "0x" + w.alice.address.hex()], "GetBalance", [pb.GetBalanceResponse()],
     (NOT_FOUND, "balance not found in response"), None, None),
    (lambda w: ["chain_name"], "GetServiceInfo", [pb.GetServiceInfoResponse()],
     (NOT_FOUND, "chain not found in service info response"), None, None),
    (lambda w: ["server_version"], "GetServiceInfo", [pb.GetServiceInfoResponse()],
     (NOT_FOUND, "server_version not found in service info response"), None, None),
    (lambda w: ["transaction", w.stored.digest], "GetTransaction", [pb.GetTransactionResponse()],
     (NOT_FOUND, "transaction not found"), clear("transaction.effects"), (UNKNOWN, EFFECTS_MISSING)),
    # Execution and simulation check nothing themselves: the conversion names the member.
    (lambda w: ["execute", w.tx.hex()], "ExecuteTransaction", [pb.ExecuteTransactionResponse()], (UNKNOWN, TX_MISSING),
     clear("transaction.effects"), (UNKNOWN, EFFECTS_MISSING)),
    (lambda w: ["simulate", w.data.encode().hex()], "SimulateTransaction", [pb.SimulateTransactionResponse()],
     (UNKNOWN, TX_MISSING), clear("transaction.effects"), (UNKNOWN, EFFECTS_MISSING)),
    # Whole responses: only the node's status can fail them.
    (lambda w: ["epoch"], "GetEpoch", None, None, None, None),
    (lambda w: ["list_targets"], "ListTargets", None, None, None, None),
]


@pytest.mark.parametrize("command, method, absent, absent_gives, malform, malformed_gives", OPERATIONS)
def test_each_operation_reports_absent_member_node_status_and_malformed_member(
        fake_node, command, method, absent, absent_gives, malform, malformed_gives):
    world = World(fake_node)
    cases = []
    if absent is not None:
        fake_node.hook(method, messages=absent, headers=(("x-fake", "absent"),))
        cases.append("absent")
    node_details = [error_info("BUSY", shard="7"),
                    error_details_pb2.RetryInfo(retry_delay=duration_pb2.Duration(seconds=2, nanos=5))]
    fake_node.hook(method, status=grpc.StatusCode.FAILED_PRECONDITION, message="node says no", details=node_details,
                   trailing=(("x-custom", "kept"),))
    cases.append("status")
    if malform is not None:
        fake_node.hook(method, messages=malform, headers=(("x-fake", "malformed"),))
        cases.append("malformed")

    lines = probe(fake_node, *[command(world)] * len(cases))
    assert len(lines) == len(cases)
    for case, line in zip(cases, lines):
        if case == "status":
            # Unchanged: code, message, the details bytes and the custom trailer.
            s = status(line, "FailedPrecondition", "node says no")
            assert s["details"] == status_bytes(grpc.StatusCode.FAILED_PRECONDITION, "node says no", node_details).hex()
            assert headers(s)["x-custom"] == "kept"
            continue
        code, message = absent_gives if case == "absent" else malformed_gives
        s = status(line, code, message)
        assert s["details"] == ""
        # A conversion failure keeps the response's headers; a check of the client's own does not.
        assert ("x-fake" in headers(s)) == (code == UNKNOWN), s
    assert len(fake_node.calls(method)) == len(cases)


# ---------------- the requests on the wire ----------------
def test_the_request_log_shows_each_request_exactly(fake_node):
    world = World(fake_node)
    address = world.alice.address
    lines = probe(fake_node, ["object", world.coin_id], ["object", "0x" + world.coin_id[-6:], 1],
                  ["balance", "0x" + address.hex()], ["latest_checkpoint"], ["checkpoint", 0], ["epoch"], ["epoch", 0],
                  ["epoch", "--mask", "epoch,first_checkpoint"], ["protocol_version"], ["system_state"],
                  ["protocol_config"], ["architecture_version"], ["chain_name"], ["server_version"],
                  ["transaction", world.stored.digest], ["list_targets", "--page-size", 3, "--status", "open"],
                  ["simulate", world.data.encode().hex()], ["execute", world.tx.hex()])
    status(lines[1], NOT_FOUND)  # no such object; the request is what counts here
    del lines[1]
    assert all("value" in line for line in lines), [line for line in lines if "value" not in line]

    def requests(method):
        return [c.request for c in fake_node.calls(method)]

    def paths(request):
        assert request.HasField("read_mask")
        return list(request.read_mask.paths)

    current, versioned = requests("GetObject")
    assert current == pb.GetObjectRequest(object_id=world.coin_id, read_mask={"paths": OBJECT_MASK})
    assert versioned.object_id == "0x" + "0" * 58 + world.coin_id[-6:] and versioned.version == 1
    # The owner without "0x": 64 hex digits.
    assert requests("GetBalance") == [pb.GetBalanceRequest(owner=address.hex())]
    latest, zero = requests("GetCheckpoint")
    assert latest.WhichOneof("checkpoint_id") is None and paths(latest) == ["summary", "signature"]
    assert zero.WhichOneof("checkpoint_id") == "sequence_number" and zero.sequence_number == 0
    epoch_masks = [(r.epoch if r.HasField("epoch") else None, paths(r)) for r in requests("GetEpoch")]
    assert epoch_masks == [(None, ["epoch", "protocol_config.protocol_version"]),
                           (0, ["epoch", "protocol_config.protocol_version"]), (None, ["epoch", "first_checkpoint"]),
                           (None, ["epoch", "protocol_config.protocol_version"]), (None, ["system_state", "epoch"]),
                           (None, ["epoch", "protocol_config"]), (None, ["epoch", "protocol_config"])]
    assert [c.raw for c in fake_node.calls("GetServiceInfo")] == [b"", b""]
    assert requests("GetTransaction") == [pb.GetTransactionRequest(
        digest=world.stored.digest, read_mask={"paths": ["digest", "effects", "checkpoint", "timestamp",
                                                         "balance_changes"]})]
    assert requests("ListTargets") == [pb.ListTargetsRequest(page_size=3, status="open")]

    # Transactions: the fake rebuilds exactly the signed BCS from the wire form; reference ids are
    # 64 hex digits without "0x"; the signature travels as signed.
    signed = bcs.decode_signed_transaction(world.tx)
    [simulate] = requests("SimulateTransaction")
    [execute] = requests("ExecuteTransaction")
    for request in (simulate, execute):
        assert [c.encode() for c in wire.transaction_candidates(request.transaction)] == [world.data.encode()]
        assert request.transaction.digest == world.digest
        assert request.transaction.gas_payment[0].object_id == world.coin_id[2:]
    assert paths(simulate) == ["transaction.effects", "transaction.balance_changes", "transaction.objects"]
    assert not simulate.HasField("field_3")
    assert paths(execute) == ["effects", "balance_changes", "objects"]
    assert list(execute.signatures) == [wire.signature_to_wire(signed.signatures[0])]


# ---------------- answers the client reads ----------------
@pytest.mark.parametrize("value, expect", [
    ("+7", 7), ("18446744073709551615", 2**64 - 1), ("007", 7),
    ("7 ", None), (" 7", None), ("-7", None), ("-3", None), ("18446744073709551616", None), ("", None), ("+", None),
    ("0x7", None), ("7.0", None), ("++7", None), (None, None),
])
def test_architecture_version_reads_only_digits_with_an_optional_plus(fake_node, value, expect):
    def edit(answers):
        attributes = answers[0].epoch.protocol_config.attributes
        del attributes["model_architecture_version"]
        if value is not None:
            attributes["model_architecture_version"] = value
        return answers
    fake_node.hook("GetEpoch", messages=edit)
    [line] = probe(fake_node, ["architecture_version"])
    if expect is None:
        status(line, NOT_FOUND, "model_architecture_version not found in protocol config")
    else:
        assert line == {"value": expect}


@pytest.mark.parametrize("seconds, nanos, expect", [
    (12, 345_678_901, 12_345), (0, 999_999, 0), (0, 1_000_000, 1), (1_700_000_000, 999_999_999, 1_700_000_000_999),
    (18_446_744_073_709_551, 615_999_999, 2**64 - 1),
    # Beyond 64 bits or negative: refused rather than wrapped into a plausible time.
    (18_446_744_073_709_551, 616_000_000, None), (2**63 - 1, 0, None), (-1, 0, None), (0, -1, None),
    ("absent", 0, "absent"),
])
def test_transaction_timestamps_in_milliseconds(fake_node, seconds, nanos, expect):
    world = World(fake_node)

    def edit(answers):
        if seconds == "absent":
            answers[0].transaction.ClearField("timestamp")
        else:
            answers[0].transaction.timestamp.seconds = seconds
            answers[0].transaction.timestamp.nanos = nanos
        return answers
    fake_node.hook("GetTransaction", messages=edit)
    [line] = probe(fake_node, ["transaction", world.stored.digest])
    if expect is None:
        status(line, UNKNOWN, "error converting from protobuf: field: timestamp reason: FIELD_INVALID description: "
                              "out of range integral type conversion attempted")
        return
    result = line["value"]
    assert result["timestamp_ms"] == (None if expect == "absent" else expect)
    assert (result["digest"], result["checkpoint"]) == (world.stored.digest, world.stored.checkpoint)
    assert result["effects"]["V1"]["transaction_digest"] == world.stored.digest


@pytest.mark.parametrize("digest, error", [
    ("", "Invalid digest length. Expected 32 bytes"),
    (text.b58(b"\x01" * 31), "Invalid digest length. Expected 32 bytes"),
    ("0OIl", None),
])
def test_the_transaction_digest_goes_through_the_strict_parser(fake_node, digest, error):
    world = World(fake_node)

    def edit(answers):
        answers[0].transaction.digest = digest
        return answers
    fake_node.hook("GetTransaction", messages=edit)
    [line] = probe(fake_node, ["transaction", world.stored.digest])
    s = status(line)
    assert s["code"] == UNKNOWN
    assert s["message"].startswith("error converting from protobuf: field: digest reason: FIELD_INVALID description: ")
    if error is not None:
        assert s["message"].endswith(error)


def test_an_execution_without_objects_gives_an_empty_set(fake_node):
    world = World(fake_node)
    fake_node.hook("ExecuteTransaction", messages=clear("transaction.objects"))
    [line] = probe(fake_node, ["execute", world.tx.hex()])
    assert line["value"]["objects"] == []
    assert line["value"]["effects"]["V1"]["status"] == "Success"


# ---------------- the owned-object stream ----------------
def object_id(form) -> str:
    """The id of an object's dictionary form: the first 32 bytes of its contents."""
    return "0x" + form["data"]["contents"]["$bytes"][:64]


def owned_lines(lines):
    """The kinds of a stream's lines: an object's id, "status:<code>", "end", or the value."""
    out = []
    for line in lines:
        if "value" in line:
            out.append(object_id(line["value"]) if isinstance(line["value"], dict) else line["value"])
        elif "status" in line:
            out.append("status:" + line["status"]["code"])
        else:
            out.append("end" if line == {"end": True} else line)
    return out


def _passthrough(answers):
    return answers


@pytest.mark.parametrize("name, hooks, options, expect, requests", [
    # An empty first page ends the stream even with a token.
    ("empty_page_with_token", [dict(messages=[pb.ListOwnedObjectsResponse(next_page_token=b"more")])], [],
     ["end"], 1),
    ("pages_of_2_2_1", [], ["--page-size", 2], [0, 1, 2, 3, 4, "end"], 3),
    ("failure_after_two_pages", [dict(messages=_passthrough, times=2),
                                 dict(status=grpc.StatusCode.UNAVAILABLE, message="page lost")],
     ["--page-size", 2], [0, 1, 2, 3, "status:Unavailable", "end"], 3),
    ("first_page_fails", [dict(status=grpc.StatusCode.INTERNAL, message="no")], [], ["status:Internal", "end"], 1),
    # No read-ahead: a page is asked for only when the last one is handed out.
    ("take_2", [], ["--page-size", 2, "--take", 2], [0, 1], 1),
    ("take_3", [], ["--page-size", 2, "--take", 3], [0, 1, 2], 2),
    ("creating_sends_nothing", [], ["--take", 0], [], 0),
])
def test_owned_object_stream(fake_node, name, hooks, options, expect, requests):
    owner = b"\x0a" * 32
    coins = [fake_node.ledger.add_coin(owner, 10 * (i + 1)) for i in range(5)]
    fake_node.ledger.add_object("StakedMirn", b"\x00" * 8, owner)
    for hook in hooks:
        fake_node.hook("ListOwnedObjects", **hook)
    lines = probe(fake_node, ["owned", owner.hex(), "--type", "Coin", *options])
    ids = {"0x" + c.object_id.hex(): i for i, c in enumerate(coins)}
    assert [ids.get(x, x) for x in owned_lines(lines)] == expect
    calls = [c.request for c in fake_node.calls("ListOwnedObjects")]
    assert len(calls) == requests
    # Every page: the caller's request unchanged but for the previous page's token.
    for i, request in enumerate(calls):
        first = pb.ListOwnedObjectsRequest(owner=owner.hex(), object_type="Coin", read_mask={"paths": OBJECT_MASK})
        if "--page-size" in options:
            first.page_size = 2
        if i:
            assert request.page_token and request.page_token != calls[i - 1].page_token
            request = pb.ListOwnedObjectsRequest.FromString(request.SerializeToString())
            request.ClearField("page_token")
        assert request == first


@pytest.mark.parametrize("mask, sent", [(None, OBJECT_MASK), ("object_id", ["object_id"]), ("", [])])
def test_the_default_mask_only_when_the_request_has_none(fake_node, mask, sent):
    owner = b"\x0b" * 32
    fake_node.ledger.add_coin(owner, 5)
    options = [] if mask is None else ["--mask", mask]
    lines = probe(fake_node, ["owned", owner.hex(), *options])
    [request] = [c.request for c in fake_node.calls("ListOwnedObjects")]
    assert request.HasField("read_mask") and list(request.read_mask.paths) == sent
    # An object read through a narrower mask cannot be converted: one UNKNOWN item, no metadata.
    # (The fake answers an empty mask with whole objects.)
    assert owned_lines(lines)[-1] == "end"
    if mask:
        s = status(lines[0], UNKNOWN)
        assert s["metadata"] == []


def test_an_unconvertible_object_is_one_item_and_the_stream_goes_on(fake_node):
    owner = b"\x0c" * 32
    coins = [fake_node.ledger.add_coin(owner, 1 + i) for i in range(3)]

    def strip_second_owner(answers):
        answers[0].objects[1].ClearField("owner")
        return answers
    fake_node.hook("ListOwnedObjects", messages=strip_second_owner, headers=(("x-fake", "page"),))
    lines = probe(fake_node, ["owned", owner.hex()])
    assert owned_lines(lines) == ["0x" + coins[0].object_id.hex(), "status:Unknown", "0x" + coins[2].object_id.hex(),
                                  "end"]
    s = status(lines[1], UNKNOWN, NESTED_OWNER)
    assert s["metadata"] == []
    # The domain object form: the coin's balance after its id, the owner as written.
    assert lines[0]["value"]["owner"] == {"AddressOwner": owner.hex()}


@pytest.mark.parametrize("stuck, requests", [((b"A",), 2), ((b"A", b"B"), 3)])
def test_a_repeated_page_token_is_one_failure_after_its_page(fake_node, stuck, requests):
    owner = b"\x0e" * 32
    coins = [fake_node.ledger.add_coin(owner, 1 + i) for i in range(2)]
    fake_node.stuck_page_tokens = stuck
    lines = probe(fake_node, ["owned", owner.hex()])
    ids = ["0x" + c.object_id.hex() for c in coins]
    assert owned_lines(lines) == ids * requests + ["status:Internal", "end"]
    status(lines[-2], INTERNAL, "next_page_token 0x41 was already sent in this listing")
    assert len(fake_node.calls("ListOwnedObjects")) == requests


def test_cancelling_the_stream_resets_the_page_in_flight(fake_node):
    owner = b"\x0d" * 32
    fake_node.ledger.add_coin(owner, 1)
    fake_node.hook("ListOwnedObjects", delay=3.0)
    start = time.monotonic()
    lines = probe(fake_node, ["owned", owner.hex(), "--cancel-after", 0.3], ["chain_name"])
    assert time.monotonic() - start < 2.5
    assert owned_lines(lines) == ["status:Cancelled", "end", "localnet"]


# ---------------- execute and wait ----------------
def execute_and_wait(node, tx: bytes, *options, then=()):
    """Runs execute_and_wait with the signed bytes given on stdin."""
    return probe(node, ["execute_and_wait", "-", *options], *then, stdin=tx.hex() + "\n")


STREAM_ERROR = "Transaction executed but checkpoint stream had an error: "


@pytest.mark.parametrize("push, options, expect", [
    (Push(), [], "ok"),
    (Push("unrelated_first"), [], "ok"),
    (Push("delay", delay=0.5), ["--timeout", 5], "ok"),
    (Push("omit"), ["--timeout", 0.5], "Transaction executed but checkpoint wait timed out"),
    (Push("close"), [], STREAM_ERROR + 'status: Aborted, message: "checkpoint stream ended unexpectedly", details: [], '
                        "metadata: MetadataMap { headers: {} }"),
    (Push("error", code=grpc.StatusCode.DATA_LOSS, message="gone"), [], STREAM_ERROR + 'status: DataLoss, message: "gone"'),
])
def test_execute_and_wait_outcomes(fake_node, push, options, expect):
    world = World(fake_node)
    fake_node.push = push
    [line] = execute_and_wait(fake_node, world.tx, *options)
    if expect == "ok":
        assert line["value"]["effects"]["V1"]["transaction_digest"] == world.digest
    else:
        s = status(line)
        assert s["code"] == INTERNAL and s["message"].startswith(expect) and s["metadata"] == []
    # Subscribed first, then executed once, whatever the outcome.
    subscribe, execute = fake_node.calls("SubscribeCheckpoints"), fake_node.calls("ExecuteTransaction")
    assert len(subscribe) == len(execute) == 1 and subscribe[0].time <= execute[0].time
    assert list(subscribe[0].request.read_mask.paths) == ["transactions.digest", "sequence_number"]
    assert fake_node.ledger.balance(RECIPIENT) == 110


def _late_answer(seconds):
    def answer(answers):
        time.sleep(seconds)  # the checkpoint is published before the answer leaves
        return answers
    return answer


@pytest.mark.parametrize("name, hook, push, timeout", [
    # The checkpoint reaches the open stream before the execution's answer: not missed.
    ("answer_after_the_checkpoint", dict(messages=_late_answer(1.0)), Push(), 0.5),
    # The wait is counted from the end of the execution, not from the start of the call.
    ("execution_longer_than_the_timeout", dict(delay=1.0), Push("delay", delay=0.5), 0.8),
])
def test_the_wait_starts_when_the_execution_ends(fake_node, name, hook, push, timeout):
    world = World(fake_node)
    fake_node.push = push
    fake_node.hook("ExecuteTransaction", **hook)
    [line] = execute_and_wait(fake_node, world.tx, "--timeout", timeout)
    assert line["value"]["effects"]["V1"]["transaction_digest"] == world.digest


def test_execute_and_wait_failures_of_the_calls(fake_node):
    world = World(fake_node)
    fake_node.hook("SubscribeCheckpoints", status=grpc.StatusCode.UNAVAILABLE, message="no subscriptions")
    fake_node.hook("ExecuteTransaction", status=grpc.StatusCode.FAILED_PRECONDITION, message="locked")
    fake_node.hook("ExecuteTransaction", messages=clear("transaction.effects"), headers=(("x-fake", "executed"),))
    lines = execute_and_wait(fake_node, world.tx, then=[["execute_and_wait", world.tx.hex()]] * 2)
    s = status(lines[0])
    assert s["code"] == INTERNAL and s["message"].startswith('RPC error: status: Unavailable, message: "no subscriptions"')
    s = status(lines[1])
    assert s["code"] == INTERNAL and s["message"].startswith('RPC error: status: FailedPrecondition, message: "locked"')
    assert len(fake_node.calls("ExecuteTransaction")) == 2  # none after the failed subscription
    # Executed, then a response that cannot be converted: UNKNOWN with the execution's headers.
    s = status(lines[2], UNKNOWN, EFFECTS_MISSING)
    assert headers(s)["x-fake"] == "executed"


FAILED_EFFECTS = "Failure { error: InsufficientCoinBalance }"


@pytest.mark.parametrize("name, push, hook, failed_effects, expect, answered, effects_status", [
    # The execution answered: whatever failed afterwards, and whatever its text says, the failure
    # carries the status the answer's effects report, success or failure, by which alone the
    # submission decides a retry.
    ("timed_out", Push("omit"), None, False, (INTERNAL, "Transaction executed but checkpoint wait timed out"), True,
     "Success"),
    ("stream_failed", Push("error", message="already locked"), None, False, (INTERNAL, STREAM_ERROR), True, "Success"),
    ("answer_unconvertible", Push(), dict(messages=clear("transaction.effects.transaction_digest")), False,
     (UNKNOWN, "error converting from protobuf"), True, "Success"),
    ("failed_effects_then_stream_failed", Push("error", message="already locked"), None, True,
     (INTERNAL, STREAM_ERROR), True, FAILED_EFFECTS),
    ("failed_effects_then_answer_unconvertible", Push(), dict(messages=clear("transaction.effects.transaction_digest")),
     True, (UNKNOWN, "error converting from protobuf"), True, FAILED_EFFECTS),
    # An answer without effects: executed, with no status to go by.
    ("answer_without_effects", Push("error", message="already locked"), dict(messages=clear("transaction.effects")),
     False, (INTERNAL, STREAM_ERROR), True, None),
    # A refusal of the execution: no answer, nothing ran.
    ("refused", Push(), dict(status=grpc.StatusCode.ABORTED, message="already locked"), False,
     (INTERNAL, 'RPC error: status: Aborted, message: "already locked"'), False, None),
])
def test_execute_and_wait_tells_what_the_execution_answered(fake_node, name, push, hook, failed_effects, expect,
                                                            answered, effects_status):
    world = World(fake_node)
    fake_node.push = push
    if hook is not None:
        fake_node.hook("ExecuteTransaction", **hook)
    if failed_effects:
        fake_node.fail_next()
    [line] = probe(fake_node, ["execute_and_wait_effect", world.tx.hex(), "--timeout", 0.5])
    s = status(line, expect[0])
    assert s["message"].startswith(expect[1]), s
    assert line["answered"] is answered
    assert line["effects_status"] == effects_status
    assert len(fake_node.calls("ExecuteTransaction")) == 1


@pytest.mark.parametrize("request_, expect", [
    (pb.ExecuteTransactionRequest(), "Request is missing the required transaction field"),
    (pb.ExecuteTransactionRequest(transaction=pb.Transaction(sender="00" * 32)),
     "Failed to convert transaction: error converting from protobuf: field: digest reason: FIELD_MISSING"),
])
def test_a_request_that_cannot_be_awaited_is_never_executed(fake_node, request_, expect):
    [line] = probe(fake_node, ["wait_request", request_.SerializeToString().hex()])
    status(line, INTERNAL, expect)
    assert len(fake_node.calls("SubscribeCheckpoints")) == 1
    assert fake_node.calls("ExecuteTransaction") == []


# A subscription the node ended at once is not executed on; one whose headers never come is
# given up after the timeout (reset), and the client goes on.
@pytest.mark.parametrize("switch, expect", [
    ("ended", 'RPC error: status: Aborted, message: "checkpoint stream ended before the transaction was executed", '),
    ("late_headers",
     'RPC error: status: DeadlineExceeded, message: "checkpoint subscription did not open within 500ms", '),
])
def test_a_subscription_over_or_not_open_is_never_executed_on(fake_node, switch, expect):
    world = World(fake_node)
    if switch == "ended":
        fake_node.hook("SubscribeCheckpoints", messages=[])
    else:
        fake_node.late_subscription_headers = True
    lines = execute_and_wait(fake_node, world.tx, "--timeout", 0.5, then=[["chain_name"]])
    s = status(lines[0], INTERNAL)
    assert s["message"].startswith(expect), s["message"]
    assert lines[1] == {"value": "localnet"}
    assert len(fake_node.calls("SubscribeCheckpoints")) == 1
    assert fake_node.calls("ExecuteTransaction") == []
    assert fake_node.ledger.balance(RECIPIENT) == 10  # the stored transfer's only
    deadline = time.monotonic() + 5
    while fake_node.subscriptions.count() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert fake_node.subscriptions.count() == 0


def test_cancelling_mid_wait_ends_both_calls_and_the_client_goes_on(fake_node):
    world = World(fake_node)
    fake_node.push = Push("omit")
    start = time.monotonic()
    lines = execute_and_wait(fake_node, world.tx, "--timeout", 30, "--cancel-after", 0.5, then=[["chain_name"]])
    assert time.monotonic() - start < 10
    s = status(lines[0])
    assert s["code"] == INTERNAL and s["message"].startswith(STREAM_ERROR + "status: Cancelled")
    assert lines[1] == {"value": "localnet"}
    # The subscription was reset: the fake closes its side within its polling interval.
    deadline = time.monotonic() + 5
    while fake_node.subscriptions.count() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert fake_node.subscriptions.count() == 0
    assert len(fake_node.calls("ExecuteTransaction")) == 1


def test_a_transfer_signed_by_keypair_executes_and_moves_the_balances(fake_node):
    alice = Account(fake_node, 10_000, 500)
    coin = alice.coins[0]
    data = bcs.TransactionData(transfer(coin, RECIPIENT, 3_000), alice.address, [coin.ref])
    signed = alice.keypair.sign(data.encode())
    [result, queried] = execute_and_wait(fake_node, signed, then=[["transaction", text.b58(data.digest)]])
    effects = result["value"]["effects"]["V1"]
    assert effects["status"] == "Success" and effects["transaction_digest"] == text.b58(data.digest)
    assert sorted((c["address"], c["amount"]) for c in result["value"]["balance_changes"]) == sorted(
        [(alice.address.hex(), -3_000 - FEE), (RECIPIENT.hex(), 3_000)])
    assert fake_node.ledger.balance(alice.address) == 10_500 - 3_000 - FEE
    assert fake_node.ledger.balance(RECIPIENT) == 3_000
    # The objects the node returned, as domain objects: the gas coin at its new version.
    versions = {object_id(o): o["data"]["version"] for o in result["value"]["objects"]}
    assert versions[text.hex_id(coin.object_id)] == 2
    stored = fake_node.ledger.transactions[data.digest]
    assert queried["value"]["checkpoint"] == stored.checkpoint
    assert queried["value"]["timestamp_ms"] == stored.timestamp.seconds * 1000 + stored.timestamp.nanos // 1_000_000
