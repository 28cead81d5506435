"""The chain, object and state queries of MirnClient against the fake node: what each asks on
the wire, what it returns, every NOT_FOUND text, the checks made at the call and those made when
awaited, and the full node's lock that serves the queries of one client one at a time."""
import asyncio
import types

import grpc
import pytest
from google.protobuf import timestamp_pb2

from client_support import call, client_of, run, status_text
from fakenet import pb

U64_MAX = 2**64 - 1


def query(node, method, *args):
    """Awaits client.method(*args) on a fresh client of the node."""
    async def main():
        client = await client_of(node)
        return await getattr(client, method)(*args)

    return run(main())


def failure(node, method, *args, cls=RuntimeError):
    with pytest.raises(cls) as e:
        query(node, method, *args)
    assert type(e.value) is cls
    return str(e.value)


# ---------------- get_balance ----------------
@pytest.mark.parametrize("address, owner", [
    ("0x1", "0" * 63 + "1"),
    ("0x", "0" * 64),
    ("AB" * 32, "ab" * 32),  # 64 digits without a prefix, either case; sent in lower case
    ("0x" + "cd" * 32, "cd" * 32),
])
def test_get_balance_sends_the_owner_as_64_lowercase_digits(fake_node, address, owner):
    query(fake_node, "get_balance", address)
    request = fake_node.calls("GetBalance")[-1].request
    assert request == pb.GetBalanceRequest(owner=owner)  # and no read mask


@pytest.mark.parametrize("address", ["1" * 63, "0x" + "1" * 65, "xyz", "", "0x12g4"])
def test_a_malformed_address_raises_when_awaited_and_sends_nothing(fake_node, address):
    async def main():
        client = await client_of(fake_node)
        awaitable = client.get_balance(address)  # no error yet
        with pytest.raises(ValueError) as e:
            await awaitable
        return str(e.value)

    assert run(main()) == "Unable to parse AccountAddress (must be hex string of length 32)"
    assert fake_node.calls("GetBalance") == []


def test_an_address_of_the_wrong_type_raises_from_the_call(fake_node):
    async def main():
        client = await client_of(fake_node)
        with pytest.raises(TypeError) as e:
            client.get_balance(1)
        assert str(e.value) == "argument 'address': 'int' object is not an instance of 'str'"
        with pytest.raises(TypeError) as e:
            client.get_balance()
        assert str(e.value) == "MirnClient.get_balance() missing 1 required positional argument: 'address'"

    run(main())
    assert fake_node.calls("GetBalance") == []


@pytest.mark.parametrize("krellons", [0, 1, 1_500_000_000, 2**53 + 1, U64_MAX])
def test_get_balance_is_mirn_as_a_float(fake_node, krellons):
    owner = bytes([7]) * 32
    if krellons:
        fake_node.ledger.add_coin(owner, krellons)
    got = query(fake_node, "get_balance", owner.hex())
    assert type(got) is float
    assert got == float(krellons) / 1e9  # the nearest double of the count, then one division


# ---------------- service info and the API check ----------------
def test_chain_name_and_server_version(fake_node):
    fake_node.ledger.chain, fake_node.ledger.server = "testnet", "node 1.2"
    assert query(fake_node, "get_chain_identifier") == "testnet"
    assert query(fake_node, "get_server_version") == "node 1.2"


@pytest.mark.parametrize("server, matches", [
    ("0.1.17", True), ("node/0.1.17", True), ("a/b/0.1.17", True),
    ("0.1.17/", False), ("node-0.1.17", False), ("0.1.17-rc1", False), ("0.1.1", False), ("node/0.2.0", False),
    ("", False), ("0.1.17 ", False),
])
def test_check_api_version_compares_the_text_after_the_last_slash(fake_node, server, matches):
    fake_node.ledger.server = server
    if matches:
        assert query(fake_node, "check_api_version") is None
    else:
        assert failure(fake_node, "check_api_version") == (
            "Client/Server api version mismatch, client api version : 0.1.17, server api version : " + server)


def test_check_api_version_reports_a_failed_query_by_its_code_and_message(fake_node):
    fake_node.hook("GetServiceInfo", status=grpc.StatusCode.UNAVAILABLE, message="node down")
    assert failure(fake_node, "check_api_version") == "The service is currently unavailable: node down"
    fake_node.hook("GetServiceInfo", messages=[pb.GetServiceInfoResponse(chain="x")])
    assert failure(fake_node, "check_api_version") == (
        "Some requested entity was not found: server_version not found in service info response")


# ---------------- every NOT_FOUND text ----------------
EMPTY_EPOCH = pb.GetEpochResponse()
NO_CONFIG = pb.GetEpochResponse(epoch=pb.Epoch(epoch=3))
NO_VERSION = pb.GetEpochResponse(epoch=pb.Epoch(epoch=3, protocol_config=pb.ProtocolConfig()))
NO_STATE = pb.GetEpochResponse(epoch=pb.Epoch(epoch=3))
ID = "0x" + "ab" * 32


@pytest.mark.parametrize("method, args, hooked, answer, text", [
    ("get_chain_identifier", (), "GetServiceInfo", pb.GetServiceInfoResponse(server="s"),
     "chain not found in service info response"),
    ("get_server_version", (), "GetServiceInfo", pb.GetServiceInfoResponse(chain="c"),
     "server_version not found in service info response"),
    ("get_balance", ("0x1",), "GetBalance", pb.GetBalanceResponse(), "balance not found in response"),
    ("get_object", (ID,), "GetObject", pb.GetObjectResponse(), "no object returned"),
    ("get_object_with_version", (ID, 2), "GetObject", pb.GetObjectResponse(), "no object returned"),
    ("get_protocol_version", (), "GetEpoch", EMPTY_EPOCH, "protocol version not found"),
    ("get_protocol_version", (), "GetEpoch", NO_CONFIG, "protocol version not found"),
    ("get_protocol_version", (), "GetEpoch", NO_VERSION, "protocol version not found"),
    ("get_architecture_version", (), "GetEpoch", EMPTY_EPOCH, "protocol config not found"),
    ("get_architecture_version", (), "GetEpoch", NO_CONFIG, "protocol config not found"),
    ("get_architecture_version", (), "GetEpoch", NO_VERSION,
     "model_architecture_version not found in protocol config"),
    ("get_latest_system_state", (), "GetEpoch", EMPTY_EPOCH, "epoch not found in get system state response"),
    ("get_latest_system_state", (), "GetEpoch", NO_STATE, "system_state not found in get system state response"),
    ("get_embedding_dim", (), "GetEpoch", EMPTY_EPOCH, "epoch not found in get system state response"),
    ("get_model_min_stake", (), "GetEpoch", NO_STATE, "system_state not found in get system state response"),
])
def test_an_answer_without_the_needed_field_is_not_found(fake_node, method, args, hooked, answer, text):
    fake_node.hook(hooked, messages=[answer])
    assert failure(fake_node, method, *args) == status_text("NotFound", text)


def test_a_server_status_is_raised_with_its_display_text(fake_node):
    fake_node.hook("GetBalance", status=grpc.StatusCode.UNAVAILABLE, message='say "no"')
    text = failure(fake_node, "get_balance", "0x1")
    assert text.startswith('status: Unavailable, message: "say \\"no\\"", details: [], metadata: MetadataMap {')


@pytest.mark.parametrize("method", ["get_latest_system_state", "get_embedding_dim", "get_model_min_stake"])
def test_a_system_state_missing_a_field_is_an_internal_error(fake_node, method):
    def without_parameters(answers):
        answers[0].epoch.system_state.ClearField("parameters")
        return answers

    fake_node.hook("GetEpoch", messages=without_parameters)
    text = failure(fake_node, method)
    assert text.startswith('status: Internal, message: "system_state could not be converted to domain type: ')
    assert "parameters" in text


# ---------------- objects ----------------
def test_get_object_gives_the_object_form(fake_node):
    owner = bytes([5]) * 32
    coin = fake_node.ledger.add_coin(owner, 42)
    obj = query(fake_node, "get_object", "0x" + coin.object_id.hex())
    assert type(obj) is types.SimpleNamespace
    assert list(vars(obj)) == ["data", "owner", "previous_transaction", "id", "version", "digest"]
    assert obj.id == "0x" + coin.object_id.hex()
    assert obj.version == obj.data.version == 1
    assert obj.data.object_type == "Coin"
    assert obj.data.contents == coin.object_id + (42).to_bytes(8, "little")
    assert obj.owner.AddressOwner == owner.hex()
    request = fake_node.calls("GetObject")[-1].request
    assert request.object_id == "0x" + coin.object_id.hex() and not request.HasField("version")


def test_get_object_with_version_asks_for_that_version(fake_node):
    coin = fake_node.ledger.add_coin(bytes([5]) * 32, 42, version=7)
    obj = query(fake_node, "get_object_with_version", coin.object_id.hex(), 7)
    assert obj.version == 7
    assert fake_node.calls("GetObject")[-1].request.version == 7
    with pytest.raises(OverflowError):
        call(lambda: _with_client(fake_node, lambda c: c.get_object_with_version(coin.object_id.hex(), -1)))


async def _with_client(node, make):
    client = await client_of(node)
    return await make(client)


NO_PREFIX = "ObjectID hex literal must start with 0x"
BAD_DIGITS = "Could not convert from bytes slice"


@pytest.mark.parametrize("object_id, text", [
    ("abc", NO_PREFIX), ("1" * 63, NO_PREFIX), ("", NO_PREFIX),
    ("0x" + "1" * 65, BAD_DIGITS), ("0xzz", BAD_DIGITS),
])
def test_a_malformed_object_id_raises_when_awaited_and_sends_nothing(fake_node, object_id, text):
    for method, args in (("get_object", (object_id,)), ("get_object_with_version", (object_id, 1))):
        assert failure(fake_node, method, *args, cls=ValueError) == text
    assert fake_node.calls("GetObject") == []


# ---------------- epochs, versions, the system state ----------------
def ts(seconds, nanos=0):
    return timestamp_pb2.Timestamp(seconds=seconds, nanos=nanos)


def end_info(last, end):
    return types.SimpleNamespace(last_checkpoint_id=last, epoch_end_timestamp_ms=end)


@pytest.mark.parametrize("epoch, expect", [
    (pb.Epoch(epoch=4), (4, 0, 0, None)),
    (pb.Epoch(), (0, 0, 0, None)),
    (pb.Epoch(epoch=2, first_checkpoint=10, start=ts(1_700_000_000, 123_456_789)), (2, 10, 1700000000123, None)),
    (pb.Epoch(epoch=2, last_checkpoint=19), (2, 0, 0, end_info(19, None))),
    (pb.Epoch(epoch=2, last_checkpoint=19, end=ts(1_700_000_100, 999_999_999)),
     (2, 0, 0, end_info(19, 1700000100999))),
    (pb.Epoch(epoch=2, end=ts(1_700_000_100)), (2, 0, 0, None)),  # an end without a last checkpoint
    (pb.Epoch(epoch=U64_MAX, first_checkpoint=U64_MAX, start=ts(253402300799, 999_999_999),
              last_checkpoint=0, end=ts(0)), (U64_MAX, U64_MAX, 253402300799999, end_info(0, 0))),
])
def test_get_epoch_builds_the_epoch_record(fake_node, epoch, expect):
    fake_node.hook("GetEpoch", messages=[pb.GetEpochResponse(epoch=epoch)])
    got = query(fake_node, "get_epoch")
    assert list(vars(got)) == ["epoch", "first_checkpoint_id", "epoch_start_timestamp_ms", "end_of_epoch_info"]
    assert (got.epoch, got.first_checkpoint_id, got.epoch_start_timestamp_ms, got.end_of_epoch_info) == expect


@pytest.mark.parametrize("field, stamp", [
    ("start", ts(-1)), ("start", ts(5, -1)), ("start", ts(5, 1_000_000_000)), ("start", ts(253402300800)),
    ("end", ts(-86_400)),
])
def test_get_epoch_refuses_a_timestamp_outside_the_calendar(fake_node, field, stamp):
    # Wrapping such a time into an unsigned millisecond count would report a wrong time.
    epoch = pb.Epoch(epoch=1, last_checkpoint=3, **{field: stamp})
    fake_node.hook("GetEpoch", messages=[pb.GetEpochResponse(epoch=epoch)])
    assert failure(fake_node, "get_epoch") == (
        f"get_epoch response has an out-of-range {field} timestamp (seconds {stamp.seconds}, nanos {stamp.nanos})")


def test_get_epoch_without_an_epoch_record(fake_node):
    fake_node.hook("GetEpoch", messages=[pb.GetEpochResponse()])
    assert failure(fake_node, "get_epoch") == "get_epoch response missing epoch data"


WIDE_MASK = ["epoch", "first_checkpoint", "last_checkpoint", "start", "end", "protocol_config.protocol_version"]


def test_get_epoch_asks_for_every_field_of_the_record(fake_node):
    fake_node.advance_epoch()
    ledger = fake_node.ledger
    first, current = ledger.epochs[0], ledger.epochs[1]

    async def main():
        client = await client_of(fake_node)
        return [await client.get_epoch(), await client.get_epoch(None), await client.get_epoch(0)]

    latest, latest_again, closed = run(main())
    requests = [c.request for c in fake_node.calls("GetEpoch")]
    assert [list(r.read_mask.paths) for r in requests] == [WIDE_MASK] * 3
    assert [r.HasField("epoch") for r in requests] == [False, False, True] and requests[2].epoch == 0
    assert latest == latest_again
    assert (latest.epoch, latest.first_checkpoint_id, latest.epoch_start_timestamp_ms, latest.end_of_epoch_info) == (
        1, current.first_checkpoint, current.start_ms, None)
    assert (closed.epoch, closed.epoch_start_timestamp_ms) == (0, first.start_ms)
    assert closed.end_of_epoch_info == end_info(first.last_checkpoint, first.end_ms)
    with pytest.raises(OverflowError):
        call(lambda: _with_client(fake_node, lambda c: c.get_epoch(-1)))


def test_versions_and_the_system_state(fake_node):
    params = fake_node.ledger.system.parameters
    params.target_embedding_dim, params.model_min_stake = 12, 2**63 + 5
    fake_node.ledger.epochs[0].attributes["model_architecture_version"] = "+0042"

    async def main():
        client = await client_of(fake_node)
        return (await client.get_protocol_version(), await client.get_architecture_version(),
                await client.get_latest_system_state(), await client.get_embedding_dim(),
                await client.get_model_min_stake())

    protocol, architecture, state, dim, min_stake = run(main())
    assert (protocol, architecture, dim, min_stake) == (1, 42, 12, 2**63 + 5)
    assert type(dim) is int and type(min_stake) is int
    assert state.epoch == 0 and state.parameters.target_embedding_dim == 12
    assert list(vars(state))[:3] == ["epoch", "protocol_version", "validators"]


# ---------------- the full node's lock ----------------
def test_queries_of_one_client_reach_the_node_one_at_a_time(fake_node):
    coin = fake_node.ledger.add_coin(bytes([5]) * 32, 1)
    fake_node.hook("GetObject", delay=0.2, times=2)

    async def main():
        client = await client_of(fake_node)
        first = client.get_object(coin.object_id.hex())
        second = client.get_object(coin.object_id.hex())
        await asyncio.gather(first, second)

    run(main())
    calls = fake_node.calls("GetObject")
    assert len(calls) == 2
    # The second request arrives only once the first one's answer (held back 0.2 s) is in.
    assert calls[1].time - calls[0].time >= 0.19


def test_every_operation_starts_at_the_call_awaited_or_not(fake_node):
    async def main():
        client = await client_of(fake_node)
        client.get_chain_identifier()  # never awaited
        await asyncio.sleep(0)
        for _ in range(200):
            if fake_node.calls("GetServiceInfo"):
                return
            await asyncio.sleep(0.01)

    run(main())
    assert len(fake_node.calls("GetServiceInfo")) == 1
