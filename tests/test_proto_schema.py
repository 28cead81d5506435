"""The C++ message tables (rpc/proto) against the Python descriptors of the same schema."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "proto"))
import proto_oracle  # noqa: E402

from conftest import BUILD, built_tool, oracle_missing  # noqa: E402

TOOL = BUILD / "rpc" / "proto" / "proto_dump"


def _registered():
    if built_tool(TOOL) is None:
        return []
    out = proto_oracle.run_tool(TOOL, "list")
    return out.stdout.decode().split()


@pytest.fixture(scope="module")
def cpp_schema():
    if not TOOL.exists():
        oracle_missing(f"{TOOL} is not built")
    proto_oracle.load_mirn_rpc()
    out = proto_oracle.run_tool(TOOL, "schema")
    assert out.returncode == 0, out.stderr
    by_message = {}
    current = None
    for line in out.stdout.decode().splitlines():
        if line.startswith("message "):
            current = line.split()[1]
            by_message[current] = [line]
        else:
            # An open enumeration is an int32 on the wire and in the test schema.
            parts = line.split()
            if parts[-1] == "enum":
                parts[-1] = "int32"
            by_message[current].append(" ".join(parts))
    return by_message


@pytest.mark.parametrize("name", _registered())
def test_table_matches_descriptor(cpp_schema, name):
    desc = proto_oracle.message_class(name).DESCRIPTOR
    assert cpp_schema[name] == proto_oracle.schema_lines(desc)


def test_names_are_unique(cpp_schema):
    names = _registered()
    assert len(names) == len(set(names))
