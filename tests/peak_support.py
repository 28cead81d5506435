"""How far an operation raises the peak resident set of a fresh interpreter, where nothing else
ran before it: the child script begins with PRELUDE, whose reset_peak() clears the kernel's
record of the peak (/proc/self/clear_refs) and whose high_water() reads it (VmHWM), so that a
step measures itself as rise_since(before, measured) after it, with before = high_water() and
measured = reset_peak() taken before it."""
import json
import os
import pathlib
import subprocess
import sys

from conftest import oracle_missing
from module_support import mirn_sdk

PRELUDE = """
import asyncio, json, sys
import mirn_sdk

def high_water():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmHWM:"))

def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False

# How far the peak rose since `before`; None when the peak could not be reset. The kernel's
# resident counts are sums of per-processor counters read without a lock: a reading taken just
# after the reset can fall a page or two below it, which is no rise (not an unmeasured one).
def rise_since(before, measured):
    return max(0, high_water() - before) if measured else None
"""


def run_child(body: str, *args: str, timeout: float = 120):
    """Runs PRELUDE and `body` in a fresh interpreter that imports the module under test, with
    `args` as its arguments; returns the JSON it prints."""
    module_dir = str(pathlib.Path(mirn_sdk.__file__).resolve().parent)
    done = subprocess.run([sys.executable, "-c", PRELUDE + body, *args], env=dict(os.environ, PYTHONPATH=module_dir),
                          capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def require_measured(growths):
    """A growth of None: the child could not reset its peak, and nothing was measured."""
    if any(growth is None for growth in growths):
        oracle_missing("this kernel does not let the child reset its peak resident set")
