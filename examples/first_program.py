import asyncio

from mirn_sdk import Keypair, MirnClient


async def main():
    client = await MirnClient(chain="localnet")  # full node, faucet, scoring and admin on 127.0.0.1
    me = Keypair.generate()
    await client.request_faucet(me.address())
    print("my balance:", await client.get_balance(me.address()), "MIRN")

    friend = Keypair.generate().address()
    effects = await client.transfer_coin(me, friend, 1.5)
    print("transfer:", effects.V1.status, effects.V1.transaction_digest)

    coin = (await client.list_owned_objects(friend, object_type="coin"))[0]
    krellons = int.from_bytes(coin.data.contents[32:40], "little")  # a coin: its id, then its balance
    print("friend's coin:", coin.id, "holds", krellons, "krellons =", MirnClient.to_mirn(krellons), "MIRN")


asyncio.run(main())
