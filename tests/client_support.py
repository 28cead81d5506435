"""Shared by the tests of the MirnClient operations: running a coroutine, a client of a fake
node, a port nobody listens on, and the status texts as the module displays them."""
import asyncio
import importlib.util
import pathlib
import socket

from module_support import MirnClient

EMPTY_METADATA = "MetadataMap { headers: {} }"


def run(coro):
    return asyncio.run(coro)


def call(make):
    """Awaits make() (a function returning an awaitable) on a fresh loop; returns its result."""
    async def main():
        return await make()

    return asyncio.run(main())


async def client_of(node, **options):
    """A client of the fake node's full node only (no services connected)."""
    return await MirnClient(node.url, **options)


def closed_port() -> int:
    """A port on 127.0.0.1 that refuses connections (bound and released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_text(code: str, message: str, metadata: str = EMPTY_METADATA) -> str:
    """A status made by the client itself, in the module's display form."""
    return f'status: {code}, message: "{message}", details: [], metadata: {metadata}'


EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


def load_example(name: str):
    """examples/{name}.py as a module; its main() runs only as a program."""
    spec = importlib.util.spec_from_file_location(name, EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
