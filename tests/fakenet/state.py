"""The fake node's ledger: objects with their version history, executed transactions,
checkpoints, epochs, and the system state's records (validators, models, parameters, ...).
Targets are shared objects whose payload is the target record (`TargetRecord`, bcs.TARGET_V1);
the listing and the download proxy read them from there.

Tests seed and inspect it directly (`add_coin`, `add_object`, `add_target`, `add_validator`,
`current`, `balance`, `target`, the records of `system`); the services only read it, and the
executor changes it through `commit`. One re-entrant lock guards everything: take `ledger.lock`
to read or change several things at once. The faucet pays from a coin of its own account
(`faucet_key`, `faucet_address`).
"""
import dataclasses
import itertools
import struct
import threading
import time
from typing import Optional

import nacl.signing

from . import bcs, keys, text
from .bcs import b2b
from .wire import manifest_to_wire, pb, set_floats, timestamp

GENESIS_DIGEST = bytes(32)  # previous transaction of seeded objects
FAUCET_COIN_ID = b2b(b"fakenet faucet coin")
FAUCET_BALANCE = 10**18


def address_bytes(value) -> bytes:
    """An address given as 32 bytes or in a text form."""
    return value if isinstance(value, bytes) else text.parse_hex32(value)


@dataclasses.dataclass
class TransactionFee:
    base_fee: int = 1000
    operation_fee: int = 0
    value_fee: int = 0

    @property
    def total_fee(self) -> int:
        return self.base_fee + self.operation_fee + self.value_fee

    def __add__(self, other):
        return TransactionFee(self.base_fee + other.base_fee, self.operation_fee + other.operation_fee,
                              self.value_fee + other.value_fee)

    def to_proto(self):
        return pb.TransactionFee(base_fee=self.base_fee, operation_fee=self.operation_fee, value_fee=self.value_fee,
                                 total_fee=self.total_fee)


# ---------------- system state records ----------------
@dataclasses.dataclass
class SystemParameters:
    epoch_duration_ms: int = 86_400_000
    validator_reward_allocation_bps: int = 2000
    model_min_stake: int = 1_000_000_000
    model_architecture_version: int = 1
    model_reveal_slash_rate_bps: int = 1000
    model_tally_slash_rate_bps: int = 1000
    target_epoch_fee_collection: int = 0
    base_fee: int = 1000
    write_object_fee: int = 300
    value_fee_bps: int = 10
    min_value_fee_bps: int = 1
    max_value_fee_bps: int = 100
    fee_adjustment_rate_bps: int = 100
    target_models_per_target: int = 4
    target_embedding_dim: int = 8
    target_initial_distance_threshold: float = 1.0
    target_reward_allocation_bps: int = 5000
    target_hits_per_epoch: int = 16
    target_hits_ema_decay_bps: int = 5000
    target_difficulty_adjustment_rate_bps: int = 500
    target_max_distance_threshold: float = 2.0
    target_min_distance_threshold: float = 0.125
    target_initial_targets_per_epoch: int = 16
    target_submitter_reward_share_bps: int = 5000
    target_model_reward_share_bps: int = 4000
    target_claimer_incentive_bps: int = 100
    submission_bond_per_byte: int = 10
    challenger_bond_per_byte: int = 10
    max_submission_data_size: int = 1_048_576

    def to_proto(self):
        return pb.SystemParameters(**dataclasses.asdict(self))


@dataclasses.dataclass
class StakingPoolRecord:
    id: bytes
    mirn_balance: int = 0
    rewards_pool: int = 0
    pool_token_balance: int = 0
    pending_stake: int = 0
    pending_total_mirn_withdraw: int = 0
    pending_pool_token_withdraw: int = 0
    activation_epoch: Optional[int] = 0
    deactivation_epoch: Optional[int] = None
    exchange_rates: dict = dataclasses.field(default_factory=dict)  # epoch -> (mirn_amount, pool_token_amount)

    def to_proto(self):
        return pb.StakingPool(
            id=text.hex_id(self.id), activation_epoch=self.activation_epoch,
            deactivation_epoch=self.deactivation_epoch, mirn_balance=self.mirn_balance,
            rewards_pool=self.rewards_pool, pool_token_balance=self.pool_token_balance,
            exchange_rates={e: pb.PoolTokenExchangeRate(mirn_amount=m, pool_token_amount=p)
                            for e, (m, p) in self.exchange_rates.items()},
            pending_stake=self.pending_stake, pending_total_mirn_withdraw=self.pending_total_mirn_withdraw,
            pending_pool_token_withdraw=self.pending_pool_token_withdraw)


NEXT_EPOCH_METADATA = ("next_epoch_protocol_pubkey", "next_epoch_network_pubkey", "next_epoch_worker_pubkey",
                       "next_epoch_net_address", "next_epoch_p2p_address", "next_epoch_primary_address",
                       "next_epoch_proxy_address", "next_epoch_proof_of_possession")


@dataclasses.dataclass
class ValidatorRecord:
    address: bytes
    protocol_pubkey: bytes  # BLS12-381 G2, compressed; also the committee's authority key
    network_pubkey: bytes  # Ed25519
    worker_pubkey: bytes  # Ed25519; also the committee's protocol key
    proof_of_possession: bytes  # BLS12-381 G1, compressed
    net_address: str
    p2p_address: str
    primary_address: str
    hostname: str
    staking_pool: StakingPoolRecord
    voting_power: int
    commission_rate: int = 200
    next_epoch_stake: int = 0
    next_epoch_commission_rate: int = 200
    proxy_address: Optional[str] = None
    # Metadata that takes effect at the next epoch change (UpdateValidatorMetadata).
    next_epoch_protocol_pubkey: Optional[bytes] = None
    next_epoch_network_pubkey: Optional[bytes] = None
    next_epoch_worker_pubkey: Optional[bytes] = None
    next_epoch_net_address: Optional[str] = None
    next_epoch_p2p_address: Optional[str] = None
    next_epoch_primary_address: Optional[str] = None
    next_epoch_proxy_address: Optional[str] = None
    next_epoch_proof_of_possession: Optional[bytes] = None

    @classmethod
    def generate(cls, index: int, voting_power: int, stake: int = 10**15):
        seed = b"fakenet validator %d " % index
        return cls(
            address=b2b(seed + b"address"), protocol_pubkey=keys.bls_public_key(seed + b"protocol"),
            network_pubkey=keys.ed25519_public_key(seed + b"network"),
            worker_pubkey=keys.ed25519_public_key(seed + b"worker"),
            proof_of_possession=keys.bls_signature(seed + b"protocol"),
            net_address=f"/ip4/127.0.0.1/tcp/{8100 + index}/http", p2p_address=f"/ip4/127.0.0.1/udp/{8200 + index}",
            primary_address=f"/ip4/127.0.0.1/udp/{8300 + index}", hostname=f"validator-{index}",
            staking_pool=StakingPoolRecord(b2b(seed + b"pool"), mirn_balance=stake, pool_token_balance=stake,
                                           exchange_rates={0: (stake, stake)}),
            voting_power=voting_power, next_epoch_stake=stake)

    def to_proto(self):
        return pb.Validator(
            mirn_address=text.hex_address(self.address), protocol_pubkey=self.protocol_pubkey,
            network_pubkey=self.network_pubkey, worker_pubkey=self.worker_pubkey, net_address=self.net_address,
            p2p_address=self.p2p_address, primary_address=self.primary_address, voting_power=self.voting_power,
            commission_rate=self.commission_rate, next_epoch_stake=self.next_epoch_stake,
            next_epoch_commission_rate=self.next_epoch_commission_rate, staking_pool=self.staking_pool.to_proto(),
            proxy_address=self.proxy_address, proof_of_possession=self.proof_of_possession,
            **{f: getattr(self, f) for f in NEXT_EPOCH_METADATA})

    def apply_next_epoch_metadata(self):
        """At an epoch change the announced metadata becomes current."""
        for f in NEXT_EPOCH_METADATA:
            value = getattr(self, f)
            if value is not None:
                setattr(self, f[len("next_epoch_"):], value)
                setattr(self, f, None)

    def committee_member(self):
        return pb.ValidatorCommitteeMember(
            authority_key=self.protocol_pubkey, weight=self.voting_power,
            network_metadata=pb.ValidatorNetworkMetadata(
                consensus_address=self.net_address, hostname=self.hostname, protocol_key=self.worker_pubkey,
                network_key=self.network_pubkey))


def _tensor(value) -> Optional[bcs.Tensor]:
    """A tensor given as a bcs.Tensor, a list of floats (shape [n]) or one float (shape [1])."""
    if value is None or isinstance(value, bcs.Tensor):
        return value
    if isinstance(value, (int, float)):
        return bcs.Tensor.of([value])
    return bcs.Tensor.of(value)


@dataclasses.dataclass
class PendingUpdateRecord:
    """A committed weight update of an active model, waiting for its reveal."""
    manifest: bcs.Manifest
    weights_commitment: bytes
    embedding_commitment: bytes
    decryption_key_commitment: bytes
    commit_epoch: int

    def to_proto(self):
        return pb.PendingModelUpdate(
            manifest=manifest_to_wire(self.manifest), weights_commitment=self.weights_commitment,
            embedding_commitment=self.embedding_commitment, decryption_key_commitment=self.decryption_key_commitment,
            commit_epoch=self.commit_epoch)


MODEL_STATES = ("created", "pending", "active", "inactive")


@dataclasses.dataclass
class ModelRecord:
    owner: bytes
    staking_pool: StakingPoolRecord
    state: str = "created"  # one of MODEL_STATES
    architecture_version: int = 1
    commission_rate: int = 0
    next_epoch_commission_rate: int = 0
    create_epoch: Optional[int] = 0
    manifest: Optional[bcs.Manifest] = None
    weights_commitment: Optional[bytes] = None
    embedding_commitment: Optional[bytes] = None
    decryption_key_commitment: Optional[bytes] = None
    commit_epoch: Optional[int] = None
    decryption_key: Optional[bytes] = None
    embedding: Optional[bcs.Tensor] = None  # also accepts a list of floats
    pending_update: Optional[PendingUpdateRecord] = None

    def __post_init__(self):
        self.embedding = _tensor(self.embedding)

    def to_proto(self):
        model = pb.Model(
            owner=text.hex_address(self.owner), architecture_version=self.architecture_version,
            manifest=manifest_to_wire(self.manifest) if self.manifest else None,
            weights_commitment=self.weights_commitment, embedding_commitment=self.embedding_commitment,
            decryption_key_commitment=self.decryption_key_commitment, commit_epoch=self.commit_epoch,
            decryption_key=self.decryption_key, staking_pool=self.staking_pool.to_proto(),
            commission_rate=self.commission_rate, next_epoch_commission_rate=self.next_epoch_commission_rate,
            pending_update=self.pending_update.to_proto() if self.pending_update else None, state=self.state,
            create_epoch=self.create_epoch)
        if self.embedding is not None:
            set_floats(model, "embedding", self.embedding.data)
        return model


@dataclasses.dataclass
class TargetStateRecord:
    distance_threshold: float = 1.0
    targets_generated_this_epoch: int = 0
    hits_this_epoch: int = 0
    hits_ema: int = 0
    reward_per_target: int = 0

    def to_proto(self):
        return pb.TargetState(**dataclasses.asdict(self))


@dataclasses.dataclass
class SystemStateRecord:
    parameters: SystemParameters
    validators: list  # of ValidatorRecord
    pending_validators: list = dataclasses.field(default_factory=list)
    pending_removals: list = dataclasses.field(default_factory=list)  # indices into validators
    inactive_validators: dict = dataclasses.field(default_factory=dict)  # staking pool id -> ValidatorRecord
    emission_balance: int = 10**18
    emission_per_epoch: int = 10**12
    validator_report_records: dict = dataclasses.field(default_factory=dict)  # address -> set of addresses
    models: dict = dataclasses.field(default_factory=dict)  # model id -> ModelRecord
    model_report_records: dict = dataclasses.field(default_factory=dict)  # model id -> set of addresses
    target_state: TargetStateRecord = dataclasses.field(default_factory=TargetStateRecord)
    safe_mode: bool = False
    safe_mode_accumulated_fees: int = 0
    safe_mode_accumulated_emissions: int = 0

    def validator(self, address: bytes, *, pending: bool = False) -> Optional[ValidatorRecord]:
        """The active validator of an address (or a pending one too, when `pending`)."""
        candidates = self.validators + (self.pending_validators if pending else [])
        return next((v for v in candidates if v.address == address), None)

    def staking_pool(self, pool_id: bytes) -> Optional[StakingPoolRecord]:
        """A validator's (active, pending or inactive) or a model's pool."""
        owners = self.validators + self.pending_validators + list(self.inactive_validators.values())
        pools = [v.staking_pool for v in owners] + [m.staking_pool for m in self.models.values()]
        return next((p for p in pools if p.id == pool_id), None)

    def to_proto(self, epoch, submission_report_records=None):
        validators = pb.ValidatorSet(
            total_stake=sum(v.staking_pool.mirn_balance for v in self.validators),
            validators=[v.to_proto() for v in self.validators],
            pending_validators=[v.to_proto() for v in self.pending_validators],
            pending_removals=self.pending_removals,
            staking_pool_mappings={text.hex_id(v.staking_pool.id): text.hex_address(v.address)
                                   for v in self.validators},
            inactive_validators={text.hex_id(i): v.to_proto() for i, v in self.inactive_validators.items()})
        registry = pb.ModelRegistry(
            models={text.hex_id(i): m.to_proto() for i, m in self.models.items()},
            staking_pool_mappings={text.hex_id(m.staking_pool.id): text.hex_id(i) for i, m in self.models.items()},
            model_report_records={text.hex_id(i): _reporters(r) for i, r in self.model_report_records.items()},
            total_model_stake=sum(m.staking_pool.mirn_balance for m in self.models.values()))
        return pb.SystemState(
            epoch=epoch.epoch, epoch_start_timestamp_ms=epoch.start_ms, protocol_version=epoch.protocol_version,
            parameters=self.parameters.to_proto(), validators=validators,
            validator_report_records={text.hex_address(a): _reporters(r)
                                      for a, r in self.validator_report_records.items()},
            emission_pool=pb.EmissionPool(balance=self.emission_balance, emission_per_epoch=self.emission_per_epoch),
            model_registry=registry, target_state=self.target_state.to_proto(),
            submission_report_records={text.hex_id(i): _reporters(r)
                                       for i, r in (submission_report_records or {}).items()},
            safe_mode=self.safe_mode, safe_mode_accumulated_fees=self.safe_mode_accumulated_fees,
            safe_mode_accumulated_emissions=self.safe_mode_accumulated_emissions)


def rebalance(validators):
    """Shares the committee's 10000 units of voting power out evenly (the first takes the rest)."""
    if validators:
        for v in validators:
            v.voting_power = 10_000 // len(validators)
        validators[0].voting_power += 10_000 - sum(v.voting_power for v in validators)


def _reporters(addresses):
    return pb.ReporterSet(reporters=[text.hex_address(a) for a in sorted(addresses)])


@dataclasses.dataclass
class TargetRecord:
    """A target: its id and the fields of its object's payload (bcs.TARGET_V1), with the status
    split into its name ("open", "filled" or "claimed") and the fill epoch of a filled target
    (the generation epoch when not given). Tensors may be given as lists of floats, the
    threshold as one float."""
    id: bytes
    status: str = "open"
    embedding: bcs.Tensor = dataclasses.field(default_factory=lambda: bcs.Tensor(b"", (0,)))
    model_ids: list = dataclasses.field(default_factory=list)  # of 32-byte ids
    distance_threshold: bcs.Tensor = 1.0
    reward_pool: int = 0
    generation_epoch: int = 0
    fill_epoch: Optional[int] = None
    submitter: Optional[bytes] = None
    winning_model_id: Optional[bytes] = None
    winning_model_owner: Optional[bytes] = None
    bond_amount: int = 0
    winning_data_manifest: Optional[bcs.Manifest] = None
    winning_embedding: Optional[bcs.Tensor] = None
    winning_distance_score: Optional[bcs.Tensor] = None
    winning_loss_score: Optional[bcs.Tensor] = None
    submission_reporters: list = dataclasses.field(default_factory=list)  # of addresses

    def __post_init__(self):
        if self.status not in bcs.TARGET_STATUS.NAMES:
            raise ValueError(f"unknown target status {self.status!r}")
        if self.status == "filled" and self.fill_epoch is None:
            self.fill_epoch = self.generation_epoch
        for f in ("embedding", "distance_threshold", "winning_embedding", "winning_distance_score",
                  "winning_loss_score"):
            setattr(self, f, _tensor(getattr(self, f)))

    def to_payload(self) -> bytes:
        values = {f.name: getattr(self, f.name) for f in dataclasses.fields(self)}
        return bcs.encode_fields(bcs.TARGET_V1, dict(values, status=(self.status, self.fill_epoch)))

    @classmethod
    def from_payload(cls, object_id: bytes, payload: bytes):
        """The record of a target object's payload; bcs.BcsError when it is not a TargetV1."""
        fields = bcs.decode_fields(bcs.TARGET_V1, payload)
        status, fill_epoch = fields.pop("status")
        return cls(object_id, status=status, fill_epoch=fill_epoch, **fields)

    @property
    def data_url(self) -> Optional[str]:
        return self.winning_data_manifest.url if self.winning_data_manifest else None

    def to_proto(self):
        def opt(f, v):
            return None if v is None else f(v)
        target = pb.Target(
            id=text.hex_id(self.id), model_ids=[text.hex_id(m) for m in self.model_ids], reward_pool=self.reward_pool,
            generation_epoch=self.generation_epoch, status=self.status, fill_epoch=self.fill_epoch,
            submitter=opt(text.hex_address, self.submitter), winning_model_id=opt(text.hex_id, self.winning_model_id),
            winning_model_owner=opt(text.hex_address, self.winning_model_owner), bond_amount=self.bond_amount,
            data_url=self.data_url)
        set_floats(target, "embedding", self.embedding.data)
        set_floats(target, "distance_threshold", self.distance_threshold.data)  # its one value
        return target


@dataclasses.dataclass
class EpochRecord:
    epoch: int
    start_ms: int
    first_checkpoint: int
    protocol_version: int
    attributes: dict  # protocol config attributes, text to text
    feature_flags: dict = dataclasses.field(default_factory=dict)
    end_ms: Optional[int] = None
    last_checkpoint: Optional[int] = None
    fees: TransactionFee = dataclasses.field(default_factory=lambda: TransactionFee(0, 0, 0))
    committee: list = dataclasses.field(default_factory=list)  # of ValidatorRecord
    system_state: Optional[object] = None  # the pb.SystemState rendered when the epoch closed


# ---------------- the ledger ----------------
class Ledger:
    def __init__(self, *, clock=None, validators: int = 4, chain_id: str = "fakenet"):
        self.lock = threading.RLock()
        self.clock = clock or (lambda: int(time.time() * 1000))
        self.chain_id = chain_id
        self.chain = "localnet"
        self.server = "fakenet/0.1.17"  # the client API version this fake speaks, after the last "/"
        self.fee = TransactionFee()
        self.history = {}  # object id -> [ObjectInner, ...] oldest first
        self.deleted = set()  # ids whose latest version was deleted
        self.listing_order = {}  # object id -> creation sequence (owned listings are in this order)
        self.transactions = {}  # digest -> pb.ExecutedTransaction
        self.checkpoints = []  # pb.Checkpoint by sequence number
        self.locked = {}  # object id -> refusals left (None: until unlocked)
        self.held = {}  # object id -> digest of the execution held at the node that keeps it locked
        self._seeded_ids = (b2b(b"fakenet seeded object %d" % n) for n in itertools.count())
        parameters = SystemParameters()
        self.system = SystemStateRecord(parameters, [ValidatorRecord.generate(i, 0) for i in range(validators)])
        rebalance(self.system.validators)
        self.epochs = [EpochRecord(0, self.clock(), 0, 1, self._attributes(parameters),
                                   committee=list(self.system.validators))]
        # The faucet pays from one large coin of its own account.
        self.faucet_key = nacl.signing.SigningKey(b2b(b"fakenet faucet key"))
        self.faucet_address = bcs.address_of(self.faucet_key.verify_key.encode())
        self.add_coin(self.faucet_address, FAUCET_BALANCE, object_id=FAUCET_COIN_ID)
        self.append_checkpoint([])

    @staticmethod
    def _attributes(parameters):
        return {"model_architecture_version": str(parameters.model_architecture_version)}

    # ---- seeding ----
    def add_object(self, object_type: str, payload: bytes, owner, *, object_id: Optional[bytes] = None,
                   version: int = 1) -> bcs.ObjectInner:
        """Puts a new object on the ledger; `owner` is a bcs.Owner or an address."""
        if not isinstance(owner, bcs.Owner):
            owner = bcs.Owner.of_address(address_bytes(owner))
        with self.lock:
            object_id = object_id or next(self._seeded_ids)
            if object_id in self.history:
                raise ValueError(f"object {text.hex_id(object_id)} exists")
            obj = bcs.ObjectInner(object_type, version, object_id + payload, owner, GENESIS_DIGEST)
            self._write(obj)
            return obj

    def add_coin(self, owner, balance: int, **kw) -> bcs.ObjectInner:
        return self.add_object("Coin", struct.pack("<Q", balance), owner, **kw)

    def add_target(self, record: TargetRecord) -> TargetRecord:
        """Puts a target on the ledger as a shared object (its id is the record's)."""
        self.add_object("Target", record.to_payload(), bcs.Owner.shared(1), object_id=record.id)
        return record

    def add_validator(self, address: Optional[bytes] = None, stake: int = 10**15) -> ValidatorRecord:
        """Adds an active validator (the voting power is shared out anew); with `address`, that
        account is the validator, so a test's key pair can act as one."""
        with self.lock:
            known = self.system.validators + self.system.pending_validators
            record = ValidatorRecord.generate(len(known) + len(self.system.inactive_validators), 0, stake)
            if address is not None:
                record.address = address_bytes(address)
            self.system.validators.append(record)
            rebalance(self.system.validators)
            return record

    def lock_object(self, object_id: bytes, refusals: Optional[int] = None):
        """Execution refuses transactions using the object as a lock conflict, `refusals` times
        (or until `unlock_object`)."""
        with self.lock:
            self.locked[object_id] = refusals

    def unlock_object(self, object_id: bytes):
        with self.lock:
            self.locked.pop(object_id, None)

    # ---- reads ----
    def current(self, object_id: bytes) -> Optional[bcs.ObjectInner]:
        with self.lock:
            if object_id in self.deleted or object_id not in self.history:
                return None
            return self.history[object_id][-1]

    def at_version(self, object_id: bytes, version: int) -> Optional[bcs.ObjectInner]:
        with self.lock:
            return next((o for o in self.history.get(object_id, ()) if o.version == version), None)

    def owned(self, owner: bytes, object_type: Optional[str] = None) -> list:
        with self.lock:
            out = [self.current(i) for i in self.listing_order]
            return [o for o in out if o is not None and o.owner == bcs.Owner.of_address(owner)
                    and (object_type is None or o.object_type == object_type)]

    def balance(self, owner) -> int:
        return sum(o.coin_balance or 0 for o in self.owned(address_bytes(owner), "Coin"))

    def target(self, object_id: bytes) -> Optional[TargetRecord]:
        """The current record of a target object; None when there is no such target."""
        obj = self.current(object_id)
        if obj is None or obj.object_type != "Target":
            return None
        try:
            return TargetRecord.from_payload(object_id, obj.payload)
        except bcs.BcsError:
            return None

    def targets(self) -> list:
        """Every target, oldest first, as (listing position, TargetRecord)."""
        with self.lock:
            out = [(p, self.target(i)) for i, p in self.listing_order.items()]
            return [(p, t) for p, t in out if t is not None]

    @property
    def current_epoch(self) -> EpochRecord:
        return self.epochs[-1]

    def system_state(self, epoch: Optional[EpochRecord] = None):
        with self.lock:
            epoch = epoch or self.current_epoch
            return epoch.system_state or self.render_system_state(epoch)

    def render_system_state(self, epoch: EpochRecord):
        with self.lock:
            reports = {t.id: t.submission_reporters for _, t in self.targets() if t.submission_reporters}
            return self.system.to_proto(epoch, reports)

    def epoch_proto(self, epoch: EpochRecord):
        with self.lock:
            committee = pb.ValidatorCommittee(epoch=epoch.epoch,
                                              members=[v.committee_member() for v in epoch.committee])
            return pb.Epoch(
                epoch=epoch.epoch, committee=committee, system_state=self.system_state(epoch),
                first_checkpoint=epoch.first_checkpoint, last_checkpoint=epoch.last_checkpoint,
                start=timestamp(epoch.start_ms), end=None if epoch.end_ms is None else timestamp(epoch.end_ms),
                protocol_config=pb.ProtocolConfig(protocol_version=epoch.protocol_version,
                                                  feature_flags=epoch.feature_flags, attributes=epoch.attributes))

    # ---- changes ----
    def _write(self, obj: bcs.ObjectInner):
        self.history.setdefault(obj.object_id, []).append(obj)
        self.listing_order.setdefault(obj.object_id, len(self.listing_order))
        self.deleted.discard(obj.object_id)

    def commit(self, writes: dict, executed, fee: TransactionFee, system: Optional[SystemStateRecord] = None):
        """Stores an executed transaction: `writes` maps object ids to their new versions, or to
        None for deleted objects; `system`, when given, is the system state it left."""
        with self.lock:
            for object_id, obj in writes.items():
                if obj is None:
                    self.deleted.add(object_id)
                else:
                    self._write(obj)
            if system is not None:
                self.system = system
            self.transactions[text.parse_digest(executed.digest)] = executed
            self.current_epoch.fees = self.current_epoch.fees + fee

    def next_timestamp(self) -> int:
        """The time of the next checkpoint: the clock, but never before the last checkpoint."""
        with self.lock:
            previous = self.checkpoints[-1].summary.timestamp.ToMilliseconds() if self.checkpoints else 0
            return max(self.clock(), previous)

    def append_checkpoint(self, executed: list, end_of_epoch=None, now: Optional[int] = None):
        """Closes a checkpoint holding the given executed transactions (in order) and returns it."""
        with self.lock:
            seq = len(self.checkpoints)
            previous = self.checkpoints[-1] if self.checkpoints else None
            epoch = self.current_epoch
            now = self.next_timestamp() if now is None else now
            for tx in executed:
                tx.checkpoint = seq
                tx.timestamp.CopyFrom(timestamp(now))
            infos = [pb.CheckpointedTransactionInfo(
                transaction=tx.digest, signatures=tx.signatures,
                effects=text.b58(b2b(b"TransactionEffects::" + tx.effects.SerializeToString(deterministic=True))))
                for tx in executed]
            content_digest = b2b(b"CheckpointContents::" + b"".join(i.SerializeToString(deterministic=True)
                                                                    for i in infos))
            summary = pb.CheckpointSummary(
                epoch=epoch.epoch, sequence_number=seq,
                total_network_transactions=(previous.summary.total_network_transactions if previous else 0)
                + len(executed),
                content_digest=text.b58(content_digest),
                previous_digest=previous.digest if previous else None,
                epoch_rolling_transaction_fees=epoch.fees.to_proto(), timestamp=timestamp(now),
                commitments=[pb.CheckpointCommitment(kind=1, digest=text.b58(b2b(b"live objects %d" % seq)))],
                end_of_epoch_data=end_of_epoch)
            digest = b2b(b"CheckpointSummary::" + summary.SerializeToString(deterministic=True))
            summary.digest = text.b58(digest)
            objects = {}
            for tx in executed:
                for o in tx.objects.objects:
                    objects[(o.object_id, o.version)] = o
            checkpoint = pb.Checkpoint(
                sequence_number=seq, digest=summary.digest, summary=summary,
                signature=pb.ValidatorAggregatedSignature(epoch=epoch.epoch, signature=keys.bls_signature(digest),
                                                          bitmap=list(range(len(epoch.committee)))),
                contents=pb.CheckpointContents(digest=summary.content_digest, version=1, transactions=infos),
                transactions=executed, objects=pb.ObjectSet(objects=list(objects.values())))
            self.checkpoints.append(checkpoint)
            return checkpoint

    def advance_epoch(self, executed=(), closing_state=None, now: Optional[int] = None):
        """Ends the current epoch with an end-of-epoch checkpoint (holding `executed`, the epoch
        change) and opens the next one; returns that checkpoint (the new epoch is `current_epoch`).
        `closing_state` is the closing epoch's last system state (rendered now when not given)."""
        with self.lock:
            closing = self.current_epoch
            closing_state = closing_state or self.render_system_state(closing)
            committee = list(self.system.validators)
            end = pb.EndOfEpochData(
                next_epoch_validator_committee=pb.ValidatorCommittee(
                    epoch=closing.epoch + 1, members=[v.committee_member() for v in committee]),
                next_epoch_protocol_version=closing.protocol_version,
                epoch_commitments=[pb.CheckpointCommitment(kind=1, digest=text.b58(b2b(b"epoch %d" % closing.epoch)))])
            checkpoint = self.append_checkpoint(list(executed), end_of_epoch=end, now=now)
            closing.end_ms = checkpoint.summary.timestamp.ToMilliseconds()
            closing.last_checkpoint = checkpoint.sequence_number
            closing.system_state = closing_state
            self.epochs.append(EpochRecord(
                closing.epoch + 1, closing.end_ms, checkpoint.sequence_number + 1, closing.protocol_version,
                dict(closing.attributes), dict(closing.feature_flags), committee=committee))
            return checkpoint
