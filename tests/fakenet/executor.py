"""The fake node's transaction executor.

`verify` takes a wire transaction apart: the digest must be that of the BCS the node rebuilds
from the wire fields, and (for execution) the one simple Ed25519 signature must come from the
sender's key and sign the intent message. `load_inputs` checks every referenced object: it
exists, is at the referenced version and digest, is the sender's or shared, and is not locked
by the test. `run` then works on an `Execution` (a private change set over the ledger, so a
simulation leaves nothing behind): it takes the fee from the first gas coin, applies the kind
through its handler in `HANDLERS`, and builds the executed transaction with its effects. A
handler reports a failed execution with `Execution.fail`; only the fee is then charged.

Refusals (before anything executes) are `RpcFailure`s. Texts a client's retry looks for:
  FAILED_PRECONDITION "Object (0x<64 hex>, <version>, <digest>) is not available for consumption"
  ABORTED "ObjectLockConflict: Object (0x<64 hex>, <version>, <digest>) already locked by a different transaction"
"""
import dataclasses
import struct
from typing import Optional

import grpc
import nacl.exceptions
import nacl.signing

from . import bcs, text, wire
from .state import GENESIS_DIGEST, TransactionFee
from .status import RpcFailure, error_info
from .wire import pb

# Execution failure kinds (the wire's ExecutionErrorKind numbers) the handlers use.
INVALID_OWNERSHIP = 2
OBJECT_NOT_FOUND = 3
INVALID_OBJECT_TYPE = 4
INVALID_ARGUMENTS = 6
INSUFFICIENT_COIN_BALANCE = 14
INPUT_OBJECT_DELETED = 21


@dataclasses.dataclass
class Failure:
    """An execution failure as the effects report it."""
    kind: int
    description: str
    object_id: Optional[bytes] = None
    other_error: Optional[str] = None

    def to_proto(self):
        return pb.ExecutionError(description=self.description, kind=self.kind,
                                 object_id=None if self.object_id is None else text.hex_id(self.object_id),
                                 other_error=self.other_error)


class ExecutionFailure(Exception):
    def __init__(self, failure: Failure):
        super().__init__(failure.description)
        self.failure = failure


def _invalid(message, *details):
    return RpcFailure(grpc.StatusCode.INVALID_ARGUMENT, message, details)


def _ref_text(ref: bcs.ObjectRef) -> str:
    return f"Object ({text.hex_id(ref.object_id)}, {ref.version}, {text.b58(ref.digest)})"


class Execution:
    """One transaction's view of the ledger: its input objects and what it writes. New versions
    all get the Lamport version: one above the highest input version."""

    def __init__(self, data: bcs.TransactionData, digest: bytes, inputs: dict):
        self.data = data
        self.digest = digest
        self.inputs = inputs  # object id -> ObjectInner, as referenced
        self.lamport = max(o.version for o in inputs.values()) + 1
        self.writes = {}  # object id -> new ObjectInner, or None when deleted; in the order written
        self._creations = 0

    def fail(self, kind: int, description: str, object_id: Optional[bytes] = None, other_error: Optional[str] = None):
        raise ExecutionFailure(Failure(kind, description, object_id, other_error))

    def get(self, object_id: bytes) -> bcs.ObjectInner:
        if object_id in self.writes:
            obj = self.writes[object_id]
            if obj is None:
                self.fail(INPUT_OBJECT_DELETED, f"object {text.hex_id(object_id)} was deleted", object_id)
            return obj
        if object_id not in self.inputs:
            self.fail(OBJECT_NOT_FOUND, f"object {text.hex_id(object_id)} is not an input", object_id)
        return self.inputs[object_id]

    def coin(self, object_id: bytes):
        """(the coin, its balance)."""
        obj = self.get(object_id)
        if obj.coin_balance is None:
            self.fail(INVALID_OBJECT_TYPE, f"object {text.hex_id(object_id)} is not a coin", object_id)
        return obj, obj.coin_balance

    def write(self, obj: bcs.ObjectInner, *, payload: Optional[bytes] = None, owner: Optional[bcs.Owner] = None):
        payload = obj.payload if payload is None else payload
        new = bcs.ObjectInner(obj.object_type, self.lamport, obj.object_id + payload, owner or obj.owner, self.digest)
        self.writes[obj.object_id] = new
        return new

    def set_balance(self, coin: bcs.ObjectInner, balance: int):
        return self.write(coin, payload=struct.pack("<Q", balance))

    def delete(self, obj: bcs.ObjectInner):
        self.writes[obj.object_id] = None

    def create(self, object_type: str, payload: bytes, owner: bcs.Owner) -> bcs.ObjectInner:
        object_id = bcs.derive_id(self.digest, self._creations)
        self._creations += 1
        new = bcs.ObjectInner(object_type, self.lamport, object_id + payload, owner, self.digest)
        self.writes[object_id] = new
        return new

    def create_coin(self, owner: bytes, amount: int) -> bcs.ObjectInner:
        return self.create("Coin", struct.pack("<Q", amount), bcs.Owner.of_address(owner))


# ---------------- one handler per kind ----------------
def transfer_coin(ex: Execution, args: dict):
    coin, balance = ex.coin(args["coin"].object_id)
    amount = args["amount"]
    if amount is None:
        ex.write(coin, owner=bcs.Owner.of_address(args["recipient"]))
        return
    if amount > balance:
        ex.fail(INSUFFICIENT_COIN_BALANCE, f"coin holds {balance}, the transfer needs {amount}")
    ex.set_balance(coin, balance - amount)
    ex.create_coin(args["recipient"], amount)


def pay_coins(ex: Execution, args: dict):
    ids = [r.object_id for r in args["coins"]]
    if not ids or len(set(ids)) != len(ids):
        ex.fail(INVALID_ARGUMENTS, "PayCoins needs distinct coins")
    coins = [ex.coin(i) for i in ids]
    total = sum(b for _, b in coins)
    recipients, amounts = args["recipients"], args["amounts"]
    if amounts is None:
        if len(recipients) != 1:
            ex.fail(INVALID_ARGUMENTS, "PayCoins without amounts pays exactly one recipient")
        amounts = [total]
    if len(amounts) != len(recipients):
        ex.fail(INVALID_ARGUMENTS, f"{len(amounts)} amounts for {len(recipients)} recipients")
    if sum(amounts) > total:
        ex.fail(INSUFFICIENT_COIN_BALANCE, f"coins hold {total}, the payments need {sum(amounts)}")
    for obj, _ in coins[1:]:
        ex.delete(obj)
    ex.set_balance(coins[0][0], total - sum(amounts))
    for amount, recipient in zip(amounts, recipients):
        ex.create_coin(recipient, amount)


def transfer_objects(ex: Execution, args: dict):
    sender = bcs.Owner.of_address(ex.data.sender)
    for ref in args["objects"]:
        obj = ex.get(ref.object_id)
        if obj.owner != sender:
            ex.fail(INVALID_OWNERSHIP, f"object {text.hex_id(obj.object_id)} is not the sender's", obj.object_id)
        ex.write(obj, owner=bcs.Owner.of_address(args["recipient"]))


# Kinds without a handler execute as a success that only charges the fee.
HANDLERS = {
    "TransferCoin": transfer_coin,
    "PayCoins": pay_coins,
    "TransferObjects": transfer_objects,
}


@dataclasses.dataclass
class Outcome:
    """An executed transaction not yet stored: `writes` as in `Execution`."""
    digest: bytes
    writes: dict
    executed: object  # pb.ExecutedTransaction
    fee: TransactionFee


class Executor:
    def __init__(self, ledger):
        self.ledger = ledger

    def verify(self, msg, signatures, *, signed: bool) -> tuple:
        """(the transaction data, its digest) of a wire transaction, or an RpcFailure."""
        if msg is None:
            raise _invalid("missing transaction")
        for f in ("digest", "kind", "sender"):
            if not msg.HasField(f):
                raise _invalid(f"missing transaction.{f}")
        try:
            claimed = text.parse_digest(msg.digest)
            candidates = wire.transaction_candidates(msg)
        except ValueError as e:
            raise _invalid(f"invalid transaction: {e}") from None
        data = next((c for c in candidates if c.digest == claimed), None)
        if data is None:
            raise _invalid(f"transaction digest {msg.digest} does not match the transaction "
                           f"({text.b58(candidates[0].digest)})")
        if signed:
            self._check_signatures(data, signatures)
        return data, claimed

    @staticmethod
    def _check_signatures(data: bcs.TransactionData, signatures):
        if len(signatures) != 1:
            raise _invalid(f"expected one signature, got {len(signatures)}")
        try:
            signature, public_key = wire.simple_signature_from_wire(signatures[0], "signatures[0]")
        except wire.WireError as e:
            raise _invalid(str(e)) from None
        if bcs.address_of(public_key) != data.sender:
            raise _invalid("the signature's public key is not the sender's")
        try:
            nacl.signing.VerifyKey(public_key).verify(bcs.signing_digest(data), signature)
        except (nacl.exceptions.BadSignatureError, ValueError):
            raise _invalid("signature verification failed") from None

    def load_inputs(self, data: bcs.TransactionData, *, honour_locks: bool) -> dict:
        """The referenced objects by id, after the checks that refuse a transaction."""
        if not data.gas:
            raise _invalid("gas payment is empty")
        sender = bcs.Owner.of_address(data.sender)
        inputs = {}
        with self.ledger.lock:
            for ref in data.gas + bcs.kind_refs(data.kind):
                obj = self.ledger.current(ref.object_id)
                if obj is None:
                    raise RpcFailure(grpc.StatusCode.NOT_FOUND, f"Object {text.hex_id(ref.object_id)} not found")
                if obj.ref != ref:
                    raise RpcFailure(grpc.StatusCode.FAILED_PRECONDITION,
                                     f"{_ref_text(ref)} is not available for consumption",
                                     [error_info("OBJECT_NOT_AVAILABLE", object_id=text.hex_id(ref.object_id))])
                if obj.owner != sender and obj.owner.kind != "Shared":
                    raise _invalid(f"Object {text.hex_id(ref.object_id)} is not owned by the sender")
                if honour_locks and ref.object_id in self.ledger.locked:
                    left = self.ledger.locked[ref.object_id]
                    if left is not None:
                        if left <= 1:
                            del self.ledger.locked[ref.object_id]
                        else:
                            self.ledger.locked[ref.object_id] = left - 1
                    raise RpcFailure(grpc.StatusCode.ABORTED,
                                     f"ObjectLockConflict: {_ref_text(ref)} already locked by a different transaction",
                                     [error_info("OBJECT_LOCK_CONFLICT", object_id=text.hex_id(ref.object_id))])
                inputs[ref.object_id] = obj
            gas_ids = [r.object_id for r in data.gas]
            if len(set(gas_ids)) != len(gas_ids):
                raise _invalid("gas payment lists a coin twice")
            for object_id in gas_ids:
                if inputs[object_id].coin_balance is None or inputs[object_id].owner != sender:
                    raise _invalid(f"gas object {text.hex_id(object_id)} is not a coin of the sender")
            fee = self.ledger.fee.total_fee
            if inputs[gas_ids[0]].coin_balance < fee:
                raise _invalid(f"gas coin {text.hex_id(gas_ids[0])} holds {inputs[gas_ids[0]].coin_balance}, "
                               f"below the fee of {fee}")
        return inputs

    def run(self, data: bcs.TransactionData, digest: bytes, inputs: dict, signatures=(),
            failure: Optional[Failure] = None) -> Outcome:
        """Executes on a private change set; `failure` forces a failed execution."""
        fee = dataclasses.replace(self.ledger.fee)
        ex = self._charged(data, digest, inputs, fee)
        handler = HANDLERS.get(data.kind.name)
        if failure is None and handler is not None:
            try:
                handler(ex, data.kind.args)
            except ExecutionFailure as e:
                failure = e.failure
                ex = self._charged(data, digest, inputs, fee)
        status = (pb.ExecutionStatus(success=True) if failure is None
                  else pb.ExecutionStatus(success=False, error=failure.to_proto()))
        executed = pb.ExecutedTransaction(
            digest=text.b58(digest), transaction=wire.transaction_to_wire(data), signatures=list(signatures),
            effects=self._effects(ex, status, fee), balance_changes=_balance_changes(ex),
            objects=pb.ObjectSet(objects=[wire.object_to_wire(o) for o in inputs.values()]
                                 + [wire.object_to_wire(o) for o in ex.writes.values() if o is not None]))
        return Outcome(digest, ex.writes, executed, fee)

    @staticmethod
    def _charged(data, digest, inputs, fee) -> Execution:
        ex = Execution(data, digest, inputs)
        gas, balance = ex.coin(data.gas[0].object_id)
        ex.set_balance(gas, balance - fee.total_fee)
        return ex

    def _effects(self, ex: Execution, status, fee: TransactionFee):
        changed = []
        for object_id, new in ex.writes.items():
            old = ex.inputs.get(object_id)
            if old is None and new is None:
                continue
            c = pb.ChangedObject(object_id=text.hex_id(object_id), object_type=(new or old).object_type,
                                 id_operation=2 if old is None else 3 if new is None else 1)
            if old is None:
                c.input_state = 1
            else:
                c.input_state, c.input_version, c.input_digest = 2, old.version, text.b58(old.digest)
                c.input_owner.CopyFrom(wire.owner_to_wire(old.owner))
            if new is None:
                c.output_state = 1
            else:
                c.output_state, c.output_version, c.output_digest = 2, new.version, text.b58(new.digest)
                c.output_owner.CopyFrom(wire.owner_to_wire(new.owner))
            changed.append(c)
        gas_id = text.hex_id(ex.data.gas[0].object_id)
        dependencies = []
        for obj in ex.inputs.values():
            d = text.b58(obj.previous_transaction)
            if obj.previous_transaction != GENESIS_DIGEST and d not in dependencies:
                dependencies.append(d)
        return pb.TransactionEffects(
            status=status, epoch=self.ledger.current_epoch.epoch, fee=fee.to_proto(),
            transaction_digest=text.b58(ex.digest),
            gas_object_index=next((i for i, c in enumerate(changed) if c.object_id == gas_id), None),
            dependencies=dependencies, lamport_version=ex.lamport, changed_objects=changed,
            unchanged_shared_objects=[
                pb.UnchangedSharedObject(kind=1, object_id=text.hex_id(i), version=o.version,
                                         digest=text.b58(o.digest), object_type=o.object_type)
                for i, o in ex.inputs.items() if o.owner.kind == "Shared" and i not in ex.writes])


def _balance_changes(ex: Execution) -> list:
    delta = {}
    for object_id, new in ex.writes.items():
        for obj, sign in ((ex.inputs.get(object_id), -1), (new, 1)):
            if obj is not None and obj.coin_balance is not None and obj.owner.kind == "AddressOwner":
                delta[obj.owner.address] = delta.get(obj.owner.address, 0) + sign * obj.coin_balance
    return [pb.BalanceChange(address=text.hex_address(a), amount=str(n)) for a, n in delta.items() if n]
