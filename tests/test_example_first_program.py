"""examples/first_program.py, the README's first program, runs against a fake network on the
localnet preset's ports and prints what the README shows."""
import re

from module_support import run_example_on_localnet


def test_first_program_example():
    values = run_example_on_localnet("first_program.py")
    assert values["my balance"] == "500.0 MIRN"  # the faucet's five coins of 100 MIRN
    assert re.fullmatch(r"Success [1-9A-HJ-NP-Za-km-z]{43,44}", values["transfer"])
    assert re.fullmatch(r"0x[0-9a-f]{64} holds 1500000000 krellons = 1\.5 MIRN", values["friend's coin"])
