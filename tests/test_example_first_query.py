"""examples/first_query.py runs end to end against the fake network it starts, and its transfer
gets through a lock conflict: the held coin (5 MIRN) is the largest, so it is both the coin the
transfer spends and the first gas coin of the first attempt, which the node refuses."""
import mirn_sdk
from module_support import run_example


def test_first_query_example():
    values = run_example("first_query.py", timeout=120)
    assert values["chain"] == "localnet"
    assert values["server version"] == "fakenet/0.1.17"
    assert values["API check"] == "the node speaks this client's API"
    assert values["balance"] == "8.0 MIRN"  # the two seeded coins, 3 and 5 MIRN
    assert values["epoch"].startswith("0, started at ")
    assert values["transfer"].startswith("Success (digest ")
    fee = 8.0 - 0.5 - float(values["balance now"].split()[0])
    assert 0 < fee < 0.001
    coin_id, _, rest = values["received coin"].partition(" version ")
    assert coin_id.startswith("0x") and len(coin_id) == 66
    assert rest.split(", owner ")[1] == mirn_sdk.Keypair.from_secret_key(bytes([7] * 32)).address()
