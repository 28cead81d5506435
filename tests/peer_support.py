"""Test peers of tests/peers run as processes of their own."""
import pathlib
import subprocess
import sys

PEERS = pathlib.Path(__file__).resolve().parent / "peers"


class Peer:
    """A test peer process from tests/peers, with the lines it printed."""

    def __init__(self, script, *args, lines):
        self.proc = subprocess.Popen([sys.executable, str(PEERS / script), *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.lines = [self.proc.stdout.readline().strip() for _ in range(lines)]
        assert all(self.lines), f"{script} did not start"

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
