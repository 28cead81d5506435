"""A stateful fake full node serving the four mirn.rpc services over gRPC, for end-to-end tests.

In-process: `FakeNode()` (seed and inspect `node.ledger`, then `node.start()`), or the pytest
fixture `fake_node` of tests/conftest.py. As a process: `python -m fakenet` (run from tests/, or
with tests/ on PYTHONPATH) prints its port and serves until stdin closes.
"""
from .server import Call, FakeNode, Hook, Push  # noqa: F401
from .wire import pb  # noqa: F401
