"""A first session with a MIRN network: queries and a coin transfer with mirn_sdk.

It starts the fake network of tests/fakenet as a child process (seeding two coins for the key
of a well-known test phrase, one of which another transaction holds at first), awaits a client,
reads the chain, the node's version, the API check, a balance and the epoch, transfers half a
MIRN (the first attempt meets the held coin; the client pauses, leaves that coin out of the gas
and tries again), and reads the coin the recipient received.

Run it with the module built and on the path:
    PYTHONPATH=build/python-sdk .venv/bin/python examples/first_query.py
"""
import asyncio
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

import fakenet  # noqa: E402
from mirn_sdk import Keypair, MirnClient  # noqa: E402

# A well-known test phrase: never hold funds with it.
PHRASE = "abandon " * 11 + "about"
MIRN = 10**9


async def session(urls, sender: Keypair, recipient: str):
    client = await MirnClient(urls["rpc_url"])
    print(f"chain:          {await client.get_chain_identifier()}")
    print(f"server version: {await client.get_server_version()}")
    try:
        await client.check_api_version()
        print("API check:      the node speaks this client's API")
    except RuntimeError as e:
        print(f"API check:      {e}")
    print(f"balance:        {await client.get_balance(sender.address())} MIRN")
    epoch = await client.get_epoch()
    print(f"epoch:          {epoch.epoch}, started at {epoch.epoch_start_timestamp_ms} ms")

    effects = await client.transfer_coin(sender, recipient, 0.5)
    print(f"transfer:       {effects.V1.status} (digest {effects.V1.transaction_digest})")
    print(f"balance now:    {await client.get_balance(sender.address())} MIRN")

    # Each changed object is a pair (id, change); a pair stays a tuple, with a plain dict inside.
    received = [object_id for object_id, change in effects.V1.changed_objects
                if change["id_operation"] == "Created"]
    coin = await client.get_object(received[0])
    print(f"received coin:  {coin.id} version {coin.version}, owner {coin.owner.AddressOwner}")


def main():
    sender = Keypair.from_mnemonic(PHRASE)
    recipient = Keypair.from_secret_key(bytes([7] * 32)).address()
    with fakenet.launch(coins=[(sender.address(), 3 * MIRN)],
                        conflicting_coins=[(sender.address(), 5 * MIRN)]) as urls:
        asyncio.run(session(urls, sender, recipient))


if __name__ == "__main__":
    main()
