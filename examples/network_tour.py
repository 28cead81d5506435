"""A tour of a MIRN network with mirn_sdk: keys, funds, a model from creation to reward.

It starts the fake network of tests/fakenet as a child process, awaits a client with every
service (full node, faucet, scoring, admin) and walks one round of the network, printing one
line per step:

  keys          a key from a mnemonic (the model owner) and a fresh one (the data submitter)
  faucet        funds for both, and the owner's balance
  transfer      one MIRN from the owner to the submitter
  model         create_model registers a model with the minimum stake
  weights       its weights encrypted, uploaded, committed and revealed
  epoch         advance_epoch opens a target over the active models; get_targets lists it
  score         the scoring service rates the target's models (get_model_manifests(target))
                against the submitter's data, which is uploaded first
  submit        submit_data with the winner's embedding and scores
  fetch         fetch_submission_data downloads the winning data back
  claim         after one more epoch, claim_rewards pays the submitter

Run it with the module built and on the path (scripts/demo does both):
    PYTHONPATH=build/python-sdk .venv/bin/python examples/network_tour.py
"""
import asyncio
import pathlib
import sys
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

import fakenet  # noqa: E402
from mirn_sdk import Keypair, MirnClient  # noqa: E402

# A well-known test phrase: never hold funds with it.
PHRASE = "abandon " * 11 + "about"
# Direct HTTP, whatever proxy the environment names: the blob store is on this machine.
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def upload(rpc_url: str, name: str, data: bytes) -> str:
    """Stores bytes in the fake network's blob store (next to its download proxy) and returns
    their URL: where a real owner would put them on a web server of their own."""
    request = urllib.request.Request(f"{rpc_url}/blobs/{name}", data=data, method="PUT")
    with _DIRECT.open(request, timeout=30) as response:
        return response.read().decode()


def step(name: str, text: str):
    print(f"{name + ':':<11} {text}", flush=True)


async def tour(urls):
    client = await MirnClient(urls["rpc_url"], faucet_url=urls["faucet_url"], scoring_url=urls["scoring_url"],
                              admin_url=urls["admin_url"])
    owner, submitter = Keypair.from_mnemonic(PHRASE), Keypair.generate()
    step("keys", f"owner {owner.address()} (from a mnemonic), submitter {submitter.address()} (fresh)")

    for who in (owner, submitter):
        funds = await client.request_faucet(who.address())
    step("faucet", f"{funds.status}, {len(funds.coins_sent)} coins each; "
                   f"owner balance {await client.get_balance(owner.address())} MIRN")

    effects = await client.transfer_coin(owner, submitter.address(), 1.0)
    step("transfer", f"1.0 MIRN to the submitter: {effects.V1.status}")

    dimension = await client.get_embedding_dim()
    model_id = await client.create_model(owner, 500)  # 5% commission, the minimum stake
    step("model", f"{model_id}, stake {MirnClient.to_mirn(await client.get_model_min_stake())} MIRN")
    weights = bytes(range(256)) * 16
    encrypted, key = MirnClient.encrypt_weights(weights)
    weights_url = upload(urls["rpc_url"], "model-weights.bin", encrypted)
    embedding = [0.25] * dimension
    await client.commit_model(owner, model_id, weights_url, encrypted, key, embedding)
    await client.reveal_model(owner, model_id, key, embedding)
    step("weights", f"{len(encrypted)} bytes encrypted, uploaded to {weights_url}, committed and revealed")

    epoch = await client.advance_epoch()
    (target,) = [t for t in await client.get_targets() if model_id in t.model_ids]
    step("epoch", f"{epoch}; open target {target.id} over {len(target.model_ids)} model(s), "
                  f"reward pool {MirnClient.to_mirn(target.reward_pool)} MIRN")

    data = b"a data sample whose embedding lands near the target"
    data_url = upload(urls["rpc_url"], "submission.bin", data)
    manifests = await client.get_model_manifests(target)
    scored = await client.score(data_url, manifests, target.embedding, data=data)
    winner = target.model_ids[scored.winner]
    step("score", f"winner {winner}, distance {scored.distance[0]:.4f}")

    effects = await client.submit_data(submitter, target.id, data, data_url, winner, scored.embedding,
                                       scored.distance[0], scored.loss_score)
    step("submit", f"{len(data)} bytes at {data_url}: {effects.V1.status}")

    fetched = await client.fetch_submission_data(target.id)
    step("fetch", f"{len(fetched)} bytes, {'the same bytes' if fetched == data else 'DIFFERENT bytes'}")

    epoch = await client.advance_epoch()
    before = await client.get_balance(submitter.address())
    effects = await client.claim_rewards(submitter, target.id)
    after = await client.get_balance(submitter.address())
    step("claim", f"epoch {epoch}: {effects.V1.status}, submitter balance {before} -> {after} MIRN")


def main():
    with fakenet.launch() as urls:
        asyncio.run(tour(urls))


if __name__ == "__main__":
    main()
