"""Execution failures as the fake node reports them in effects: the wire's ExecutionErrorKind
numbers, and the details a client reads back out of a failure.

The wire error carries a description and either an object id (kinds 2, 3 and 4 must carry one)
or a details text. Kinds with numbers in them put "key=value" pairs into the details text,
joined by ", ", in the order the client reads them (for example "expected=8, actual=4").
"""
import dataclasses
from typing import Optional

from . import text
from .wire import pb

INSUFFICIENT_GAS = 1
INVALID_OWNERSHIP = 2
OBJECT_NOT_FOUND = 3
INVALID_OBJECT_TYPE = 4
INVALID_ARGUMENTS = 6
DUPLICATE_VALIDATOR = 7
NOT_A_VALIDATOR = 8
VALIDATOR_ALREADY_REMOVED = 9
MODEL_NOT_FOUND = 11
NOT_MODEL_OWNER = 12
MODEL_NOT_ACTIVE = 13
INSUFFICIENT_COIN_BALANCE = 14
VALIDATOR_NOT_FOUND = 16
STAKING_POOL_NOT_FOUND = 18
CANNOT_REPORT_ONESELF = 19
REPORT_RECORD_NOT_FOUND = 20
INPUT_OBJECT_DELETED = 21
MODEL_NOT_PENDING = 25
MODEL_ALREADY_INACTIVE = 26
MODEL_EMBEDDING_COMMITMENT_MISMATCH = 28
MODEL_NO_PENDING_UPDATE = 29
MODEL_ARCHITECTURE_VERSION_MISMATCH = 30
MODEL_COMMISSION_RATE_TOO_HIGH = 31
MODEL_MIN_STAKE_NOT_MET = 32
TARGET_NOT_FOUND = 34
TARGET_NOT_OPEN = 35
TARGET_EXPIRED = 36
TARGET_NOT_FILLED = 37
AUDIT_WINDOW_OPEN = 38
TARGET_ALREADY_CLAIMED = 39
MODEL_NOT_IN_TARGET = 40
EMBEDDING_DIMENSION_MISMATCH = 41
INSUFFICIENT_BOND = 43
AUDIT_WINDOW_CLOSED = 45
DATA_EXCEEDS_MAX_SIZE = 52
DUPLICATE_VALIDATOR_METADATA = 54
MISSING_PROOF_OF_POSSESSION = 55
INVALID_PROOF_OF_POSSESSION = 56
MODEL_DECRYPTION_KEY_COMMITMENT_MISMATCH = 57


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


def details(**values) -> str:
    """The details text of a failure that carries numbers or ids: "key=value, key=value"."""
    return ", ".join(f"{k}={v}" for k, v in values.items())
