"""The signing operations besides transfer_coin, against the fake node: the kind each one
sends (read back from the node's request log) and the label of its failure text, the amounts,
the checks made by the call in their order, the commitments of commit_model recomputed here,
create_model's reads and its id, and submit_data's bond coin, its line on file descriptor 2 and
its replacement after a lock conflict."""
import asyncio
import hashlib
import math
import struct

import base58
import pytest

from client_support import client_of, run
from fakenet.state import TargetRecord
from fakenet.wire import pb
from module_support import Keypair, MirnClient

MIRN = 10**9
U64_MAX = 2**64 - 1
LARGEST_MIRN = 18446744073.70955  # its krellons, 2**64 - 2048, fit in 64 bits; the next double's do not
R1, R2 = "11" * 32, "22" * 32
MODEL = "ab" * 32
TARGET = "0x7"
TARGET_HEX = "0x" + "0" * 63 + "7"
KEY = bytes(range(1, 33))
KEY_TEXT = base58.b58encode(KEY).decode()
EMBEDDING = [0.5, -1.0, 0.25, 2.0, 0.0, -0.125, 1.5, 0.1]  # the fake's target dimension, 8
WEIGHTS = b"encrypted weights"
DATA = b"submitted data"


def b2b(data: bytes) -> bytes:
    return hashlib.blake2b(data, digest_size=32).digest()


def f32(x: float) -> float:
    return struct.unpack("<f", struct.pack("<f", x))[0]


def tensor_bcs(values) -> bytes:
    """The BCS bytes of a tensor of shape [n], laid out by hand (n < 32: one-byte lengths)."""
    packed = b"".join(struct.pack("<f", v) for v in values)
    return b"\x00" + bytes([len(packed)]) + packed + b"\x01" + struct.pack("<Q", len(values))


def ref_pb(obj):
    return pb.ObjectReference(object_id=obj.object_id.hex(), version=obj.version,
                              digest=base58.b58encode(obj.digest).decode())


def manifest_pb(url, data):
    return pb.Manifest(manifest_v1=pb.ManifestV1(
        url=url, metadata=pb.Metadata(metadata_v1=pb.MetadataV1(checksum=b2b(data), size=len(data)))))


class Sender:
    """A key pair with coins of 50, 3 and 1 MIRN (listed in that order)."""

    def __init__(self, node):
        self.key = Keypair.generate()
        self.address = bytes.fromhex(self.key.address())
        self.big, self.small, self.tiny = (node.ledger.add_coin(self.address, b) for b in (50 * MIRN, 3 * MIRN, MIRN))


def executed(node):
    return [c.request.transaction for c in node.calls("ExecuteTransaction")]


def sent(node):
    return executed(node)[-1]


# Each row: the method, its arguments after the signer (given the Sender), the kind's field in
# the wire message, the kind it must carry (given the Sender), and the label.
METHODS = [
    ("pay_coins", lambda s: ([R1, "0x" + R2], [0.25, 1e-9]), "pay_coins",
     lambda s: pb.PayCoins(coins=[ref_pb(s.big)], amounts=[250_000_000, 1], recipients=[R1, R2]), "PayCoins"),
    ("pay_coins", lambda s: ([R1, R2], [0.5]), "pay_coins",  # lengths are not compared
     lambda s: pb.PayCoins(coins=[ref_pb(s.big)], amounts=[500_000_000], recipients=[R1, R2]), "PayCoins"),
    ("transfer_objects", lambda s: (R1, ["0x" + s.tiny.object_id.hex(), s.small.object_id.hex()]),
     "transfer_objects", lambda s: pb.TransferObjects(objects=[ref_pb(s.tiny), ref_pb(s.small)], recipient=R1),
     "TransferObjects"),
    ("transfer_objects", lambda s: (R1, []), "transfer_objects",
     lambda s: pb.TransferObjects(objects=[], recipient=R1), "TransferObjects"),
    ("add_stake", lambda s: (R2, 1.5), "add_stake",
     lambda s: pb.AddStake(address=R2, coin_ref=ref_pb(s.big), amount=1_500_000_000), "AddStake"),
    ("add_stake", lambda s: (R2,), "add_stake", lambda s: pb.AddStake(address=R2, coin_ref=ref_pb(s.big)), "AddStake"),
    ("add_stake", lambda s: (R2, None), "add_stake",
     lambda s: pb.AddStake(address=R2, coin_ref=ref_pb(s.big)), "AddStake"),
    ("withdraw_stake", lambda s: (s.tiny.object_id.hex(),), "withdraw_stake",
     lambda s: pb.WithdrawStake(staked_mirn=ref_pb(s.tiny)), "WithdrawStake"),
    ("add_validator", lambda s: (b"pk", bytearray(b"net"), [1, 2, 255], b"pop", b"/ip4/1", b"", b"prim", b"prox"),
     "add_validator", lambda s: pb.AddValidator(
         pubkey_bytes=b"pk", network_pubkey_bytes=b"net", worker_pubkey_bytes=bytes([1, 2, 255]),
         proof_of_possession=b"pop", net_address=b"/ip4/1", p2p_address=b"", primary_address=b"prim",
         proxy_address=b"prox"), "AddValidator"),
    ("remove_validator", lambda s: ((7, 8),), "remove_validator",
     lambda s: pb.RemoveValidator(pubkey_bytes=b"\x07\x08"), "RemoveValidator"),
    ("update_validator_metadata", lambda s: (b"na", None, bytearray(b"pa")), "update_validator_metadata",
     lambda s: pb.UpdateValidatorMetadata(next_epoch_network_address=b"na", next_epoch_primary_address=b"pa"),
     "UpdateValidatorMetadata"),
    ("update_validator_metadata", lambda s: (), "update_validator_metadata",
     lambda s: pb.UpdateValidatorMetadata(), "UpdateValidatorMetadata"),
    ("set_validator_commission_rate", lambda s: (U64_MAX,), "set_commission_rate",
     lambda s: pb.SetCommissionRate(new_rate=U64_MAX), "SetCommissionRate"),
    ("report_validator", lambda s: ("0x" + R1,), "report_validator", lambda s: pb.ReportValidator(reportee=R1),
     "ReportValidator"),
    ("undo_report_validator", lambda s: (R2,), "undo_report_validator",
     lambda s: pb.UndoReportValidator(reportee=R2), "UndoReportValidator"),
    ("create_model", lambda s: (250, 2.0), "create_model",
     lambda s: pb.CreateModel(stake_amount=2 * MIRN, commission_rate=250, architecture_version=1), "CreateModel"),
    ("commit_model", lambda s: (MODEL, "HTTPS://Weights.EXAMPLE", WEIGHTS, KEY_TEXT, EMBEDDING), "commit_model",
     lambda s: pb.CommitModel(
         model_id="0x" + MODEL, manifest=manifest_pb("https://weights.example/", WEIGHTS),
         weights_commitment=b2b(WEIGHTS), embedding_commitment=b2b(tensor_bcs(EMBEDDING)),
         decryption_key_commitment=b2b(KEY)), "CommitModel"),
    ("reveal_model", lambda s: ("0x" + MODEL, KEY_TEXT, EMBEDDING), "reveal_model",
     lambda s: pb.RevealModel(model_id="0x" + MODEL, decryption_key=KEY, embedding=[f32(v) for v in EMBEDDING]),
     "RevealModel"),
    ("add_stake_to_model", lambda s: (MODEL, 0.0), "add_stake_to_model",
     lambda s: pb.AddStakeToModel(model_id="0x" + MODEL, coin_ref=ref_pb(s.big), amount=0), "AddStakeToModel"),
    ("add_stake_to_model", lambda s: (MODEL,), "add_stake_to_model",
     lambda s: pb.AddStakeToModel(model_id="0x" + MODEL, coin_ref=ref_pb(s.big)), "AddStakeToModel"),
    ("set_model_commission_rate", lambda s: (MODEL, 7), "set_model_commission_rate",
     lambda s: pb.SetModelCommissionRate(model_id="0x" + MODEL, new_rate=7), "SetModelCommissionRate"),
    ("deactivate_model", lambda s: (MODEL,), "deactivate_model", lambda s: pb.DeactivateModel(model_id="0x" + MODEL),
     "DeactivateModel"),
    ("report_model", lambda s: (MODEL,), "report_model", lambda s: pb.ReportModel(model_id="0x" + MODEL),
     "ReportModel"),
    ("undo_report_model", lambda s: (MODEL,), "undo_report_model",
     lambda s: pb.UndoReportModel(model_id="0x" + MODEL), "UndoReportModel"),
    ("submit_data", lambda s: (TARGET, DATA, "https://Data.example", MODEL, EMBEDDING, 0.1, [2.5, -1.0]),
     "submit_data", lambda s: pb.SubmitData(
         target_id=TARGET_HEX, data_manifest=pb.SubmissionManifest(manifest=manifest_pb("https://data.example/", DATA)),
         model_id="0x" + MODEL, embedding=[f32(v) for v in EMBEDDING], distance_score=f32(0.1),
         bond_coin=ref_pb(s.big), loss_score=[2.5, -1.0]), "SubmitData"),
    ("submit_data", lambda s: (TARGET, b"", "https://d.example/x", MODEL, [1], 0, []), "submit_data",
     lambda s: pb.SubmitData(
         target_id=TARGET_HEX, data_manifest=pb.SubmissionManifest(manifest=manifest_pb("https://d.example/x", b"")),
         model_id="0x" + MODEL, embedding=[1.0], distance_score=0.0, bond_coin=ref_pb(s.big)), "SubmitData"),
    ("claim_rewards", lambda s: (TARGET,), "claim_rewards", lambda s: pb.ClaimRewards(target_id=TARGET_HEX),
     "ClaimRewards"),
    ("report_submission", lambda s: (TARGET,), "report_submission",
     lambda s: pb.ReportSubmission(target_id=TARGET_HEX), "ReportSubmission"),
    ("undo_report_submission", lambda s: (TARGET,), "undo_report_submission",
     lambda s: pb.UndoReportSubmission(target_id=TARGET_HEX), "UndoReportSubmission"),
]


@pytest.mark.parametrize("method, args, field, kind, label", METHODS,
                         ids=[f"{m[0]}-{i}" for i, m in enumerate(METHODS)])
def test_each_method_sends_its_kind_and_names_it_in_a_failure(fake_node, method, args, field, kind, label):
    s = Sender(fake_node)
    fake_node.fail_next()  # the execution fails: the label comes back in the text

    async def main():
        client = await client_of(fake_node)
        return await getattr(client, method)(s.key, *args(s))

    with pytest.raises(RuntimeError) as e:
        run(main())
    transaction = sent(fake_node)
    assert transaction.kind.WhichOneof("kind") == field
    assert getattr(transaction.kind, field) == kind(s)
    assert transaction.sender == s.key.address()
    assert str(e.value).startswith(
        f"Transaction failed: {label} failed (digest: {transaction.digest}): Failure {{ error: ")


@pytest.mark.parametrize("method, before, field", [
    ("transfer_coin", (R1,), lambda k: k.transfer_coin.amount),
    ("pay_coins", ([R1],), lambda k: k.pay_coins.amounts[0]),
    ("add_stake", (R1,), lambda k: k.add_stake.amount),
    ("add_stake_to_model", (MODEL,), lambda k: k.add_stake_to_model.amount),
    ("create_model", (100,), lambda k: k.create_model.stake_amount),
])
@pytest.mark.parametrize("mirn, krellons", [
    (0.0, 0), (-0.0, 0), (0.5, 500_000_000), (1.005, 1_004_999_999),  # truncated, as to_krellons does
    (LARGEST_MIRN, 2**64 - 2048),  # the largest amount whose krellons fit in 64 bits
])
def test_amounts_in_mirn_are_krellons_truncated(fake_node, method, before, field, mirn, krellons):
    s = Sender(fake_node)
    fake_node.fail_next()
    amount = [mirn] if method == "pay_coins" else mirn

    async def main():
        client = await client_of(fake_node)
        with pytest.raises(RuntimeError):
            await getattr(client, method)(s.key, *before, amount)

    run(main())
    assert field(sent(fake_node).kind) == krellons


AMOUNT_SLOTS = [  # method, arguments before the amount, the amount's argument name
    ("transfer_coin", (R1,), "amount"),
    ("pay_coins", ([R1],), "amounts"),
    ("add_stake", (R1,), "amount"),
    ("add_stake_to_model", (MODEL,), "amount"),
    ("create_model", (100,), "stake_amount"),
]


NOT_BELOW_ZERO = "must be a finite amount of MIRN not below zero"
FITTING = "must be an amount of MIRN whose krellons fit in 64 bits (at most 18446744073.70955 MIRN)"


@pytest.mark.parametrize("method, before, name", AMOUNT_SLOTS)
@pytest.mark.parametrize("mirn, shown, must_be", [
    (-1.0, "-1.0", NOT_BELOW_ZERO), (-1e-300, "-1e-300", NOT_BELOW_ZERO), (-1e30, "-1e+30", NOT_BELOW_ZERO),
    (math.nan, "nan", NOT_BELOW_ZERO), (-math.nan, "nan", NOT_BELOW_ZERO), (math.inf, "inf", NOT_BELOW_ZERO),
    (-math.inf, "-inf", NOT_BELOW_ZERO),
    # Saturated to 2^64 - 1 krellons, these would be signed and sent as another amount. The
    # double after the largest that fits is also the nearest one to 18446744073.709551615.
    (math.nextafter(LARGEST_MIRN, math.inf), "18446744073.709553", FITTING),
    (18446744073.709551615, "18446744073.709553", FITTING),
    (2**64 / 1e9, "18446744073.709553", FITTING),
    (2e10, "20000000000.0", FITTING), (1e30, "1e+30", FITTING),
    (1.7976931348623157e308, "1.7976931348623157e+308", FITTING),
])
def test_amounts_that_mean_nothing_are_refused_at_the_call(fake_node, method, before, name, mirn, shown, must_be):
    client = run(client_of(fake_node))
    s = Sender(fake_node)
    amount = [0.5, mirn] if method == "pay_coins" else mirn
    with pytest.raises(ValueError) as e:  # no event loop runs here: refused before an awaitable exists
        getattr(client, method)(s.key, *before, amount)
    item = "amounts[1] " if method == "pay_coins" else ""
    assert str(e.value) == f"argument '{name}': {item}{must_be}, not {shown}"
    assert fake_node.calls() == []


BAD_ID = "ObjectID hex literal must start with 0x"
BAD_ADDRESS = "Unable to parse AccountAddress (must be hex string of length 32)"
NO_SCHEME = "Invalid URL: relative URL without a base"
EMPTY = "Embedding cannot be empty"
BAD_B58 = "Invalid base58 for decryption-key: Invalid value was given to the function"
KEY_LENGTH = "decryption-key must be exactly 32 bytes"
STR_SEQ = "Can't extract `str` to `Vec`"
URL = "https://w.example"


@pytest.mark.parametrize("method, args, cls, message", [
    # types first, in parameter order; then each method's parsers in its order
    ("pay_coins", ("abc", [1.0]), TypeError, f"argument 'recipients': {STR_SEQ}"),
    ("pay_coins", (["bad"], "1"), TypeError, f"argument 'amounts': {STR_SEQ}"),
    ("pay_coins", ([R1, "bad", "worse"], [1.0]), ValueError, BAD_ADDRESS),
    ("transfer_objects", ("bad", ["zz"]), ValueError, BAD_ADDRESS),
    ("transfer_objects", (R1, ["0x1", "zz"]), ValueError, BAD_ID),
    ("transfer_objects", (R1, "0x1"), TypeError, f"argument 'object_ids': {STR_SEQ}"),
    ("add_stake", ("bad", "1"), TypeError, "argument 'amount': must be real number, not str"),
    ("add_stake", ("bad", 1.0), ValueError, BAD_ADDRESS),
    ("withdraw_stake", ("zz",), ValueError, BAD_ID),
    ("add_validator", (b"",) * 7 + ("str",), TypeError, f"argument 'proxy_address': {STR_SEQ}"),
    ("add_validator", (b"",) * 7, TypeError, None),
    ("remove_validator", ([256],), OverflowError, "out of range integral type conversion attempted"),
    ("update_validator_metadata", (None, "s"), TypeError, f"argument 'next_epoch_p2p_address': {STR_SEQ}"),
    ("set_validator_commission_rate", (-1,), OverflowError, "can't convert negative int to unsigned"),
    ("set_validator_commission_rate", (2**64,), OverflowError, "int too big to convert"),
    ("report_validator", ("0xg",), ValueError, BAD_ADDRESS),
    ("undo_report_validator", ("1" * 63,), ValueError, BAD_ADDRESS),
    ("create_model", (-1,), OverflowError, "can't convert negative int to unsigned"),
    ("create_model", (1, "5"), TypeError, "argument 'stake_amount': must be real number, not str"),
    ("commit_model", ("zz", "no scheme", WEIGHTS, "0", []), ValueError, BAD_ID),
    ("commit_model", (MODEL, "no scheme", WEIGHTS, "0", []), ValueError, NO_SCHEME),
    ("commit_model", (MODEL, URL, WEIGHTS, "0", []), ValueError, EMPTY),  # the embedding before the key
    ("commit_model", (MODEL, URL, WEIGHTS, "0OIl", [1]), ValueError, BAD_B58),
    ("commit_model", (MODEL, URL, WEIGHTS, base58.b58encode(bytes([1]) * 31).decode(), [1]), ValueError, KEY_LENGTH),
    ("commit_model", (MODEL, URL, WEIGHTS, base58.b58encode(bytes([1]) * 33).decode(), [1]), ValueError, KEY_LENGTH),
    ("commit_model", (MODEL, URL, WEIGHTS, "", [1]), ValueError, KEY_LENGTH),
    ("commit_model", (MODEL, URL, WEIGHTS, "1" * 200, [1]), ValueError, KEY_LENGTH),
    ("commit_model", (MODEL, URL, WEIGHTS, "1" * 199 + "0", [1]), ValueError, BAD_B58),
    ("commit_model", (MODEL, URL, WEIGHTS, KEY, [1]), TypeError,
     "argument 'decryption_key': 'bytes' object is not an instance of 'str'"),
    ("commit_model", ("zz", URL, bytearray(WEIGHTS), KEY_TEXT, [1]), TypeError,
     "argument 'encrypted_weights': 'bytearray' object is not an instance of 'bytes'"),
    ("commit_model", (MODEL, URL, WEIGHTS, KEY_TEXT, "12"), TypeError, f"argument 'embedding': {STR_SEQ}"),
    ("reveal_model", (MODEL, "0", []), ValueError, BAD_B58),  # the key before the embedding
    ("reveal_model", (MODEL, KEY_TEXT, []), ValueError, EMPTY),
    ("reveal_model", ("zz", "0", []), ValueError, BAD_ID),
    ("add_stake_to_model", ("zz", 1.0), ValueError, BAD_ID),
    ("add_stake_to_model", ("zz", -1.0), ValueError,  # the amount before the id
     "argument 'amount': must be a finite amount of MIRN not below zero, not -1.0"),
    ("pay_coins", (["bad"], [math.nan]), ValueError, BAD_ADDRESS),  # the recipients before the amounts
    ("set_model_commission_rate", ("zz", -1), OverflowError, "can't convert negative int to unsigned"),
    ("set_model_commission_rate", ("zz", 1), ValueError, BAD_ID),
    ("deactivate_model", ("0x" + "1" * 65,), ValueError, None),
    ("report_model", ("zz",), ValueError, BAD_ID),
    ("undo_report_model", ("zz",), ValueError, BAD_ID),
    ("submit_data", (TARGET, bytearray(DATA), "u", MODEL, [1], 0.0, []), TypeError,
     "argument 'data': 'bytearray' object is not an instance of 'bytes'"),
    ("submit_data", (TARGET, DATA, "u", MODEL, [1], "0", []), TypeError,
     "argument 'distance_score': must be real number, not str"),
    ("submit_data", ("zz", DATA, "no scheme", MODEL, [], 0.0, []), ValueError, BAD_ID),
    ("submit_data", (TARGET, DATA, "no scheme", "zz", [], 0.0, []), ValueError, BAD_ID),
    ("submit_data", (TARGET, DATA, "no scheme", MODEL, [], 0.0, []), ValueError, NO_SCHEME),
    ("submit_data", (TARGET, DATA, "https://d.example", MODEL, [], 0.0, []), ValueError, EMPTY),
    ("claim_rewards", ("zz",), ValueError, BAD_ID),
    ("report_submission", ("zz",), ValueError, BAD_ID),
    ("undo_report_submission", ("zz",), ValueError, BAD_ID),
])
def test_checks_made_by_the_call_in_order_without_a_running_loop(fake_node, method, args, cls, message):
    client = run(client_of(fake_node))
    s = Sender(fake_node)
    with pytest.raises(cls) as e:  # no event loop runs here: the checks come first
        getattr(client, method)(s.key, *args)
    assert type(e.value) is cls
    if message is not None:
        assert str(e.value) == message
    assert fake_node.calls("ListOwnedObjects") == [] and fake_node.calls("ExecuteTransaction") == []


def test_a_str_signer_is_refused_first(fake_node):
    client = run(client_of(fake_node))
    with pytest.raises(TypeError) as e:
        client.submit_data("kp", "zz", b"", "u", "zz", [], 0.0, [])
    assert str(e.value) == "argument 'signer': 'str' object is not an instance of 'Keypair'"


def test_create_model_reads_the_minimum_stake_only_without_a_stake(fake_node):
    fake_node.ledger.system.parameters.model_min_stake = 2 * MIRN
    s = Sender(fake_node)

    async def main(*stake):
        client = await client_of(fake_node)
        return await client.create_model(s.key, 10, *stake)

    masks = []
    for stake in [(), (None,), (0.0,)]:
        before = len(fake_node.calls("GetEpoch"))
        if stake == (0.0,):
            with pytest.raises(RuntimeError, match=r"^Transaction failed: CreateModel failed"):
                run(main(*stake))  # below the minimum: the network refuses it
        else:
            run(main(*stake))
        masks.append([sorted(c.request.read_mask.paths) for c in fake_node.calls("GetEpoch")[before:]])
        assert sent(fake_node).kind.create_model == pb.CreateModel(
            stake_amount=0 if stake == (0.0,) else 2 * MIRN, commission_rate=10, architecture_version=1)
    architecture, system = ["epoch", "protocol_config"], ["epoch", "system_state"]
    assert masks == [[architecture, system], [architecture, system], [architecture]]


def test_a_model_created_committed_revealed_and_filled_by_a_submission_whose_bond_conflicts(fake_node, capfd):
    s = Sender(fake_node)
    encrypted, key_text = MirnClient.encrypt_weights(b"plain weights")
    target_id = bytes(31) + b"\x07"

    async def main():
        client = await client_of(fake_node)
        model_id = await client.create_model(s.key, 100)
        created = sent(fake_node)
        committed = await client.commit_model(s.key, model_id, "https://W.example", encrypted, key_text, EMBEDDING)
        revealed = await client.reveal_model(s.key, model_id, key_text, EMBEDDING)
        fake_node.ledger.add_target(TargetRecord(target_id, embedding=[0.0] * 8,
                                                 model_ids=[bytes.fromhex(model_id[2:])]))
        capfd.readouterr()
        big = fake_node.ledger.current(s.big.object_id)
        fake_node.ledger.lock_object(big.object_id, refusals=1)  # the first attempt conflicts on the bond
        submitted = await client.submit_data(s.key, TARGET, DATA, "https://d.example/x", model_id, EMBEDDING, 0.5, [])
        return model_id, created, committed, revealed, submitted, big

    model_id, created, committed, revealed, submitted, big = run(main())
    # The id: BLAKE2b-256 of the digest and creation number 0, registered by the network.
    assert model_id == "0x" + b2b(base58.b58decode(created.digest) + struct.pack("<Q", 0)).hex()
    model = fake_node.ledger.system.models[bytes.fromhex(model_id[2:])]
    assert model.state == "active" and model.owner == s.address
    assert committed.V1.status == revealed.V1.status == submitted.V1.status == "Success"

    # The commitments, recomputed from what the calls were given.
    [commit] = [t.kind.commit_model for t in executed(fake_node) if t.kind.WhichOneof("kind") == "commit_model"]
    metadata = commit.manifest.manifest_v1.metadata.metadata_v1
    assert commit.weights_commitment == metadata.checksum == b2b(encrypted) and metadata.size == len(encrypted)
    assert commit.manifest.manifest_v1.url == "https://w.example/"
    assert commit.embedding_commitment == b2b(tensor_bcs(EMBEDDING))
    assert commit.decryption_key_commitment == b2b(base58.b58decode(key_text))

    # One line on descriptor 2 naming the first bond; the retry replaced the bond and left the
    # conflicting coin out of the gas.
    assert capfd.readouterr().err == (f"[mirn-sdk] SubmitData: bond_coin=(0x{big.object_id.hex()}, v{big.version}, "
                                      f"{base58.b58encode(big.digest).decode()})\n")
    first, second = [t for t in executed(fake_node) if t.kind.WhichOneof("kind") == "submit_data"]
    assert first.kind.submit_data.bond_coin == ref_pb(big)
    assert second.kind.submit_data.bond_coin.object_id == s.small.object_id.hex()
    assert big.object_id.hex() not in [r.object_id for r in second.gas_payment]
    assert fake_node.ledger.target(target_id).status == "filled"


def test_submit_data_writes_its_line_even_when_never_awaited(fake_node, capfd):
    s = Sender(fake_node)
    fake_node.fail_next(count=2)

    async def main():
        client = await client_of(fake_node)
        capfd.readouterr()
        client.submit_data(s.key, TARGET, DATA, "https://d.example/x", MODEL, [1.0], 0.0, [])
        client.submit_data(s.key, TARGET, DATA, "https://d.example/y", MODEL, [1.0], 0.0, [])
        while len(fake_node.calls("ExecuteTransaction")) < 2:
            await asyncio.sleep(0.01)

    run(main())
    line = (f"[mirn-sdk] SubmitData: bond_coin=(0x{s.big.object_id.hex()}, v{s.big.version}, "
            f"{base58.b58encode(s.big.digest).decode()})\n")
    assert capfd.readouterr().err == line * 2


def test_submit_data_without_coins_writes_nothing(fake_node, capfd):
    signer = Keypair.generate()

    async def main():
        client = await client_of(fake_node)
        capfd.readouterr()
        return await client.submit_data(signer, TARGET, DATA, "https://d.example/x", MODEL, [1.0], 0.0, [])

    with pytest.raises(RuntimeError) as e:
        run(main())
    assert str(e.value) == (f"Data error: No available coin for address {signer.address()} (excluded 0 locked coins)."
                            " Ensure the address has multiple coins for concurrent submissions.")
    assert capfd.readouterr().err == "" and fake_node.calls("ExecuteTransaction") == []


@pytest.mark.parametrize("method, args", [
    ("pay_coins", ([R1], [1.0])), ("add_stake", (R1,)), ("add_stake_to_model", (MODEL,)),
])
def test_a_sender_without_coins_sends_nothing(fake_node, method, args):
    signer = Keypair.generate()

    async def main():
        client = await client_of(fake_node)
        return await getattr(client, method)(signer, *args)

    with pytest.raises(RuntimeError) as e:
        run(main())
    assert str(e.value) == "No coin found for " + signer.address()
    assert fake_node.calls("ExecuteTransaction") == []


def test_a_missing_object_ends_transfer_objects_before_signing(fake_node):
    s = Sender(fake_node)

    async def main():
        client = await client_of(fake_node)
        return await client.transfer_objects(s.key, R1, [s.tiny.object_id.hex(), "0x5", s.small.object_id.hex()])

    with pytest.raises(RuntimeError):
        run(main())
    assert len(fake_node.calls("GetObject")) == 2  # in order, up to the first failure
    assert fake_node.calls("ExecuteTransaction") == []
