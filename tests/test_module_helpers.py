"""The static helpers of MirnClient against independent implementations:
`cryptography` for AES-256-CTR with a zero IV, hashlib for BLAKE2b-256 and
the `base58` package for the key and commitment texts."""
import hashlib
import math
import os
import pathlib
import random
import subprocess
import sys
import textwrap

import base58
import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import mirn_sdk
from module_support import MirnClient

C = MirnClient


def aes_ctr_zero_iv(key, data):
    e = Cipher(algorithms.AES(key), modes.CTR(b"\0" * 16)).encryptor()
    return e.update(data) + e.finalize()


def commitment_oracle(data):
    return base58.b58encode(hashlib.blake2b(data, digest_size=32).digest()).decode()


KEY = bytes(range(32))
# From 64 KiB on the cipher runs without the interpreter lock, writing into the result;
# from 8 MiB on it is split over threads at block boundaries.
SIZES = [0, 1, 15, 16, 17, 1000, 64 * 1024 - 1, 64 * 1024, 3 * 1024 * 1024 + 5, 9 * 1024 * 1024 + 7]


@pytest.mark.parametrize("size", SIZES)
def test_encrypt_and_decrypt_match_aes_ctr(size):
    data = random.Random(size).randbytes(size)
    before = bytes(bytearray(data))
    expected = aes_ctr_zero_iv(KEY, data)
    ct, key_text = C.encrypt_weights(data, KEY)
    assert ct == expected
    assert key_text == base58.b58encode(KEY).decode()
    assert C.decrypt_weights(ct, KEY) == data
    assert C.decrypt_weights(ct, key_text) == data
    assert data == before and ct == expected  # the input is only read; the result is its own


# A child bound to N processors (after a first split cipher, as a worker forked from a process
# that ciphered and then pinned) ciphers 64 MiB while a thread of its own counts the process's
# tasks: the cipher's threads of its own (the split is by the processors the process may run on,
# as the runtime's workers are counted, at most four) and the ciphertext's digest.
CIPHER_UNDER_AFFINITY = textwrap.dedent("""
    import hashlib, os, sys, threading, time
    import mirn_sdk
    mirn_sdk.MirnClient.encrypt_weights(bytes(16 << 20), bytes(32))
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])
    data = bytes(range(256)) * (1 << 18)
    tasks = lambda: len(os.listdir("/proc/self/task"))
    most, done = tasks(), threading.Event()
    def count():
        global most
        while not done.is_set():
            most = max(most, tasks())
            time.sleep(0.0005)
    counter = threading.Thread(target=count)
    counter.start()
    before = tasks()
    ciphertext, _ = mirn_sdk.MirnClient.encrypt_weights(data, bytes(range(32)))
    done.set()
    counter.join()
    print(most - before, hashlib.blake2b(ciphertext).hexdigest())
""")


@pytest.mark.parametrize("processors", [1, 2])
def test_the_cipher_splits_over_the_processors_the_process_may_use(processors):
    if len(os.sched_getaffinity(0)) < processors:
        pytest.skip(f"this process may run on fewer than {processors} processors")
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(mirn_sdk.__file__).resolve().parent))
    done = subprocess.run([sys.executable, "-c", CIPHER_UNDER_AFFINITY, str(processors)], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    threads, digest = done.stdout.split()
    assert int(threads) == processors - 1
    data = bytes(range(256)) * (1 << 18)
    assert digest == hashlib.blake2b(aes_ctr_zero_iv(bytes(range(32)), data)).hexdigest()


def test_random_key_is_returned_and_fresh():
    ct1, k1 = C.encrypt_weights(b"abc")
    ct2, k2 = C.encrypt_weights(b"abc")
    assert k1 != k2 and ct1 != ct2
    raw = base58.b58decode(k1)
    assert len(raw) == 32
    assert ct1 == aes_ctr_zero_iv(raw, b"abc")
    assert C.decrypt_weights(ct1, k1) == b"abc"
    empty_ct, empty_key = C.encrypt_weights(b"")
    assert empty_ct == b"" and len(base58.b58decode(empty_key)) == 32


@pytest.mark.parametrize("key", [
    KEY, bytearray(KEY), list(KEY), tuple(KEY), base58.b58encode(KEY).decode(),
], ids=["bytes", "bytearray", "list", "tuple", "base58"])
def test_key_forms(key):
    ct, key_text = C.encrypt_weights(b"weights", key)
    assert ct == aes_ctr_zero_iv(KEY, b"weights")
    assert key_text == base58.b58encode(KEY).decode()
    assert C.decrypt_weights(ct, key) == b"weights"


def test_wrong_key_gives_wrong_bytes_without_error():
    ct, _ = C.encrypt_weights(b"secret weights", KEY)
    out = C.decrypt_weights(ct, bytes(32))
    assert len(out) == len(ct) and out != b"secret weights"


B58_31 = base58.b58encode(bytes(range(1, 32))).decode()
B58_33 = base58.b58encode(b"\x05" * 33).decode()

KEY_REFUSALS = [
    (bytes(31), "key must be exactly 32 bytes"),
    (bytes(33), "key must be exactly 32 bytes"),
    (bytearray(31), "key must be exactly 32 bytes"),
    ([0] * 31, "key must be exactly 32 bytes"),
    (B58_31, "key must be exactly 32 bytes"),
    (B58_33, "key must be exactly 32 bytes"),
    ("", "key must be exactly 32 bytes"),
    ("1" * 45, "key must be exactly 32 bytes"),
    ("z" * 100_000, "key must be exactly 32 bytes"),  # long text refused without decoding work
    ("0" + B58_31, "Invalid base58 key: Invalid value was given to the function"),
    (B58_31 + "l", "Invalid base58 key: Invalid value was given to the function"),
    ("ab cd", "Invalid base58 key: Invalid value was given to the function"),
    ("\ud800", "key must be bytes or a base58 string"),
    ([256] * 32, "key must be bytes or a base58 string"),
    (["a"] * 32, "key must be bytes or a base58 string"),
    (32, "key must be bytes or a base58 string"),
    (3.5, "key must be bytes or a base58 string"),
    ({1: 2}, "key must be bytes or a base58 string"),
]


@pytest.mark.parametrize("key,text", KEY_REFUSALS)
@pytest.mark.parametrize("method", ["encrypt_weights", "decrypt_weights"])
def test_key_refusals(method, key, text):
    with pytest.raises(ValueError) as e:
        getattr(C, method)(b"data", key)
    assert type(e.value) is ValueError and str(e.value) == text


def test_decrypt_requires_a_key_and_refuses_none():
    with pytest.raises(ValueError) as e:
        C.decrypt_weights(b"data", None)
    assert str(e.value) == "key must be bytes or a base58 string"
    with pytest.raises(ValueError) as e:
        C.decrypt_weights(b"data", key=None)
    assert str(e.value) == "key must be bytes or a base58 string"


@pytest.mark.parametrize("data", [b"", b"abc", bytes(range(256)) * 40, os.urandom(1 << 20)],
                         ids=["empty", "abc", "10k", "1M"])
def test_commitment_is_base58_blake2b_256(data):
    assert C.commitment(data) == commitment_oracle(data)
    assert C.commitment(data=data) == C.commitment(data)


@pytest.mark.parametrize("mirn,krellons", [
    (0.1, 100_000_000),
    (1.005, 1_004_999_999),
    (1e-10, 0),
    (0.0, 0),
    (-0.0, 0),
    (-1.0, 0),
    (math.nan, 0),
    (-math.inf, 0),
    (1e10, 10**19),
    (18446744073.709549568, 18446744073709549568),  # the largest double below 2^64
    (2e10, 2**64 - 1),
    (math.inf, 2**64 - 1),
    (5, 5_000_000_000),
])
def test_to_krellons(mirn, krellons):
    assert C.to_krellons(mirn) == krellons
    assert type(C.to_krellons(mirn)) is int


@pytest.mark.parametrize("krellons,mirn", [
    (0, 0.0),
    (1, 1e-09),
    (1_500_000_000, 1.5),
    (2**64 - 1, 18446744073.709553),
])
def test_to_mirn(krellons, mirn):
    assert C.to_mirn(krellons) == mirn
    assert C.to_mirn(krellons=krellons) == mirn


@pytest.mark.parametrize("kwargs,attrs", [
    ({}, {"url": "u"}),
    ({"size": 5}, {"url": "u", "size": 5}),
    # set in table order, whatever the order of the call's keywords
    ({"decryption_key": "k", "size": 9, "checksum": "c", "encrypted_weights": b"w"},
     {"url": "u", "encrypted_weights": b"w", "checksum": "c", "size": 9, "decryption_key": "k"}),
    ({"encrypted_weights": [1, 2, 3], "decryption_key": "k"},
     {"url": "u", "encrypted_weights": b"\x01\x02\x03", "decryption_key": "k"}),
    ({"checksum": None, "size": None, "encrypted_weights": None}, {"url": "u"}),
    # nothing is checked: neither form is enforced, no checksum is decoded
    ({"checksum": "not base58 0OIl", "size": 0}, {"url": "u", "checksum": "not base58 0OIl", "size": 0}),
])
def test_model_manifest(kwargs, attrs):
    import types
    ns = C.model_manifest("u", **kwargs)
    assert type(ns) is types.SimpleNamespace
    assert list(vars(ns).items()) == list(attrs.items())
    assert type(ns.url) is str
    if "encrypted_weights" in attrs:
        assert type(ns.encrypted_weights) is bytes


def test_model_manifest_by_position():
    ns = C.model_manifest("u", b"w", "c", 3, "k")
    assert list(vars(ns)) == ["url", "encrypted_weights", "checksum", "size", "decryption_key"]
