"""The class Keypair against independent implementations: `mnemonic` for
BIP-39 seeds, SLIP-0010 written out here with hmac, PyNaCl for Ed25519,
hashlib for addresses and signing digests, `bech32` for the key text."""
import hashlib
import hmac
import struct

import bech32
import nacl.signing
import pytest
from mnemonic import Mnemonic

from module_support import Keypair

SECRET = bytes(range(1, 33))
PHRASE = "abandon " * 11 + "about"
PHRASE_24 = ("legal winner thank year wave sausage worth useful legal winner thank year "
             "wave sausage worth useful legal winner thank year wave sausage worth title")


def slip10_ed25519(seed, path=(44, 784, 0, 0, 0)):
    digest = hmac.new(b"ed25519 seed", seed, hashlib.sha512).digest()
    key, chain = digest[:32], digest[32:]
    for index in path:
        data = b"\x00" + key + struct.pack(">I", index | 0x80000000)
        digest = hmac.new(chain, data, hashlib.sha512).digest()
        key, chain = digest[:32], digest[32:]
    return key


def public_key(secret):
    return nacl.signing.SigningKey(secret).verify_key.encode()


def address_of(secret):
    return hashlib.blake2b(b"\x00" + public_key(secret), digest_size=32).hexdigest()


def encoded_of(secret):
    return bech32.bech32_encode("mirnprivkey", bech32.convertbits(b"\x00" + secret, 8, 5))


def tx_data(sender, recipient=bytes([0x33] * 32), krellons=500_000_000):
    coin = bytes([0x11] * 32) + struct.pack("<Q", 7) + b"\x20" + bytes([0x22] * 32)
    kind = b"\x09" + coin + b"\x01" + struct.pack("<Q", krellons) + recipient
    return b"\x00" + kind + sender + b"\x01" + coin


def signed_oracle(secret, data):
    digest = hashlib.blake2b(b"\x00\x00\x01" + data, digest_size=32).digest()
    sig = nacl.signing.SigningKey(secret).sign(digest).signature
    return b"\x01" + b"\x00\x00\x01" + data + b"\x01\x61" + b"\x00" + sig + public_key(secret)


@pytest.mark.parametrize("form", [
    SECRET, bytearray(SECRET), list(SECRET), tuple(SECRET), SECRET.hex(), "0x" + SECRET.hex(),
    SECRET.hex().upper(), "0x" + SECRET.hex().upper(), encoded_of(SECRET),
], ids=["bytes", "bytearray", "list", "tuple", "hex", "0xhex", "HEX", "0xHEX", "bech32"])
def test_from_secret_key_forms_give_the_same_key(form):
    kp = Keypair.from_secret_key(form)
    assert kp.to_secret_key() == SECRET.hex()
    assert kp.address() == address_of(SECRET)
    assert kp.to_encoded() == encoded_of(SECRET)


@pytest.mark.parametrize("secret,text", [
    ("0X" + SECRET.hex(), "Invalid hex string: Invalid character 'X' at position 1"),
    ("mirnprivke", "Invalid hex string: Invalid character 'm' at position 0"),
    ("abc", "Invalid hex string: Odd number of digits"),
    ("0x" + "0" * 63, "Invalid hex string: Odd number of digits"),
    ("0x" + "0" * 62 + "g1", "Invalid hex string: Invalid character 'g' at position 62"),
    (bytes(31), "Secret key must be exactly 32 bytes, got 31"),
    ([1] * 33, "Secret key must be exactly 32 bytes, got 33"),
    ("00" * 33, "Secret key must be exactly 32 bytes, got 33"),
    ("0x", "Secret key must be exactly 32 bytes, got 0"),
    ("", "Secret key must be exactly 32 bytes, got 0"),
    ([256] * 32, "secret_key must be bytes, a hex string, or a Bech32 mirnprivkey1... string"),
    (None, "secret_key must be bytes, a hex string, or a Bech32 mirnprivkey1... string"),
    (5, "secret_key must be bytes, a hex string, or a Bech32 mirnprivkey1... string"),
    ("\ud800", "secret_key must be bytes, a hex string, or a Bech32 mirnprivkey1... string"),
])
def test_from_secret_key_refusals(secret, text):
    with pytest.raises(ValueError) as e:
        Keypair.from_secret_key(secret)
    assert type(e.value) is ValueError and str(e.value) == text


@pytest.mark.parametrize("text", ["mirnprivkey", "mirnprivkey1qqqq", encoded_of(SECRET)[:-1] + "q"])
def test_bad_key_text_is_a_key_error(text):
    for make in (Keypair.from_secret_key, Keypair.from_encoded):
        with pytest.raises(ValueError) as e:
            make(text)
        assert str(e.value).startswith("Key error: Failed to decode key: ")


@pytest.mark.parametrize("phrase", [PHRASE, PHRASE_24, "  " + PHRASE.replace(" ", "\t\n ") + " \n"])
def test_from_mnemonic_derives_along_the_default_path(phrase):
    seed = Mnemonic.to_seed(" ".join(phrase.split()), "")
    secret = slip10_ed25519(seed)
    kp = Keypair.from_mnemonic(phrase)
    assert kp.to_secret_key() == secret.hex()
    assert kp.address() == address_of(secret)


@pytest.mark.parametrize("phrase", ["", "abandon " * 12, "abandon " * 11 + "zzz", "abandon " * 13])
def test_bad_mnemonic_is_a_key_error(phrase):
    with pytest.raises(ValueError) as e:
        Keypair.from_mnemonic(phrase)
    assert str(e.value).startswith("Key error: Invalid mnemonic: ")


def test_generate_gives_fresh_working_keys():
    a, b = Keypair.generate(), Keypair.generate()
    assert a.to_secret_key() != b.to_secret_key()
    secret = bytes.fromhex(a.to_secret_key())
    assert a.address() == address_of(secret)
    assert Keypair.from_encoded(a.to_encoded()).address() == a.address()


def test_address_and_exports():
    kp = Keypair.from_secret_key(SECRET)
    assert len(kp.address()) == 64 and not kp.address().startswith("0x")
    assert kp.to_encoded().startswith("mirnprivkey1") and len(kp.to_encoded()) == 71
    for text in (kp.to_encoded(),):
        assert Keypair.from_encoded(text).to_secret_key() == SECRET.hex()
        assert Keypair.from_secret_key(text).to_secret_key() == SECRET.hex()
    assert type(kp) is Keypair


def test_sign_matches_ed25519_over_the_intent_digest():
    kp = Keypair.from_secret_key(SECRET)
    data = tx_data(bytes.fromhex(kp.address()))
    signed = kp.sign(data)
    assert signed == signed_oracle(SECRET, data)
    assert kp.sign(tx_data_bytes=data) == signed
    # the sender inside the data is not compared with the key
    other = tx_data(bytes(32))
    assert kp.sign(other) == signed_oracle(SECRET, other)


@pytest.mark.parametrize("data,cls,text", [
    (tx_data(bytes(32)) + b"\x00", ValueError, "remaining input"),
    (tx_data(bytes(32))[:-1], ValueError, "unexpected end of input"),
    (b"", ValueError, "unexpected end of input"),
    (bytearray(tx_data(bytes(32))), TypeError,
     "argument 'tx_data_bytes': 'bytearray' object is not an instance of 'bytes'"),
    ("00", TypeError, "argument 'tx_data_bytes': 'str' object is not an instance of 'bytes'"),
])
def test_sign_refusals(data, cls, text):
    kp = Keypair.from_secret_key(SECRET)
    with pytest.raises(cls) as e:
        kp.sign(data)
    assert type(e.value) is cls and str(e.value) == text


@pytest.mark.parametrize("call,text", [
    (lambda: Keypair.from_mnemonic(1), "argument 'mnemonic': 'int' object is not an instance of 'str'"),
    (lambda: Keypair.from_encoded(None), "argument 'encoded': 'None' is not an instance of 'str'"),
    (lambda: Keypair.from_encoded(b"x"), "argument 'encoded': 'bytes' object is not an instance of 'str'"),
    (lambda: Keypair.generate(1), "Keypair.generate() takes no arguments (1 given)"),
])
def test_argument_types(call, text):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == text


def test_methods_need_a_keypair_receiver():
    with pytest.raises(TypeError):
        Keypair.address(object())
    with pytest.raises(TypeError):
        Keypair.sign("x", b"")
