"""What the fake network does with the kinds the client builds, seen through a grpcio client:
stake, validators, the model lifecycle, targets from the epoch change to claimed rewards, the
target listing's filters, and execution failures with the variants a client maps them to.
Every transaction is signed by mirn_sdk.Keypair and verified by the node."""
import hashlib
import struct

import grpc
import pytest

from fakenet import bcs, keys, text
from fakenet.state import TargetRecord
from fakenet.wire import pb
from fakenet_support import FEE, Account, Rpc, mask

MIRN = 10**9
KEY = bytes(range(32))  # a model's decryption key
EMBEDDING = [0.5, -1.0, 0.25, 2.0, 0.0, -0.125, 1.5, 3.0]  # the default target dimension, 8
WEIGHTS = b"encrypted weights"
DATA = b"submitted data, 29 bytes long"


@pytest.fixture
def rpc(fake_node):
    client = Rpc(fake_node.port)
    yield client
    client.close()


def state(rpc):
    return rpc("GetEpoch", pb.GetEpochRequest(read_mask=mask("system_state"))).epoch.system_state


def failure(effects):
    """(kind, details text or object id) of a failed execution; None for a success."""
    if effects.status.success:
        return None
    error = effects.status.error
    return error.kind, getattr(error, error.WhichOneof("error_details")) if error.WhichOneof("error_details") else None


def derive_id(digest_text: str, n: int) -> bytes:
    return hashlib.blake2b(text.parse_digest(digest_text) + struct.pack("<Q", n), digest_size=32).digest()


def tensor(values):
    return bcs.Tensor.of(values)


def commitment(data: bytes) -> bytes:
    return hashlib.blake2b(data, digest_size=32).digest()


def embedding_commitment(values) -> bytes:
    """BLAKE2b-256 of the tensor's BCS bytes, laid out here from the struct module."""
    packed = b"".join(struct.pack("<f", v) for v in values)
    return commitment(b"\x00" + bytes([len(packed)]) + packed + b"\x01" + struct.pack("<Q", len(values)))


class Owner(Account):
    """An account that runs models."""

    def create(self, rpc, stake=MIRN, rate=100, version=1):
        effects = self.execute(rpc, "CreateModel", stake_amount=stake, commission_rate=rate,
                               architecture_version=version)
        assert effects.status.success, effects.status
        return derive_id(effects.transaction_digest, 0)

    def commit(self, rpc, model_id, *, url="https://weights.example/m", embedding=EMBEDDING, key=KEY):
        return self.execute(rpc, "CommitModel", model_id=model_id,
                            manifest=bcs.Manifest(url, commitment(WEIGHTS), len(WEIGHTS)),
                            weights_commitment=commitment(WEIGHTS),
                            embedding_commitment=embedding_commitment(embedding),
                            decryption_key_commitment=commitment(key))

    def reveal(self, rpc, model_id, *, embedding=EMBEDDING, key=KEY):
        return self.execute(rpc, "RevealModel", model_id=model_id, decryption_key=key, embedding=tensor(embedding))

    def active(self, rpc, **commit):
        model_id = self.create(rpc)
        assert self.commit(rpc, model_id, **commit).status.success
        assert self.reveal(rpc, model_id).status.success
        return model_id


# ---------------- models ----------------
def test_create_model_registers_it_under_the_first_created_id_and_stakes_from_the_gas_coins(fake_node, rpc):
    alice = Owner(fake_node, 600_000_000, 700_000_000)
    effects = alice.execute(rpc, "CreateModel", stake_amount=MIRN, commission_rate=250, architecture_version=1)
    model_id = derive_id(effects.transaction_digest, 0)
    model = state(rpc).model_registry.models[text.hex_id(model_id)]
    assert (model.state, model.owner, model.commission_rate, model.create_epoch) == (
        "created", alice.address.hex(), 250, 0)
    assert model.staking_pool.mirn_balance == MIRN
    assert fake_node.ledger.balance(alice.address) == 1_300_000_000 - MIRN - FEE
    # The owner holds the stake as a StakedMirn object of the model's pool.
    [staked] = fake_node.ledger.owned(alice.address, "StakedMirn")
    pool_id, epoch, principal = struct.unpack("<32sQQ", staked.payload)
    assert (text.hex_id(pool_id), epoch, principal) == (model.staking_pool.id, 0, MIRN)
    assert state(rpc).model_registry.staking_pool_mappings[model.staking_pool.id] == text.hex_id(model_id)


@pytest.mark.parametrize("args, kind", [
    (dict(architecture_version=2), 30),
    (dict(commission_rate=10_001), 31),
    (dict(stake_amount=MIRN - 1), 32),
    (dict(stake_amount=5 * MIRN), 14),  # more than the gas coins hold
])
def test_create_model_refusals(fake_node, rpc, args, kind):
    alice = Owner(fake_node, 2 * MIRN)
    fields = dict(dict(stake_amount=MIRN, commission_rate=100, architecture_version=1), **args)
    assert failure(alice.execute(rpc, "CreateModel", **fields)) == (kind, None)
    assert fake_node.ledger.system.models == {} and fake_node.ledger.balance(alice.address) == 2 * MIRN - FEE


def test_the_model_lifecycle(fake_node, rpc):
    alice = Owner(fake_node, 100 * MIRN, 10 * MIRN)
    model_id = alice.create(rpc)
    name = text.hex_id(model_id)

    assert alice.commit(rpc, model_id).status.success
    model = state(rpc).model_registry.models[name]
    assert (model.state, model.commit_epoch, model.manifest.manifest_v1.url) == (
        "pending", 0, "https://weights.example/m")
    assert (model.weights_commitment, model.decryption_key_commitment) == (commitment(WEIGHTS), commitment(KEY))
    assert model.embedding_commitment == embedding_commitment(EMBEDDING)

    assert alice.reveal(rpc, model_id).status.success
    model = state(rpc).model_registry.models[name]
    assert (model.state, model.decryption_key) == ("active", KEY)
    assert list(model.embedding) == EMBEDDING and not model.HasField("pending_update")

    # A commit to an active model is a pending update; its reveal replaces the weights.
    update = dict(url="https://weights.example/v2", embedding=EMBEDDING[::-1], key=bytes(32))
    assert alice.commit(rpc, model_id, **update).status.success
    model = state(rpc).model_registry.models[name]
    assert model.state == "active" and model.manifest.manifest_v1.url == "https://weights.example/m"
    assert model.pending_update.manifest.manifest_v1.url == "https://weights.example/v2"
    assert alice.reveal(rpc, model_id, embedding=update["embedding"], key=update["key"]).status.success
    model = state(rpc).model_registry.models[name]
    assert model.manifest.manifest_v1.url == "https://weights.example/v2" and not model.HasField("pending_update")
    assert (model.decryption_key, list(model.embedding)) == (bytes(32), EMBEDDING[::-1])

    # Commission and stake change at the epoch change.
    assert alice.execute(rpc, "SetModelCommissionRate", model_id=model_id, new_rate=700).status.success
    assert alice.execute(rpc, "AddStakeToModel", model_id=model_id, coin_ref=alice.gas()[1],
                         amount=3 * MIRN).status.success
    model = state(rpc).model_registry.models[name]
    assert (model.commission_rate, model.next_epoch_commission_rate) == (100, 700)
    assert (model.staking_pool.mirn_balance, model.staking_pool.pending_stake) == (MIRN, 3 * MIRN)
    fake_node.advance_epoch()
    model = state(rpc).model_registry.models[name]
    pool = model.staking_pool
    assert (model.commission_rate, pool.mirn_balance, pool.pending_stake) == (700, 4 * MIRN, 0)
    assert state(rpc).model_registry.total_model_stake == 4 * MIRN

    assert alice.execute(rpc, "DeactivateModel", model_id=model_id).status.success
    assert state(rpc).model_registry.models[name].state == "inactive"


@pytest.fixture
def zoo(fake_node, rpc):
    """Alice's models in each state, by state name; Bob owns nothing."""
    alice = Owner(fake_node, 1000 * MIRN)
    models = {"created": alice.create(rpc), "pending": alice.create(rpc), "active": alice.active(rpc),
              "inactive": alice.active(rpc)}
    assert alice.commit(rpc, models["pending"]).status.success
    assert alice.execute(rpc, "DeactivateModel", model_id=models["inactive"]).status.success
    return alice, Owner(fake_node, 10 * MIRN), models


@pytest.mark.parametrize("who, kind, state_, args, expect", [
    ("bob", "CommitModel", "created", {}, (12, None)),
    ("alice", "CommitModel", "inactive", {}, (26, None)),
    ("alice", "RevealModel", "created", {}, (25, None)),
    ("alice", "RevealModel", "active", {}, (29, None)),
    ("alice", "RevealModel", "inactive", {}, (26, None)),
    ("alice", "RevealModel", "pending", dict(key=bytes(32)), (57, None)),
    ("alice", "RevealModel", "pending", dict(embedding=EMBEDDING[:-1] + [9.0]), (28, None)),
    ("alice", "DeactivateModel", "created", {}, (13, None)),
    ("alice", "DeactivateModel", "inactive", {}, (26, None)),
    ("bob", "DeactivateModel", "active", {}, (12, None)),
    ("alice", "SetModelCommissionRate", "active", dict(new_rate=10_001), (31, None)),
    ("bob", "AddStakeToModel", "inactive", dict(amount=MIRN), (13, None)),
    ("bob", "AddStakeToModel", "active", dict(amount=0), (6, None)),
    ("alice", "UndoReportModel", "active", {}, (20, None)),
    ("alice", "DeactivateModel", "unknown", {}, (11, None)),
])
def test_model_refusals(fake_node, rpc, zoo, who, kind, state_, args, expect):
    alice, bob, models = zoo
    sender = alice if who == "alice" else bob
    model_id = models.get(state_, b"\x77" * 32)
    before = fake_node.ledger.system
    if kind == "CommitModel":
        effects = sender.commit(rpc, model_id)
    elif kind == "RevealModel":
        effects = sender.reveal(rpc, model_id, **args)
    else:
        fields = dict(model_id=model_id, **args)
        if kind == "AddStakeToModel":
            fields["coin_ref"] = sender.coin_ref()
        effects = sender.execute(rpc, kind, **fields)
    assert failure(effects) == expect
    assert fake_node.ledger.system is before  # a failed transaction leaves the system state alone


def test_a_revealed_embedding_must_have_the_target_dimension(fake_node, rpc):
    alice = Owner(fake_node, 100 * MIRN)
    model_id = alice.create(rpc)
    assert alice.commit(rpc, model_id, embedding=[1.0, 2.0, 3.0, 4.0]).status.success
    assert failure(alice.reveal(rpc, model_id, embedding=[1.0, 2.0, 3.0, 4.0])) == (41, "expected=8, actual=4")


def test_signalling_nan_payloads_survive_the_digest_and_the_commitment(fake_node, rpc):
    """The node rebuilds the BCS of what it received to check the digest, and hashes the revealed
    embedding; a float that went through a Python double would come back as a quiet NaN."""
    bits = [0x7F800001, 0xFFA00005, 0x7FC00000, 0x80000000, 0x3F800000, 0x00000001, 0x7F7FFFFF, 0xFF800000]
    alice = Owner(fake_node, 100 * MIRN)
    model_id = alice.create(rpc)
    packed = struct.pack("<8I", *bits)
    emb_commitment = commitment(b"\x00\x20" + packed + b"\x01" + struct.pack("<Q", 8))
    assert alice.execute(rpc, "CommitModel", model_id=model_id,
                         manifest=bcs.Manifest("https://w.example/", commitment(WEIGHTS), 1),
                         weights_commitment=commitment(WEIGHTS), embedding_commitment=emb_commitment,
                         decryption_key_commitment=commitment(KEY)).status.success
    reveal = bcs.Kind("RevealModel", {"model_id": model_id, "decryption_key": KEY,
                                      "embedding": bcs.Tensor(packed, (8,))})
    request = alice.request(reveal)
    assert struct.pack("<8f", *request.transaction.kind.reveal_model.embedding) != packed  # as Python reads it
    effects = rpc("ExecuteTransaction", request).transaction.effects
    assert effects.status.success, effects.status
    assert fake_node.ledger.system.models[model_id].embedding.data == packed
    # and the bits come back out: in the system state, and in the executed transaction.
    model = state(rpc).model_registry.models[text.hex_id(model_id)]
    assert model.SerializeToString().count(packed) == 1
    stored = rpc("GetTransaction", pb.GetTransactionRequest(digest=request.transaction.digest)).transaction
    assert stored.transaction.SerializeToString().count(packed) == 1


# ---------------- stake ----------------
def test_stake_with_a_validator_activates_at_the_epoch_change_and_withdraws(fake_node, rpc):
    alice = Account(fake_node, 50 * MIRN, 5 * MIRN)
    validator = fake_node.ledger.system.validators[1]
    before = validator.staking_pool.mirn_balance
    assert alice.execute(rpc, "AddStake", address=validator.address, coin_ref=alice.gas()[0],
                         amount=7 * MIRN).status.success
    assert alice.execute(rpc, "AddStake", address=validator.address, coin_ref=alice.gas()[1],
                         amount=None).status.success  # the whole (non-gas) coin, which goes away
    pool = state(rpc).validators.validators[1]
    assert (pool.staking_pool.pending_stake, pool.next_epoch_stake) == (12 * MIRN, before + 12 * MIRN)
    assert len(fake_node.ledger.owned(alice.address, "Coin")) == 1
    first, second = fake_node.ledger.owned(alice.address, "StakedMirn")
    assert struct.unpack("<32sQQ", first.payload) == (validator.staking_pool.id, 1, 7 * MIRN)

    # Withdrawn before it is active: out of the pending stake.
    assert alice.execute(rpc, "WithdrawStake", staked_mirn=first.ref).status.success
    assert fake_node.ledger.balance(alice.address) == 50 * MIRN - 7 * MIRN - 3 * FEE + 7 * MIRN
    assert state(rpc).validators.validators[1].staking_pool.pending_stake == 5 * MIRN

    fake_node.advance_epoch()
    pool = state(rpc).validators.validators[1].staking_pool
    assert (pool.mirn_balance, pool.pending_stake) == (before + 5 * MIRN, 0)
    assert pool.exchange_rates[1].mirn_amount == before + 5 * MIRN
    # Withdrawn once active: out of the active balance.
    second = fake_node.ledger.current(second.object_id)
    assert alice.execute(rpc, "WithdrawStake", staked_mirn=second.ref).status.success
    assert state(rpc).validators.validators[1].staking_pool.mirn_balance == before
    assert fake_node.ledger.owned(alice.address, "StakedMirn") == []


@pytest.mark.parametrize("kind, fields, expect", [
    ("AddStake", lambda node, coin, orphan: dict(address=b"\x66" * 32, coin_ref=coin, amount=MIRN), (16, None)),
    ("AddStake", lambda node, coin, orphan: dict(address=node.ledger.system.validators[0].address, coin_ref=coin,
                                                 amount=0), (6, None)),
    ("WithdrawStake", lambda node, coin, orphan: dict(staked_mirn=coin), (4, "the coin's id")),
    ("WithdrawStake", lambda node, coin, orphan: dict(staked_mirn=orphan.ref), (18, None)),
])
def test_stake_refusals(fake_node, rpc, kind, fields, expect):
    alice = Account(fake_node, 50 * MIRN)
    orphan = fake_node.ledger.add_object("StakedMirn", b"\x55" * 32 + struct.pack("<QQ", 0, MIRN), alice.address)
    coin = alice.coin_ref()
    if expect[1] == "the coin's id":  # an object-type failure names the object
        expect = (expect[0], text.hex_id(coin.object_id))
    assert failure(alice.execute(rpc, kind, **fields(fake_node, coin, orphan))) == expect


# ---------------- validators ----------------
def validator_args(seed: bytes, port: int = 9):
    return dict(pubkey_bytes=keys.bls_public_key(seed), network_pubkey_bytes=keys.ed25519_public_key(seed + b"n"),
                worker_pubkey_bytes=keys.ed25519_public_key(seed + b"w"),
                proof_of_possession=keys.bls_signature(seed),
                net_address=f"/ip4/127.0.0.1/tcp/{port}/http".encode(),
                p2p_address=f"/ip4/127.0.0.1/udp/{port}".encode(),
                primary_address=f"/ip4/127.0.0.1/udp/{port + 1}".encode(), proxy_address=b"/dns/proxy.example/tcp/443")


def test_a_validator_joins_updates_and_leaves_at_epoch_changes(fake_node, rpc):
    alice = Account(fake_node, 50 * MIRN)
    args = validator_args(b"alice")
    assert alice.execute(rpc, "AddValidator", **args).status.success
    [pending] = state(rpc).validators.pending_validators
    assert (pending.mirn_address, pending.protocol_pubkey, pending.net_address) == (
        alice.address.hex(), args["pubkey_bytes"], "/ip4/127.0.0.1/tcp/9/http")

    assert fake_node.advance_epoch() == 1
    validators = state(rpc).validators
    assert [v.mirn_address for v in validators.validators][-1] == alice.address.hex()
    assert not validators.pending_validators and sum(v.voting_power for v in validators.validators) == 10_000
    committee = rpc("GetEpoch", pb.GetEpochRequest(read_mask=mask("committee"))).epoch.committee
    assert args["pubkey_bytes"] in [m.authority_key for m in committee.members]

    assert alice.execute(rpc, "UpdateValidatorMetadata", **_metadata_update()).status.success  # announcing nothing
    new_key = keys.ed25519_public_key(b"alice next")
    assert alice.execute(rpc, "UpdateValidatorMetadata", **_metadata_update(
        next_epoch_network_address=b"/ip4/10.1.2.3/tcp/8080/http", next_epoch_network_pubkey=new_key)).status.success
    assert alice.execute(rpc, "SetCommissionRate", new_rate=900).status.success
    mine = state(rpc).validators.validators[-1]
    assert (mine.next_epoch_net_address, mine.next_epoch_network_pubkey, mine.next_epoch_commission_rate) == (
        "/ip4/10.1.2.3/tcp/8080/http", new_key, 900)

    fake_node.advance_epoch()
    mine = state(rpc).validators.validators[-1]
    assert (mine.net_address, mine.network_pubkey, mine.commission_rate) == (
        "/ip4/10.1.2.3/tcp/8080/http", new_key, 900)
    assert not mine.HasField("next_epoch_net_address") and not mine.HasField("next_epoch_network_pubkey")

    assert alice.execute(rpc, "RemoveValidator", pubkey_bytes=args["pubkey_bytes"]).status.success
    assert list(state(rpc).validators.pending_removals) == [4]
    fake_node.advance_epoch()
    validators = state(rpc).validators
    assert alice.address.hex() not in [v.mirn_address for v in validators.validators]
    [gone] = validators.inactive_validators.values()
    assert (gone.mirn_address, gone.staking_pool.deactivation_epoch) == (alice.address.hex(), 3)


def _metadata_update(**fields):
    return dict({n: None for n, _ in bcs.KIND_FIELDS["UpdateValidatorMetadata"]}, **fields)


@pytest.mark.parametrize("who, kind, args, expect", [
    ("outsider", "AddValidator", lambda vs, me: dict(pubkey_bytes=b"\x01" * 96), (6, None)),
    ("outsider", "AddValidator", lambda vs, me: dict(network_pubkey_bytes=b"\x02" * 31), (6, None)),
    ("outsider", "AddValidator", lambda vs, me: dict(proof_of_possession=b""), (55, None)),
    ("outsider", "AddValidator", lambda vs, me: dict(proof_of_possession=b"\xc0" + b"\x01" * 47),
     (56, "not a compressed BLS12-381 signature")),
    ("outsider", "AddValidator", lambda vs, me: dict(net_address=b"/ip4/1.2.3/tcp/1"), (6, None)),
    ("outsider", "AddValidator", lambda vs, me: dict(p2p_address=b"\xff"), (6, None)),
    ("outsider", "AddValidator", lambda vs, me: dict(network_pubkey_bytes=vs[2].network_pubkey),
     (54, "network_pubkey")),
    ("member", "AddValidator", lambda vs, me: {}, (7, None)),
    ("member", "UpdateValidatorMetadata", lambda vs, me: dict(next_epoch_protocol_pubkey=b"\x00" * 96), (6, None)),
    ("outsider", "UpdateValidatorMetadata", lambda vs, me: {}, (8, None)),
    ("member", "SetCommissionRate", lambda vs, me: dict(new_rate=10_001), (6, None)),
    ("outsider", "SetCommissionRate", lambda vs, me: {}, (8, None)),
    ("member", "RemoveValidator", lambda vs, me: dict(pubkey_bytes=b"\x03" * 96), (16, None)),
    ("member", "RemoveValidator", lambda vs, me: dict(pubkey_bytes=vs[0].protocol_pubkey), (8, None)),
    ("member", "ReportValidator", lambda vs, me: dict(reportee=me), (19, None)),
    ("member", "ReportValidator", lambda vs, me: dict(reportee=b"\x04" * 32), (16, None)),
    ("outsider", "ReportValidator", lambda vs, me: {}, (8, None)),
    ("member", "UndoReportValidator", lambda vs, me: {}, (20, None)),
])
def test_validator_refusals(fake_node, rpc, who, kind, args, expect):
    """A member is an active validator; an outsider is not."""
    outsider, member = Account(fake_node, 50 * MIRN), Account(fake_node, 50 * MIRN)
    fake_node.ledger.add_validator(member.address)
    validators = fake_node.ledger.system.validators
    defaults = {
        "AddValidator": validator_args(b"fresh"), "UpdateValidatorMetadata": _metadata_update(),
        "SetCommissionRate": dict(new_rate=100),
        "RemoveValidator": dict(pubkey_bytes=validators[-1].protocol_pubkey),
        "ReportValidator": dict(reportee=validators[0].address),
        "UndoReportValidator": dict(reportee=validators[0].address),
    }
    sender = member if who == "member" else outsider
    fields = dict(defaults[kind], **args(validators, member.address))
    assert failure(sender.execute(rpc, kind, **fields)) == expect


@pytest.mark.parametrize("report, undo, target", [
    ("ReportValidator", "UndoReportValidator", "validator"),
    ("ReportModel", "UndoReportModel", "model"),
    ("ReportSubmission", "UndoReportSubmission", "submission"),
])
def test_reports_by_validators_are_recorded_and_withdrawn(fake_node, rpc, report, undo, target):
    owner = Owner(fake_node, 100 * MIRN)
    model_id = owner.active(rpc)
    fake_node.advance_epoch()
    [open_target] = fake_node.ledger.targets()
    target_id = open_target[1].id
    assert submit(owner, rpc, target_id, model_id).status.success
    reporter = Account(fake_node, 10 * MIRN)
    fake_node.ledger.add_validator(reporter.address)
    args, records = {
        "validator": (dict(reportee=fake_node.ledger.system.validators[0].address),
                      lambda s: s.validator_report_records.get(fake_node.ledger.system.validators[0].address.hex())),
        "model": (dict(model_id=model_id),
                  lambda s: s.model_registry.model_report_records.get(text.hex_id(model_id))),
        "submission": (dict(target_id=target_id), lambda s: s.submission_report_records.get(text.hex_id(target_id))),
    }[target]
    assert reporter.execute(rpc, report, **args).status.success
    assert list(records(state(rpc)).reporters) == [reporter.address.hex()]
    assert reporter.execute(rpc, undo, **args).status.success
    assert records(state(rpc)) is None
    assert failure(reporter.execute(rpc, undo, **args)) == (20, None)


# ---------------- targets ----------------
def submit(account, rpc, target_id, model_id, *, embedding=None, size=None, bond_coin=None):
    target = account.node.ledger.target(target_id)
    embedding = tensor(embedding or EMBEDDING) if target is None or embedding is not None else target.embedding
    manifest = bcs.Manifest(account.node.store.put("data", DATA), commitment(DATA), len(DATA) if size is None else size)
    return account.execute(rpc, "SubmitData", target_id=target_id, data_manifest=manifest, model_id=model_id,
                           embedding=embedding, distance_score=tensor([0.75]), loss_score=tensor([0.5, 0.25]),
                           bond_coin=bond_coin or account.coin_ref())


def test_each_epoch_change_opens_one_target_over_the_active_models(fake_node, rpc):
    fake_node.advance_epoch()
    assert fake_node.ledger.targets() == []  # no active model, no target
    alice = Owner(fake_node, 1000 * MIRN)
    models = sorted(alice.active(rpc) for _ in range(5))
    fake_node.advance_epoch()
    [target] = rpc("ListTargets", pb.ListTargetsRequest()).targets
    params = fake_node.ledger.system.parameters
    assert [text.parse_hex32(m) for m in target.model_ids] == models[:params.target_models_per_target]
    assert (target.status, target.generation_epoch, len(target.embedding)) == ("open", 2, params.target_embedding_dim)
    assert target.reward_pool == 10**12 * 5000 // 10_000 // 16 and target.distance_threshold == 1.0
    # A shared object whose payload is the target record.
    obj = rpc("GetObject", pb.GetObjectRequest(object_id=target.id)).object
    assert (obj.object_type, obj.owner.kind) == ("Target", 2)
    assert TargetRecord.from_payload(text.parse_hex32(target.id), obj.contents).to_proto() == target
    # It was created by the epoch change, the last transaction of epoch 1.
    closing = fake_node.ledger.checkpoints[fake_node.ledger.epochs[1].last_checkpoint]
    [change] = closing.transactions
    assert change.transaction.kind.WhichOneof("kind") == "change_epoch" and obj.previous_transaction == change.digest
    assert state(rpc).target_state.targets_generated_this_epoch == 1


@pytest.fixture
def market(fake_node, rpc):
    """An active model of Alice's and the open target of epoch 1 over it; Bob submits."""
    alice = Owner(fake_node, 100 * MIRN)
    model_id = alice.active(rpc)
    fake_node.advance_epoch()
    [(_, target)] = fake_node.ledger.targets()
    return alice, Account(fake_node, 10 * MIRN, 5 * MIRN), model_id, target.id


@pytest.mark.parametrize("case, expect", [
    ("unknown target", (34, None)),
    ("filled", (35, None)),
    ("expired", (36, "generation_epoch=1, current_epoch=2")),
    ("foreign model", (40, None)),
    ("dimension", (41, "expected=8, actual=3")),
    ("too large", (52, "size=1048577, max_size=1048576")),
    ("bond", (43, "required=290, provided=100")),
])
def test_submit_data_refusals(fake_node, rpc, market, case, expect):
    alice, bob, model_id, target_id = market
    kw = {}
    if case == "unknown target":
        target_id = b"\x42" * 32
    elif case == "filled":
        assert submit(alice, rpc, target_id, model_id).status.success
    elif case == "expired":
        fake_node.ledger.system.models.clear()  # so the next epoch opens no other target
        fake_node.advance_epoch()
    elif case == "foreign model":
        model_id = b"\x43" * 32
        expect = (40, f"model_id={text.hex_id(model_id)}, target_id={text.hex_id(target_id)}")
    elif case == "dimension":
        kw = dict(embedding=[1.0, 2.0, 3.0])
    elif case == "too large":
        kw = dict(size=1_048_577)
    elif case == "bond":
        kw = dict(bond_coin=fake_node.ledger.add_coin(bob.address, 100).ref)
    assert failure(submit(bob, rpc, target_id, model_id, **kw)) == expect


@pytest.mark.parametrize("reported", [False, True])
def test_a_submission_fills_the_target_and_is_claimed_after_its_epoch(fake_node, rpc, market, reported):
    alice, bob, model_id, target_id = market
    bond_coin = bob.gas()[1]
    assert submit(bob, rpc, target_id, model_id, bond_coin=bond_coin).status.success
    bond = len(DATA) * 10
    assert fake_node.ledger.current(bond_coin.object_id).coin_balance == 5 * MIRN - bond
    [target] = rpc("ListTargets", pb.ListTargetsRequest(status="filled")).targets
    assert (target.fill_epoch, target.submitter, target.bond_amount) == (1, bob.address.hex(), bond)
    assert (target.winning_model_id, target.winning_model_owner) == (text.hex_id(model_id), alice.address.hex())
    assert target.data_url == fake_node.store.url("data")
    record = fake_node.ledger.target(target_id)
    assert (record.winning_distance_score.values(), record.winning_loss_score.values()) == ([0.75], [0.5, 0.25])

    claimer = Account(fake_node, 10 * MIRN)
    assert failure(claimer.execute(rpc, "ClaimRewards", target_id=target_id)) == (38, "fill_epoch=1, current_epoch=1")
    if reported:
        validator = Account(fake_node, 10 * MIRN)
        fake_node.ledger.add_validator(validator.address)
        assert validator.execute(rpc, "ReportSubmission", target_id=target_id).status.success
    fake_node.ledger.system.models.clear()  # no new target to tell apart
    fake_node.advance_epoch()
    assert [t.id for t in rpc("ListTargets", pb.ListTargetsRequest(status="claimable")).targets] == [target.id]

    balances = {a: fake_node.ledger.balance(a.address) for a in (alice, bob, claimer)}
    assert claimer.execute(rpc, "ClaimRewards", target_id=target_id).status.success
    pool = target.reward_pool
    paid = {alice: pool * 4000 // 10_000, bob: 0 if reported else pool * 5000 // 10_000 + bond,
            claimer: pool * 100 // 10_000 - FEE}
    assert {a: fake_node.ledger.balance(a.address) - b for a, b in balances.items()} == paid
    assert fake_node.ledger.target(target_id).status == "claimed"
    assert rpc("ListTargets", pb.ListTargetsRequest(status="claimable")).targets == []
    assert failure(claimer.execute(rpc, "ClaimRewards", target_id=target_id)) == (39, None)


def test_claims_and_reports_need_a_filled_target_in_its_window(fake_node, rpc, market):
    alice, bob, model_id, target_id = market
    validator = Account(fake_node, 10 * MIRN)
    fake_node.ledger.add_validator(validator.address)
    assert failure(bob.execute(rpc, "ClaimRewards", target_id=target_id)) == (37, None)
    assert failure(validator.execute(rpc, "ReportSubmission", target_id=target_id)) == (37, None)
    assert submit(bob, rpc, target_id, model_id).status.success
    fake_node.advance_epoch()
    assert failure(validator.execute(rpc, "ReportSubmission", target_id=target_id)) == (
        45, "fill_epoch=1, current_epoch=2")


def test_list_targets_filters(fake_node, rpc):
    fake_node.advance_epoch()
    fake_node.advance_epoch()  # epoch 2: a target filled in epoch 1 is claimable, one filled in 2 is not
    seeded = [TargetRecord(bytes([1]) * 32, "open", generation_epoch=2, embedding=[0.5, 1.0]),
              TargetRecord(bytes([2]) * 32, "filled", generation_epoch=1, fill_epoch=1),
              TargetRecord(bytes([3]) * 32, "filled", generation_epoch=2, fill_epoch=2),
              TargetRecord(bytes([4]) * 32, "claimed", generation_epoch=1),
              TargetRecord(bytes([5]) * 32, "open", generation_epoch=2)]
    for t in seeded:
        fake_node.ledger.add_target(t)

    def ids(**request):
        return [text.parse_hex32(t.id)[0] for t in rpc("ListTargets", pb.ListTargetsRequest(**request)).targets]

    assert ids() == [1, 2, 3, 4, 5]
    assert ids(status="open") == [1, 5]
    assert ids(status="filled") == [2, 3]
    assert ids(status="claimed") == [4]
    assert ids(status="claimable") == [2]
    assert ids(epoch=1) == [2, 4] and ids(status="open", epoch=1) == []
    page = rpc("ListTargets", pb.ListTargetsRequest(status="open", page_size=1, read_mask=mask("id", "embedding")))
    assert page.targets == [pb.Target(id=text.hex_id(bytes([1]) * 32), embedding=[0.5, 1.0])]
    rest = rpc("ListTargets", pb.ListTargetsRequest(status="open", page_token=page.next_page_token))
    assert [t.id for t in rest.targets] == [text.hex_id(bytes([5]) * 32)] and not rest.HasField("next_page_token")
    for status in ("", "Open", "expired"):
        with pytest.raises(grpc.RpcError) as err:
            ids(status=status)
        assert err.value.code() == grpc.StatusCode.INVALID_ARGUMENT
        assert err.value.details() == f'invalid status "{status}": expected open, filled, claimed or claimable'


def test_target_payloads_match_the_committed_vectors():
    import json
    import pathlib
    cases = json.loads((pathlib.Path(__file__).parent / "vectors" / "state.json").read_text())["targets"]
    for case in cases:
        data = bytes.fromhex(case["bytes"])
        if "error" in case:
            with pytest.raises(bcs.BcsError, match=case["error"].replace("`", ".")):
                TargetRecord.from_payload(bytes(32), data)
            continue
        record = TargetRecord.from_payload(bytes(32), data)
        assert record.to_payload().hex() == case["canonical"], case["name"]
        want = case["decoded"]
        url = want["winning_data_manifest"]["url"] if want["winning_data_manifest"] else None
        assert (record.data_url, len(record.model_ids)) == (url, len(want["model_ids"])), case["name"]


def test_simulating_a_kind_changes_no_system_state(fake_node, rpc):
    alice = Owner(fake_node, 100 * MIRN)
    tx = alice.request(bcs.Kind("CreateModel", {"stake_amount": MIRN, "commission_rate": 0,
                                                "architecture_version": 1})).transaction
    answer = rpc("SimulateTransaction", pb.SimulateTransactionRequest(transaction=tx))
    assert answer.transaction.effects.status.success
    assert fake_node.ledger.system.models == {} and fake_node.ledger.balance(alice.address) == 100 * MIRN
