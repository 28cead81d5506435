"""examples/network_tour.py, the README's first command, runs end to end against the fake
network it starts: every step prints its line, the downloaded submission is the uploaded one,
and the claim pays the submitter."""
import os
import pathlib
import subprocess
import sys

import pytest

import mirn_sdk

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "network_tour.py"
USED = ["request_faucet", "transfer_coin", "create_model", "commit_model", "reveal_model", "advance_epoch",
        "get_targets", "get_model_manifests", "score", "submit_data", "fetch_submission_data", "claim_rewards"]
MISSING = [name for name in USED if not hasattr(mirn_sdk.MirnClient, name)]


@pytest.mark.skipif(bool(MISSING), reason=f"not in this build yet: {', '.join(MISSING)}")
def test_network_tour_example():
    module_dir = str(pathlib.Path(mirn_sdk.__file__).resolve().parent)
    env = dict(os.environ, PYTHONPATH=module_dir)
    done = subprocess.run([sys.executable, str(EXAMPLE)], env=env, capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stderr
    lines = dict(line.split(":", 1) for line in done.stdout.splitlines())
    values = {k.strip(): v.strip() for k, v in lines.items()}
    assert list(values) == ["keys", "faucet", "transfer", "model", "weights", "epoch", "score", "submit", "fetch", "claim"]
    owner = mirn_sdk.Keypair.from_mnemonic("abandon " * 11 + "about").address()
    assert values["keys"].startswith(f"owner {owner} (from a mnemonic), submitter ")
    assert values["transfer"].endswith(": Success")
    assert values["model"].startswith("0x")
    assert values["epoch"].startswith("1; open target 0x")
    assert values["submit"].endswith(": Success")
    assert values["fetch"].endswith(", the same bytes")
    claim = values["claim"]
    assert claim.startswith("epoch 2: Success, submitter balance ")
    before, after = (float(x) for x in claim.rpartition("balance ")[2].removesuffix(" MIRN").split(" -> "))
    assert after > before
