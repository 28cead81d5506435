"""The services of the fake network as thin adapters: each method reads its request, asks the
node's ledger (or the node itself), and answers (through the request's read mask, for the four
mirn.rpc services of the full node).

A method is one row of a table: `METHODS` for the full node, `FAUCET_METHODS`,
`SCORING_METHODS` and `ADMIN_METHODS` for the services whose bodies are BCS records (bcs.py).
The server mounts exactly these rows. A handler is `handler(node, request, context)` (and
`raw=`, the request's bytes, for rows that ask for them) returning the response (a generator of
responses for a streaming method) or raising `RpcFailure`.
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
    decode: Callable  # the request's bytes -> the request; raises on malformed bytes
    encode: Callable  # a response -> its bytes
    handler: Callable
    streaming: bool = False
    raw: bool = False  # the handler also receives the request's bytes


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
    stuck = list(node.stuck_page_tokens)
    if stuck:
        sent = request.page_token if request.HasField("page_token") else None
        following = stuck[(stuck.index(sent) + 1) % len(stuck)] if sent in stuck else stuck[0]
        request = type(request).FromString(request.SerializeToString())
        request.ClearField("page_token")
        page, _ = _page(request, items)
        token = following
    elif node.owned_page_token_size:
        request = type(request).FromString(request.SerializeToString())
        request.page_size = 1
        if request.HasField("page_token"):
            request.page_token = request.page_token[:len(_TOKEN) + 8]
        page, token = _page(request, items)
        if token is not None:
            token = token.ljust(node.owned_page_token_size, b"\0")
    else:
        page, token = _page(request, items)
    return pb.ListOwnedObjectsResponse(objects=[mask.apply(wire.object_to_wire(o), tree) for o in page],
                                       next_page_token=token)


STATUS_FILTERS = ("open", "filled", "claimed", "claimable")


def _status_matches(target, status, epoch: int) -> bool:
    """"claimable": filled in an epoch that has ended, so no report can come any more."""
    if status == "claimable":
        return target.status == "filled" and target.fill_epoch < epoch
    return status is None or target.status == status


def list_targets(node, request, context):
    tree = _mask(pb.Target, request)
    status = request.status if request.HasField("status") else None
    if status is not None and status not in STATUS_FILTERS:
        raise _invalid(f'invalid status "{status}": expected open, filled, claimed or claimable', "status")
    ledger = node.ledger
    with ledger.lock:
        epoch = ledger.current_epoch.epoch
        items = [(p, t.to_proto()) for p, t in ledger.targets()
                 if _status_matches(t, status, epoch)
                 and (not request.HasField("epoch") or t.generation_epoch == request.epoch)]
    page, token = _page(request, items)
    return pb.ListTargetsResponse(targets=[mask.apply(t, tree) for t in page], next_page_token=token)


# ---------------- SubscriptionService ----------------
def subscribe_checkpoints(node, request, context):
    """Registers the subscriber first, then sends the headers at once (a client may execute as
    soon as it sees them; with node.late_subscription_headers, only with the first checkpoint),
    then streams what the node publishes while the call lasts."""
    tree = _mask(pb.Checkpoint, request)
    queue = node.subscriptions.open()
    try:
        if not node.late_subscription_headers:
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
def execute_transaction(node, request, context, raw):
    tree = _mask(pb.ExecutedTransaction, request)
    transaction = request.transaction if request.HasField("transaction") else None
    executed = node.execute(transaction, request.signatures, raw=_raw_transaction(raw))
    return pb.ExecuteTransactionResponse(transaction=mask.apply(executed, tree))


def simulate_transaction(node, request, context, raw):
    tree = _mask(pb.SimulateTransactionResponse, request)
    transaction = request.transaction if request.HasField("transaction") else None
    executed = node.simulate(transaction, raw=_raw_transaction(raw))
    return mask.apply(pb.SimulateTransactionResponse(transaction=executed), tree)


def _raw_transaction(raw: bytes) -> bytes:
    """The bytes of field 1 (the transaction) of an execute or simulate request."""
    return wire.RawMessage(raw).message(1)


# ---------------- faucet.Faucet, scoring.Scoring, admin.Admin ----------------
def request_gas(node, request, context):
    try:
        recipient = text.parse_hex32(request.recipient)
    except ValueError:
        raise RpcFailure(grpc.StatusCode.INVALID_ARGUMENT,
                         f"Invalid recipient address: {request.recipient!r}") from None
    coins = node.mint(recipient)
    return bcs.GasResponse("Success", [bcs.GasCoinInfo(amount, text.hex_id(object_id), text.b58(digest))
                                       for amount, object_id, digest in coins])


def score(node, request, context):
    return node.scorer(request)


def health(node, request, context):
    return bcs.HealthResponse(node.healthy)


def advance_epoch(node, request, context):
    return bcs.AdvanceEpochResponse(node.advance_epoch())


def _row(service, name, request_class, handler, streaming=False, raw=False):
    return Method(f"/mirn.rpc.{service}/{name}", request_class.FromString, lambda m: m.SerializeToString(), handler,
                  streaming, raw)


def _bcs_row(path, request_type, response_type, handler):
    return Method(path, lambda data: bcs.decode_all(request_type, data), response_type.encode, handler)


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
    _row("TransactionExecutionService", "ExecuteTransaction", pb.ExecuteTransactionRequest, execute_transaction,
         raw=True),
    _row("TransactionExecutionService", "SimulateTransaction", pb.SimulateTransactionRequest, simulate_transaction,
         raw=True),
]
FAUCET_METHODS = [_bcs_row("/faucet.Faucet/RequestGas", bcs.GAS_REQUEST, bcs.GAS_RESPONSE, request_gas)]
SCORING_METHODS = [
    _bcs_row("/scoring.Scoring/Score", bcs.SCORE_REQUEST, bcs.SCORE_RESPONSE, score),
    _bcs_row("/scoring.Scoring/Health", bcs.EMPTY, bcs.HEALTH_RESPONSE, health),
]
ADMIN_METHODS = [_bcs_row("/admin.Admin/AdvanceEpoch", bcs.EMPTY, bcs.ADVANCE_EPOCH_RESPONSE, advance_epoch)]
ALL_METHODS = METHODS + FAUCET_METHODS + SCORING_METHODS + ADMIN_METHODS


def path_of(method: str) -> str:
    """The full path of a method named by its path or by its name alone ("GetObject", "Score")."""
    if method.startswith("/"):
        return method
    for m in ALL_METHODS:
        if m.path.endswith("/" + method):
            return m.path
    raise ValueError(f"unknown method {method!r}")
