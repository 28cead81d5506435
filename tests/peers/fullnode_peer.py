"""Fake full node: a grpcio server for the four mirn.rpc services, with messages built from
tests/proto/mirn_rpc.proto by grpcio-tools at start-up.

Binds 127.0.0.1 on a free port, prints the port, and exits when stdin closes. With
--max-streams N it announces SETTINGS_MAX_CONCURRENT_STREAMS N.
Every unary answer carries initial metadata x-initial: 1 and trailing metadata
x-trailing: 2; a request header x-extra is echoed back as trailing x-echo-extra.
Behaviour by request:
  GetServiceInfo          chain_id "mirn-test", epoch 7, server "fullnode_peer", as
                          checkpoint_height the number of ExecuteTransaction calls so far,
                          and as lowest_available_checkpoint the number of "silent" and
                          "quiet" subscriptions still open (the client has not reset them)
  GetObject               object with the requested id and version + 1; the id
                          "missing" fails with NOT_FOUND "no object returned" and
                          google.rpc.Status details (see details()); the id "garbage"
                          answers the bytes b"\\xff"
  GetTransaction          the requested digest, checkpoint 11
  GetCheckpoint           the requested sequence number, digest "cp"
  GetEpoch                the requested epoch, first checkpoint 100
  GetBalance              balance 1234567890123 when an owner is given
  ListOwnedObjects        objects "0x1" and "0x2" of the owner, next page token b"next"
  ListTargets             no targets, next page token b"end"
  SubscribeCheckpoints    checkpoints 1 and 2 (cursor = sequence number), then OK; with
                          the read-mask path "garbage", checkpoint 1, then the bytes
                          b"\\xff", then checkpoint 2; with the request header
                          x-subscribe "ended", nothing (a trailers-only OK answer); with
                          "silent", no headers and nothing until the client gives up; with
                          "quiet", the headers and then nothing until the client gives up
  ExecuteTransaction      digest "executed:" + the transaction's digest, checkpoint =
                          the number of signatures
  SimulateTransaction     digest "simulated:" + the transaction's digest
"""
import pathlib
import sys
import threading
import time
from concurrent import futures

import grpc

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "proto"))
import proto_oracle  # noqa: E402

from google.rpc import error_details_pb2, status_pb2  # noqa: E402
from google.protobuf import any_pb2, duration_pb2  # noqa: E402

pb = proto_oracle.load_mirn_rpc()

EXECUTIONS = [0]
EXECUTIONS_LOCK = threading.Lock()
OPEN_SUBSCRIPTIONS = [0]  # guarded by EXECUTIONS_LOCK


def _any(type_url, message):
    return any_pb2.Any(type_url=type_url, value=message.SerializeToString())


def details():
    """google.rpc.Status of the failed GetObject: one entry of each kind, a second RetryInfo
    that wins over the first, an ErrorInfo under a host-qualified URL that must be skipped,
    and an undecodable BadRequest that must be skipped too."""
    info = error_details_pb2.ErrorInfo(reason="OBJECT_NOT_FOUND", domain="mirn.rpc", metadata={"object_id": "missing"})
    other = error_details_pb2.ErrorInfo(reason="IGNORED", domain="elsewhere")
    bad = error_details_pb2.BadRequest(
        field_violations=[
            error_details_pb2.BadRequest.FieldViolation(field="object_id", description="no such object",
                                                        reason="FIELD_INVALID")
        ]
    )
    return status_pb2.Status(
        code=grpc.StatusCode.NOT_FOUND.value[0],
        message="no object returned",
        details=[
            _any("/google.rpc.ErrorInfo", info),
            _any("/google.rpc.BadRequest", bad),
            _any("/google.rpc.RetryInfo", error_details_pb2.RetryInfo(retry_delay=duration_pb2.Duration(seconds=1))),
            _any("/google.rpc.RetryInfo",
                 error_details_pb2.RetryInfo(retry_delay=duration_pb2.Duration(seconds=2, nanos=500))),
            _any("type.googleapis.com/google.rpc.ErrorInfo", other),
            any_pb2.Any(type_url="/google.rpc.BadRequest", value=b"\xff"),
        ],
    ).SerializeToString()


class _Status(grpc.Status):
    def __init__(self, code, message, trailing_metadata):
        self.code = code
        self.details = message
        self.trailing_metadata = trailing_metadata


def _unary_metadata(context):
    context.send_initial_metadata((("x-initial", "1"),))
    trailing = [("x-trailing", "2")]
    for key, value in context.invocation_metadata():
        if key == "x-extra":
            trailing.append(("x-echo-extra", value))
    context.set_trailing_metadata(tuple(trailing))


def get_service_info(request, context):
    _unary_metadata(context)
    with EXECUTIONS_LOCK:
        executions, subscriptions = EXECUTIONS[0], OPEN_SUBSCRIPTIONS[0]
    return pb.GetServiceInfoResponse(chain_id="mirn-test", epoch=7, server="fullnode_peer",
                                     checkpoint_height=executions, lowest_available_checkpoint=subscriptions)


def get_object(request, context):
    if request.object_id == "missing":
        context.abort_with_status(
            _Status(grpc.StatusCode.NOT_FOUND, "no object returned",
                    (("grpc-status-details-bin", details()), ("x-node", "peer")))
        )
    _unary_metadata(context)
    if request.object_id == "garbage":
        return b"\xff"
    return pb.GetObjectResponse(object=pb.Object(object_id=request.object_id, version=request.version + 1))


def get_transaction(request, context):
    _unary_metadata(context)
    return pb.GetTransactionResponse(transaction=pb.ExecutedTransaction(digest=request.digest, checkpoint=11))


def get_checkpoint(request, context):
    _unary_metadata(context)
    return pb.GetCheckpointResponse(checkpoint=pb.Checkpoint(sequence_number=request.sequence_number, digest="cp"))


def get_epoch(request, context):
    _unary_metadata(context)
    return pb.GetEpochResponse(epoch=pb.Epoch(epoch=request.epoch, first_checkpoint=100))


def get_balance(request, context):
    _unary_metadata(context)
    if request.HasField("owner"):
        return pb.GetBalanceResponse(balance=1234567890123)
    return pb.GetBalanceResponse()


def list_owned_objects(request, context):
    _unary_metadata(context)
    owner = pb.Owner(kind=1, address=request.owner)
    return pb.ListOwnedObjectsResponse(
        objects=[pb.Object(object_id="0x1", owner=owner), pb.Object(object_id="0x2", owner=owner)],
        next_page_token=b"next",
    )


def list_targets(request, context):
    _unary_metadata(context)
    return pb.ListTargetsResponse(next_page_token=b"end")


def subscribe_checkpoints(request, context):
    mode = dict(context.invocation_metadata()).get("x-subscribe")
    if mode == "ended":
        return
    if mode in ("silent", "quiet"):
        with EXECUTIONS_LOCK:
            OPEN_SUBSCRIPTIONS[0] += 1
        try:
            # grpcio sends the headers with the first message unless told to send them now.
            if mode == "quiet":
                context.send_initial_metadata((("x-stream", "yes"),))
            while context.is_active():
                time.sleep(0.02)
        finally:
            with EXECUTIONS_LOCK:
                OPEN_SUBSCRIPTIONS[0] -= 1
        return
    context.send_initial_metadata((("x-stream", "yes"),))
    for n in (1, 2):
        if n == 2 and "garbage" in request.read_mask.paths:
            yield b"\xff"
        yield pb.SubscribeCheckpointsResponse(cursor=n, checkpoint=pb.Checkpoint(sequence_number=n))


def execute_transaction(request, context):
    with EXECUTIONS_LOCK:
        EXECUTIONS[0] += 1
    _unary_metadata(context)
    return pb.ExecuteTransactionResponse(
        transaction=pb.ExecutedTransaction(digest="executed:" + request.transaction.digest,
                                           checkpoint=len(request.signatures))
    )


def simulate_transaction(request, context):
    _unary_metadata(context)
    return pb.SimulateTransactionResponse(
        transaction=pb.ExecutedTransaction(digest="simulated:" + request.transaction.digest)
    )


def _serialize(message):
    return message if isinstance(message, bytes) else message.SerializeToString()


def _unary(fn, request_class):
    return grpc.unary_unary_rpc_method_handler(fn, request_deserializer=request_class.FromString,
                                               response_serializer=_serialize)


HANDLERS = {
    "/mirn.rpc.LedgerService/GetServiceInfo": _unary(get_service_info, pb.GetServiceInfoRequest),
    "/mirn.rpc.LedgerService/GetObject": _unary(get_object, pb.GetObjectRequest),
    "/mirn.rpc.LedgerService/GetTransaction": _unary(get_transaction, pb.GetTransactionRequest),
    "/mirn.rpc.LedgerService/GetCheckpoint": _unary(get_checkpoint, pb.GetCheckpointRequest),
    "/mirn.rpc.LedgerService/GetEpoch": _unary(get_epoch, pb.GetEpochRequest),
    "/mirn.rpc.StateService/GetBalance": _unary(get_balance, pb.GetBalanceRequest),
    "/mirn.rpc.StateService/ListOwnedObjects": _unary(list_owned_objects, pb.ListOwnedObjectsRequest),
    "/mirn.rpc.StateService/ListTargets": _unary(list_targets, pb.ListTargetsRequest),
    "/mirn.rpc.SubscriptionService/SubscribeCheckpoints": grpc.unary_stream_rpc_method_handler(
        subscribe_checkpoints, request_deserializer=pb.SubscribeCheckpointsRequest.FromString,
        response_serializer=_serialize),
    "/mirn.rpc.TransactionExecutionService/ExecuteTransaction": _unary(execute_transaction,
                                                                       pb.ExecuteTransactionRequest),
    "/mirn.rpc.TransactionExecutionService/SimulateTransaction": _unary(simulate_transaction,
                                                                        pb.SimulateTransactionRequest),
}


class Generic(grpc.GenericRpcHandler):
    def service(self, handler_call_details):
        return HANDLERS.get(handler_call_details.method)


def main():
    options = [
        # Our client pings every 5 s while a stream is open.
        ("grpc.http2.min_ping_interval_without_data_ms", 1000),
        ("grpc.http2.max_ping_strikes", 0),
        ("grpc.keepalive_permit_without_calls", 1),
    ]
    if len(sys.argv) == 3 and sys.argv[1] == "--max-streams":
        options.append(("grpc.max_concurrent_streams", int(sys.argv[2])))
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=16), options=options)
    server.add_generic_rpc_handlers((Generic(),))
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print(port, flush=True)
    sys.stdin.read()
    server.stop(0)


if __name__ == "__main__":
    main()
