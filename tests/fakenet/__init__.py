"""A stateful fake MIRN network for end-to-end tests: a full node serving the four mirn.rpc
services over gRPC and the HTTP download proxy on the same port, and the faucet, scoring and
admin services (gRPC with BCS bodies) beside it.

In-process: `FakeNode()` (seed and inspect `node.ledger` and `node.store`, then `node.start()`),
or the pytest fixture `fake_node` of tests/conftest.py. As a process: `python -m fakenet` (run
from tests/, or with tests/ on PYTHONPATH) prints a JSON line with the four URLs and serves
until stdin closes; `launch()` runs it as a child process.
"""
from .launch import launch  # noqa: F401
from .server import Call, FakeNode, Hold, Hook, Push  # noqa: F401
from .wire import pb  # noqa: F401
