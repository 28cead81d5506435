"""Transaction bytes, checkpoints, epoch timing and the faucet through MirnClient against the
fake node, and where each check of these operations and of the listings runs: at the call
(raises even without a running loop, nothing starts) or when awaited."""
import asyncio
import math

import grpc
import pytest
from google.rpc import status_pb2

from client_support import client_of, run
from fakenet import bcs, pb, text
from fakenet_support import Account, transfer
from module_support import MirnClient

RECIPIENT = bytes(range(32))
VALID_TYPES = "Valid types: coin, staked_mirn, target, system_state"
NOT_CONFIGURED = "Service not configured: No admin_url was provided when creating MirnClient"
OUT_OF_RANGE = "out of range integral type conversion attempted"

# (method, args, kwargs, exception class, text): refused by the wrapper, before any awaitable.
AT_THE_CALL = [
    ("list_owned_objects", (1,), {}, TypeError, "argument 'owner': 'int' object is not an instance of 'str'"),
    ("list_owned_objects", ("0x1", 5), {}, TypeError,
     "argument 'object_type': 'int' object is not an instance of 'str'"),
    ("list_owned_objects", ("0x1",), {"limit": -1}, OverflowError, OUT_OF_RANGE),
    ("list_owned_objects", ("0x1",), {"limit": 2**32}, OverflowError, OUT_OF_RANGE),
    ("list_owned_objects", (), {}, TypeError,
     "MirnClient.list_owned_objects() missing 1 required positional argument: 'owner'"),
    ("list_targets", (), {"claimable": 1}, TypeError,
     "argument 'claimable': 'int' object is not an instance of 'bool'"),
    ("list_targets", (), {"epoch": -1}, OverflowError, "can't convert negative int to unsigned"),
    ("list_targets", (), {"read_mask": b"id"}, TypeError,
     "argument 'read_mask': 'bytes' object is not an instance of 'str'"),
    ("get_targets", (), {"limit": 2**32}, OverflowError, OUT_OF_RANGE),
    ("get_targets", (), {"read_mask": "id"}, TypeError,
     "MirnClient.get_targets() got an unexpected keyword argument 'read_mask'"),
    ("execute_transaction", ("00",), {}, TypeError, "argument 'tx_bytes': Can't extract `str` to `Vec`"),
    ("execute_transaction", ([1, 256],), {}, OverflowError, OUT_OF_RANGE),
    ("simulate_transaction", (None,), {}, TypeError, "argument 'tx_data_bytes': 'None' is not an instance of 'Sequence'"),
    ("get_transaction", (b"x",), {}, TypeError, "argument 'digest': 'bytes' object is not an instance of 'str'"),
    ("get_checkpoint_summary", (-1,), {}, OverflowError, "can't convert negative int to unsigned"),
    ("get_checkpoint_summary", (2**64,), {}, OverflowError, "int too big to convert"),
    ("get_checkpoint_summary", ("1",), {}, TypeError,
     "argument 'sequence_number': 'str' object cannot be interpreted as an integer"),
    ("get_latest_checkpoint", (1,), {}, TypeError, "MirnClient.get_latest_checkpoint() takes no arguments (1 given)"),
    ("wait_for_next_epoch", (None,), {}, TypeError, "argument 'timeout': must be real number, not NoneType"),
    ("wait_for_next_epoch", ("5",), {}, TypeError, "argument 'timeout': must be real number, not str"),
    ("advance_epoch", (1,), {}, TypeError, "MirnClient.advance_epoch() takes no arguments (1 given)"),
    ("request_faucet", (123,), {}, TypeError, "argument 'address': 'int' object is not an instance of 'str'"),
    ("request_faucet", ("0x1",), {}, RuntimeError, "No faucet_url was provided when creating MirnClient"),
]

# Accepted by the wrapper; refused when awaited, before any request.
WHEN_AWAITED = [
    ("list_owned_objects", ("0x1", "staked-mirn"), {}, ValueError, f"Unknown object type 'staked-mirn'. {VALID_TYPES}"),
    ("list_owned_objects", ("0x1", ""), {}, ValueError, f"Unknown object type ''. {VALID_TYPES}"),
    ("execute_transaction", ([1, 2, 3],), {}, ValueError, None),
    ("execute_transaction", (bytearray(),), {}, ValueError, None),
    ("simulate_transaction", (b"\x00",), {}, ValueError, None),
    ("get_transaction", ("0x" + "1" * 44,), {}, ValueError, "Invalid value was given to the function"),
    ("get_transaction", (text.b58(bytes(31)),), {}, ValueError, "Invalid digest length. Expected 32 bytes"),
    ("get_transaction", (text.b58(bytes(33)),), {}, ValueError, "Invalid digest length. Expected 32 bytes"),
    ("advance_epoch", (), {}, RuntimeError, NOT_CONFIGURED),
]


def ids(rows):
    return [f"{m}{a}{k}" for m, a, k, *_ in rows]


@pytest.mark.parametrize("method, args, kw, cls, message", AT_THE_CALL, ids=ids(AT_THE_CALL))
def test_checks_at_the_call(fake_node, method, args, kw, cls, message):
    async def main():
        client = await client_of(fake_node)  # the full node only: no faucet, no admin
        with pytest.raises(cls) as e:
            getattr(client, method)(*args, **kw)
        assert type(e.value) is cls and str(e.value) == message
        return client

    client = run(main())
    # The same check with no running loop: it comes first, so asyncio's error never shows.
    with pytest.raises(cls) as e:
        getattr(client, method)(*args, **kw)
    assert type(e.value) is cls and str(e.value) == message
    assert fake_node.calls() == []


@pytest.mark.parametrize("method, args, kw, cls, message", WHEN_AWAITED, ids=ids(WHEN_AWAITED))
def test_checks_when_awaited(fake_node, method, args, kw, cls, message):
    async def main():
        client = await client_of(fake_node)
        awaitable = getattr(client, method)(*args, **kw)
        with pytest.raises(cls) as e:
            await awaitable
        assert type(e.value) is cls
        if message is not None:
            assert str(e.value) == message
        return client

    client = run(main())
    with pytest.raises(RuntimeError, match="no running event loop"):
        getattr(client, method)(*args, **kw)
    assert fake_node.calls() == []


# ---------------- execute, simulate, get_transaction ----------------
class Transfer:
    """Alice's signed transfer of 100 krellons paid from one coin: the data and the signed bytes."""

    def __init__(self, node):
        self.alice = Account(node, 10_000)
        coin = self.alice.coins[0]
        self.data = bcs.TransactionData(transfer(coin, RECIPIENT, 100), self.alice.address, [coin.ref])
        self.data_bytes = self.data.encode()
        self.signed = self.alice.keypair.sign(self.data_bytes)


def effects_of(node, method, arg):
    async def main():
        client = await client_of(node)
        return await getattr(client, method)(arg)

    return run(main())


def test_execute_takes_what_keypair_sign_gives(fake_node):
    tx = Transfer(fake_node)
    effects = effects_of(fake_node, "execute_transaction", tx.signed)
    assert list(vars(effects)) == ["V1"]
    assert effects.V1.status == "Success"
    assert effects.V1.transaction_digest == text.b58(tx.data.digest)
    (call,) = fake_node.calls("ExecuteTransaction")
    assert list(call.request.read_mask.paths) == ["effects", "balance_changes", "objects"]
    assert len(call.request.signatures) == 1
    assert fake_node.calls("SubscribeCheckpoints") == []  # one call: no checkpoint wait


def test_simulate_takes_what_keypair_sign_signs(fake_node):
    tx = Transfer(fake_node)
    effects = effects_of(fake_node, "simulate_transaction", tx.data_bytes)
    assert effects.V1.status == "Success"
    (call,) = fake_node.calls("SimulateTransaction")
    assert list(call.request.read_mask.paths) == ["transaction.effects", "transaction.balance_changes",
                                                  "transaction.objects"]
    assert fake_node.calls("ExecuteTransaction") == []


@pytest.mark.parametrize("method, which, message", [
    ("execute_transaction", "data_bytes", None),         # unsigned data where the signed form goes
    ("simulate_transaction", "signed", None),            # and the other way round
    ("execute_transaction", "signed+", "remaining input"),
    ("simulate_transaction", "data_bytes+", "remaining input"),
])
def test_swapped_or_trailing_bytes_raise_value_error_and_send_nothing(fake_node, method, which, message):
    tx = Transfer(fake_node)
    arg = getattr(tx, which.rstrip("+")) + (b"\x00" if which.endswith("+") else b"")
    with pytest.raises(ValueError) as e:
        effects_of(fake_node, method, arg)
    if message is not None:
        assert str(e.value) == message
    assert fake_node.calls() == []


@pytest.mark.parametrize("method", ["execute_transaction", "simulate_transaction"])
def test_bytes_that_decode_but_cannot_go_on_the_wire_send_nothing(fake_node, method):
    # The wire carries one distance score; BCS carries a tensor of any length.
    alice = Account(fake_node, 10_000)
    kind = bcs.Kind("SubmitData", {
        "target_id": bytes([1]) * 32, "data_manifest": bcs.Manifest("https://example.org/d", bytes(32), 4),
        "model_id": bytes([2]) * 32, "embedding": bcs.Tensor.of([0.5]), "distance_score": bcs.Tensor.of([1.0, 2.0]),
        "loss_score": bcs.Tensor.of([0.0]), "bond_coin": alice.coins[0].ref})
    data = bcs.TransactionData(kind, alice.address, [alice.coins[0].ref]).encode()
    arg = alice.keypair.sign(data) if method == "execute_transaction" else data
    with pytest.raises(ValueError) as e:
        effects_of(fake_node, method, arg)
    assert str(e.value) == "distance_score must hold exactly one value, not 2"
    assert fake_node.calls() == []


def test_a_failed_execution_is_returned_not_raised(fake_node):
    tx = Transfer(fake_node)
    fake_node.fail_next(description="insufficient coin balance")
    effects = effects_of(fake_node, "execute_transaction", tx.signed)
    assert effects.V1.status != "Success"
    assert "Failure" in vars(effects.V1.status)


def test_a_rejected_execution_is_the_status(fake_node):
    tx = Transfer(fake_node)
    fake_node.reject_next(grpc.StatusCode.ABORTED, "locked")
    with pytest.raises(RuntimeError) as e:
        effects_of(fake_node, "execute_transaction", tx.signed)
    assert str(e.value).startswith('status: Aborted, message: "locked", details: [')


def test_get_transaction_gives_only_the_effects(fake_node):
    tx = Transfer(fake_node)
    effects_of(fake_node, "execute_transaction", tx.signed)
    effects = effects_of(fake_node, "get_transaction", text.b58(tx.data.digest))
    assert list(vars(effects)) == ["V1"]
    assert effects.V1.transaction_digest == text.b58(tx.data.digest)
    request = fake_node.calls("GetTransaction")[-1].request
    assert request.digest == text.b58(tx.data.digest)
    assert list(request.read_mask.paths) == ["digest", "effects", "checkpoint", "timestamp", "balance_changes"]


# ---------------- checkpoints ----------------
SUMMARY_KEYS = ["epoch", "sequence_number", "network_total_transactions", "content_digest", "previous_digest",
                "epoch_rolling_transaction_fees", "timestamp_ms", "checkpoint_commitments", "end_of_epoch_data",
                "version_specific_data"]


def test_checkpoint_0_sends_its_selector_and_latest_sends_none(fake_node):
    Account(fake_node, 5)  # a few more checkpoints are not needed: 0 exists from genesis

    async def main():
        client = await client_of(fake_node)
        return await client.get_checkpoint_summary(0), await client.get_latest_checkpoint()

    first, latest = run(main())
    explicit, implicit = fake_node.calls("GetCheckpoint")
    assert explicit.request.HasField("sequence_number") and explicit.request.sequence_number == 0
    assert implicit.request.WhichOneof("checkpoint_id") is None
    assert list(explicit.request.read_mask.paths) == ["summary", "signature"]
    for checkpoint in (first, latest):
        assert list(vars(checkpoint)) == ["data", "auth_signature"]
        assert list(vars(checkpoint.data)) == SUMMARY_KEYS
        assert list(vars(checkpoint.auth_signature)) == ["epoch", "signature", "signers_map"]
    assert first.data.sequence_number == 0
    assert latest.data.sequence_number == fake_node.ledger.checkpoints[-1].sequence_number


def test_an_unknown_checkpoint_is_the_node_status(fake_node):
    with pytest.raises(RuntimeError) as e:
        effects_of(fake_node, "get_checkpoint_summary", 10**6)
    assert str(e.value).startswith("status: NotFound, ")


# ---------------- epochs ----------------
def epoch_failure(node, timeout):
    async def main():
        client = await client_of(node)
        return await client.wait_for_next_epoch(timeout)

    with pytest.raises(BaseException) as e:
        run(main())
    return e.value


def test_a_static_epoch_times_out_after_four_reads(fake_node):
    e = epoch_failure(fake_node, 2.5)
    assert type(e) is RuntimeError and str(e) == "Epoch did not advance within 2.5s"
    assert len(fake_node.calls("GetEpoch")) == 4


def test_negative_zero_is_zero_and_keeps_its_sign_in_the_text(fake_node):
    e = epoch_failure(fake_node, -0.0)
    assert type(e) is RuntimeError and str(e) == "Epoch did not advance within -0s"
    assert len(fake_node.calls("GetEpoch")) in (1, 2)  # a second read only when the clock stood still


@pytest.mark.parametrize("timeout, shown", [
    (-1, "-1"), (-1e-9, "-0.000000001"), (math.nan, "nan"), (math.inf, "inf"), (-math.inf, "-inf"),
    (1e19, "10000000000000000000"),  # a deadline past the monotonic clock's seconds
])
def test_an_invalid_timeout_is_a_value_error_after_one_read(fake_node, timeout, shown):
    e = epoch_failure(fake_node, timeout)
    assert type(e) is ValueError and str(e) == f"Invalid timeout: {shown}"
    assert len(fake_node.calls("GetEpoch")) == 1


def test_the_first_read_failing_hides_the_timeout(fake_node):
    fake_node.hook("GetEpoch", status=grpc.StatusCode.UNAVAILABLE, message="down")
    e = epoch_failure(fake_node, math.nan)
    assert type(e) is RuntimeError and str(e).startswith('status: Unavailable, message: "down"')


@pytest.mark.parametrize("timeout", [30, 1e10, 9e18])  # long waits are clamped, not refused
def test_wait_returns_the_epoch_advanced_concurrently(fake_node, timeout):
    async def main():
        client = await MirnClient(fake_node.url, admin_url=fake_node.urls["admin_url"])
        waiting = asyncio.ensure_future(client.wait_for_next_epoch(timeout))
        while not fake_node.calls("GetEpoch"):
            await asyncio.sleep(0.01)
        advanced = await client.advance_epoch()  # the admin mutex only: the wait holds nothing
        return advanced, await waiting

    advanced, seen = run(main())
    assert advanced == seen == fake_node.ledger.current_epoch.epoch == 1
    assert len(fake_node.calls("/admin.Admin/AdvanceEpoch")) == 1


def test_epoch_timestamps_add_one_and_two_durations(fake_node):
    start = fake_node.ledger.current_epoch.start_ms
    duration = fake_node.ledger.system.parameters.epoch_duration_ms

    async def main():
        client = await client_of(fake_node)
        return await client.get_next_epoch_timestamp(), await client.get_following_epoch_timestamp()

    assert run(main()) == (start + duration, start + 2 * duration)


def test_advance_epoch_after_the_admin_went_down(fake_node):
    fake_node.hook("/admin.Admin/AdvanceEpoch", status=grpc.StatusCode.UNAVAILABLE, message="gone")

    async def main():
        client = await MirnClient(fake_node.url, admin_url=fake_node.urls["admin_url"])
        return await client.advance_epoch()

    with pytest.raises(RuntimeError) as e:
        run(main())
    assert str(e.value) == "gRPC error: code: 'The service is currently unavailable', message: \"gone\""


# ---------------- the faucet ----------------
def faucet(node, address):
    async def main():
        client = await MirnClient(node.url, faucet_url=node.urls["faucet_url"])
        return await client.request_faucet(address)

    return run(main())


def test_request_faucet_gives_the_coins_sent(fake_node):
    address = RECIPIENT.hex().upper()  # no prefix, upper case: the faucet's to judge
    got = faucet(fake_node, address)
    assert fake_node.calls("/faucet.Faucet/RequestGas")[-1].request.recipient == address
    assert list(vars(got)) == ["status", "coins_sent"]
    assert got.status == "Success"
    owned = {o.object_id: o for o in fake_node.ledger.owned(RECIPIENT, "Coin")}
    assert len(got.coins_sent) == len(owned) == 5
    for coin in got.coins_sent:
        assert list(vars(coin)) == ["amount", "id", "transfer_tx_digest"]
        assert coin.amount == 100 * 10**9
        assert owned[text.parse_hex32(coin.id)].coin_balance == coin.amount


@pytest.mark.parametrize("address", [" 0x1", "0x1 ", "zz"])
def test_a_refusal_is_the_full_status_text(fake_node, address):
    with pytest.raises(RuntimeError) as e:
        faucet(fake_node, address)
    assert fake_node.calls("/faucet.Faucet/RequestGas")[-1].request.recipient == address
    message = f"Invalid recipient address: {address!r}"
    details = ", ".join(map(str, status_pb2.Status(code=3, message=message).SerializeToString()))
    assert str(e.value) == (f'status: InvalidArgument, message: "{message}", details: [{details}], '
                            'metadata: MetadataMap { headers: {"content-type": "application/grpc"} }')


def test_concurrent_faucet_requests_are_served_one_at_a_time(fake_node):
    fake_node.hook("/faucet.Faucet/RequestGas", delay=0.3, messages=lambda answers: answers)

    async def main():
        client = await MirnClient(fake_node.url, faucet_url=fake_node.urls["faucet_url"])
        return await asyncio.gather(client.request_faucet(RECIPIENT.hex()), client.request_faucet(RECIPIENT.hex()))

    first, second = run(main())
    assert first.status == second.status == "Success"
    calls = fake_node.calls("/faucet.Faucet/RequestGas")
    assert calls[1].time - calls[0].time >= 0.29  # the second waited for the first's answer
