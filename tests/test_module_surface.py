"""The module as the interpreter sees it: its attributes, the two classes,
every registered method's text signature and docstring, import rules."""
import asyncio
import subprocess
import sys
import textwrap

import pytest

from conftest import oracle_missing
from module_support import Keypair, MirnClient, method_rows, mirn_sdk

# The methods of this build, with their text signatures and docstring bodies
# exactly as users see them.
EXPECTED = {
    ("MirnClient", "encrypt_weights"): (
        "(data, key=None)",
        "Encrypt model weights with AES-256-CTR (zero IV).\n"
        "Returns (encrypted_bytes, key_base58).\n"
        "Key can be raw 32 bytes or a Base58 string.",
    ),
    ("MirnClient", "decrypt_weights"): (
        "(data, key)",
        "Decrypt model weights with AES-256-CTR (zero IV).\n"
        "Key can be raw 32 bytes or a Base58 string.",
    ),
    ("MirnClient", "commitment"): (
        "(data)",
        "Compute the Blake2b-256 hash of data. Returns a Base58 string.",
    ),
    ("MirnClient", "to_krellons"): (
        "(mirn)",
        "Convert MIRN to krellons (the smallest on-chain unit).",
    ),
    ("MirnClient", "to_mirn"): ("(krellons)", "Convert krellons to MIRN."),
    ("MirnClient", "model_manifest"): (
        "(url, encrypted_weights=None, checksum=None, size=None, decryption_key=None)",
        "Build a ModelManifest for use with ``score()``.\n\nTwo forms:\n"
        "- ``model_manifest(url=..., encrypted_weights=..., decryption_key=...)``\n"
        "- ``model_manifest(url=..., checksum=..., size=..., decryption_key=...)``",
    ),
    ("MirnClient", "get_chain_identifier"): (
        "($self)", 'Get the human-readable chain name (e.g. "testnet", "localnet").'),
    ("MirnClient", "get_server_version"): ("($self)", "Get the server version string."),
    ("MirnClient", "get_balance"): ("($self, address)", "Get the balance (in MIRN) for the given address."),
    ("MirnClient", "get_object"): (
        "($self, object_id)", "Get an object by its hex ID. Returns a Python object with attribute access."),
    ("MirnClient", "get_protocol_version"): ("($self)", "Get the current protocol version."),
    ("MirnClient", "get_architecture_version"): (
        "($self)", "Get the current model architecture version from the network."),
    ("MirnClient", "get_epoch"): (
        "($self, epoch=None)", "Get epoch info as a Python object. Pass None (or omit) for latest epoch."),
    ("MirnClient", "get_latest_system_state"): (
        "($self)",
        "Get the latest system state as a Python object.\n\n"
        "The system state is a versioned record; it is returned without its\n"
        "version wrapper, so callers read fields such as ``state.epoch`` directly."),
    ("MirnClient", "get_object_with_version"): (
        "($self, object_id, version)", "Get an object by its hex ID and version."),
    ("MirnClient", "get_embedding_dim"): (
        "($self)", "Get the target embedding dimension from the current system parameters."),
    ("MirnClient", "get_model_min_stake"): (
        "($self)", "Get the minimum model stake (in krellons) from the current system parameters."),
    ("MirnClient", "check_api_version"): (
        "($self)", "Check if the client API version matches the server version."),
    ("MirnClient", "execute_transaction"): (
        "($self, tx_bytes)", "Execute a signed transaction (BCS bytes). Returns effects as a Python object."),
    ("MirnClient", "get_transaction"): (
        "($self, digest)", "Get a transaction by its digest string. Returns effects as a Python object."),
    ("MirnClient", "simulate_transaction"): (
        "($self, tx_data_bytes)", "Simulate a transaction (unsigned BCS TransactionData bytes)."),
    ("MirnClient", "get_latest_checkpoint"): ("($self)", "Get the latest checkpoint summary as a Python object."),
    ("MirnClient", "get_checkpoint_summary"): (
        "($self, sequence_number)", "Get a checkpoint summary by sequence number."),
    ("MirnClient", "list_owned_objects"): (
        "($self, owner, object_type=None, limit=None)", "List objects owned by an address."),
    ("MirnClient", "list_targets"): (
        "($self, status=None, claimable=False, epoch=None, limit=None, read_mask=None)",
        'List targets with optional filtering.\nDefaults to status="open". Pass claimable=True to show claimable targets.'),
    ("MirnClient", "get_targets"): (
        "($self, status=None, claimable=False, epoch=None, limit=None)",
        'List targets as typed Target objects.\nDefaults to status="open". Pass claimable=True to show claimable targets.'),
    ("MirnClient", "wait_for_next_epoch"): (
        "($self, timeout=120.0)", "Poll until the epoch changes. Returns the new epoch number."),
    ("MirnClient", "get_next_epoch_timestamp"): (
        "($self)",
        "Get the estimated UNIX timestamp (ms) when the next epoch starts.\n\n"
        "Computed as: epoch_start_timestamp_ms + epoch_duration_ms"),
    ("MirnClient", "get_following_epoch_timestamp"): (
        "($self)",
        "Get the estimated UNIX timestamp (ms) when the epoch after next starts.\n\n"
        "Computed as: epoch_start_timestamp_ms + 2 * epoch_duration_ms.\n"
        "Useful for scheduling actions that require two epoch boundaries\n"
        "(e.g., claiming rewards after submitting data)."),
    ("MirnClient", "advance_epoch"): (
        "($self)", "Trigger epoch advancement on localnet. Returns new epoch number."),
    ("MirnClient", "request_faucet"): ("($self, address)", "Request funds from the faucet."),
    ("MirnClient", "transfer_coin"): (
        "($self, signer, recipient, amount)",
        "Transfer MIRN to a recipient. `amount` is in MIRN (e.g. `0.5`).\n"
        "Auto-fetches a coin, signs, and executes."),
    ("MirnClient", "create_model"): (
        "($self, signer, commission_rate, stake_amount=None)",
        "Commit a model: computes manifest, commitments, signs, and executes.\n"
        "Create a new model: sets up economic parameters (stake, commission).\n"
        "Returns the model_id as a string.\n"
        "`stake_amount` is in MIRN (e.g. `5.0`). If omitted, uses the network's minimum model stake."),
    ("MirnClient", "commit_model"): (
        "($self, signer, model_id, weights_url, encrypted_weights, decryption_key, embedding)",
        "Commit model weights (unified): works on Created (initial) and Active (update) models."),
    ("MirnClient", "reveal_model"): (
        "($self, signer, model_id, decryption_key, embedding)",
        "Reveal a model: provides decryption key and embedding, signs, and executes."),
    ("MirnClient", "submit_data"): (
        "($self, signer, target_id, data, data_url, model_id, embedding, distance_score, loss_score)",
        "Submit data: computes commitment/checksum/size from data bytes,\n"
        "auto-selects a bond coin, signs, and executes."),
    ("MirnClient", "claim_rewards"): (
        "($self, signer, target_id)",
        "Claim rewards: signs and executes a ClaimRewards transaction."),
    ("MirnClient", "transfer_objects"): (
        "($self, signer, recipient, object_ids)",
        "Transfer objects to a recipient by their IDs. Auto-fetches refs, signs, and executes."),
    ("MirnClient", "pay_coins"): (
        "($self, signer, recipients, amounts)",
        "Pay MIRN to multiple recipients. `amounts` are in MIRN (e.g. `[0.25, 0.25]`).\n"
        "Auto-fetches coins, signs, and executes."),
    ("MirnClient", "add_stake"): (
        "($self, signer, validator, amount=None)",
        "Add stake to a validator. `amount` is in MIRN (e.g. `1.0`).\n"
        "If omitted, stakes the entire coin. Auto-fetches a coin, signs, and executes."),
    ("MirnClient", "withdraw_stake"): (
        "($self, signer, staked_mirn_id)",
        "Withdraw stake. Accepts a staked object ID string, auto-fetches the ref, signs, and executes."),
    ("MirnClient", "add_stake_to_model"): (
        "($self, signer, model_id, amount=None)",
        "Add stake to a model. `amount` is in MIRN (e.g. `5.0`).\n"
        "If omitted, stakes the entire coin. Auto-fetches a coin, signs, and executes."),
    ("MirnClient", "deactivate_model"): (
        "($self, signer, model_id)",
        "Deactivate a model: signs and executes."),
    ("MirnClient", "set_model_commission_rate"): (
        "($self, signer, model_id, new_rate)",
        "Set a model's commission rate: signs and executes."),
    ("MirnClient", "report_model"): (
        "($self, signer, model_id)",
        "Report a model: signs and executes."),
    ("MirnClient", "undo_report_model"): (
        "($self, signer, model_id)",
        "Undo a model report: signs and executes."),
    ("MirnClient", "report_submission"): (
        "($self, signer, target_id)",
        "Report a submission: signs and executes."),
    ("MirnClient", "undo_report_submission"): (
        "($self, signer, target_id)",
        "Undo a submission report: signs and executes."),
    ("MirnClient", "add_validator"): (
        "($self, signer, pubkey_bytes, network_pubkey_bytes, worker_pubkey_bytes,"
        " proof_of_possession, net_address, p2p_address, primary_address, proxy_address)",
        "Add a validator: signs and executes."),
    ("MirnClient", "remove_validator"): (
        "($self, signer, pubkey_bytes)",
        "Remove a validator: signs and executes."),
    ("MirnClient", "update_validator_metadata"): (
        "($self, signer, next_epoch_network_address=None, next_epoch_p2p_address=None,"
        " next_epoch_primary_address=None, next_epoch_proxy_address=None,"
        " next_epoch_protocol_pubkey=None, next_epoch_worker_pubkey=None,"
        " next_epoch_network_pubkey=None, next_epoch_proof_of_possession=None)",
        "Update validator metadata: signs and executes."),
    ("MirnClient", "set_validator_commission_rate"): (
        "($self, signer, new_rate)",
        "Set validator commission rate: signs and executes."),
    ("MirnClient", "report_validator"): (
        "($self, signer, reportee)",
        "Report a validator: signs and executes."),
    ("MirnClient", "undo_report_validator"): (
        "($self, signer, reportee)",
        "Undo a validator report: signs and executes."),
    ("Keypair", "generate"): ("()", "Generate a random Ed25519 keypair."),
    ("Keypair", "from_secret_key"): (
        "(secret)",
        "Create a keypair from a 32-byte secret key (raw bytes, hex string,\n"
        "or Bech32-encoded ``mirnprivkey1...`` string).",
    ),
    ("Keypair", "from_mnemonic"): ("(mnemonic)", "Derive a keypair from a BIP39 mnemonic phrase."),
    ("Keypair", "from_encoded"): (
        "(encoded)",
        "Create a keypair from a Bech32-encoded private key (``mirnprivkey1...``).",
    ),
    ("Keypair", "address"): (
        "($self)",
        "Return the MIRN address (0x-prefixed hex) for this keypair.",
    ),
    ("Keypair", "sign"): (
        "($self, tx_data_bytes)",
        "Sign BCS-encoded TransactionData bytes.\nReturns BCS-encoded signed Transaction bytes.",
    ),
    ("Keypair", "to_secret_key"): (
        "($self)",
        "Export the secret key as a hex string (64 hex chars = 32 bytes).",
    ),
    ("Keypair", "to_encoded"): (
        "($self)",
        "Export as a Bech32-encoded string (``mirnprivkey1...``).",
    ),
    ("MirnClient", "get_active_models"): (
        "($self)",
        "Get all active (revealed) models with decoded embeddings.\n\nReturns a list of objects, each with:\n"
        "- ``model_id``, ``owner``: hex strings\n"
        "- ``embedding``: list of floats (decoded from on-chain MirnTensor)\n"
        "- ``stake``: float in MIRN (not krellons)\n"
        "- ``commission_rate``, ``next_epoch_commission_rate``: basis points\n"
        "- ``commit_epoch``: epoch when the model was committed\n"
        "- ``has_pending_update``: whether a weight update is in flight\n\n"
        "Only models that have been revealed (have an embedding) are included."),
    ("MirnClient", "get_model_manifests"): (
        "($self, model_ids_or_target)",
        "Look up revealed model manifests from the system state model registry."),
    ("MirnClient", "fetch_model"): (
        "($self, model_id)",
        "Fetch model weights. Resolves the manifest URL via get_object, tries\n"
        "direct download first, falls back to proxy."),
    ("MirnClient", "fetch_submission_data"): (
        "($self, target_id)",
        "Fetch submission data. Resolves the manifest URL via get_object, tries\n"
        "direct download first, falls back to proxy."),
    ("MirnClient", "score"): (
        "($self, data_url, models, target_embedding, data=None, data_checksum=None, data_size=None, seed=0)",
        "Score model manifests against a data submission."),
    ("MirnClient", "scoring_health"): (
        "($self)",
        "Health check against the scoring service."),
}

STATIC = {"encrypt_weights", "decrypt_weights", "commitment", "to_krellons", "to_mirn",
          "model_manifest", "generate", "from_secret_key", "from_mnemonic", "from_encoded"}
CLASSES = {"MirnClient": MirnClient, "Keypair": Keypair}


def test_module_holds_the_two_classes_only():
    assert mirn_sdk.__all__ == ["MirnClient", "Keypair"]
    assert mirn_sdk.__doc__ == "Python SDK for the MIRN network."
    public = {n for n in dir(mirn_sdk) if not n.startswith("__")}
    assert public == {"MirnClient", "Keypair"}


@pytest.mark.parametrize("cls", [MirnClient, Keypair], ids=["MirnClient", "Keypair"])
def test_class_names_and_flags(cls):
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__
    assert cls.__base__ is object
    assert "__dict__" not in cls.__dict__ and "__weakref__" not in cls.__dict__
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_class_docs():
    assert MirnClient.__doc__ == "A client for interacting with the MIRN network via gRPC."
    assert MirnClient.__text_signature__ == (
        "(rpc_url=None, *, chain=None, scoring_url=None, admin_url=None, faucet_url=None)")
    assert Keypair.__doc__ == "Ed25519 keypair for signing MIRN transactions."
    assert Keypair.__text_signature__ is None


@pytest.mark.parametrize("args,kwargs", [((), {}), ((b"\0" * 32,), {}), ((), {"secret": "x"})])
def test_keypair_cannot_be_instantiated(args, kwargs):
    with pytest.raises(TypeError, match="cannot create 'builtins.Keypair' instances"):
        Keypair(*args, **kwargs)


@pytest.mark.parametrize("cls", [MirnClient, Keypair], ids=["MirnClient", "Keypair"])
def test_no_uninitialised_instance_through_object_new(cls):
    with pytest.raises(TypeError, match="is not safe"):
        object.__new__(cls)


def test_calling_the_client_class_gives_an_awaitable_not_an_instance():
    async def main():
        awaitable = MirnClient("http://127.0.0.1:9000")
        assert not isinstance(awaitable, MirnClient)
        assert isinstance(await awaitable, MirnClient)  # no connection is made yet

    asyncio.run(main())


@pytest.mark.parametrize("key", sorted(EXPECTED), ids=lambda k: ".".join(k))
def test_text_signature_and_doc(key):
    cls_name, name = key
    signature, body = EXPECTED[key]
    method = getattr(CLASSES[cls_name], name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == body
    assert isinstance(CLASSES[cls_name].__dict__[name], staticmethod) == (name in STATIC)


def test_rows_fixture_matches_registered_methods():
    rows = method_rows()
    if rows is None:
        oracle_missing("method rows fixture not built")
    seen = set()
    for row in rows["methods"]:
        key = (row["class"], row["name"])
        seen.add(key)
        method = getattr(CLASSES[row["class"]], row["name"])
        assert method.__text_signature__ == row["text_signature"]
        assert method.__doc__ == row["doc"]
    registered = {(c, n) for c, cls in CLASSES.items() for n, v in vars(cls).items()
                  if not n.startswith("__")}
    assert seen == registered == set(EXPECTED)


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=60, env=None)


def test_reimport_reuses_the_types():
    r = run_python("""
        import sys, mirn_sdk
        first = mirn_sdk
        c, k = mirn_sdk.MirnClient, mirn_sdk.Keypair
        import mirn_sdk as again
        assert again is first
        del sys.modules["mirn_sdk"]
        import mirn_sdk as fresh
        assert fresh is not first
        assert fresh.MirnClient is c and fresh.Keypair is k
        assert fresh.__all__ == ["MirnClient", "Keypair"]
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


def test_import_starts_no_thread():
    # Native threads too: count the process's tasks, not Python's threads.
    r = run_python("""
        import os
        before = len(os.listdir("/proc/self/task"))
        import mirn_sdk
        mirn_sdk.MirnClient.commitment(b"x")
        mirn_sdk.MirnClient.encrypt_weights(b"x")
        mirn_sdk.Keypair.generate()
        assert len(os.listdir("/proc/self/task")) == before
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


SUBINTERPRETER = """
import os, sys
r, w = os.pipe()
code = f'''
import os, sys
sys.path[:0] = {sys.path!r}
try:
    import mirn_sdk
    result = "imported"
except ImportError as e:
    result = "ImportError: " + str(e)
os.write({w}, result.encode())
'''
how = sys.argv[1]
if how == "legacy":
    import _testcapi
    _testcapi.run_in_subinterp(code)
elif how == "isolated":
    try:
        import _interpreters as interpreters
    except ImportError:
        import _xxsubinterpreters as interpreters
    interp = interpreters.create()
    try:
        interpreters.run_string(interp, code)
    finally:
        interpreters.destroy(interp)
os.close(w)
print(os.read(r, 1000).decode())
"""


def _has(module):
    r = subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True)
    return r.returncode == 0


@pytest.mark.parametrize("how", ["legacy", "isolated"])
def test_subinterpreter_import_refused(how):
    if how == "legacy" and not _has("_testcapi"):
        pytest.skip("no _testcapi")
    if how == "isolated" and not (_has("_interpreters") or
                                  (sys.version_info >= (3, 12) and _has("_xxsubinterpreters"))):
        pytest.skip("no isolated subinterpreters in this interpreter")
    r = subprocess.run([sys.executable, "-c", SUBINTERPRETER, how],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    out = r.stdout.strip()
    assert out.startswith("ImportError: "), (out, r.stderr)
    assert "subinterpreters" in out
