"""The four mirn.rpc services as thin adapters: each method reads its request, asks the node's
ledger (or, for execution, the node itself), and answers through the request's read mask.

A method is one row of `METHODS`; the server mounts exactly these rows. A handler is
`handler(node, request, context)` returning the response message (a generator of messages for a
streaming method) or raising `RpcFailure`.
"""
import dataclasses
import struct
from typing import Callable

import grpc

from . import bcs, mask, text, wire
from .status import RpcFailure, bad_request
from .wire import pb

DEFAULT_PAGE_SIZE = 50
MAX_PAGE_SIZE = 1000
_TOKEN = b"\xfa\x4e"  # page tokens: this marker and the listing position of the page's last item


@dataclasses.dataclass(frozen=True)
class Method:
    path: str
    request_class: type
    handler: Callable
    streaming: bool = False


def _invalid(message: str, field: str = None):
    return RpcFailure(grpc.StatusCode.INVALID_ARGUMENT, message, [bad_request(field, message)] if field else [])


def _not_found(message: str):
    return RpcFailure(grpc.StatusCode.NOT_FOUND, message)


def _mask(message_class, request):
    try:
        return mask.parse(message_class.DESCRIPTOR, request.read_mask if request.HasField("read_mask") else None)
    except mask.MaskError as e:
        raise _invalid(str(e), "read_mask") from None


def _required(request, field: str, parse):
    if not request.HasField(field):
        raise _invalid(f"missing {field}", field)
    try:
        return parse(getattr(request, field))
    except ValueError as e:
        raise _invalid(f"invalid {field}: {e}", field) from None


def _page(request, items):
    """One page of (position, item) pairs sorted by position, and the token of the next page
    (present exactly when more remain)."""
    size = request.page_size if request.HasField("page_size") and request.page_size else DEFAULT_PAGE_SIZE
    size = min(size, MAX_PAGE_SIZE)
    after = -1
    if request.HasField("page_token"):
        token = request.page_token
        if len(token) != 10 or not token.startswith(_TOKEN):
            raise _invalid("invalid page_token", "page_token")
        after = struct.unpack(">Q", token[2:])[0]
    rest = [(p, item) for p, item in items if p > after]
    page = rest[:size]
    token = _TOKEN + struct.pack(">Q", page[-1][0]) if len(rest) > size else None
    return [item for _, item in page], token


# ---------------- LedgerService ----------------
def get_service_info(node, request, context):
    ledger = node.ledger
    with ledger.lock:
        latest = ledger.checkpoints[-1]
        return pb.GetServiceInfoResponse(
            chain_id=ledger.chain_id, chain=ledger.chain, epoch=ledger.current_epoch.epoch,
            checkpoint_height=latest.sequence_number, timestamp=latest.summary.timestamp,
            lowest_available_checkpoint=0, lowest_available_checkpoint_objects=0, server=ledger.server)


def get_object(node, request, context):
    tree = _mask(pb.Object, request)
    object_id = _required(request, "object_id", text.parse_hex32)
    if request.HasField("version"):
        obj = node.ledger.at_version(object_id, request.version)
        missing = f"Object {text.hex_id(object_id)} at version {request.version} not found"
    else:
        obj = node.ledger.current(object_id)
        missing = f"Object {text.hex_id(object_id)} not found"
    if obj is None:
        raise _not_found(missing)
    return pb.GetObjectResponse(object=mask.apply(wire.object_to_wire(obj), tree))


def get_transaction(node, request, context):
    tree = _mask(pb.ExecutedTransaction, request)
    digest = _required(request, "digest", text.parse_digest)
    executed = node.ledger.transactions.get(digest)
    if executed is None:
        raise _not_found(f"Transaction {request.digest} not found")
    return pb.GetTransactionResponse(transaction=mask.apply(executed, tree))


def get_checkpoint(node, request, context):
    tree = _mask(pb.Checkpoint, request)
    ledger = node.ledger
    with ledger.lock:
        which = request.WhichOneof("checkpoint_id")
        if which is None:
            checkpoint = ledger.checkpoints[-1]
        elif which == "sequence_number":
            n = request.sequence_number
            checkpoint = ledger.checkpoints[n] if n < len(ledger.checkpoints) else None
            if checkpoint is None:
                raise _not_found(f"Checkpoint {n} not found")
        else:
            checkpoint = next((c for c in ledger.checkpoints if c.digest == request.digest), None)
            if checkpoint is None:
                raise _not_found(f"Checkpoint {request.digest} not found")
        return pb.GetCheckpointResponse(checkpoint=mask.apply(checkpoint, tree))


def get_epoch(node, request, context):
    tree = _mask(pb.Epoch, request)
    ledger = node.ledger
    with ledger.lock:
        if not request.HasField("epoch"):
            epoch = ledger.current_epoch
        elif request.epoch < len(ledger.epochs):
            epoch = ledger.epochs[request.epoch]
        else:
            raise _not_found(f"Epoch {request.epoch} not found")
        return pb.GetEpochResponse(epoch=mask.apply(ledger.epoch_proto(epoch), tree))


# ---------------- StateService ----------------
def get_balance(node, request, context):
    owner = _required(request, "owner", text.parse_hex32)
    return pb.GetBalanceResponse(balance=node.ledger.balance(owner))


def list_owned_objects(node, request, context):
    tree = _mask(pb.Object, request)
    owner = _required(request, "owner", text.parse_hex32)
    object_type = None
    if request.HasField("object_type"):
        object_type = request.object_type
        if object_type not in bcs.OBJECT_TYPES:
            raise _invalid(f"unknown object_type {object_type!r}", "object_type")
    ledger = node.ledger
    with ledger.lock:
        items = [(ledger.listing_order[o.object_id], o) for o in ledger.owned(owner, object_type)]
    page, token = _page(request, items)
    return pb.ListOwnedObjectsResponse(objects=[mask.apply(wire.object_to_wire(o), tree) for o in page],
                                       next_page_token=token)


def list_targets(node, request, context):
    tree = _mask(pb.Target, request)
    ledger = node.ledger
    with ledger.lock:
        items = [(p, t.to_proto()) for p, t in enumerate(ledger.targets.values())
                 if (not request.HasField("status") or t.status == request.status)
                 and (not request.HasField("epoch") or t.generation_epoch == request.epoch)]
    page, token = _page(request, items)
    return pb.ListTargetsResponse(targets=[mask.apply(t, tree) for t in page], next_page_token=token)


# ---------------- SubscriptionService ----------------
def subscribe_checkpoints(node, request, context):
    """Registers the subscriber first, then sends the headers at once (a client may execute as
    soon as it sees them), then streams what the node publishes while the call lasts."""
    tree = _mask(pb.Checkpoint, request)
    queue = node.subscriptions.open()
    try:
        context.send_initial_metadata(())
        while context.is_active():
            item = queue.get()
            if item is None:
                continue
            if isinstance(item, RpcFailure):
                raise item
            if item == "end":
                return
            yield pb.SubscribeCheckpointsResponse(cursor=item.sequence_number, checkpoint=mask.apply(item, tree))
    finally:
        node.subscriptions.close(queue)


# ---------------- TransactionExecutionService ----------------
def execute_transaction(node, request, context):
    tree = _mask(pb.ExecutedTransaction, request)
    executed = node.execute(request.transaction if request.HasField("transaction") else None, request.signatures)
    return pb.ExecuteTransactionResponse(transaction=mask.apply(executed, tree))


def simulate_transaction(node, request, context):
    tree = _mask(pb.SimulateTransactionResponse, request)
    executed = node.simulate(request.transaction if request.HasField("transaction") else None)
    return mask.apply(pb.SimulateTransactionResponse(transaction=executed), tree)


def _row(service, name, request_class, handler, streaming=False):
    return Method(f"/mirn.rpc.{service}/{name}", request_class, handler, streaming)


METHODS = [
    _row("LedgerService", "GetServiceInfo", pb.GetServiceInfoRequest, get_service_info),
    _row("LedgerService", "GetObject", pb.GetObjectRequest, get_object),
    _row("LedgerService", "GetTransaction", pb.GetTransactionRequest, get_transaction),
    _row("LedgerService", "GetCheckpoint", pb.GetCheckpointRequest, get_checkpoint),
    _row("LedgerService", "GetEpoch", pb.GetEpochRequest, get_epoch),
    _row("StateService", "GetBalance", pb.GetBalanceRequest, get_balance),
    _row("StateService", "ListOwnedObjects", pb.ListOwnedObjectsRequest, list_owned_objects),
    _row("StateService", "ListTargets", pb.ListTargetsRequest, list_targets),
    _row("SubscriptionService", "SubscribeCheckpoints", pb.SubscribeCheckpointsRequest, subscribe_checkpoints,
         streaming=True),
    _row("TransactionExecutionService", "ExecuteTransaction", pb.ExecuteTransactionRequest, execute_transaction),
    _row("TransactionExecutionService", "SimulateTransaction", pb.SimulateTransactionRequest, simulate_transaction),
]


def path_of(method: str) -> str:
    """The full path of a method named by its path or by its name alone ("GetObject")."""
    if method.startswith("/"):
        return method
    for m in METHODS:
        if m.path.endswith("/" + method):
            return m.path
    raise ValueError(f"unknown method {method!r}")
