"""Constructing a MirnClient: the option checks made by the call itself, the chain presets, and
the construction run when the awaitable is driven (services connected in order, the full node
left for the first call, the download client last), its failures and its cancellation."""
import asyncio
import contextlib
import socket

import pytest

import fakenet
from client_support import call, closed_port, run
from conftest import oracle_missing
from module_support import MirnClient

TESTNET = 'Cannot provide rpc_url or faucet_url when chain="testnet"'
LOCALNET = 'Cannot provide rpc_url or faucet_url when chain="localnet"'


def unknown(chain):
    return f'Unknown chain "{chain}". Supported: "testnet", "localnet"'


@pytest.mark.parametrize("args, kwargs, cls, text", [
    # binding: only rpc_url is positional; the constructor names itself __new__
    (("http://a", "testnet"), {}, TypeError,
     "MirnClient.__new__() takes from 0 to 1 positional arguments but 2 were given"),
    ((), {"chain": 1}, TypeError, "argument 'chain': 'int' object is not an instance of 'str'"),
    ((), {"rpc_url": "x", "scoring_url": b"x"}, TypeError,
     "argument 'scoring_url': 'bytes' object is not an instance of 'str'"),
    ((None,), {"faucet_url": 0}, TypeError, "argument 'faucet_url': 'int' object is not an instance of 'str'"),
    ((), {"url": "x"}, TypeError, "MirnClient.__new__() got an unexpected keyword argument 'url'"),
    # the four ValueErrors
    ((), {}, ValueError, "Either rpc_url or chain must be provided"),
    ((None,), {"chain": None, "scoring_url": "http://s"}, ValueError, "Either rpc_url or chain must be provided"),
    ((), {"chain": "Testnet"}, ValueError, unknown("Testnet")),
    ((), {"chain": ""}, ValueError, unknown("")),
    (("http://a",), {"chain": "mainnet"}, ValueError, unknown("mainnet")),  # reported with rpc_url too
    (("http://a",), {"chain": "testnet"}, ValueError, TESTNET),
    ((), {"chain": "testnet", "faucet_url": "http://f"}, ValueError, TESTNET),
    (("http://a",), {"chain": "localnet"}, ValueError, LOCALNET),
    ((), {"chain": "localnet", "faucet_url": "http://f"}, ValueError, LOCALNET),
])
def test_option_checks_raise_from_the_call(args, kwargs, cls, text):
    # No loop is running here: the checks come before the hand-over, which would need one.
    with pytest.raises(cls) as e:
        MirnClient(*args, **kwargs)
    assert type(e.value) is cls and str(e.value) == text


def test_without_a_running_loop_the_call_raises_asyncios_error():
    with pytest.raises(RuntimeError, match="no running event loop"):
        MirnClient("http://127.0.0.1:9000")


def test_the_call_returns_a_future_whose_result_is_the_instance(fake_node):
    async def main():
        awaitable = MirnClient(fake_node.url)
        assert isinstance(awaitable, asyncio.Future) and not isinstance(awaitable, MirnClient)
        first = await awaitable
        assert await awaitable is first  # the same instance on a second await
        second = await MirnClient(fake_node.url)
        return first, second

    first, second = run(main())
    assert type(first) is MirnClient and first is not second


def test_a_full_node_that_is_down_is_contacted_only_by_the_first_call():
    port = closed_port()

    async def main():
        client = await MirnClient(f"http://127.0.0.1:{port}")
        with pytest.raises(RuntimeError) as e:
            await client.get_chain_identifier()
        return str(e.value)

    assert run(main()) == ('status: Unavailable, message: "error trying to connect: tcp connect error: '
                           'Connection refused", details: [], metadata: MetadataMap { headers: {} }')


def _down(port=None):
    return f"http://127.0.0.1:{port or closed_port()}"


@pytest.mark.parametrize("options, text", [
    ({"scoring_url": _down()}, "Error initializing RPC client: transport error"),
    ({"admin_url": _down()}, "Error initializing RPC client: transport error"),
    ({"faucet_url": _down()}, "transport error"),
    ({"scoring_url": "http://bad host"}, "Error initializing RPC client: invalid URI"),
    ({"admin_url": "http://[::1"}, "Error initializing RPC client: invalid URI"),
    ({"faucet_url": "http://bad host"}, "invalid URI"),
])
def test_services_are_connected_during_construction(fake_node, options, text):
    with pytest.raises(RuntimeError) as e:
        call(lambda: MirnClient(fake_node.url, **options))
    assert str(e.value) == text


def test_a_full_node_url_that_is_not_a_uri_fails_with_the_status_text():
    with pytest.raises(RuntimeError) as e:
        call(lambda: MirnClient(""))
    assert str(e.value).startswith('Error initializing RPC client: status: Unknown, message: "empty string"')


def test_services_connect_in_order_and_the_download_client_comes_last(fake_node):
    # 0x100000000 is a host the gRPC channel takes but the download client's URL parser
    # refuses (an IPv4 number beyond 32 bits): construction gets that far only when every
    # service it was given has connected.
    rpc_url = "http://0x100000000:1"
    live = fake_node.urls
    with pytest.raises(RuntimeError) as e:
        call(lambda: MirnClient(rpc_url, scoring_url=live["scoring_url"], admin_url=live["admin_url"],
                                faucet_url=live["faucet_url"]))
    assert str(e.value) == f"Invalid proxy address format: {rpc_url}: invalid IPv4 address"
    # The scoring service before the admin service before the faucet before the download client.
    for options, text in [
        ({"scoring_url": _down(), "admin_url": "http://bad host"}, "Error initializing RPC client: transport error"),
        ({"scoring_url": live["scoring_url"], "admin_url": _down(), "faucet_url": "http://bad host"},
         "Error initializing RPC client: transport error"),
        ({"admin_url": live["admin_url"], "faucet_url": _down()}, "transport error"),
    ]:
        with pytest.raises(RuntimeError) as e:
            call(lambda: MirnClient(rpc_url, **options))
        assert str(e.value) == text, options


def test_every_url_given_without_a_chain_is_used(fake_node):
    client = call(lambda: MirnClient(**fake_node.urls))
    assert type(client) is MirnClient


def test_testnet_connects_its_faucet_and_drops_a_given_admin_url(fake_node):
    # The default testnet endpoints of an unconfigured build are under the reserved .invalid
    # domain: the faucet connection fails with the transport's own text, and the admin URL
    # (down here) is never tried.
    for options in ({}, {"admin_url": _down()}, {"scoring_url": fake_node.urls["scoring_url"]}):
        with pytest.raises(RuntimeError) as e:
            call(lambda: MirnClient(chain="testnet", **options))
        assert str(e.value) == "transport error", options
    with pytest.raises(RuntimeError) as e:
        call(lambda: MirnClient(chain="testnet", scoring_url=_down()))
    assert str(e.value) == "Error initializing RPC client: transport error"


@pytest.fixture(scope="module")
def localnet():
    """The fake network on the localnet preset's ports; skipped when another program holds one
    (a failure under MIRN_REQUIRE_ORACLES=1)."""
    try:
        with fakenet.launch(localnet=True) as urls:
            yield urls
    except RuntimeError:
        oracle_missing("the localnet ports are in use")


def test_localnet_preset_and_the_service_urls_it_lets_the_caller_choose(localnet):
    async def main():
        client = await MirnClient(chain="localnet")
        return await client.get_chain_identifier()

    assert run(main()) == "localnet"
    # A given scoring or admin URL replaces the preset's (the preset's services are up).
    for option in ("scoring_url", "admin_url"):
        with pytest.raises(RuntimeError) as e:
            call(lambda: MirnClient(chain="localnet", **{option: _down()}))
        assert str(e.value) == "Error initializing RPC client: transport error", option


@contextlib.contextmanager
def silent_listener():
    """A TCP port that accepts connections (the kernel does) and never says a word."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen(8)
        yield s


def _read_to_end(listener):
    """Accepts the one connection made to the listener and reads until the client closes it."""
    listener.settimeout(10)
    conn, _ = listener.accept()
    with conn:
        conn.settimeout(10)
        while conn.recv(4096):
            pass


def test_cancelling_while_a_connection_hangs_ends_at_once_and_drops_what_was_made():
    # The scoring service (plain HTTP/2) counts as connected once TCP is; the faucet's TLS
    # handshake with a peer that never answers waits without a time limit.
    with silent_listener() as scoring, silent_listener() as faucet:
        async def main():
            awaitable = MirnClient("http://127.0.0.1:9", scoring_url=f"http://127.0.0.1:{scoring.getsockname()[1]}",
                                   faucet_url=f"https://127.0.0.1:{faucet.getsockname()[1]}")
            await asyncio.sleep(0.3)  # connected to scoring, in the faucet's handshake
            assert not awaitable.done()
            awaitable.cancel()
            with pytest.raises(asyncio.CancelledError):
                await awaitable

        asyncio.run(asyncio.wait_for(main(), 10))
        # Both connections end: the faucet's attempt and the scoring client already made.
        _read_to_end(faucet)
        _read_to_end(scoring)


def test_an_awaitable_cancelled_at_once_delivers_nothing(fake_node):
    async def main():
        awaitable = MirnClient(**fake_node.urls)
        awaitable.cancel()
        with pytest.raises(asyncio.CancelledError):
            await awaitable
        return await MirnClient(fake_node.url)  # the runtime serves on

    assert type(run(main())) is MirnClient


def test_an_unusable_proxy_variable_counts_as_unset(fake_node, monkeypatch):
    # The download client's HTTP layer takes a proxy variable it cannot use as unset, so no
    # value of one fails construction.
    for name in ("ALL_PROXY", "HTTP_PROXY", "https_proxy"):
        monkeypatch.setenv(name, "::not a proxy::")
    client = call(lambda: MirnClient(fake_node.url, scoring_url=fake_node.urls["scoring_url"]))
    assert type(client) is MirnClient
