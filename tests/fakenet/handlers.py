"""What each transaction kind does on the fake network: one handler per kind in `HANDLERS`,
`handler(ex, args)` with an `executor.Execution` and the kind's fields by name. A handler checks
the network's rules in a fixed order and reports the first broken one with `ex.fail` and the
fitting execution failure (failures.py); the fee is then all the transaction costs. Kinds
without a row (the system kinds) execute as a success that only charges the fee.

The rules, in short:
- Coins: TransferCoin, PayCoins and TransferObjects move balances and objects.
- Stake: AddStake and AddStakeToModel take the amount (None: the whole coin) out of a coin into
  the pool's pending stake, which the next epoch change activates, and give the sender a
  StakedMirn object (bcs.STAKED_MIRN); WithdrawStake deletes it and pays its principal back.
- Validators: AddValidator makes the sender a pending validator (keys, proof of possession and
  addresses must be well formed), joining at the next epoch change; RemoveValidator schedules
  the sender's own validator to leave then; UpdateValidatorMetadata and SetCommissionRate
  announce values for the next epoch; reports (of validators, models and submissions) are made
  by active validators and withdrawn by their reporters.
- Models: CreateModel registers a model in state "created" under the id of the transaction's
  first created object, its stake taken from the gas coins; CommitModel moves "created" (or
  "pending") to "pending", or records a pending update of an "active" model; RevealModel checks
  the key and embedding against the commitments and the embedding's length against the target
  dimension, then makes the model (or its update) active; SetModelCommissionRate applies from
  the next epoch; DeactivateModel ends an active model.
- Targets: the epoch change opens one target over the active models. SubmitData fills an open
  target of the current epoch with a model it lists, an embedding of its dimension and a bond of
  `submission_bond_per_byte` per byte of data; it may be reported while its fill epoch lasts.
  ClaimRewards, from the next epoch on, pays the submitter (share and bond, unless reported),
  the winning model's owner and the claimer, and marks the target claimed.
"""
import struct

import multiaddr

from . import bcs, keys, text
from .failures import (
    AUDIT_WINDOW_CLOSED, AUDIT_WINDOW_OPEN, CANNOT_REPORT_ONESELF, DATA_EXCEEDS_MAX_SIZE, DUPLICATE_VALIDATOR,
    DUPLICATE_VALIDATOR_METADATA, EMBEDDING_DIMENSION_MISMATCH, INSUFFICIENT_BOND, INSUFFICIENT_COIN_BALANCE,
    INVALID_ARGUMENTS, INVALID_OBJECT_TYPE, INVALID_OWNERSHIP, INVALID_PROOF_OF_POSSESSION,
    MISSING_PROOF_OF_POSSESSION, MODEL_ALREADY_INACTIVE, MODEL_ARCHITECTURE_VERSION_MISMATCH,
    MODEL_COMMISSION_RATE_TOO_HIGH, MODEL_DECRYPTION_KEY_COMMITMENT_MISMATCH, MODEL_EMBEDDING_COMMITMENT_MISMATCH,
    MODEL_MIN_STAKE_NOT_MET, MODEL_NO_PENDING_UPDATE, MODEL_NOT_ACTIVE, MODEL_NOT_IN_TARGET, MODEL_NOT_PENDING,
    NOT_A_VALIDATOR, REPORT_RECORD_NOT_FOUND, STAKING_POOL_NOT_FOUND, TARGET_ALREADY_CLAIMED, TARGET_EXPIRED,
    TARGET_NOT_FILLED, TARGET_NOT_OPEN, VALIDATOR_ALREADY_REMOVED, VALIDATOR_NOT_FOUND, details)
from .state import ModelRecord, PendingUpdateRecord, StakingPoolRecord, TargetRecord, ValidatorRecord, rebalance

MAX_RATE_BPS = 10_000
# Kinds that name a target by id; the executor loads it as a shared input.
SHARED_TARGET_KINDS = ("SubmitData", "ClaimRewards", "ReportSubmission", "UndoReportSubmission")


def _owner(address: bytes) -> bcs.Owner:
    return bcs.Owner.of_address(address)


# ---------------- coins ----------------
def transfer_coin(ex, args):
    coin, balance = ex.coin(args["coin"].object_id)
    amount = args["amount"]
    if amount is None:
        ex.write(coin, owner=_owner(args["recipient"]))
        return
    if amount > balance:
        ex.fail(INSUFFICIENT_COIN_BALANCE, f"coin holds {balance}, the transfer needs {amount}")
    ex.set_balance(coin, balance - amount)
    ex.create_coin(args["recipient"], amount)


def pay_coins(ex, args):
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


def transfer_objects(ex, args):
    for ref in args["objects"]:
        obj = ex.get(ref.object_id)
        if obj.owner != _owner(ex.sender):
            ex.fail(INVALID_OWNERSHIP, f"object {text.hex_id(obj.object_id)} is not the sender's", obj.object_id)
        ex.write(obj, owner=_owner(args["recipient"]))


# ---------------- stake ----------------
def _stake(ex, pool: StakingPoolRecord, coin_ref, amount) -> int:
    """Moves coins into a pool's pending stake; the sender receives the StakedMirn object."""
    amount = ex.take(coin_ref.object_id, amount)
    if amount == 0:
        ex.fail(INVALID_ARGUMENTS, "cannot stake 0")
    pool.pending_stake += amount
    payload = bcs.encode_fields(bcs.STAKED_MIRN, {"pool_id": pool.id, "stake_activation_epoch": ex.epoch + 1,
                                                  "principal": amount})
    ex.create("StakedMirn", payload, _owner(ex.sender))
    return amount


def add_stake(ex, args):
    validator = ex.system.validator(args["address"], pending=True)
    if validator is None:
        ex.fail(VALIDATOR_NOT_FOUND, f"no validator at {text.hex_address(args['address'])}")
    validator.next_epoch_stake += _stake(ex, validator.staking_pool, args["coin_ref"], args["amount"])


def withdraw_stake(ex, args):
    obj = ex.get(args["staked_mirn"].object_id)
    if obj.owner != _owner(ex.sender):
        ex.fail(INVALID_OWNERSHIP, f"object {text.hex_id(obj.object_id)} is not the sender's", obj.object_id)
    try:
        staked = bcs.decode_fields(bcs.STAKED_MIRN, obj.payload) if obj.object_type == "StakedMirn" else None
    except bcs.BcsError:
        staked = None
    if staked is None:
        ex.fail(INVALID_OBJECT_TYPE, f"object {text.hex_id(obj.object_id)} is not staked MIRN", obj.object_id)
    pool = ex.system.staking_pool(staked["pool_id"])
    if pool is None:
        ex.fail(STAKING_POOL_NOT_FOUND, f"staking pool {text.hex_id(staked['pool_id'])} not found")
    principal = staked["principal"]
    if staked["stake_activation_epoch"] > ex.epoch:
        pool.pending_stake = max(0, pool.pending_stake - principal)
    else:
        pool.mirn_balance = max(0, pool.mirn_balance - principal)
        pool.pool_token_balance = max(0, pool.pool_token_balance - principal)
    for v in ex.system.validators + ex.system.pending_validators:
        if v.staking_pool is pool:
            v.next_epoch_stake = max(0, v.next_epoch_stake - principal)
    ex.delete(obj)
    ex.create_coin(ex.sender, principal)


# ---------------- validators ----------------
def _multiaddr(ex, value: bytes, field: str) -> str:
    try:
        return str(multiaddr.Multiaddr(value.decode()))
    except (UnicodeDecodeError, ValueError) as e:  # the parser's errors are ValueErrors
        ex.fail(INVALID_ARGUMENTS, f"invalid {field}: {e}")


def _bls_key(ex, value, field):
    if not keys.is_bls_public_key(value):
        ex.fail(INVALID_ARGUMENTS, f"invalid {field}: not a compressed BLS12-381 public key")
    return value


def _ed25519_key(ex, value, field):
    if not keys.is_ed25519_public_key(value):
        ex.fail(INVALID_ARGUMENTS, f"invalid {field}: not an Ed25519 public key")
    return value


def _proof_of_possession(ex, value):
    if not value:
        ex.fail(MISSING_PROOF_OF_POSSESSION, "the proof of possession is missing")
    if not keys.is_bls_signature(value):
        ex.fail(INVALID_PROOF_OF_POSSESSION, "invalid proof of possession",
                other_error="not a compressed BLS12-381 signature")
    return value


def add_validator(ex, args):
    system = ex.system
    if system.validator(ex.sender, pending=True) is not None:
        ex.fail(DUPLICATE_VALIDATOR, f"{text.hex_address(ex.sender)} is already a validator")
    record = ValidatorRecord(
        address=ex.sender, protocol_pubkey=_bls_key(ex, args["pubkey_bytes"], "pubkey_bytes"),
        network_pubkey=_ed25519_key(ex, args["network_pubkey_bytes"], "network_pubkey_bytes"),
        worker_pubkey=_ed25519_key(ex, args["worker_pubkey_bytes"], "worker_pubkey_bytes"),
        proof_of_possession=_proof_of_possession(ex, args["proof_of_possession"]),
        net_address=_multiaddr(ex, args["net_address"], "net_address"),
        p2p_address=_multiaddr(ex, args["p2p_address"], "p2p_address"),
        primary_address=_multiaddr(ex, args["primary_address"], "primary_address"),
        proxy_address=_multiaddr(ex, args["proxy_address"], "proxy_address"),
        hostname=f"validator-{text.hex_address(ex.sender)[:8]}",
        staking_pool=StakingPoolRecord(ex.new_id(), activation_epoch=None), voting_power=0)
    for other in system.validators + system.pending_validators:
        for field in ("protocol_pubkey", "network_pubkey", "worker_pubkey", "net_address", "p2p_address",
                      "primary_address"):
            if getattr(other, field) == getattr(record, field):
                ex.fail(DUPLICATE_VALIDATOR_METADATA, f"another validator has this {field}", other_error=field)
    system.pending_validators.append(record)


def _own_validator(ex) -> ValidatorRecord:
    validator = ex.system.validator(ex.sender, pending=True)
    if validator is None:
        ex.fail(NOT_A_VALIDATOR, f"{text.hex_address(ex.sender)} is not a validator")
    return validator


def remove_validator(ex, args):
    system = ex.system
    key = args["pubkey_bytes"]
    index = next((i for i, v in enumerate(system.validators) if v.protocol_pubkey == key), None)
    if index is None:
        if any(v.protocol_pubkey == key for v in system.inactive_validators.values()):
            ex.fail(VALIDATOR_ALREADY_REMOVED, "the validator has left")
        ex.fail(VALIDATOR_NOT_FOUND, "no active validator has this public key")
    if system.validators[index].address != ex.sender:
        ex.fail(NOT_A_VALIDATOR, "only the validator itself can leave")
    if index in system.pending_removals:
        ex.fail(VALIDATOR_ALREADY_REMOVED, "the validator leaves at the next epoch change")
    if len(system.validators) - len(system.pending_removals) <= 1:
        ex.fail(INVALID_ARGUMENTS, "the last validator cannot leave")
    system.pending_removals.append(index)


# UpdateValidatorMetadata field -> (validator field, check)
_NEXT_EPOCH_FIELDS = {
    "next_epoch_network_address": ("next_epoch_net_address", _multiaddr),
    "next_epoch_p2p_address": ("next_epoch_p2p_address", _multiaddr),
    "next_epoch_primary_address": ("next_epoch_primary_address", _multiaddr),
    "next_epoch_proxy_address": ("next_epoch_proxy_address", _multiaddr),
    "next_epoch_protocol_pubkey": ("next_epoch_protocol_pubkey", _bls_key),
    "next_epoch_worker_pubkey": ("next_epoch_worker_pubkey", _ed25519_key),
    "next_epoch_network_pubkey": ("next_epoch_network_pubkey", _ed25519_key),
    "next_epoch_proof_of_possession": ("next_epoch_proof_of_possession", lambda ex, v, f: _proof_of_possession(ex, v)),
}


def update_validator_metadata(ex, args):
    validator = _own_validator(ex)
    for name, (field, check) in _NEXT_EPOCH_FIELDS.items():
        if args[name] is not None:
            setattr(validator, field, check(ex, args[name], name))


def set_commission_rate(ex, args):
    validator = _own_validator(ex)
    if args["new_rate"] > MAX_RATE_BPS:
        ex.fail(INVALID_ARGUMENTS, f"commission rate {args['new_rate']} is above {MAX_RATE_BPS} basis points")
    validator.next_epoch_commission_rate = args["new_rate"]


def _reporter(ex):
    """Reports are made by active validators."""
    if ex.system.validator(ex.sender) is None:
        ex.fail(NOT_A_VALIDATOR, f"{text.hex_address(ex.sender)} is not an active validator")


def _withdraw_report(ex, records: dict, key):
    reporters = records.get(key, set())
    if ex.sender not in reporters:
        ex.fail(REPORT_RECORD_NOT_FOUND, "the sender has not reported this")
    reporters.discard(ex.sender)
    if not reporters:
        del records[key]


def report_validator(ex, args):
    _reporter(ex)
    reportee = args["reportee"]
    if reportee == ex.sender:
        ex.fail(CANNOT_REPORT_ONESELF, "a validator cannot report itself")
    if ex.system.validator(reportee) is None:
        ex.fail(VALIDATOR_NOT_FOUND, f"no active validator at {text.hex_address(reportee)}")
    ex.system.validator_report_records.setdefault(reportee, set()).add(ex.sender)


def undo_report_validator(ex, args):
    _withdraw_report(ex, ex.system.validator_report_records, args["reportee"])


# ---------------- models ----------------
def create_model(ex, args):
    params = ex.params
    stake, rate = args["stake_amount"], args["commission_rate"]
    if args["architecture_version"] != params.model_architecture_version:
        ex.fail(MODEL_ARCHITECTURE_VERSION_MISMATCH, f"architecture version {args['architecture_version']}, "
                f"the network runs {params.model_architecture_version}")
    if rate > MAX_RATE_BPS:
        ex.fail(MODEL_COMMISSION_RATE_TOO_HIGH, f"commission rate {rate} is above {MAX_RATE_BPS} basis points")
    if stake < params.model_min_stake:
        ex.fail(MODEL_MIN_STAKE_NOT_MET, f"stake {stake} is below the minimum of {params.model_min_stake}")
    ex.take_from_gas(stake)
    model_id, pool_id = ex.new_id(), ex.new_id()  # the model's id is creation number 0
    pool = StakingPoolRecord(pool_id, mirn_balance=stake, pool_token_balance=stake, activation_epoch=ex.epoch,
                             exchange_rates={ex.epoch: (stake, stake)})
    ex.system.models[model_id] = ModelRecord(
        ex.sender, pool, "created", architecture_version=args["architecture_version"], commission_rate=rate,
        next_epoch_commission_rate=rate, create_epoch=ex.epoch)
    ex.create("StakedMirn", bcs.encode_fields(bcs.STAKED_MIRN, {"pool_id": pool_id, "stake_activation_epoch": ex.epoch,
                                                                "principal": stake}), _owner(ex.sender))


_COMMITMENTS = ("weights_commitment", "embedding_commitment", "decryption_key_commitment")


def commit_model(ex, args):
    model = ex.model(args["model_id"], owned=True)
    if model.state == "inactive":
        ex.fail(MODEL_ALREADY_INACTIVE, "the model is inactive")
    commit = {f: args[f] for f in ("manifest",) + _COMMITMENTS}
    if model.state == "active":
        model.pending_update = PendingUpdateRecord(commit_epoch=ex.epoch, **commit)
        return
    for field, value in commit.items():
        setattr(model, field, value)
    model.state, model.commit_epoch = "pending", ex.epoch


def reveal_model(ex, args):
    model = ex.model(args["model_id"], owned=True)
    if model.state == "active":
        if model.pending_update is None:
            ex.fail(MODEL_NO_PENDING_UPDATE, "the model has no update to reveal")
        commit = model.pending_update
    elif model.state == "pending":
        commit = model
    elif model.state == "inactive":
        ex.fail(MODEL_ALREADY_INACTIVE, "the model is inactive")
    else:
        ex.fail(MODEL_NOT_PENDING, "the model has no committed weights")
    key, embedding = args["decryption_key"], args["embedding"]
    if bcs.b2b(key) != commit.decryption_key_commitment:
        ex.fail(MODEL_DECRYPTION_KEY_COMMITMENT_MISMATCH, "the decryption key does not match its commitment")
    if bcs.b2b(bcs.TENSOR.encode(embedding)) != commit.embedding_commitment:
        ex.fail(MODEL_EMBEDDING_COMMITMENT_MISMATCH, "the embedding does not match its commitment")
    dimension = ex.params.target_embedding_dim
    if embedding.shape != (dimension,):
        ex.fail(EMBEDDING_DIMENSION_MISMATCH, "the embedding has the wrong dimension",
                other_error=details(expected=dimension, actual=len(embedding.data) // 4))
    model.manifest = commit.manifest
    for field in _COMMITMENTS:
        setattr(model, field, getattr(commit, field))
    model.state, model.decryption_key, model.embedding, model.pending_update = "active", key, embedding, None


def add_stake_to_model(ex, args):
    model = ex.model(args["model_id"])
    if model.state == "inactive":
        ex.fail(MODEL_NOT_ACTIVE, "the model is inactive")
    _stake(ex, model.staking_pool, args["coin_ref"], args["amount"])


def set_model_commission_rate(ex, args):
    model = ex.model(args["model_id"], owned=True)
    if args["new_rate"] > MAX_RATE_BPS:
        ex.fail(MODEL_COMMISSION_RATE_TOO_HIGH,
                f"commission rate {args['new_rate']} is above {MAX_RATE_BPS} basis points")
    model.next_epoch_commission_rate = args["new_rate"]


def deactivate_model(ex, args):
    model = ex.model(args["model_id"], owned=True)
    if model.state == "inactive":
        ex.fail(MODEL_ALREADY_INACTIVE, "the model is inactive")
    if model.state != "active":
        ex.fail(MODEL_NOT_ACTIVE, f"the model is {model.state}")
    model.state, model.pending_update = "inactive", None


def report_model(ex, args):
    _reporter(ex)
    ex.model(args["model_id"])
    ex.system.model_report_records.setdefault(args["model_id"], set()).add(ex.sender)


def undo_report_model(ex, args):
    ex.model(args["model_id"])
    _withdraw_report(ex, ex.system.model_report_records, args["model_id"])


# ---------------- targets ----------------
def submit_data(ex, args):
    target = ex.target(args["target_id"])
    params, epoch = ex.params, ex.epoch
    if target.status != "open":
        ex.fail(TARGET_NOT_OPEN, f"the target is {target.status}")
    if target.generation_epoch < epoch:
        ex.fail(TARGET_EXPIRED, "the target has expired",
                other_error=details(generation_epoch=target.generation_epoch, current_epoch=epoch))
    model_id = args["model_id"]
    if model_id not in target.model_ids:
        ex.fail(MODEL_NOT_IN_TARGET, "the model is not one of the target's",
                other_error=details(model_id=text.hex_id(model_id), target_id=text.hex_id(target.id)))
    model = ex.model(model_id)
    embedding, dimension = args["embedding"], len(target.embedding.data) // 4
    if embedding.shape != (dimension,):
        ex.fail(EMBEDDING_DIMENSION_MISMATCH, "the embedding has the wrong dimension",
                other_error=details(expected=dimension, actual=len(embedding.data) // 4))
    manifest = args["data_manifest"]
    if manifest.size > params.max_submission_data_size:
        ex.fail(DATA_EXCEEDS_MAX_SIZE, "the data is too large",
                other_error=details(size=manifest.size, max_size=params.max_submission_data_size))
    bond = manifest.size * params.submission_bond_per_byte
    _, provided = ex.coin(args["bond_coin"].object_id)
    if provided < bond:
        ex.fail(INSUFFICIENT_BOND, "the bond coin holds too little",
                other_error=details(required=bond, provided=provided))
    ex.take(args["bond_coin"].object_id, bond)
    target.status, target.fill_epoch, target.submitter, target.bond_amount = "filled", epoch, ex.sender, bond
    target.winning_model_id, target.winning_model_owner, target.winning_data_manifest = model_id, model.owner, manifest
    target.winning_embedding = embedding
    target.winning_distance_score, target.winning_loss_score = args["distance_score"], args["loss_score"]
    ex.write_target(target)
    ex.system.target_state.hits_this_epoch += 1


def _filled(ex, target_id) -> TargetRecord:
    target = ex.target(target_id)
    if target.status == "claimed":
        ex.fail(TARGET_ALREADY_CLAIMED, "the target's rewards were claimed")
    if target.status != "filled":
        ex.fail(TARGET_NOT_FILLED, "the target has no submission")
    return target


def claim_rewards(ex, args):
    target = _filled(ex, args["target_id"])
    if target.fill_epoch >= ex.epoch:
        ex.fail(AUDIT_WINDOW_OPEN, "the submission can still be reported",
                other_error=details(fill_epoch=target.fill_epoch, current_epoch=ex.epoch))
    params, pool = ex.params, target.reward_pool
    shares = {name: pool * getattr(params, f"target_{name}_bps") // MAX_RATE_BPS
              for name in ("submitter_reward_share", "model_reward_share", "claimer_incentive")}
    reported = bool(target.submission_reporters)
    payments = [(target.submitter, 0 if reported else shares["submitter_reward_share"] + target.bond_amount),
                (target.winning_model_owner, shares["model_reward_share"]),
                (ex.sender, shares["claimer_incentive"])]
    for recipient, amount in payments:
        if amount:
            ex.create_coin(recipient, amount)
    # What is not paid out (the rest of the pool; a reported submitter's share and bond) goes back.
    paid = sum(amount for _, amount in payments)
    ex.system.emission_balance += pool + target.bond_amount - paid
    target.status, target.fill_epoch = "claimed", None
    ex.write_target(target)


def report_submission(ex, args):
    _reporter(ex)
    target = _filled(ex, args["target_id"])
    if target.fill_epoch < ex.epoch:
        ex.fail(AUDIT_WINDOW_CLOSED, "the submission can no longer be reported",
                other_error=details(fill_epoch=target.fill_epoch, current_epoch=ex.epoch))
    if ex.sender not in target.submission_reporters:
        target.submission_reporters = sorted(target.submission_reporters + [ex.sender])
        ex.write_target(target)


def undo_report_submission(ex, args):
    target = ex.target(args["target_id"])
    records = {target.id: set(target.submission_reporters)}
    _withdraw_report(ex, records, target.id)
    target.submission_reporters = sorted(records.get(target.id, ()))
    ex.write_target(target)


HANDLERS = {
    "AddValidator": add_validator,
    "RemoveValidator": remove_validator,
    "ReportValidator": report_validator,
    "UndoReportValidator": undo_report_validator,
    "UpdateValidatorMetadata": update_validator_metadata,
    "SetCommissionRate": set_commission_rate,
    "TransferCoin": transfer_coin,
    "PayCoins": pay_coins,
    "TransferObjects": transfer_objects,
    "AddStake": add_stake,
    "WithdrawStake": withdraw_stake,
    "CreateModel": create_model,
    "CommitModel": commit_model,
    "RevealModel": reveal_model,
    "AddStakeToModel": add_stake_to_model,
    "SetModelCommissionRate": set_model_commission_rate,
    "DeactivateModel": deactivate_model,
    "ReportModel": report_model,
    "UndoReportModel": undo_report_model,
    "SubmitData": submit_data,
    "ClaimRewards": claim_rewards,
    "ReportSubmission": report_submission,
    "UndoReportSubmission": undo_report_submission,
}


# ---------------- the epoch change (a system transaction) ----------------
def target_embedding(seed: bytes, dimension: int) -> bcs.Tensor:
    """A deterministic embedding with values in [-1, 1)."""
    values = [int.from_bytes(bcs.b2b(seed + struct.pack("<I", i))[:4], "little") / 2**31 - 1 for i in range(dimension)]
    return bcs.Tensor.of(values)


def change_epoch(ex, args):
    """Validators leave and join, announced values take effect, pending stake becomes active,
    and one target opens over the active models (when there are any)."""
    system, params, epoch = ex.system, ex.params, args["epoch"]
    for index in sorted(set(system.pending_removals), reverse=True):
        leaving = system.validators.pop(index)
        leaving.staking_pool.deactivation_epoch = epoch
        system.inactive_validators[leaving.staking_pool.id] = leaving
        system.validator_report_records.pop(leaving.address, None)
    for joining in system.pending_validators:
        joining.staking_pool.activation_epoch = epoch
        system.validators.append(joining)
    system.pending_removals, system.pending_validators = [], []
    rebalance(system.validators)
    for validator in system.validators:
        validator.apply_next_epoch_metadata()
        validator.commission_rate = validator.next_epoch_commission_rate
    for model in system.models.values():
        model.commission_rate = model.next_epoch_commission_rate
    for pool in [v.staking_pool for v in system.validators] + [m.staking_pool for m in system.models.values()]:
        if pool.pending_stake:
            pool.mirn_balance += pool.pending_stake
            pool.pool_token_balance += pool.pending_stake
            pool.pending_stake = 0
            pool.exchange_rates[epoch] = (pool.mirn_balance, pool.pool_token_balance)
    for validator in system.validators:
        validator.next_epoch_stake = validator.staking_pool.mirn_balance

    state = system.target_state
    decay = params.target_hits_ema_decay_bps
    state.hits_ema = (state.hits_ema * decay + state.hits_this_epoch * (MAX_RATE_BPS - decay)) // MAX_RATE_BPS
    state.hits_this_epoch = state.targets_generated_this_epoch = 0
    state.reward_per_target = (system.emission_per_epoch * params.target_reward_allocation_bps // MAX_RATE_BPS
                               // max(1, params.target_initial_targets_per_epoch))
    active = sorted(i for i, m in system.models.items() if m.state == "active")[:params.target_models_per_target]
    if active:
        reward = min(state.reward_per_target, system.emission_balance)
        system.emission_balance -= reward
        target = TargetRecord(b"", embedding=target_embedding(ex.digest, params.target_embedding_dim),
                              model_ids=active, distance_threshold=state.distance_threshold, reward_pool=reward,
                              generation_epoch=epoch)
        ex.create("Target", target.to_payload(), bcs.Owner.shared(ex.lamport))
        state.targets_generated_this_epoch = 1
