"""The fake node's transaction executor.

`verify` takes a wire transaction apart: the digest must be that of the BCS the node rebuilds
from the wire fields (tensor values taken bit for bit from the request's bytes), and (for
execution) the one simple Ed25519 signature must come from the sender's key and sign the intent
message. `load_inputs` checks every referenced object: it exists, is at the referenced version
and digest, is the sender's or shared, and is not locked by the test or by another execution
held at the node (`FakeNode.hold_next`); the target a kind names by id is loaded as a shared
input. `run` then works on an `Execution` (a private change set over the ledger's objects and
system state, so a simulation leaves nothing behind): it takes the fee from the first gas coin,
applies the kind through its handler in `handlers.HANDLERS`, and builds the executed
transaction with its effects. A handler reports a failed execution with `Execution.fail`; only
the fee is then charged. `change_epoch` runs the epoch change as a system transaction without
gas.

Refusals (before anything executes) are `RpcFailure`s. Texts a client's retry looks for:
  FAILED_PRECONDITION "Object (0x<64 hex>, <version>, <digest>) is not available for consumption"
  ABORTED "ObjectLockConflict: Object (0x<64 hex>, <version>, <digest>) already locked by a different transaction"
"""
import copy
import dataclasses
import struct
from typing import Optional

import grpc
import nacl.exceptions
import nacl.signing

from . import bcs, text, wire
from .failures import (INPUT_OBJECT_DELETED, INSUFFICIENT_COIN_BALANCE, INVALID_OBJECT_TYPE, MODEL_NOT_FOUND,
                       NOT_MODEL_OWNER, OBJECT_NOT_FOUND, TARGET_NOT_FOUND, ExecutionFailure, Failure)
from .handlers import HANDLERS, SHARED_TARGET_KINDS, change_epoch
from .state import GENESIS_DIGEST, TargetRecord, TransactionFee
from .status import RpcFailure, error_info
from .wire import pb

SYSTEM_SENDER = bytes(32)  # the sender of system transactions


def _invalid(message, *details):
    return RpcFailure(grpc.StatusCode.INVALID_ARGUMENT, message, details)


def _ref_text(ref: bcs.ObjectRef) -> str:
    return f"Object ({text.hex_id(ref.object_id)}, {ref.version}, {text.b58(ref.digest)})"


class Execution:
    """One transaction's view of the ledger: its input objects, what it writes, and (once a
    handler asks for it) its own copy of the system state. New versions all get the Lamport
    version: one above the highest input version."""

    def __init__(self, ledger, data: bcs.TransactionData, digest: bytes, inputs: dict):
        self.ledger = ledger
        self.data = data
        self.digest = digest
        self.inputs = inputs  # object id -> ObjectInner, as referenced
        self.lamport = max((o.version for o in inputs.values()), default=0) + 1
        self.writes = {}  # object id -> new ObjectInner, or None when deleted; in the order written
        self._creations = 0
        self._system = None

    # ---- context ----
    @property
    def sender(self) -> bytes:
        return self.data.sender

    @property
    def epoch(self) -> int:
        return self.ledger.current_epoch.epoch

    @property
    def params(self):
        return (self._system or self.ledger.system).parameters

    @property
    def system(self):
        """The system state this transaction changes: a copy, stored only when it succeeds."""
        if self._system is None:
            self._system = copy.deepcopy(self.ledger.system)
        return self._system

    @property
    def changed_system(self):
        """The copy of the system state, when a handler asked for it; else None."""
        return self._system

    def fail(self, kind: int, description: str, object_id: Optional[bytes] = None, other_error: Optional[str] = None):
        raise ExecutionFailure(Failure(kind, description, object_id, other_error))

    # ---- objects ----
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

    def new_id(self) -> bytes:
        """The id of the next object this transaction creates (creation numbers from 0)."""
        object_id = bcs.derive_id(self.digest, self._creations)
        self._creations += 1
        return object_id

    def create(self, object_type: str, payload: bytes, owner: bcs.Owner) -> bcs.ObjectInner:
        new = bcs.ObjectInner(object_type, self.lamport, self.new_id() + payload, owner, self.digest)
        self.writes[new.object_id] = new
        return new

    def create_coin(self, owner: bytes, amount: int) -> bcs.ObjectInner:
        return self.create("Coin", struct.pack("<Q", amount), bcs.Owner.of_address(owner))

    def take(self, object_id: bytes, amount: Optional[int] = None) -> int:
        """Takes `amount` (None: everything) out of a coin and returns it. An emptied coin is
        deleted, except the gas coin, which stays with a balance of 0."""
        coin, balance = self.coin(object_id)
        amount = balance if amount is None else amount
        if amount > balance:
            self.fail(INSUFFICIENT_COIN_BALANCE, f"coin {text.hex_id(object_id)} holds {balance}, {amount} are needed")
        if amount == balance and object_id != self.data.gas[0].object_id:
            self.delete(coin)
        else:
            self.set_balance(coin, balance - amount)
        return amount

    def take_from_gas(self, amount: int):
        """Takes `amount` out of the gas coins, in their order."""
        balances = [self.coin(r.object_id)[1] for r in self.data.gas]
        if sum(balances) < amount:
            self.fail(INSUFFICIENT_COIN_BALANCE, f"the gas coins hold {sum(balances)}, {amount} are needed")
        for ref, balance in zip(self.data.gas, balances):
            part = min(balance, amount)
            if part:
                self.take(ref.object_id, part)
            amount -= part

    # ---- system records ----
    def model(self, model_id: bytes, *, owned: bool = False):
        """A registered model (of the sender's, when `owned`)."""
        model = self.system.models.get(model_id)
        if model is None:
            self.fail(MODEL_NOT_FOUND, f"model {text.hex_id(model_id)} is not registered")
        if owned and model.owner != self.sender:
            self.fail(NOT_MODEL_OWNER, f"model {text.hex_id(model_id)} is not the sender's")
        return model

    def target(self, target_id: bytes) -> TargetRecord:
        """The record of a target loaded as input (the kind names it by id)."""
        obj = self.writes.get(target_id) or self.inputs.get(target_id)
        if obj is None or obj.object_type != "Target":
            self.fail(TARGET_NOT_FOUND, f"target {text.hex_id(target_id)} not found")
        try:
            return TargetRecord.from_payload(target_id, obj.payload)
        except bcs.BcsError:
            self.fail(TARGET_NOT_FOUND, f"object {text.hex_id(target_id)} is not a target")

    def write_target(self, record: TargetRecord):
        self.write(self.writes.get(record.id) or self.inputs[record.id], payload=record.to_payload())


@dataclasses.dataclass
class Outcome:
    """An executed transaction not yet stored: `writes` as in `Execution`, `system` the system
    state it leaves (None: unchanged)."""
    digest: bytes
    writes: dict
    executed: object  # pb.ExecutedTransaction
    fee: TransactionFee
    system: object = None


class Executor:
    def __init__(self, ledger):
        self.ledger = ledger

    def verify(self, msg, signatures, *, signed: bool, raw: Optional[bytes] = None) -> tuple:
        """(the transaction data, its digest) of a wire transaction, or an RpcFailure; `raw` is
        the serialized transaction message when the request's bytes are at hand."""
        if msg is None:
            raise _invalid("missing transaction")
        for f in ("digest", "kind", "sender"):
            if not msg.HasField(f):
                raise _invalid(f"missing transaction.{f}")
        try:
            claimed = text.parse_digest(msg.digest)
            candidates = wire.transaction_candidates(msg, raw)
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
                if honour_locks and self._locked(ref.object_id, data.digest):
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
            # A target named by id is a shared input; a missing one fails the execution instead.
            if data.kind.name in SHARED_TARGET_KINDS:
                target = self.ledger.current(data.kind.args["target_id"])
                if target is not None and target.owner.kind == "Shared":
                    inputs.setdefault(target.object_id, target)
        return inputs

    def _locked(self, object_id: bytes, digest: bytes) -> bool:
        """Whether a lock refuses the transaction `digest` the object: one the test set (which
        counts down its refusals) or one an execution held at the node keeps."""
        if self.ledger.held.get(object_id, digest) != digest:
            return True
        if object_id not in self.ledger.locked:
            return False
        left = self.ledger.locked[object_id]
        if left is not None:
            if left <= 1:
                del self.ledger.locked[object_id]
            else:
                self.ledger.locked[object_id] = left - 1
        return True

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
        return self._outcome(ex, status, fee, signatures)

    def change_epoch(self, now: int) -> Outcome:
        """The epoch change as a system transaction (no gas, no fee, no signature)."""
        ledger = self.ledger
        closing = ledger.current_epoch
        kind = bcs.Kind("ChangeEpoch", {
            "epoch": closing.epoch + 1, "epoch_start_timestamp_ms": now, "protocol_version": closing.protocol_version,
            "fees": closing.fees.total_fee,
            "epoch_randomness": bcs.b2b(b"fakenet epoch randomness %d" % closing.epoch)})
        data = bcs.TransactionData(kind, SYSTEM_SENDER, [])
        ex = Execution(ledger, data, data.digest, {})
        change_epoch(ex, kind.args)
        return self._outcome(ex, pb.ExecutionStatus(success=True), TransactionFee(0, 0, 0), ())

    def _charged(self, data, digest, inputs, fee) -> Execution:
        ex = Execution(self.ledger, data, digest, inputs)
        gas, balance = ex.coin(data.gas[0].object_id)
        ex.set_balance(gas, balance - fee.total_fee)
        return ex

    def _outcome(self, ex: Execution, status, fee: TransactionFee, signatures) -> Outcome:
        executed = pb.ExecutedTransaction(
            digest=text.b58(ex.digest), transaction=wire.transaction_to_wire(ex.data), signatures=list(signatures),
            effects=self._effects(ex, status, fee), balance_changes=_balance_changes(ex),
            objects=pb.ObjectSet(objects=[wire.object_to_wire(o) for o in ex.inputs.values()]
                                 + [wire.object_to_wire(o) for o in ex.writes.values() if o is not None]))
        return Outcome(ex.digest, ex.writes, executed, fee, ex.changed_system)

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
        gas_id = text.hex_id(ex.data.gas[0].object_id) if ex.data.gas else None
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
