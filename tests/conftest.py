import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("MIRN_BUILD_DIR", ROOT / "build"))


@pytest.fixture
def fake_node():
    """A fresh fake full node serving on a free 127.0.0.1 port; seed it through `node.ledger`."""
    from fakenet import FakeNode  # generates the protobuf classes on first use

    node = FakeNode()
    node.start()
    yield node
    node.stop()
