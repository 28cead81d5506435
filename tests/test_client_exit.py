"""A program that ends with client queries still in flight: the interpreter exits cleanly (exit
code 0, nothing on standard error: no fatal error, no report of the module's), whether the program returns
or calls sys.exit, run after run, under CPython 3.11 and, when a module built for it is at hand
(scripts/check-py313 sets MIRN_PY313_MODULE_DIR and PY313), 3.13."""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import mirn_sdk

RUNS = 20
IN_FLIGHT = 50


def interpreters() -> list:
    found = [pytest.param(sys.executable, str(pathlib.Path(mirn_sdk.__file__).resolve().parent), id="running")]
    py313, module_dir = os.environ.get("PY313"), os.environ.get("MIRN_PY313_MODULE_DIR")
    if py313 and module_dir:
        found.append(pytest.param(py313, module_dir, id="3.13"))
    return found


PROGRAM = textwrap.dedent("""
    import asyncio, sys
    import mirn_sdk

    QUERIES = [("get_balance", ("0x1",)), ("get_epoch", ()), ("get_latest_system_state", ()),
               ("get_object", ("0x2",)), ("check_api_version", ())]

    async def main(url, how, count):
        client = await mirn_sdk.MirnClient(url)
        pending = [getattr(client, name)(*args) for name, args in QUERIES * (count // len(QUERIES))]
        await asyncio.sleep(0.05)  # the node holds its answers back: every query is in flight
        if how == "sys.exit":
            sys.exit(0)

    asyncio.run(main(sys.argv[1], sys.argv[2], int(sys.argv[3])))
""")


@pytest.mark.parametrize("python, module_dir", interpreters())
@pytest.mark.parametrize("how", ["return", "sys.exit"])
def test_exit_with_queries_in_flight(fake_node, python, module_dir, how):
    for method in ("GetBalance", "GetServiceInfo", "GetEpoch", "GetObject"):
        fake_node.hook(method, delay=0.3, times=None)
    env = dict(os.environ, PYTHONPATH=module_dir)
    for run in range(RUNS):
        done = subprocess.run([python, "-c", PROGRAM, fake_node.url, how, str(IN_FLIGHT)], env=env, capture_output=True,
                              text=True, timeout=60)
        assert (done.returncode, done.stderr) == (0, ""), run
