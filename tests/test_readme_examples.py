"""The README's programs are the example files the tests run: each block shown under
"`examples/NAME.py`" is that file, and the payout run prints what the README says it prints.
Its snippets run too, on the fake network."""
import asyncio
import hashlib
import pathlib
import re

import pytest

from fakenet import bcs
from fakenet.state import ModelRecord, StakingPoolRecord
from module_support import MirnClient, run_example_on_localnet

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text()


def shown_programs():
    """(file name, the block shown for it, the text shown after "prints" or None)."""
    pattern = re.compile(r"`examples/(\w+\.py)`[^\n]*:\n\n```python\n(.*?)```\n\n(prints[^\n]*\n\n((?: {4}[^\n]*\n)+))?",
                         re.S)
    found = []
    for m in pattern.finditer(README):
        printed = None
        if m.group(4):
            printed = "".join(line[4:] + "\n" for line in m.group(4).splitlines())
        found.append((m.group(1), m.group(2), printed))
    return found


def test_shown_programs_are_the_example_files():
    shown = shown_programs()
    assert {name for name, _, _ in shown} >= {"first_program.py", "payouts.py"}
    for name, block, _ in shown:
        assert block == (ROOT / "examples" / name).read_text(), f"the README's {name} differs from the file"


def test_payouts_prints_what_the_readme_shows():
    printed = {name: text for name, _, text in shown_programs()}["payouts.py"]
    values = run_example_on_localnet("payouts.py")
    shown = dict(line.split(":", 1) for line in printed.splitlines())
    assert values == {k.strip(): v.strip() for k, v in shown.items()}


def shown_snippet(name):
    """The README's Python block that defines `name`, run: its namespace."""
    (block,) = re.findall(rf"```python\n((?:async )?def {name}\(.*?)```", README, re.S)
    namespace = {"MirnClient": MirnClient}
    exec(block, namespace)
    return namespace


WEIGHTS = b"encrypted \x00\xff weights"
COMMITMENTS = {"weights_commitment": b"\x01" * 32, "embedding_commitment": b"\x02" * 32,
               "decryption_key_commitment": b"\x03" * 32, "commit_epoch": 0}


@pytest.mark.parametrize("served, recorded, size", [
    (WEIGHTS, WEIGHTS, len(WEIGHTS)),
    (WEIGHTS[::-1], WEIGHTS, len(WEIGHTS)),  # the same length, other bytes
    (WEIGHTS, WEIGHTS, len(WEIGHTS) + 1),
    (WEIGHTS, None, None),  # a model without a manifest yet
], ids=["as recorded", "other bytes", "other size", "no manifest"])
def test_the_shown_download_check_takes_what_the_manifest_records_only(fake_node, served, recorded, size):
    model_id = bytes([0x42]) * 32
    url = fake_node.store.put("weights", served)
    fields = {"state": "created"}
    if recorded is not None:
        manifest = bcs.Manifest(url, hashlib.blake2b(recorded, digest_size=32).digest(), size)
        fields = {"state": "pending", "manifest": manifest, **COMMITMENTS}
    with fake_node.ledger.lock:
        fake_node.ledger.system.models[model_id] = ModelRecord(bytes(32), StakingPoolRecord(bytes([7]) * 32), **fields)
    fetch_checked = shown_snippet("fetch_checked")["fetch_checked"]

    async def main():
        return await fetch_checked(await MirnClient(fake_node.url), "0x" + model_id.hex())

    if (served, size) == (recorded, len(recorded or b"")):
        assert asyncio.run(main()) == WEIGHTS
    else:
        with pytest.raises(ValueError):
            asyncio.run(main())
