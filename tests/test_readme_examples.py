"""The README's programs are the example files the tests run: each block shown under
"`examples/NAME.py`" is that file, and the payout run prints what the README says it prints."""
import pathlib
import re

from module_support import run_example_on_localnet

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
