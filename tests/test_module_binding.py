"""Argument binding and conversion as users meet it: the binding layer's
TypeError texts for every registered fast-call method (from the build's method
rows), and each converter's refusals with their class and text."""
import asyncio
import collections.abc

import pytest

from module_support import Keypair, MirnClient, method_rows

ROWS = method_rows()
CLASSES = {"MirnClient": MirnClient, "Keypair": Keypair}


def _fast_rows():
    if ROWS is None:
        return []
    return [r for r in ROWS["methods"] if r["convention"] in ("fast", "static_fast")]


def _callable(row):
    cls = CLASSES[row["class"]]
    if row["convention"] == "static_fast":
        return getattr(cls, row["name"])
    if row["class"] == "Keypair":
        return getattr(Keypair.from_secret_key(bytes(32)), row["name"])
    return getattr(_client(), row["name"])


def _client():
    """A client of a full node nobody serves: construction contacts no one, and binding
    errors come before anything is handed over."""
    async def make():
        return await MirnClient("http://127.0.0.1:9")

    return asyncio.run(make())


def _quoted(names):
    q = [f"'{n}'" for n in names]
    if len(q) == 1:
        return q[0]
    if len(q) == 2:
        return f"{q[0]} and {q[1]}"
    return ", ".join(q[:-1]) + ", and " + q[-1]


def _expected_texts(row):
    fn = f"{row['class']}.{row['name']}()"
    positional = [p for p in row["params"] if not p["keyword_only"]]
    required = [p["name"] for p in positional if p["required"]]
    given = len(positional) + 1
    verb = "was" if given == 1 else "were"
    if len(required) == len(positional):
        too_many = f"{fn} takes {len(positional)} positional arguments but {given} {verb} given"
    else:
        too_many = (f"{fn} takes from {len(required)} to {len(positional)} positional arguments "
                    f"but {given} {verb} given")
    missing = None
    if required:
        noun = "argument" if len(required) == 1 else "arguments"
        missing = (f"{fn} missing {len(required)} required positional {noun}: "
                   f"{_quoted(required)}")
    return fn, positional, too_many, missing


def _ids(rows):
    return [f"{r['class']}.{r['name']}" for r in rows]


@pytest.mark.skipif(ROWS is None, reason="method rows fixture not built")
@pytest.mark.parametrize("row", _fast_rows(), ids=_ids(_fast_rows()))
def test_binding_texts_of_every_method(row):
    f = _callable(row)
    fn, positional, too_many, missing = _expected_texts(row)
    with pytest.raises(TypeError) as e:
        f(*range(len(positional) + 1))
    assert str(e.value) == too_many
    with pytest.raises(TypeError) as e:
        f(no_such_argument=1)
    assert str(e.value) == f"{fn} got an unexpected keyword argument 'no_such_argument'"
    if positional:
        first = positional[0]["name"]
        with pytest.raises(TypeError) as e:
            f(0, **{first: 0})
        assert str(e.value) == f"{fn} got multiple values for argument '{first}'"
    if missing:
        with pytest.raises(TypeError) as e:
            f()
        assert str(e.value) == missing


@pytest.mark.parametrize("call,text", [
    # the constructor binds tuple/dict arguments and names itself __new__
    (lambda: MirnClient("a", "b"),
     "MirnClient.__new__() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: MirnClient(rpc="a"), "MirnClient.__new__() got an unexpected keyword argument 'rpc'"),
    (lambda: MirnClient("a", rpc_url="b"),
     "MirnClient.__new__() got multiple values for argument 'rpc_url'"),
    (lambda: MirnClient.decrypt_weights(),
     "MirnClient.decrypt_weights() missing 2 required positional arguments: 'data' and 'key'"),
    (lambda: MirnClient.decrypt_weights(key=b""),
     "MirnClient.decrypt_weights() missing 1 required positional argument: 'data'"),
    (lambda: MirnClient.commitment(b"", b""),
     "MirnClient.commitment() takes 1 positional arguments but 2 were given"),
    # keywords are checked in the order given, before anything is missing
    (lambda: MirnClient.decrypt_weights(b"", zz=1, data=b""),
     "MirnClient.decrypt_weights() got an unexpected keyword argument 'zz'"),
    (lambda: MirnClient.decrypt_weights(b"", data=b"", zz=1),
     "MirnClient.decrypt_weights() got multiple values for argument 'data'"),
    (lambda: MirnClient.commitment(**{"\ud800": 1}),
     "MirnClient.commitment() got an unexpected keyword argument '\\ud800'"),
    # a key that is not a str reaches the constructor's dict; refused as everywhere else
    (lambda: MirnClient(**{1: 2}), "keywords must be strings"),
])
def test_binding_texts(call, text):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == text


class RaisesInFloat:
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


class Index:
    def __index__(self):
        return 7


C = MirnClient

# (call, exception class, text)
REFUSALS = [
    # str
    (lambda: C.model_manifest(1), TypeError, "argument 'url': 'int' object is not an instance of 'str'"),
    (lambda: C.model_manifest(None), TypeError, "argument 'url': 'None' is not an instance of 'str'"),
    (lambda: C.model_manifest(b"u"), TypeError, "argument 'url': 'bytes' object is not an instance of 'str'"),
    (lambda: C.model_manifest("u", checksum=5), TypeError,
     "argument 'checksum': 'int' object is not an instance of 'str'"),
    (lambda: C.model_manifest("u", decryption_key=[]), TypeError,
     "argument 'decryption_key': 'list' object is not an instance of 'str'"),
    # bytes only
    (lambda: C.commitment(bytearray(b"x")), TypeError,
     "argument 'data': 'bytearray' object is not an instance of 'bytes'"),
    (lambda: C.commitment("x"), TypeError, "argument 'data': 'str' object is not an instance of 'bytes'"),
    (lambda: C.commitment(None), TypeError, "argument 'data': 'None' is not an instance of 'bytes'"),
    (lambda: C.encrypt_weights(memoryview(b"x")), TypeError,
     "argument 'data': 'memoryview' object is not an instance of 'bytes'"),
    (lambda: C.decrypt_weights(bytearray(b"x"), b"\0" * 32), TypeError,
     "argument 'data': 'bytearray' object is not an instance of 'bytes'"),
    # byte sequences
    (lambda: C.model_manifest("u", encrypted_weights="abc"), TypeError,
     "argument 'encrypted_weights': Can't extract `str` to `Vec`"),
    (lambda: C.model_manifest("u", encrypted_weights=5), TypeError,
     "argument 'encrypted_weights': 'int' object is not an instance of 'Sequence'"),
    (lambda: C.model_manifest("u", encrypted_weights=[1, "a"]), TypeError,
     "argument 'encrypted_weights': 'str' object cannot be interpreted as an integer"),
    (lambda: C.model_manifest("u", encrypted_weights=[256]), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: C.model_manifest("u", encrypted_weights=[-1]), OverflowError,
     "out of range integral type conversion attempted"),
    # u32 sizes
    (lambda: C.model_manifest("u", size=2**32), OverflowError, "out of range integral type conversion attempted"),
    (lambda: C.model_manifest("u", size=-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda: C.model_manifest("u", size=1.5), TypeError,
     "argument 'size': 'float' object cannot be interpreted as an integer"),
    # u64
    (lambda: C.to_mirn(-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: C.to_mirn(2**64), OverflowError, "int too big to convert"),
    (lambda: C.to_mirn(1.0), TypeError, "argument 'krellons': 'float' object cannot be interpreted as an integer"),
    (lambda: C.to_mirn(None), TypeError,
     "argument 'krellons': 'NoneType' object cannot be interpreted as an integer"),
    # f64
    (lambda: C.to_krellons("1"), TypeError, "argument 'mirn': must be real number, not str"),
    (lambda: C.to_krellons(None), TypeError, "argument 'mirn': must be real number, not NoneType"),
    (lambda: C.to_krellons(RaisesInFloat(ValueError("own"))), ValueError, "own"),
    # a str that UTF-8 cannot carry: the interpreter's own error, unchanged
    (lambda: C.model_manifest("\ud800"), UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
]


@pytest.mark.parametrize("call,cls,text", REFUSALS)
def test_converter_refusals(call, cls, text):
    with pytest.raises(BaseException) as e:
        call()
    assert type(e.value) is cls
    assert str(e.value) == text
    assert len(e.value.args) == 1 or cls is UnicodeEncodeError


def test_renamed_type_error_keeps_the_first_errors_cause():
    root = KeyError("root")
    inner = TypeError("inner")
    inner.__cause__ = root
    with pytest.raises(TypeError) as e:
        C.to_krellons(RaisesInFloat(inner))
    assert str(e.value) == "argument 'mirn': inner"
    assert e.value.__cause__ is root


class Meddles:
    """A byte whose conversion changes the list it sits in."""

    def __init__(self, seq, change):
        self.seq, self.change = seq, change

    def __index__(self):
        self.change(self.seq)
        return 1


class ListView(collections.abc.Sequence):
    """A sequence of its own class over a list (iterated through __getitem__)."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


def meddling(change, wrap=lambda seq: seq):
    def make():
        seq = []
        seq += [Meddles(seq, change), 2, "not a byte", 3]
        return wrap(seq)
    return make


# The list changes while its items convert. The walk follows the sequence as it
# is then, as bytes(seq) does, never asking for items that are gone.
@pytest.mark.parametrize("make", [
    meddling(list.clear),
    meddling(lambda seq: seq.__delitem__(slice(2, None))),
    meddling(lambda seq: seq.__setitem__(slice(1, None), [4, 5, 6, 7, 8])),
    meddling(lambda seq: seq.__setitem__(slice(2, None), [9])),
    meddling(list.clear, ListView),
], ids=["cleared", "cut-short", "grown", "replaced", "own-sequence-class"])
def test_byte_sequence_changing_while_it_converts(make):
    assert C.model_manifest("u", encrypted_weights=make()).encrypted_weights == bytes(make())


class BadIteration(collections.abc.Sequence):
    def __init__(self, exc):
        self.exc = exc

    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i == 1:
            raise self.exc
        return i


@pytest.mark.parametrize("exc, cls, text", [
    (TypeError("no item"), TypeError, "argument 'encrypted_weights': no item"),
    (ValueError("no item"), ValueError, "no item"),
])
def test_byte_sequence_failing_midway(exc, cls, text):
    with pytest.raises(BaseException) as e:
        C.model_manifest("u", encrypted_weights=BadIteration(exc))
    assert type(e.value) is cls
    assert str(e.value) == text


@pytest.mark.parametrize("call,result", [
    (lambda: C.to_mirn(True), 1e-09),
    (lambda: C.to_mirn(Index()), 7e-09),
    (lambda: C.to_krellons(Index()), 7_000_000_000),
    (lambda: C.to_krellons(2), 2_000_000_000),
    (lambda: C.model_manifest("u", size=2**32 - 1).size, 2**32 - 1),
    (lambda: C.model_manifest("u", encrypted_weights=(1, 2)).encrypted_weights, b"\x01\x02"),
    (lambda: C.model_manifest("u", encrypted_weights=bytearray(b"ab")).encrypted_weights, b"ab"),
    (lambda: C.model_manifest(url="u", size=None).__dict__, {"url": "u"}),
])
def test_converters_accept(call, result):
    assert call() == result
