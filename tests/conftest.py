import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("MIRN_BUILD_DIR", ROOT / "build"))


@pytest.fixture
def fake_node():
    """A fresh fake network on free 127.0.0.1 ports: the full node (gRPC and the HTTP download
    proxy and blob store on `node.port`) and the faucet, scoring and admin services
    (`node.urls`); seed it through `node.ledger` and `node.store`."""
    from fakenet import FakeNode  # generates the protobuf classes on first use

    node = FakeNode()
    node.start()
    yield node
    node.stop()
