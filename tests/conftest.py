import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("MIRN_BUILD_DIR", ROOT / "build"))
# scripts/test sets MIRN_REQUIRE_ORACLES=1: a cross-check whose build product is missing (the
# proto_dump tool, the method rows) fails there instead of skipping.
REQUIRE_ORACLES = os.environ.get("MIRN_REQUIRE_ORACLES") == "1"


def oracle_missing(what):
    """A check cannot have what it needs (the build product it compares against, the ports
    or kernel feature it uses): a skip on a partial build or a developer's machine, a failure
    under MIRN_REQUIRE_ORACLES=1 (a collection error when called while the tests are
    collected)."""
    if REQUIRE_ORACLES:
        pytest.fail(f"{what} (MIRN_REQUIRE_ORACLES=1 requires it)", pytrace=False)
    pytest.skip(what)


def built_tool(path):
    """`path` when it exists; else, while collecting, an empty parameter list on a partial
    build or a collection error under MIRN_REQUIRE_ORACLES=1."""
    if path.exists():
        return path
    if REQUIRE_ORACLES:
        pytest.fail(f"{path} is not built (MIRN_REQUIRE_ORACLES=1 requires it)", pytrace=False)
    return None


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
