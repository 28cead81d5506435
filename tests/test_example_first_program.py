"""examples/first_program.py, the README's first program, runs against a fake network on the
localnet preset's ports and prints what the README shows."""
import re

from conftest import oracle_missing
from fakenet import FakeNode
from fakenet.__main__ import LOCALNET_PORTS
from module_support import run_example


def test_first_program_example():
    node = FakeNode()
    try:
        node.start(**LOCALNET_PORTS)
    except OSError as e:
        oracle_missing(f"the localnet ports are taken: {e}")
    try:
        values = run_example("first_program.py", timeout=60)
    finally:
        node.stop()
    assert values["my balance"] == "500.0 MIRN"  # the faucet's five coins of 100 MIRN
    assert re.fullmatch(r"Success [1-9A-HJ-NP-Za-km-z]{43,44}", values["transfer"])
    assert re.fullmatch(r"0x[0-9a-f]{64} holds 1500000000 krellons = 1\.5 MIRN", values["friend's coin"])
