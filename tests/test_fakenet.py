"""The fake full node (tests/fakenet) against a grpcio client with the test-side protobuf classes:
read masks, paging, the executor's checks and coin kinds, checkpoint push modes, hooks, the
request log and epochs. Transactions are signed by mirn_sdk.Keypair."""
import concurrent.futures
import json
import pathlib
import struct
import time

import grpc
import nacl.signing
import pytest
from google.rpc import error_details_pb2, status_pb2

from fakenet import Push, bcs, text, wire
from fakenet.failures import INSUFFICIENT_COIN_BALANCE
from fakenet.keys import decompress_G1, decompress_G2  # py_ecc's, imported without its recursion limit
from fakenet.state import ModelRecord, StakingPoolRecord
from fakenet.wire import pb
from fakenet_support import FEE, Account, Rpc, mask, transfer

TESTS = pathlib.Path(__file__).resolve().parent
VECTORS = TESTS / "vectors"
OBJECT_MASK = ["object_id", "version", "digest", "object_type", "owner", "contents", "previous_transaction"]


@pytest.fixture
def rpc(fake_node):
    client = Rpc(fake_node.port)
    yield client
    client.close()


def status_of(err: grpc.RpcError):
    return err.code(), err.details()


RECIPIENT = bytes(range(32))


def _assert_all_set(message, skip=()):
    for field in message.DESCRIPTOR.fields:
        if field.name in skip or field.is_repeated:
            continue
        assert message.HasField(field.name), f"{message.DESCRIPTOR.name}.{field.name}"


# ---------------- BCS against independently made vectors ----------------
def test_bcs_matches_the_committed_transaction_and_signing_vectors():
    vectors = json.loads((VECTORS / "transaction.json").read_text())["transactions"]
    for v in vectors:
        data = bcs.decode_transaction_data(bytes.fromhex(v["bcs"]))
        assert data.encode().hex() == v["bcs"], v["name"]
        assert text.b58(data.digest) == v["digest"], v["name"]
        # The node rebuilds the BCS from the wire form, tensors from the request's bytes: a
        # signalling NaN cannot cross the Python floats of the decoded message.
        raw = wire.transaction_to_wire(data).SerializeToString()
        message = pb.Transaction.FromString(raw)
        assert data.encode() in [c.encode() for c in wire.transaction_candidates(message, raw)], v["name"]
        if v["name"] != "reveal_special_floats":
            assert data.encode() in [c.encode() for c in wire.transaction_candidates(message)], v["name"]

    signed = json.loads((VECTORS / "signing.json").read_text())["signed_transaction"]
    tx = bcs.decode_signed_transaction(bytes.fromhex(signed["signed"]))
    assert tx.data.encode().hex() == signed["tx_data"]
    assert text.b58(tx.data.digest) == signed["digest"]
    key = nacl.signing.SigningKey(bytes.fromhex(signed["secret"]))
    assert tx.signatures[0] == b"\x00" + key.sign(bcs.signing_digest(tx.data)).signature + key.verify_key.encode()


@pytest.mark.parametrize("hexbytes, error", [
    ("00" + "08" + "f401000000000000" + "11" * 32 + "00" + "00", "remaining input"),
    ("00" + "08" + "f401000000000000" + "11" * 31, "unexpected end of input"),
    ("01" + "08", "expected variant index 0 <= i < 1"),
    ("00" + "1a", "expected variant index 0 <= i < 26"),
    ("8000", "ULEB128 encoding was not minimal in size"),
])
def test_bcs_refuses_malformed_transaction_data(hexbytes, error):
    with pytest.raises(bcs.BcsError, match=error):
        bcs.decode_transaction_data(bytes.fromhex(hexbytes))


# ---------------- read masks ----------------
def test_read_masks_keep_exactly_the_named_paths(fake_node, rpc):
    alice = Account(fake_node, 10_000)
    rpc("ExecuteTransaction", alice.request(transfer(alice.coins[0], RECIPIENT, 5), [alice.coins[0]]))
    seq = len(fake_node.ledger.checkpoints) - 1

    obj = rpc("GetObject", pb.GetObjectRequest(object_id=text.hex_id(alice.coins[0].object_id),
                                               read_mask=mask(*OBJECT_MASK))).object
    assert all(obj.HasField(f) for f in OBJECT_MASK)

    # Nested: only the protocol version inside the protocol config.
    epoch = rpc("GetEpoch", pb.GetEpochRequest(read_mask=mask("epoch", "protocol_config.protocol_version"))).epoch
    assert epoch == pb.Epoch(epoch=0, protocol_config=pb.ProtocolConfig(protocol_version=1))

    # Repeated: every transaction keeps only its digest.
    cp = rpc("GetCheckpoint", pb.GetCheckpointRequest(sequence_number=seq,
                                                      read_mask=mask("transactions.digest", "sequence_number")))
    tx = fake_node.ledger.checkpoints[seq].transactions[0]
    assert cp.checkpoint == pb.Checkpoint(sequence_number=seq, transactions=[pb.ExecutedTransaction(digest=tx.digest)])

    # No mask: the whole message.
    whole = rpc("GetCheckpoint", pb.GetCheckpointRequest(sequence_number=seq)).checkpoint
    assert whole == fake_node.ledger.checkpoints[seq]


@pytest.mark.parametrize("path", ["sumary", "summary.epoch.value", "", "transactions.", "protocol_config.attributes.x"])
def test_an_unknown_read_mask_path_is_invalid_argument(fake_node, rpc, path):
    for method, request in (("GetCheckpoint", pb.GetCheckpointRequest(read_mask=mask("sequence_number", path))),
                            ("GetEpoch", pb.GetEpochRequest(read_mask=mask(path)))):
        with pytest.raises(grpc.RpcError) as err:
            rpc(method, request)
        assert err.value.code() == grpc.StatusCode.INVALID_ARGUMENT
        assert f'"{path}"' in err.value.details()
        details = dict(err.value.trailing_metadata())["grpc-status-details-bin"]
        status = status_pb2.Status.FromString(details)
        assert status.details[0].type_url == "/google.rpc.BadRequest"


# ---------------- owned objects, balances, paging ----------------
def test_owned_objects_page_with_type_filter_and_tokens_present_iff_more_remain(fake_node, rpc):
    owner = b"\x0a" * 32
    coins = [fake_node.ledger.add_coin(owner, 10 * (i + 1)) for i in range(5)]
    fake_node.ledger.add_object("StakedMirn", b"\x00" * 8, owner)
    fake_node.ledger.add_coin(b"\x0b" * 32, 1_000)  # someone else's

    assert rpc("GetBalance", pb.GetBalanceRequest(owner=owner.hex())).balance == 150
    assert rpc("GetBalance", pb.GetBalanceRequest(owner="0x" + owner.hex())).balance == 150

    seen, token, sizes = [], None, []
    while True:
        page = rpc("ListOwnedObjects", pb.ListOwnedObjectsRequest(owner=owner.hex(), page_size=2, page_token=token,
                                                                  object_type="Coin", read_mask=mask("object_id")))
        sizes.append(len(page.objects))
        seen += [o.object_id for o in page.objects]
        assert page.objects[0] == pb.Object(object_id=page.objects[0].object_id)
        if not page.HasField("next_page_token"):
            break
        token = page.next_page_token
    assert sizes == [2, 2, 1]
    # Inside an object message the id has no "0x", unlike a model or target id.
    assert seen == [c.object_id.hex() for c in coins]

    everything = rpc("ListOwnedObjects", pb.ListOwnedObjectsRequest(owner=owner.hex()))
    assert len(everything.objects) == 6 and not everything.HasField("next_page_token")
    assert everything.objects[-1].object_type == "StakedMirn"


@pytest.mark.parametrize("count, page_size, first_page", [(51, None, 50), (1001, 5000, 1000), (3, 0, 3)])
def test_page_size_defaults_to_50_and_is_capped_at_1000(fake_node, rpc, count, page_size, first_page):
    owner = b"\x0c" * 32
    for _ in range(count):
        fake_node.ledger.add_coin(owner, 1)
    page = rpc("ListOwnedObjects", pb.ListOwnedObjectsRequest(owner=owner.hex(), page_size=page_size))
    assert len(page.objects) == first_page
    assert page.HasField("next_page_token") == (count > first_page)


@pytest.mark.parametrize("stuck, tokens", [
    ((b"A",), [b"A", b"A", b"A"]),
    ((b"A", b"B"), [b"A", b"B", b"A"]),
])
def test_a_stuck_cursor_answers_the_first_page_with_its_tokens_in_turn(fake_node, rpc, stuck, tokens):
    owner = b"\x0d" * 32
    coins = [fake_node.ledger.add_coin(owner, 1) for _ in range(3)]
    fake_node.stuck_page_tokens = stuck
    token, got = None, []
    for _ in tokens:
        page = rpc("ListOwnedObjects", pb.ListOwnedObjectsRequest(owner=owner.hex(), page_size=2, page_token=token))
        assert [o.object_id for o in page.objects] == [c.object_id.hex() for c in coins[:2]]
        token = page.next_page_token
        got.append(token)
    assert got == tokens


def test_large_cursors_page_one_object_at_a_time_with_tokens_of_their_size(fake_node, rpc):
    owner = b"\x0d" * 32
    coins = [fake_node.ledger.add_coin(owner, 1) for _ in range(3)]
    fake_node.owned_page_token_size = 4096
    token, listed, tokens = None, [], []
    while True:
        page = rpc("ListOwnedObjects", pb.ListOwnedObjectsRequest(owner=owner.hex(), page_size=50, page_token=token))
        listed += [o.object_id for o in page.objects]
        if not page.HasField("next_page_token"):
            break
        token = page.next_page_token
        tokens.append(token)
    assert listed == [c.object_id.hex() for c in coins]
    assert [len(t) for t in tokens] == [4096, 4096] and tokens[0] != tokens[1]


@pytest.mark.parametrize("request_", [
    pb.ListOwnedObjectsRequest(owner="zz"),
    pb.ListOwnedObjectsRequest(),
    pb.ListOwnedObjectsRequest(owner="0x1", page_token=b"not a token"),
    pb.ListOwnedObjectsRequest(owner="0x1", object_type="coin"),
])
def test_owned_object_requests_that_are_refused(rpc, request_):
    with pytest.raises(grpc.RpcError) as err:
        rpc("ListOwnedObjects", request_)
    assert err.value.code() == grpc.StatusCode.INVALID_ARGUMENT


# ---------------- the executor ----------------
def test_a_transfer_signed_by_mirn_sdk_executes_moves_balances_and_is_checkpointed(fake_node, rpc):
    alice = Account(fake_node, 10_000, 500)
    coin = alice.coins[0]
    answer = rpc("ExecuteTransaction", alice.request(transfer(coin, RECIPIENT, 3_000), [coin])).transaction
    assert set(f.name for f, _ in answer.ListFields()) == {"effects", "balance_changes", "objects"}

    effects = answer.effects
    _assert_all_set(effects)
    assert effects.status == pb.ExecutionStatus(success=True)
    assert effects.fee.total_fee == FEE and effects.lamport_version == 2 and effects.epoch == 0
    changed = {c.object_id: c for c in effects.changed_objects}
    moved = changed[text.hex_id(coin.object_id)]
    assert (moved.input_version, moved.output_version, moved.id_operation) == (1, 2, 1)
    assert moved.input_digest == text.b58(coin.digest)
    assert effects.gas_object_index == list(changed).index(text.hex_id(coin.object_id))
    _assert_all_set(moved)
    [created] = [c for c in effects.changed_objects if c.id_operation == 2]
    _assert_all_set(created, skip={"input_version", "input_digest", "input_owner"})
    assert created.output_owner == pb.Owner(kind=1, address=RECIPIENT.hex())
    assert {(b.address, b.amount) for b in answer.balance_changes} == {
        (alice.address.hex(), str(-3_000 - FEE)), (RECIPIENT.hex(), "3000")}

    assert fake_node.ledger.balance(alice.address) == 10_500 - 3_000 - FEE
    assert fake_node.ledger.balance(RECIPIENT) == 3_000
    # The old version stays readable; the current one is version 2, written by this transaction.
    digest = text.b58(bcs.TransactionData(transfer(coin, RECIPIENT, 3_000), alice.address, [coin.ref]).digest)
    old = rpc("GetObject", pb.GetObjectRequest(object_id=text.hex_id(coin.object_id), version=1)).object
    new = rpc("GetObject", pb.GetObjectRequest(object_id=coin.object_id.hex())).object
    assert (old.version, old.digest, new.version, new.previous_transaction) == (1, text.b58(coin.digest), 2, digest)
    assert struct.unpack("<Q", new.contents)[0] == 10_000 - 3_000 - FEE

    stored = rpc("GetTransaction", pb.GetTransactionRequest(digest=digest)).transaction
    # Object ids inside references and object messages are 64 digits without "0x".
    assert [r.object_id for r in stored.transaction.gas_payment] == [coin.object_id.hex()]
    assert stored.transaction.kind.transfer_coin.coin.object_id == coin.object_id.hex()
    assert new.object_id == coin.object_id.hex()
    latest = rpc("GetCheckpoint", pb.GetCheckpointRequest()).checkpoint
    assert stored.checkpoint == latest.sequence_number
    assert [t.transaction for t in latest.contents.transactions] == [digest]
    assert latest.summary.total_network_transactions == 1
    assert latest.summary.previous_digest == fake_node.ledger.checkpoints[latest.sequence_number - 1].digest


def _stale(node, alice):
    first = alice.request(transfer(alice.coins[1], RECIPIENT, 1), [alice.coins[0]])
    node.execute(first.transaction, first.signatures)  # the gas coin moves to version 2
    return alice.request(transfer(alice.coins[0], RECIPIENT, 1), [alice.coins[0]])


def _locked(node, alice):
    node.ledger.lock_object(alice.coins[1].object_id)
    return alice.request(transfer(alice.coins[1], RECIPIENT, 1), [alice.coins[0]])


def _tampered_digest(node, alice):
    request = alice.request(transfer(alice.coins[0], RECIPIENT, 1), [alice.coins[0]])
    request.transaction.kind.transfer_coin.amount = 2
    return request


def _other_signer(node, alice):
    bob = Account(node, 5_000)
    request = bob.request(transfer(bob.coins[0], RECIPIENT, 1), [bob.coins[0]])
    alices = alice.request(transfer(alice.coins[0], RECIPIENT, 1), [alice.coins[0]])
    request.signatures[0].CopyFrom(alices.signatures[0])
    return request


def _not_the_senders(node, alice):
    theirs = node.ledger.add_coin(b"\x0d" * 32, 5_000)
    return alice.request(transfer(theirs, RECIPIENT, 1), [alice.coins[0]])


def _fmt(ref):
    return f"Object ({text.hex_id(ref.object_id)}, {ref.version}, {text.b58(ref.digest)})"


REFUSALS = [
    ("flipped_signature_byte", lambda node, a: a.request(transfer(a.coins[0], RECIPIENT, 1), [a.coins[0]], flip=10),
     grpc.StatusCode.INVALID_ARGUMENT, lambda a: "signature verification failed"),
    ("tampered_digest", _tampered_digest, grpc.StatusCode.INVALID_ARGUMENT,
     lambda a: "does not match the transaction"),
    ("signed_by_another_key", _other_signer, grpc.StatusCode.INVALID_ARGUMENT,
     lambda a: "the signature's public key is not the sender's"),
    ("stale_reference", _stale, grpc.StatusCode.FAILED_PRECONDITION,
     lambda a: _fmt(a.coins[0].ref) + " is not available for consumption"),
    ("locked_object", _locked, grpc.StatusCode.ABORTED,
     lambda a: f"ObjectLockConflict: {_fmt(a.coins[1].ref)} already locked by a different transaction"),
    ("someone_elses_object", _not_the_senders, grpc.StatusCode.INVALID_ARGUMENT,
     lambda a: "is not owned by the sender"),
]


@pytest.mark.parametrize("build, code, message", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_refused_transactions_change_nothing(fake_node, rpc, build, code, message):
    alice = Account(fake_node, 10_000, 4_000)
    request = build(fake_node, alice)
    before = (fake_node.ledger.balance(alice.address), len(fake_node.ledger.checkpoints))
    with pytest.raises(grpc.RpcError) as err:
        rpc("ExecuteTransaction", request)
    assert err.value.code() == code
    if code == grpc.StatusCode.INVALID_ARGUMENT:
        assert message(alice) in err.value.details()
    else:
        assert err.value.details() == message(alice)
    assert (fake_node.ledger.balance(alice.address), len(fake_node.ledger.checkpoints)) == before


def test_a_lock_can_end_after_some_refusals(fake_node, rpc):
    alice = Account(fake_node, 10_000)
    fake_node.ledger.lock_object(alice.coins[0].object_id, refusals=1)
    request = alice.request(transfer(alice.coins[0], RECIPIENT, 1), [alice.coins[0]])
    with pytest.raises(grpc.RpcError):
        rpc("ExecuteTransaction", request)
    assert rpc("ExecuteTransaction", request).transaction.effects.status.success


@pytest.mark.parametrize("locks", [False, True], ids=["unlocked", "locked"])
def test_a_held_execution_runs_on_release_as_the_ledger_then_allows(fake_node, rpc, locks):
    """A transfer held at the node while another one of the same signer comes: without locks the
    other executes and the held one, its gas coin now stale, is refused on release and never
    executes; with locks the other is refused as a lock conflict and the held one executes."""
    alice = Account(fake_node, 10_000, 4_000)
    hold = fake_node.hold_next(locks=locks)
    held = alice.request(transfer(alice.coins[1], RECIPIENT, 7), alice.coins)
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        answer = pool.submit(rpc, "ExecuteTransaction", held)
        assert hold.arrived.wait(10)
        other = alice.request(transfer(alice.coins[1], b"\x21" * 32, 5), alice.coins)
        if locks:
            with pytest.raises(grpc.RpcError) as err:
                rpc("ExecuteTransaction", other)
            assert status_of(err.value) == (
                grpc.StatusCode.ABORTED,
                f"ObjectLockConflict: {_fmt(alice.coins[0].ref)} already locked by a different transaction")
        else:
            assert rpc("ExecuteTransaction", other).transaction.effects.status.success
        assert not hold.done.is_set() and fake_node.ledger.balance(RECIPIENT) == 0
        hold.release()
        assert hold.done.wait(10)
        if locks:
            assert answer.result().transaction.effects.status.success
        else:
            with pytest.raises(grpc.RpcError) as err:
                answer.result()
            assert status_of(err.value) == (grpc.StatusCode.FAILED_PRECONDITION,
                                            _fmt(alice.coins[0].ref) + " is not available for consumption")
    assert fake_node.ledger.balance(RECIPIENT) == (7 if locks else 0)
    assert fake_node.ledger.balance(b"\x21" * 32) == (0 if locks else 5)
    assert not fake_node.ledger.held  # released with the execution


@pytest.mark.parametrize("kind, balances", [
    (lambda a, r: bcs.Kind("PayCoins", {"coins": [a[1].ref, a[2].ref], "amounts": [100, 250],
                                        "recipients": [r[0], r[1]]}),
     {"alice": 10_000 + 300 + 400 - 350 - FEE, 0: 100, 1: 250}),
    (lambda a, r: bcs.Kind("TransferObjects", {"objects": [a[1].ref, a[2].ref], "recipient": r[0]}),
     {"alice": 10_000 - FEE, 0: 700}),
    (lambda a, r: bcs.Kind("TransferCoin", {"coin": a[1].ref, "amount": None, "recipient": r[1]}),
     {"alice": 10_000 + 400 - FEE, 1: 300}),
    # Failures charge the fee and nothing else.
    (lambda a, r: bcs.Kind("TransferCoin", {"coin": a[1].ref, "amount": 301, "recipient": r[0]}),
     {"alice": 10_700 - FEE, 0: 0, "failure": INSUFFICIENT_COIN_BALANCE}),
    (lambda a, r: bcs.Kind("PayCoins", {"coins": [a[1].ref], "amounts": [1, 2], "recipients": [r[0]]}),
     {"alice": 10_700 - FEE, 0: 0, "failure": 6}),
    # A system kind sent by a user is recorded and only pays the fee.
    (lambda a, r: bcs.Kind("ConsensusCommitPrologue", {
        "epoch": 0, "round": 1, "sub_dag_index": None, "commit_timestamp_ms": 5, "consensus_commit_digest": r[0],
        "additional_state_digest": r[1]}), {"alice": 10_700 - FEE}),
])
def test_kinds_apply_to_balances(fake_node, rpc, kind, balances):
    alice = Account(fake_node, 10_000, 300, 400)
    recipients = [b"\x21" * 32, b"\x22" * 32]
    effects = rpc("ExecuteTransaction", alice.request(kind(alice.coins, recipients), alice.coins)).transaction.effects
    failure = balances.pop("failure", None)
    assert effects.status.success == (failure is None)
    if failure is not None:
        assert effects.status.error.kind == failure
        assert [c.object_id for c in effects.changed_objects] == [text.hex_id(alice.coins[0].object_id)]
    assert fake_node.ledger.balance(alice.address) == balances.pop("alice")
    for index, balance in balances.items():
        assert fake_node.ledger.balance(recipients[index]) == balance


def test_fail_next_and_reject_next(fake_node, rpc):
    alice = Account(fake_node, 10_000, 10_000)
    fake_node.reject_next(grpc.StatusCode.UNAVAILABLE, "node is busy")
    fake_node.fail_next(41, "wrong dimension", other_error="expected=8, actual=4")
    request = alice.request(transfer(alice.coins[1], RECIPIENT, 5), [alice.coins[0]])
    with pytest.raises(grpc.RpcError) as err:
        rpc("ExecuteTransaction", request)
    assert status_of(err.value) == (grpc.StatusCode.UNAVAILABLE, "node is busy")
    effects = rpc("ExecuteTransaction", request).transaction.effects
    assert effects.status.error == pb.ExecutionError(description="wrong dimension", kind=41,
                                                     other_error="expected=8, actual=4")
    assert fake_node.ledger.balance(alice.address) == 20_000 - FEE
    assert fake_node.ledger.balance(RECIPIENT) == 0


def test_simulation_needs_no_signature_and_changes_nothing(fake_node, rpc):
    alice = Account(fake_node, 10_000)
    tx = alice.request(transfer(alice.coins[0], RECIPIENT, 5), [alice.coins[0]]).transaction
    fake_node.ledger.lock_object(alice.coins[0].object_id)
    answer = rpc("SimulateTransaction", pb.SimulateTransactionRequest(
        transaction=tx, read_mask=mask("transaction.effects", "transaction.balance_changes", "transaction.objects")))
    assert answer.transaction.effects.status.success and len(answer.transaction.balance_changes) == 2
    assert not answer.transaction.HasField("digest")
    assert fake_node.ledger.balance(alice.address) == 10_000 and fake_node.ledger.transactions == {}


# ---------------- checkpoint subscriptions ----------------
def _subscribe(fake_node, rpc):
    stream = rpc.stream("SubscribeCheckpoints",
                        pb.SubscribeCheckpointsRequest(read_mask=mask("transactions.digest", "sequence_number")),
                        timeout=20)
    stream.initial_metadata()  # headers come at once, before any checkpoint
    assert fake_node.subscriptions.wait_for(1)
    return stream


def _next_items(stream, count):
    """Up to `count` stream items, and how the stream ended (None: still open)."""
    items = []
    try:
        while len(items) < count:
            items.append(next(stream))
    except StopIteration:
        return items, grpc.StatusCode.OK
    except grpc.RpcError as e:
        return items, e.code()
    return items, None


@pytest.mark.parametrize("push, expect", [
    (Push(), ["tx"]),
    (Push("delay", delay=0.6), ["tx"]),
    (Push("unrelated_first"), ["none", "tx"]),
    (Push("omit"), []),
    (Push("close"), grpc.StatusCode.OK),
    (Push("error", code=grpc.StatusCode.DATA_LOSS, message="gone"), grpc.StatusCode.DATA_LOSS),
])
def test_checkpoint_push_modes(fake_node, rpc, push, expect):
    alice = Account(fake_node, 10_000)
    fake_node.push = push
    stream = _subscribe(fake_node, rpc)
    start = time.monotonic()
    rpc("ExecuteTransaction", alice.request(transfer(alice.coins[0], RECIPIENT, 1), [alice.coins[0]]))
    digest = fake_node.ledger.checkpoints[-1].transactions[0].digest
    if push.mode == "omit":
        # Nothing comes: the stream is still open when the test gives up on it.
        stream_items = []
        time.sleep(0.5)
        assert fake_node.subscriptions.count() == 1
    else:
        stream_items, end = _next_items(stream, 1 if isinstance(expect, grpc.StatusCode) else len(expect))
        if isinstance(expect, grpc.StatusCode):
            assert stream_items == [] and end == expect
            return
    stream.cancel()
    got = ["tx" if [t.digest for t in i.checkpoint.transactions] == [digest] else
           "none" if not i.checkpoint.transactions else "other" for i in stream_items]
    assert got == expect
    for item in stream_items:
        assert item.cursor == item.checkpoint.sequence_number
        assert set(f.name for f, _ in item.checkpoint.ListFields()) <= {"sequence_number", "transactions"}
    if push.mode == "delay":
        assert time.monotonic() - start >= 0.6


def test_late_subscription_headers_come_with_the_first_checkpoint(fake_node, rpc):
    fake_node.late_subscription_headers = True
    stream = rpc.stream("SubscribeCheckpoints", pb.SubscribeCheckpointsRequest(), timeout=20)
    assert fake_node.subscriptions.wait_for(1)
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        headers = pool.submit(stream.initial_metadata)
        with pytest.raises(concurrent.futures.TimeoutError):
            headers.result(timeout=0.5)
        fake_node.advance_epoch()
        [item], _ = _next_items(stream, 1)
        headers.result(timeout=5)
    assert item.checkpoint.sequence_number == fake_node.ledger.checkpoints[-1].sequence_number
    stream.cancel()


def test_a_subscriber_sees_every_checkpoint_of_an_epoch_change(fake_node, rpc):
    stream = _subscribe(fake_node, rpc)
    assert fake_node.advance_epoch() == 1
    [item], _ = _next_items(stream, 1)
    stream.cancel()
    assert item.checkpoint.sequence_number == fake_node.ledger.epochs[0].last_checkpoint
    # The epoch's last checkpoint holds the epoch change, a system transaction.
    [change] = fake_node.ledger.checkpoints[-1].transactions
    assert change.transaction.kind.change_epoch.epoch == 1 and change.effects.status.success
    assert [t.digest for t in item.checkpoint.transactions] == [change.digest]


# ---------------- hooks and the request log ----------------
@pytest.mark.parametrize("hook, expect", [
    (dict(messages=[]), []),
    (dict(messages=[b"\xff\x00"]), [b"\xff\x00"]),
    (dict(messages=lambda answers: answers * 2), "two"),
    (dict(status=grpc.StatusCode.RESOURCE_EXHAUSTED, message="slow down",
          details=[error_details_pb2.RetryInfo()]), grpc.StatusCode.RESOURCE_EXHAUSTED),
    (dict(status=grpc.StatusCode.INTERNAL, message="raw details", details=b"\xff"), grpc.StatusCode.INTERNAL),
])
def test_hooks_replace_one_answer(fake_node, rpc, hook, expect):
    fake_node.hook("GetServiceInfo", **hook)
    request = pb.GetServiceInfoRequest()
    try:
        got = list(rpc.stream("GetServiceInfo", request, raw=True))
    except grpc.RpcError as err:
        assert err.code() == expect and err.details() == hook["message"]
        trailer = dict(err.trailing_metadata())["grpc-status-details-bin"]
        if isinstance(hook["details"], bytes):
            assert trailer == hook["details"]
        else:
            status = status_pb2.Status.FromString(trailer)
            assert (status.code, status.message) == (expect.value[0], "slow down")
            assert status.details[0].type_url == "/google.rpc.RetryInfo"
    else:
        if expect == "two":
            assert len(got) == 2 and got[0] == got[1]
            assert pb.GetServiceInfoResponse.FromString(got[0]).chain_id == "fakenet"
        else:
            assert got == expect
    # One call only: the next one is answered normally.
    assert rpc("GetServiceInfo", request).chain_id == "fakenet"


def test_a_hook_can_delay_and_stay(fake_node, rpc):
    fake_node.hook("GetBalance", delay=0.3, times=None)
    for _ in range(2):
        start = time.monotonic()
        rpc("GetBalance", pb.GetBalanceRequest(owner="0x1"))
        assert time.monotonic() - start >= 0.3


def test_a_hook_with_when_takes_only_the_calls_it_accepts(fake_node, rpc):
    fake_node.hook("GetBalance", when=lambda request: request.owner == "0x2", status=grpc.StatusCode.UNAVAILABLE,
                   message="for 0x2")
    assert rpc("GetBalance", pb.GetBalanceRequest(owner="0x1")).balance == 0  # passes by, leaving it in place
    with pytest.raises(grpc.RpcError) as err:
        rpc("GetBalance", pb.GetBalanceRequest(owner="0x2"))
    assert status_of(err.value) == (grpc.StatusCode.UNAVAILABLE, "for 0x2")
    assert rpc("GetBalance", pb.GetBalanceRequest(owner="0x2")).balance == 0  # used up


def test_the_request_log_records_method_request_and_metadata(fake_node, rpc):
    rpc("GetBalance", pb.GetBalanceRequest(owner="0x2"), metadata=(("x-test", "a"),))
    with pytest.raises(grpc.RpcError):  # refused calls are logged too
        rpc("GetEpoch", pb.GetEpochRequest(epoch=9))
    calls = fake_node.calls()
    assert [c.method for c in calls] == ["/mirn.rpc.StateService/GetBalance", "/mirn.rpc.LedgerService/GetEpoch"]
    assert calls[0].request == pb.GetBalanceRequest(owner="0x2")
    assert ("x-test", "a") in calls[0].metadata
    assert calls[0].time <= calls[1].time
    assert fake_node.calls("GetEpoch") == calls[1:]


def test_missing_things_are_not_found(rpc):
    for method, request in (("GetObject", pb.GetObjectRequest(object_id="0x2")),
                            ("GetTransaction", pb.GetTransactionRequest(digest=text.b58(b"\x05" * 32))),
                            ("GetCheckpoint", pb.GetCheckpointRequest(sequence_number=99)),
                            ("GetEpoch", pb.GetEpochRequest(epoch=3))):
        with pytest.raises(grpc.RpcError) as err:
            rpc(method, request)
        assert err.value.code() == grpc.StatusCode.NOT_FOUND, method


# ---------------- epochs, checkpoints, system state, service info ----------------
def test_epochs_checkpoints_and_the_system_state_carry_what_the_client_requires(fake_node, rpc):
    before = fake_node.ledger.clock()
    assert fake_node.advance_epoch() == 1
    closed = rpc("GetEpoch", pb.GetEpochRequest(epoch=0)).epoch
    current = rpc("GetEpoch", pb.GetEpochRequest()).epoch
    assert (closed.epoch, current.epoch, current.first_checkpoint) == (0, 1, closed.last_checkpoint + 1)
    assert current.protocol_config.attributes["model_architecture_version"] == "1"
    assert current.system_state.epoch == 1 and current.system_state.epoch_start_timestamp_ms >= before

    state = current.system_state
    _assert_all_set(state, skip={"validators", "model_registry", "target_state"})
    _assert_all_set(state.parameters)
    _assert_all_set(state.emission_pool)
    _assert_all_set(state.target_state)
    assert state.validators.total_stake == sum(v.staking_pool.mirn_balance for v in state.validators.validators)
    for v in state.validators.validators:
        _assert_all_set(v, skip={n for n in (f.name for f in v.DESCRIPTOR.fields) if n.startswith("next_epoch_")
                                 and n not in ("next_epoch_stake", "next_epoch_commission_rate")} | {"proxy_address"})
        decompress_G2((int.from_bytes(v.protocol_pubkey[:48], "big"), int.from_bytes(v.protocol_pubkey[48:], "big")))
        decompress_G1(int.from_bytes(v.proof_of_possession, "big"))
        for key in (v.network_pubkey, v.worker_pubkey):
            nacl.signing.VerifyKey(key)

    end = rpc("GetCheckpoint", pb.GetCheckpointRequest(sequence_number=closed.last_checkpoint)).checkpoint
    _assert_all_set(end.summary)
    committee = end.summary.end_of_epoch_data.next_epoch_validator_committee
    assert committee.epoch == 1 and sum(m.weight for m in committee.members) == 10_000
    for member in committee.members:
        _assert_all_set(member.network_metadata)
    assert len(end.signature.signature) == 48 and list(end.signature.bitmap) == [0, 1, 2, 3]
    decompress_G1(int.from_bytes(end.signature.signature, "big"))
    genesis = rpc("GetCheckpoint", pb.GetCheckpointRequest(sequence_number=0)).checkpoint
    assert not genesis.summary.HasField("previous_digest")

    # Seeded model records render into the registry.
    model_id, owner = b"\x31" * 32, b"\x32" * 32
    fake_node.ledger.system.models[model_id] = ModelRecord(
        owner, StakingPoolRecord(b"\x33" * 32, mirn_balance=7), state="active",
        manifest=bcs.Manifest("https://models.example/w", b"\x34" * 32, 9), weights_commitment=b"\x35" * 32,
        embedding_commitment=b"\x36" * 32, decryption_key_commitment=b"\x37" * 32, decryption_key=b"\x38" * 32,
        embedding=[0.5])
    registry = rpc("GetEpoch", pb.GetEpochRequest(read_mask=mask("system_state.model_registry"))).epoch
    registry = registry.system_state.model_registry
    assert registry.total_model_stake == 7
    assert registry.staking_pool_mappings[text.hex_id(b"\x33" * 32)] == text.hex_id(model_id)
    model = registry.models[text.hex_id(model_id)]
    assert (model.state, model.owner) == ("active", owner.hex())
    assert model.manifest.manifest_v1.url == "https://models.example/w"

    fake_node.ledger.chain, fake_node.ledger.server = "testnet", "node 9.9"
    info = rpc("GetServiceInfo", pb.GetServiceInfoRequest())
    assert (info.chain, info.server) == ("testnet", "node 9.9")
    assert (info.epoch, info.checkpoint_height) == (1, end.sequence_number)
