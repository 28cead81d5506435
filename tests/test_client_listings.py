"""The owned-object and target listings of MirnClient against the fake node: the object-type
words (lower-cased by Python's own rules), the owner sent verbatim, the limit asked before every
page, a failure that drops what was found, the mask paths trimmed of Unicode White_Space only,
the target form and the continuation token."""
import asyncio

import grpc
import pytest

from client_support import client_of, run, status_text
from peak_support import require_measured, run_child
from fakenet import pb
from fakenet import Push
from module_support import Keypair
from fakenet.state import TargetRecord

OWNER = bytes([0x42]) * 32
OWNER_TEXT = "0x" + OWNER.hex()
VALID_TYPES = "Valid types: coin, staked_mirn, target, system_state"


def listing(node, method, *args, **kw):
    async def main():
        client = await client_of(node)
        return await getattr(client, method)(*args, **kw)

    return run(main())


def raised(node, cls, method, *args, **kw):
    with pytest.raises(cls) as e:
        listing(node, method, *args, **kw)
    assert type(e.value) is cls
    return str(e.value)


def coins(node, n, owner=OWNER):
    return [node.ledger.add_coin(owner, 1000 + i) for i in range(n)]


# ---------------- list_owned_objects ----------------
@pytest.mark.parametrize("word, sent", [
    ("COIN", "Coin"), ("Coin", "Coin"), ("coin", "Coin"),
    ("Staked_Mirn", "StakedMirn"), ("STAKEDMIRN", "StakedMirn"),
    ("STA\u212aED_MIRN", "StakedMirn"),  # the Kelvin sign lower-cases to "k"
    ("Target", "Target"), ("SYSTEM_STATE", "SystemState"), ("SystemState", "SystemState"),
])
def test_object_type_words_lower_cased_by_python(fake_node, word, sent):
    assert "STA\u212aED_MIRN".lower() == "staked_mirn"  # the rule the words follow
    listing(fake_node, "list_owned_objects", OWNER_TEXT, word)
    assert fake_node.calls("ListOwnedObjects")[-1].request.object_type == sent


@pytest.mark.parametrize("word", ["staked-mirn", "", "coins", "\u0130coin", "coin\u001c"])
def test_an_unknown_word_raises_when_awaited_quoting_it_verbatim(fake_node, word):
    async def main():
        client = await client_of(fake_node)
        awaitable = client.list_owned_objects(OWNER_TEXT, word)  # accepted at the call
        with pytest.raises(ValueError) as e:
            await awaitable
        return str(e.value)

    assert run(main()) == f"Unknown object type '{word}'. {VALID_TYPES}"
    assert fake_node.calls("ListOwnedObjects") == []


def test_a_str_subclass_is_lower_cased_by_str_lower_itself(fake_node):
    class Shouting(str):
        def lower(self):
            return "target"

    listing(fake_node, "list_owned_objects", OWNER_TEXT, Shouting("COIN"))
    assert fake_node.calls("ListOwnedObjects")[-1].request.object_type == "Coin"


@pytest.mark.parametrize("owner", [OWNER_TEXT, OWNER.hex(), OWNER.hex().upper(), "0x42"])
def test_the_owner_is_sent_verbatim(fake_node, owner):
    listing(fake_node, "list_owned_objects", owner)
    request = fake_node.calls("ListOwnedObjects")[-1].request
    assert request.owner == owner
    assert not request.HasField("page_size") and not request.HasField("object_type")
    assert not request.HasField("page_token")


def test_an_owner_the_node_rejects_is_its_status(fake_node):
    text = raised(fake_node, RuntimeError, "list_owned_objects", "not an address")
    assert text.startswith("status: InvalidArgument, message: ")
    assert fake_node.calls("ListOwnedObjects")[-1].request.owner == "not an address"


def test_objects_come_in_the_node_order_in_the_object_form(fake_node):
    made = coins(fake_node, 3)
    got = listing(fake_node, "list_owned_objects", OWNER_TEXT, "coin")
    assert [o.id for o in got] == ["0x" + c.object_id.hex() for c in made]
    assert list(vars(got[0])) == ["data", "owner", "previous_transaction", "id", "version", "digest"]
    assert got[0].version == got[0].data.version


def test_limit_3_of_10_asks_one_page_of_3(fake_node):
    made = coins(fake_node, 10)
    got = listing(fake_node, "list_owned_objects", OWNER_TEXT, None, 3)
    assert [o.id for o in got] == ["0x" + c.object_id.hex() for c in made[:3]]
    calls = fake_node.calls("ListOwnedObjects")
    assert len(calls) == 1
    assert calls[0].request.page_size == 3


def test_limit_0_sends_nothing_and_gives_an_empty_list(fake_node):
    coins(fake_node, 2)
    assert listing(fake_node, "list_owned_objects", OWNER_TEXT, limit=0) == []
    assert fake_node.calls("ListOwnedObjects") == []


def test_limit_0_does_not_wait_behind_a_submission(fake_node):
    # A transfer holds the full-node lock until its checkpoint comes, 3 s late here; a listing
    # of nothing has nothing to open and answers at once.
    signer = Keypair.generate()
    fake_node.ledger.add_coin(bytes.fromhex(signer.address()), 10**9)
    fake_node.push = Push("delay", delay=3.0)

    async def main():
        client = await client_of(fake_node)
        transfer = asyncio.ensure_future(client.transfer_coin(signer, OWNER_TEXT, 0.1))
        while not fake_node.calls("ExecuteTransaction"):
            await asyncio.sleep(0.01)
        listed = await client.list_owned_objects(OWNER_TEXT, limit=0)
        transfer_done_first = transfer.done()
        await transfer
        return listed, transfer_done_first

    assert run(main()) == ([], False)


def test_a_bad_object_type_is_reported_before_a_limit_of_0(fake_node):
    assert raised(fake_node, ValueError, "list_owned_objects", OWNER_TEXT, "coins", 0) == (
        f"Unknown object type 'coins'. {VALID_TYPES}")


def test_without_a_limit_every_page_is_read(fake_node):
    made = coins(fake_node, 60)  # two pages of the node's default size 50
    got = listing(fake_node, "list_owned_objects", OWNER_TEXT)
    assert [o.id for o in got] == ["0x" + c.object_id.hex() for c in made]
    calls = fake_node.calls("ListOwnedObjects")
    assert len(calls) == 2
    assert calls[1].request.page_token  # the first page's token carried on


def test_a_failure_on_the_second_page_returns_nothing(fake_node):
    coins(fake_node, 60)
    fake_node.hook("ListOwnedObjects", messages=lambda answers: answers)  # the first page as it is
    fake_node.hook("ListOwnedObjects", status=grpc.StatusCode.UNAVAILABLE, message="page 2 lost")
    text = raised(fake_node, RuntimeError, "list_owned_objects", OWNER_TEXT)
    assert text.startswith('status: Unavailable, message: "page 2 lost", details: [], metadata: MetadataMap {')
    assert len(fake_node.calls("ListOwnedObjects")) == 2


# A node whose cursor never moves would be paged for ever: the listing fails once a token
# comes back, having asked each token once.
@pytest.mark.parametrize("stuck, pages", [((b"A",), 2), ((b"A", b"B"), 3)])
def test_a_repeated_page_token_fails_the_listing_naming_it(fake_node, stuck, pages):
    coins(fake_node, 3)
    fake_node.stuck_page_tokens = stuck
    text = raised(fake_node, RuntimeError, "list_owned_objects", OWNER_TEXT)
    assert text == status_text("Internal", "next_page_token 0x41 was already sent in this listing")
    tokens = [c.request.page_token for c in fake_node.calls("ListOwnedObjects")]
    assert tokens == [b"", *stuck][:pages]


# Runs in a fresh interpreter (peak_support): argv is the node's URL and the owner; prints the
# number of objects listed and how far the listing raised the peak resident set (null: unmeasured).
LISTING_PEAK_CHILD = """
async def main():
    client = await mirn_sdk.MirnClient(sys.argv[1])
    measured = reset_peak()
    before = high_water()
    objects = await client.list_owned_objects(sys.argv[2])
    print(json.dumps([len(objects), rise_since(before, measured)]))

asyncio.run(main())
"""
LARGE_TOKEN_PAGES = 200
LISTING_RSS_BUDGET = 48 << 20


def test_distinct_large_page_tokens_do_not_grow_the_listing(fake_node):
    """A node that sends each page's single object with a token of its own, 1 MiB long: the
    listing remembers the tokens it sent by their digests, and its peak stays far below the
    200 MiB they add up to."""
    coins(fake_node, LARGE_TOKEN_PAGES)
    fake_node.owned_page_token_size = 1 << 20
    listed, growth = run_child(LISTING_PEAK_CHILD, fake_node.url, OWNER_TEXT)
    assert listed == LARGE_TOKEN_PAGES
    assert len(fake_node.calls("ListOwnedObjects")) == LARGE_TOKEN_PAGES
    require_measured([growth])
    assert growth < LISTING_RSS_BUDGET, f"the peak rose by {growth} bytes"


# ---------------- list_targets and get_targets ----------------
LIST_MASK = ["id", "status", "generation_epoch", "reward_pool", "embedding", "model_ids", "distance_threshold",
             "submitter", "winning_model_id", "bond_amount", "data_url"]
EMPTY_PAGE = pb.ListTargetsResponse()


def targets_request(node, method, **kw):
    node.hook("ListTargets", messages=[EMPTY_PAGE])
    listing(node, method, **kw)
    return node.calls("ListTargets")[-1].request


@pytest.mark.parametrize("kw, sent", [
    ({}, "open"),
    ({"status": "open", "claimable": True}, "claimable"),
    ({"status": None, "claimable": False}, "open"),
    ({"status": ""}, ""),
    ({"status": "Filled"}, "Filled"),  # neither checked nor case-folded
])
@pytest.mark.parametrize("method", ["list_targets", "get_targets"])
def test_the_status_filter(fake_node, method, kw, sent):
    request = targets_request(fake_node, method, **kw)
    assert request.HasField("status") and request.status == sent


@pytest.mark.parametrize("method", ["list_targets", "get_targets"])
def test_epoch_and_limit_set_the_one_request(fake_node, method):
    request = targets_request(fake_node, method, epoch=0, limit=0)
    assert request.HasField("epoch") and request.epoch == 0
    assert request.HasField("page_size") and request.page_size == 0  # a limit of 0 is still sent
    assert not request.HasField("page_token")
    request = targets_request(fake_node, method)
    assert not request.HasField("epoch") and not request.HasField("page_size")


@pytest.mark.parametrize("read_mask, paths", [
    (None, LIST_MASK),
    (" id , status ", ["id", "status"]),
    ("", [""]),
    ("id,,status", ["id", "", "status"]),
    ("\u3000id\u3000,\u2028status\u00a0", ["id", "status"]),  # White_Space, trimmed
    ("\x1cid\x1f", ["\x1cid\x1f"]),                          # str.strip would take these; they stay
    ("\u200bid", ["\u200bid"]),                               # a zero-width space is no White_Space
])
def test_list_targets_mask_paths(fake_node, read_mask, paths):
    assert targets_request(fake_node, "list_targets", read_mask=read_mask).read_mask.paths == paths


def test_get_targets_never_asks_for_data_url(fake_node):
    assert targets_request(fake_node, "get_targets").read_mask.paths == LIST_MASK[:-1]


TARGET_ATTRIBUTES = ["id", "status", "embedding", "model_ids", "distance_threshold", "reward_pool",
                     "generation_epoch", "bond_amount", "submitter", "winning_model_id", "data_url"]


def test_the_target_form(fake_node):
    full = pb.Target(id="abc", status="filled", embedding=[0.5, -2.0], model_ids=["0x01", "0Xff"],
                     distance_threshold=0.25, reward_pool=2**64 - 1, generation_epoch=3, fill_epoch=4,
                     submitter="", winning_model_id="0x07", winning_model_owner="0x08", bond_amount=9,
                     data_url="https://example.org/d")
    fake_node.hook("ListTargets", messages=[pb.ListTargetsResponse(targets=[full, pb.Target()])])
    page = listing(fake_node, "list_targets")
    assert list(vars(page)) == ["targets", "next_page_token"]
    assert page.next_page_token is None
    first, empty = page.targets
    assert list(vars(first)) == TARGET_ATTRIBUTES
    assert vars(first) == {
        "id": "0xabc", "status": "filled", "embedding": [0.5, -2.0], "model_ids": ["0x01", "0x0Xff"],
        "distance_threshold": 0.25, "reward_pool": 2**64 - 1, "generation_epoch": 3, "bond_amount": 9,
        "submitter": "0x", "winning_model_id": "0x07", "data_url": "https://example.org/d"}
    assert vars(empty) == {
        "id": "", "status": "", "embedding": [], "model_ids": [], "distance_threshold": 0.0, "reward_pool": 0,
        "generation_epoch": 0, "bond_amount": 0, "submitter": None, "winning_model_id": None, "data_url": None}


@pytest.mark.parametrize("token, text", [
    (b"p2", "p2"), (b"", ""), ("\u00e9".encode(), "\u00e9"),
    (b"\xff\xfe", ""), (b"\xed\xa0\x80", ""), (b"\xc0\xaf", ""),  # not strict UTF-8
])
def test_the_continuation_token(fake_node, token, text):
    fake_node.hook("ListTargets", messages=[pb.ListTargetsResponse(next_page_token=token)])
    assert listing(fake_node, "list_targets").next_page_token == text


def test_targets_from_the_ledger(fake_node):
    ids = [bytes([i]) * 32 for i in (1, 2, 3)]
    for i, status in zip(ids, ["open", "claimed", "open"]):
        fake_node.ledger.add_target(TargetRecord(i, status=status, reward_pool=5))
    got = listing(fake_node, "get_targets")
    assert [t.id for t in got] == ["0x" + ids[0].hex(), "0x" + ids[2].hex()]
    assert all(t.data_url is None and t.reward_pool == 5 for t in got)
    page = listing(fake_node, "list_targets", status="claimed")
    assert [t.id for t in page.targets] == ["0x" + ids[1].hex()]


def test_a_target_failure_is_the_status(fake_node):
    fake_node.hook("ListTargets", status=grpc.StatusCode.INTERNAL, message="no")
    assert raised(fake_node, RuntimeError, "get_targets").startswith('status: Internal, message: "no", ')

