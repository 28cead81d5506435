"""dict_to_ns, the conversion that turns result dictionaries into attribute
objects, called directly through the test-only module mirn_sdk_testing."""
import collections
import copy
import os
import subprocess
import sys
import textwrap
from types import SimpleNamespace as NS

import pytest

import mirn_sdk_testing as hooks


class Text(str):
    pass


class Items(list):
    pass


CASES = [
    ({}, NS()),
    ({"a": 1, "b": "x"}, NS(a=1, b="x")),
    ({"outer": {"inner": {"leaf": None}}}, NS(outer=NS(inner=NS(leaf=None)))),
    # Any key that is not a str keeps the dict a dict; its values still convert.
    ({1: {"a": 1}, "b": 2}, {1: NS(a=1), "b": 2}),
    ({(1, 2): "t"}, {(1, 2): "t"}),
    ([{"a": 1}, 2, [{"b": 2}]], [NS(a=1), 2, [NS(b=2)]]),
    ({"x": ({"a": 1},)}, NS(x=({"a": 1},))),
    ({"a-b": 1, "class": 2}, NS(**{"a-b": 1, "class": 2})),
    ({Text("sub"): 1}, NS(sub=1)),
    (collections.OrderedDict([("z", 1), ("a", 2)]), NS(z=1, a=2)),
    (Items([{"a": 1}]), [NS(a=1)]),
]


@pytest.mark.parametrize("value, expected", CASES, ids=[repr(c[0]) for c in CASES])
def test_conversion(value, expected):
    before = copy.deepcopy(value)
    got = hooks.dict_to_ns(value)
    assert got == expected
    assert type(got) is type(expected)
    assert value == before  # the input is left alone


def test_attribute_order_is_the_dicts_order():
    got = hooks.dict_to_ns({"z": 1, "a": 2, "m": {"y": 1, "b": 2}})
    assert list(vars(got)) == ["z", "a", "m"]
    assert list(vars(got.m)) == ["y", "b"]


def test_a_key_that_is_no_identifier_is_read_with_getattr():
    assert getattr(hooks.dict_to_ns({"a-b": 5}), "a-b") == 5


@pytest.mark.parametrize("value", [5, "s", b"b", None, 1.5, ({"a": 1},), frozenset({1})], ids=repr)
def test_anything_else_is_returned_as_it_is(value):
    assert hooks.dict_to_ns(value) is value


def test_lists_are_new_lists():
    value = [1, 2]
    got = hooks.dict_to_ns(value)
    assert got == value and got is not value


@pytest.mark.parametrize("make", [
    lambda: (lambda d: (d.__setitem__("self", d), d)[1])({}),
    lambda: (lambda l: (l.append(l), l)[1])([]),
], ids=["dict-in-itself", "list-in-itself"])
def test_a_cycle_fails_with_recursion_error(make):
    with pytest.raises(RecursionError):
        hooks.dict_to_ns(make())


def test_a_raised_recursion_limit_does_not_let_a_cycle_exhaust_the_c_stack():
    # Some libraries raise the limit far beyond what the C stack holds.
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(1_000_000)
    try:
        d = {}
        d["self"] = d
        with pytest.raises(RecursionError):
            hooks.dict_to_ns(d)
        deep = current = []
        for _ in range(900):
            current.append([])
            current = current[0]
        assert hooks.dict_to_ns(deep) == deep  # ordinary nesting still converts
    finally:
        sys.setrecursionlimit(limit)


def test_the_interpreters_error_ends_the_conversion():
    # Attribute objects need the module types, looked up by the first conversion that makes
    # one (so in a fresh process); number-keyed dicts do not. A failed lookup is not kept.
    code = textwrap.dedent("""
        import sys
        import mirn_sdk_testing as hooks
        sys.modules["types"] = None
        try:
            hooks.dict_to_ns({"a": {1: 2}})
        except ImportError:
            pass
        else:
            raise SystemExit("no ImportError")
        assert hooks.dict_to_ns({1: [2]}) == {1: [2]}
        del sys.modules["types"]
        import types
        assert hooks.dict_to_ns({"a": 1}) == types.SimpleNamespace(a=1)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)
    assert r.returncode == 0, r.stderr
