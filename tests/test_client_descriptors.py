"""A process at its descriptor limit: making and calling clients fails with a RuntimeError that
carries the system's text ("Too many open files"), never with the module's internal fault, and
leaves nothing half made: once descriptors are free again, clients are made and called as
before, and results reach the loop through its delivery port again. In a program of its own,
whose descriptor limit it lowers."""
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import mirn_sdk

OWNER = "0x" + "ab" * 32

PROGRAM = textwrap.dedent("""
    import asyncio, gc, json, os, resource, sys
    import mirn_sdk

    url, owner = sys.argv[1], sys.argv[2]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(soft, 256), hard))

    def exhaust():
        held = []
        try:
            while True:
                held.append(os.open(os.devnull, os.O_RDONLY))
        except OSError:
            return held

    async def made_and_called():
        client = await mirn_sdk.MirnClient(url)
        return client, await client.get_balance(owner)

    async def main():
        report = {"errors": []}
        # The runtime's first start comes at the limit: every attempt fails until one more
        # descriptor at a time makes room for the runtime, the client and its connection.
        held = exhaust()
        while True:
            try:
                client, report["first"] = await made_and_called()
                break
            except RuntimeError as e:
                report["errors"].append(str(e))
            if not held:
                raise SystemExit("every descriptor was freed and still no client")
            os.close(held.pop())
        for fd in held:
            os.close(fd)
        # Clients, each with its connection, until the descriptors run out again.
        clients = [client]
        while len(clients) < 1000:
            try:
                clients.append((await made_and_called())[0])
            except RuntimeError as e:
                report["exhausted"] = str(e)
                break
        report["clients"] = len(clients)
        del clients, client
        gc.collect()
        await asyncio.sleep(0.2)  # the connections close on their workers
        _, report["last"] = await made_and_called()
        # The loop, refused a delivery port while no eventfd could be had, has one now.
        loop = asyncio.get_running_loop()
        report["port"] = any(getattr(key.data[0]._callback, "__name__", "") == "_mirn_sdk_deliver"
                             for key in loop._selector.get_map().values() if key.data[0] is not None)
        return report

    print(json.dumps(asyncio.run(main())))
""")


def test_running_out_of_descriptors_is_a_runtime_error_with_the_systems_text(fake_node):
    fake_node.ledger.add_coin(bytes.fromhex(OWNER[2:]), 2_500_000_000)
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(mirn_sdk.__file__).resolve().parent), MIRN_WORKER_THREADS="2")
    done = subprocess.run([sys.executable, "-c", PROGRAM, fake_node.url, OWNER], env=env, capture_output=True,
                          text=True, timeout=120)
    # No "mirn_sdk: internal fault" on standard error, and no exception of another class.
    assert (done.returncode, done.stderr) == (0, "")
    report = json.loads(done.stdout)
    assert report["first"] == report["last"] == 2.5
    # The runtime (two workers with the descriptors of their event loops) does not start while
    # it cannot have them; then the connection's socket is what is missing.
    assert report["errors"][0] == "mirn_sdk: cannot start the runtime: Too many open files"
    for text in report["errors"] + [report["exhausted"]]:
        assert "Too many open files" in text, text
    assert report["clients"] > 1 and report["port"]
