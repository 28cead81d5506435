"""The fake network's faucet, scoring and admin services (gRPC with BCS bodies) against a
grpcio client sending raw bytes, their records against the hand-laid golden vectors, and
`python -m fakenet` serving all four services."""
import json
import pathlib
import socket
import struct
import subprocess
import sys
import urllib.error
import urllib.request

import grpc
import pytest

import fakenet
from fakenet import bcs, text, wire
from fakenet.wire import pb
from conftest import oracle_missing
from fakenet_support import Rpc
from module_support import Keypair

TESTS = pathlib.Path(__file__).resolve().parent
VECTORS = json.loads((TESTS / "vectors" / "bcs_services.json").read_text())
RECORDS = {
    "manifest_input": bcs.MANIFEST_INPUT, "score_request": bcs.SCORE_REQUEST, "score_response": bcs.SCORE_RESPONSE,
    "health_response": bcs.HEALTH_RESPONSE, "advance_epoch_response": bcs.ADVANCE_EPOCH_RESPONSE,
    "gas_request": bcs.GAS_REQUEST, "gas_response": bcs.GAS_RESPONSE,
}
FLOAT_FIELDS = ("target_embedding", "loss_score", "embedding", "distance")  # bit patterns in the vectors


def _value(record_type, value):
    """A record built from a vector's JSON value."""
    fields = {}
    for name, t in record_type.fields:
        v = value[name]
        if name in FLOAT_FIELDS:
            v = bcs.F32s.from_bits(v)
        elif isinstance(t, bcs.Vec):
            v = [_value(t.inner, x) for x in v]
        fields[name] = v
    return record_type.cls(**fields)


@pytest.mark.parametrize("name", RECORDS)
def test_service_records_match_the_golden_vectors(name):
    record_type = RECORDS[name]
    for case in VECTORS[name]:
        value = _value(record_type, case["value"])
        assert record_type.encode(value).hex() == case["hex"], case
        assert bcs.decode_all(record_type, bytes.fromhex(case["hex"])) == value, case


@pytest.mark.parametrize("record_type, hexbytes, error", [
    (bcs.HEALTH_RESPONSE, "02", "expected boolean"),
    (bcs.HEALTH_RESPONSE, "0100", "remaining input"),
    (bcs.HEALTH_RESPONSE, "", "unexpected end of input"),
    (bcs.ADVANCE_EPOCH_RESPONSE, "07000000000000", "unexpected end of input"),
    (bcs.GAS_REQUEST, "800061", "ULEB128 encoding was not minimal in size"),
    (bcs.GAS_RESPONSE, "0173010a0000000000000001ff0164", "malformed utf8"),
    (bcs.SCORE_RESPONSE, "0100000000000000ffffffff0f", "exceeded max sequence length: 4294967295"),
])
def test_service_records_refuse_malformed_bytes(record_type, hexbytes, error):
    with pytest.raises(bcs.BcsError, match=error):
        bcs.decode_all(record_type, bytes.fromhex(hexbytes))


@pytest.fixture
def services(fake_node):
    clients = {name: Rpc(getattr(fake_node, f"{name}_port")) for name in ("faucet", "scoring", "admin")}
    clients["node"] = Rpc(fake_node.port)
    yield clients
    for c in clients.values():
        c.close()


# ---------------- faucet ----------------
@pytest.mark.parametrize("written", ["hex", "0x"])
def test_the_faucet_mints_with_a_transaction_and_a_checkpoint(fake_node, services, written):
    recipient = bytes(range(32))
    request = bcs.GasRequest(recipient.hex() if written == "hex" else "0x" + recipient.hex())
    answer = bcs.decode_all(bcs.GAS_RESPONSE, services["faucet"].bcs("/faucet.Faucet/RequestGas",
                                                                     bcs.GAS_REQUEST.encode(request)))
    assert answer.status == "Success" and len(answer.coins_sent) == 5
    assert {c.amount for c in answer.coins_sent} == {100 * 10**9}
    assert fake_node.ledger.balance(recipient) == 500 * 10**9
    [digest] = {c.transfer_tx_digest for c in answer.coins_sent}
    owned = [text.hex_id(o.object_id) for o in fake_node.ledger.owned(recipient, "Coin")]
    assert [c.id for c in answer.coins_sent] == owned
    # The payment is an ordinary signed transaction in the latest checkpoint.
    executed = services["node"]("GetTransaction", pb.GetTransactionRequest(digest=digest)).transaction
    assert executed.effects.status.success and executed.transaction.kind.WhichOneof("kind") == "pay_coins"
    assert executed.checkpoint == fake_node.ledger.checkpoints[-1].sequence_number
    assert fake_node.calls("RequestGas")[-1].request == request


@pytest.mark.parametrize("body, code, message", [
    (bcs.GAS_REQUEST.encode(bcs.GasRequest("not an address")), grpc.StatusCode.INVALID_ARGUMENT,
     "Invalid recipient address: 'not an address'"),
    (b"\x05ab", grpc.StatusCode.INTERNAL, "unexpected end of input"),
    (b"\x01a\x00", grpc.StatusCode.INTERNAL, "remaining input"),
])
def test_faucet_refusals(fake_node, services, body, code, message):
    with pytest.raises(grpc.RpcError) as err:
        services["faucet"].bcs("/faucet.Faucet/RequestGas", body)
    assert (err.value.code(), err.value.details()) == (code, message)
    assert fake_node.calls("RequestGas")[-1].raw == body  # logged, though it did not decode


# ---------------- admin and scoring ----------------
def test_admin_advances_the_epoch(fake_node, services):
    assert services["admin"].bcs("/admin.Admin/AdvanceEpoch", b"") == struct.pack("<Q", 1)
    assert services["admin"].bcs("/admin.Admin/AdvanceEpoch", b"") == struct.pack("<Q", 2)
    assert fake_node.ledger.current_epoch.epoch == 2
    with pytest.raises(grpc.RpcError) as err:
        services["admin"].bcs("/admin.Admin/AdvanceEpoch", b"\x00")
    assert (err.value.code(), err.value.details()) == (grpc.StatusCode.INTERNAL, "remaining input")


def test_health_answers_the_nodes_flag(fake_node, services):
    assert services["scoring"].bcs("/scoring.Scoring/Health", b"") == b"\x01"
    fake_node.healthy = False
    assert services["scoring"].bcs("/scoring.Scoring/Health", b"") == b"\x00"
    fake_node.hook("Health", status=grpc.StatusCode.UNAVAILABLE, message="down")
    with pytest.raises(grpc.RpcError) as err:
        services["scoring"].bcs("/scoring.Scoring/Health", b"")
    assert err.value.code() == grpc.StatusCode.UNAVAILABLE


def test_default_scores_come_from_the_embeddings(fake_node, services):
    from fakenet.state import ModelRecord, StakingPoolRecord
    near, far = [0.0, 1.0, 0.0], [3.0, 4.0, 0.0]
    for i, embedding in enumerate((far, near)):
        fake_node.ledger.system.models[bytes([i + 1]) * 32] = ModelRecord(
            b"\x09" * 32, StakingPoolRecord(bytes([i + 9]) * 32), state="active", embedding=embedding,
            manifest=bcs.Manifest(f"https://w.example/{i}", b"\x00" * 32, 1))
    models = [bcs.ManifestInput(f"https://w.example/{i}", "c", 1) for i in range(2)]
    request = bcs.ScoreRequest("https://d.example/", "c", 1, models, bcs.F32s.of([0.0, 0.0, 0.0]), 7)
    answer = bcs.decode_all(bcs.SCORE_RESPONSE, services["scoring"].bcs("/scoring.Scoring/Score",
                                                                        bcs.SCORE_REQUEST.encode(request)))
    assert answer.winner == 1
    assert answer.loss_score.values() == [5.0, 1.0]
    assert (answer.embedding.values(), answer.distance.values()) == (near, [1.0])
    assert fake_node.calls("Score")[-1].request == request


def test_a_test_can_answer_scores_itself(fake_node, services):
    fake_node.scorer = lambda request: bcs.ScoreResponse(2**40, bcs.F32s.from_bits([0x7F800001]),
                                                         request.target_embedding, bcs.F32s())
    request = bcs.ScoreRequest("u", "c", 0, [], bcs.F32s.from_bits([0xFFA00005]))
    answer = services["scoring"].bcs("/scoring.Scoring/Score", bcs.SCORE_REQUEST.encode(request))
    assert answer == struct.pack("<Q", 2**40) + bytes.fromhex("01 0100807f 01 0500a0ff 00")


# ---------------- python -m fakenet ----------------
def _check_serving(urls):
    ports = {k: int(v.rsplit(":", 1)[1]) for k, v in urls.items()}
    node = Rpc(ports["rpc_url"])
    assert node("GetServiceInfo", pb.GetServiceInfoRequest()).chain_id == "fakenet"
    node.close()
    scoring = Rpc(ports["scoring_url"])
    assert scoring.bcs("/scoring.Scoring/Health", b"") == b"\x01"
    scoring.close()
    admin = Rpc(ports["admin_url"])
    assert admin.bcs("/admin.Admin/AdvanceEpoch", b"") == struct.pack("<Q", 1)
    admin.close()
    faucet = Rpc(ports["faucet_url"])
    gas = faucet.bcs("/faucet.Faucet/RequestGas", bcs.GAS_REQUEST.encode(bcs.GasRequest("0x5")))
    assert bcs.decode_all(bcs.GAS_RESPONSE, gas).status == "Success"
    faucet.close()
    # The node's port serves HTTP/1.1 as well.
    with pytest.raises(urllib.error.HTTPError) as err:
        urllib.request.build_opener(urllib.request.ProxyHandler({})).open(urls["rpc_url"] + "/blobs/none")
    assert err.value.code == 404


def test_the_module_prints_its_urls_serves_all_four_services_and_exits_when_stdin_closes():
    proc = subprocess.Popen([sys.executable, "-m", "fakenet"], cwd=TESTS, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        urls = json.loads(proc.stdout.readline())
        assert sorted(urls) == ["admin_url", "faucet_url", "rpc_url", "scoring_url"]
        assert all(u.startswith("http://127.0.0.1:") for u in urls.values())
        _check_serving(urls)
        proc.stdin.close()
        assert proc.wait(timeout=10) == 0
    finally:
        proc.kill()
        proc.wait()


def test_launch_runs_the_module_as_a_child_process():
    with fakenet.launch() as urls:
        _check_serving(urls)
        port = int(urls["rpc_url"].rsplit(":", 1)[1])
    with pytest.raises(OSError):  # stopped on leaving
        socket.create_connection(("127.0.0.1", port), timeout=5).close()


def test_launch_seeds_coins_and_a_coin_that_conflicts_once():
    keypair = Keypair.generate()
    address = bytes.fromhex(keypair.address())
    with fakenet.launch(coins=[(address.hex(), 5000)], conflicting_coins=[("0x" + address.hex(), 7000)]) as urls:
        rpc = Rpc(int(urls["rpc_url"].rsplit(":", 1)[1]))
        try:
            assert rpc("GetBalance", pb.GetBalanceRequest(owner=address.hex())).balance == 12000
            page = rpc("ListOwnedObjects", pb.ListOwnedObjectsRequest(owner=address.hex(), object_type="Coin"))
            refs = [bcs.ObjectRef(bytes.fromhex(o.object_id), o.version, text.parse_digest(o.digest))
                    for o in page.objects]
            request = _signed(keypair, address, bcs.Kind("TransferCoin", {"coin": refs[0], "amount": 1, "recipient": b"\x09" * 32}),
                              [refs[1]])
            with pytest.raises(grpc.RpcError) as refused:
                rpc("ExecuteTransaction", request)
            assert refused.value.code() == grpc.StatusCode.ABORTED
            assert "already locked" in refused.value.details()
            assert rpc("ExecuteTransaction", request).transaction.effects.status.success  # only once
        finally:
            rpc.close()


def _signed(keypair, address, kind, gas):
    data = bcs.TransactionData(kind, address, gas)
    signed = bcs.decode_signed_transaction(keypair.sign(data.encode()))
    return pb.ExecuteTransactionRequest(transaction=wire.transaction_to_wire(signed.data),
                                        signatures=[wire.signature_to_wire(signed.signatures[0])],
                                        read_mask={"paths": ["effects"]})


@pytest.mark.parametrize("held, name", [(9000, "the full node"), (9125, "the admin service")])
def test_localnet_fails_clearly_when_a_preset_port_is_taken(held, name):
    holder = socket.socket()
    try:
        holder.bind(("127.0.0.1", held))
        holder.listen()
    except OSError:
        pass  # someone else holds it, which serves the test as well
    try:
        for port in (9000, 9123, 9124, 9125):
            if port < held and _taken(port):
                oracle_missing(f"port {port} is in use by another program")
        done = subprocess.run([sys.executable, "-m", "fakenet", "--localnet"], cwd=TESTS, stdin=subprocess.PIPE,
                              capture_output=True, text=True, timeout=30)
    finally:
        holder.close()
    assert done.returncode == 1 and done.stdout == ""
    assert f"cannot serve {name} on 127.0.0.1:{held}" in done.stderr


def _taken(port) -> bool:
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return True
    return False
