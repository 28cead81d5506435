"""Runs `python -m fakenet` as a child process, for examples and tests that need the fake
network in another process:

    with fakenet.launch() as urls:
        client = await mirn_sdk.MirnClient(**urls)
"""
import contextlib
import json
import os
import pathlib
import select
import subprocess
import sys

TESTS = pathlib.Path(__file__).resolve().parent.parent


@contextlib.contextmanager
def launch(*, localnet: bool = False, coins=(), conflicting_coins=(), timeout: float = 30.0):
    """Starts the fake network and yields its URLs (rpc_url, faucet_url, scoring_url, admin_url);
    stops it on leaving. `coins` and `conflicting_coins` are (address text, krellons) pairs seeded
    as --coin and --conflicting-coin. RuntimeError when it does not come up within `timeout`
    seconds (its own error text goes to this process's standard error)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(TESTS), os.environ.get("PYTHONPATH")])))
    command = [sys.executable, "-m", "fakenet"] + (["--localnet"] if localnet else [])
    command += [f"--coin={a}:{k}" for a, k in coins]
    command += [f"--conflicting-coin={a}:{k}" for a, k in conflicting_coins]
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    try:
        ready, _, _ = select.select([proc.stdout], [], [], timeout)
        line = proc.stdout.readline() if ready else ""
        if not line:
            proc.kill()
            raise RuntimeError(f"the fake network did not start (exit code {proc.wait()})")
        yield json.loads(line)
    finally:
        if proc.poll() is None:
            proc.stdin.close()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
