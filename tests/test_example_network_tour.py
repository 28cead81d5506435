"""examples/network_tour.py, the README's first command, runs end to end against the fake
network it starts: every step prints its line, the downloaded submission is the uploaded one,
and the claim pays the submitter."""
import mirn_sdk
from module_support import run_example


def test_network_tour_example():
    values = run_example("network_tour.py", timeout=180)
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
