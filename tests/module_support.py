"""Shared by the tests of the mirn_sdk module: the module and its method rows
(written at build time from the same rows the module is made from)."""
import json
import os
import pathlib

# Built into <build>/python-sdk, which the test run puts on the path.
import mirn_sdk
import pytest

from conftest import REQUIRE_ORACLES, oracle_missing

MirnClient = mirn_sdk.MirnClient
Keypair = mirn_sdk.Keypair


def _rows_file():
    here = pathlib.Path(mirn_sdk.__file__).resolve().parent / "mirn_sdk_methods.json"
    if here.exists():
        return here
    build = pathlib.Path(os.environ.get("MIRN_BUILD_DIR", ""))
    candidate = build / "python-sdk" / "mirn_sdk_methods.json"
    return candidate if candidate.exists() else None


def method_rows():
    """The rows, or None when the build has not written them (a failure instead under
    MIRN_REQUIRE_ORACLES=1, see conftest.py)."""
    path = _rows_file()
    if path is None:
        if REQUIRE_ORACLES:
            pytest.fail("mirn_sdk_methods.json is not built (MIRN_REQUIRE_ORACLES=1 requires it)",
                        pytrace=False)
        return None
    return json.loads(path.read_text())


def run_example(name, timeout):
    """Runs examples/{name} in a fresh interpreter with this build's module and returns its
    "label: value" lines as a dict, in order; a non-zero exit fails with its standard error."""
    import subprocess
    import sys
    example = pathlib.Path(__file__).resolve().parent.parent / "examples" / name
    module_dir = str(pathlib.Path(mirn_sdk.__file__).resolve().parent)
    env = dict(os.environ, PYTHONPATH=module_dir)
    done = subprocess.run([sys.executable, str(example)], env=env, capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, done.stderr
    pairs = (line.split(":", 1) for line in done.stdout.splitlines())
    return {k.strip(): v.strip() for k, v in pairs}


def run_example_on_localnet(name, timeout=60):
    """run_example against a fake network started for it on the ports of the "localnet" preset,
    which the README's programs use."""
    from fakenet import FakeNode
    from fakenet.__main__ import LOCALNET_PORTS
    node = FakeNode()
    try:
        node.start(**LOCALNET_PORTS)
    except OSError as e:
        oracle_missing(f"the localnet ports are taken: {e}")
    try:
        return run_example(name, timeout)
    finally:
        node.stop()
