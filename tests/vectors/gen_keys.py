#!/usr/bin/env python3
"""Golden vectors for key derivation, from independent libraries only.

- BIP-39 entropy <-> phrase and seeds: the `mnemonic` package.
- SLIP-0010 Ed25519: the published test vectors 1 and 2, re-derived here with
  hmac/hashlib and PyNaCl and checked against the published table.
- Default-path keys of phrases: hmac/hashlib (SLIP-0010), PyNaCl (public key),
  hashlib BLAKE2b-256 (address).

Writes tests/vectors/keys.json; `--check` compares with the committed file.
"""
import hashlib
import hmac
import json
import pathlib
import random
import sys

import nacl.signing
from mnemonic import Mnemonic
from vectorlib import write_or_check

OUT = pathlib.Path(__file__).resolve().parent / "keys.json"
H = 0x80000000

M = Mnemonic("english")

# Published SLIP-0010 ed25519 vectors: (path, chain code, private key, public key).
# The public key carries the leading 0x00 byte used in the published table.
SLIP10_PUBLISHED = [
    {
        "seed": "000102030405060708090a0b0c0d0e0f",
        "chain": [
            ([], "90046a93de5380a72b5e45010748567d5ea02bbf6522f979e05c0d8d8ca9fffb",
             "2b4be7f19ee27bbf30c667b642d5f4aa69fd169872f8fc3059c08ebae2eb19e7",
             "00a4b2856bfec510abab89753fac1ac0e1112364e7d250545963f135f2a33188ed"),
            ([0], "8b59aa11380b624e81507a27fedda59fea6d0b779a778918a2fd3590e16e9c69",
             "68e0fe46dfb67e368c75379acec591dad19df3cde26e63b93a8e704f1dade7a3",
             "008c8a13df77a28f3445213a0f432fde644acaa215fc72dcdf300d5efaa85d350c"),
            ([0, 1], "a320425f77d1b5c2505a6b1b27382b37368ee640e3557c315416801243552f14",
             "b1d0bad404bf35da785a64ca1ac54b2617211d2777696fbffaf208f746ae84f2",
             "001932a5270f335bed617d5b935c80aedb1a35bd9fc1e31acafd5372c30f5c1187"),
            ([0, 1, 2], "2e69929e00b5ab250f49c3fb1c12f252de4fed2c1db88387094a0f8c4c9ccd6c",
             "92a5b23c0b8a99e37d07df3fb9966917f5d06e02ddbd909c7e184371463e9fc9",
             "00ae98736566d30ed0e9d2f4486a64bc95740d89c7db33f52121f8ea8f76ff0fc1"),
            ([0, 1, 2, 2], "8f6d87f93d750e0efccda017d662a1b31a266e4a6f5993b15f5c1f07f74dd5cc",
             "30d1dc7e5fc04c31219ab25a27ae00b50f6fd66622f6e9c913253d6511d1e662",
             "008abae2d66361c879b900d204ad2cc4984fa2aa344dd7ddc46007329ac76c429c"),
            ([0, 1, 2, 2, 1000000000], "68789923a0cac2cd5a29172a475fe9e0fb14cd6adb5ad98a3fa70333e7afa230",
             "8f94d394a8e8fd6b1bc2f3f49f5c47e385281d5c17e65324b0f62483e37e8793",
             "003c24da049451555d51a7014a37337aa4e12d41e485abccfa46b47dfb2af54b7a"),
        ],
    },
    {
        "seed": "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a2"
                "9f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542",
        "chain": [
            ([], "ef70a74db9c3a5af931b5fe73ed8e1a53464133654fd55e7a66f8570b8e33c3b",
             "171cb88b1b3c1db25add599712e36245d75bc65a1a5c9e18d76f9f2b1eab4012",
             "008fe9693f8fa62a4305a140b9764c5ee01e455963744fe18204b4fb948249308a"),
            ([0], "0b78a3226f915c082bf118f83618a618ab6dec793752624cbeb622acb562862d",
             "1559eb2bbec5790b0c65d8693e4d0875b1747f4970ae8b650486ed7470845635",
             "0086fab68dcb57aa196c77c5f264f215a112c22a912c10d123b0d03c3c28ef1037"),
            ([0, 2147483647], "138f0b2551bcafeca6ff2aa88ba8ed0ed8de070841f0c4ef0165df8181eaad7f",
             "ea4f5bfe8694d8bb74b7b59404632fd5968b774ed545e810de9c32a4fb4192f4",
             "005ba3b9ac6e90e83effcd25ac4e58a1365a9e35a3d3ae5eb07b9e4d90bcf7506d"),
            ([0, 2147483647, 1], "73bd9fff1cfbde33a1b846c27085f711c0fe2d66fd32e139d3ebc28e5a4a6b90",
             "3757c7577170179c7868353ada796c839135b3d30554bbb74a4b1e4a5a58505c",
             "002e66aa57069c86cc18249aecf5cb5a9cebbfd6fadeab056254763874a9352b45"),
            ([0, 2147483647, 1, 2147483646], "0902fe8a29f9140480a00ef244bd183e8a13288e4412d8389d140aac1794825a",
             "5837736c89570de861ebc173b1086da4f505d4adb387c6a1b1342d5e4ac9ec72",
             "00e33c0f7d81d843c572275f287498e8d408654fdf0d1e065b84e2e6f157aab09b"),
            ([0, 2147483647, 1, 2147483646, 2], "5d70af781f3a37b829f0d060924d5e960bdc02e85423494afc0b1a41bbe196d4",
             "551d333177df541ad876a60ea71f00447931c0a9da16f227c11ea080d7391b8d",
             "0047150c75db263559a70d5778bf36abbab30fb061ad69f69ece61a72b0cfa4fc0"),
        ],
    },
]

# Published BIP-39 vector (passphrase "TREZOR"), checked against the package.
BIP39_PUBLISHED = (
    "00000000000000000000000000000000",
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
    "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f001698e7463b04",
)

ENGLISH_TXT_SHA256 = "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda"

# Composed, compatibility and precomposed characters whose NFKD differs.
UNICODE_PASSPHRASE = "\u00dcn\u00efc\u00f6d\u00e9 \ufb01\u3000\uff50\u00bd\u2460"


def slip10(seed: bytes, path):
    i = hmac.new(b"ed25519 seed", seed, hashlib.sha512).digest()
    key, chain = i[:32], i[32:]
    for child in path:
        data = b"\x00" + key + (child | H).to_bytes(4, "big")
        i = hmac.new(chain, data, hashlib.sha512).digest()
        key, chain = i[:32], i[32:]
    return key, chain


def public_key(secret: bytes) -> bytes:
    return bytes(nacl.signing.SigningKey(secret).verify_key)


def address(pk: bytes) -> bytes:
    return hashlib.blake2b(b"\x00" + pk, digest_size=32).digest()


def slip10_vectors():
    out = []
    for vec in SLIP10_PUBLISHED:
        seed = bytes.fromhex(vec["seed"])
        for path, chain_hex, priv_hex, pub_hex in vec["chain"]:
            key, chain = slip10(seed, path)
            pk = public_key(key)
            assert chain.hex() == chain_hex, (path, "chain code")
            assert key.hex() == priv_hex, (path, "private key")
            assert "00" + pk.hex() == pub_hex, (path, "public key")
            out.append({
                "seed": vec["seed"],
                "path": [c | H for c in path],
                "chain_code": chain_hex,
                "private_key": priv_hex,
                "public_key": pub_hex[2:],
            })
    return out


def bip39_vectors():
    entropy_hex, phrase, seed_hex = BIP39_PUBLISHED
    assert M.to_mnemonic(bytes.fromhex(entropy_hex)) == phrase
    assert M.to_seed(phrase, "TREZOR").hex() == seed_hex

    rng = random.Random(0x5EED39)
    entropies = []
    for n in (16, 20, 24, 28, 32):
        entropies += [b"\x00" * n, b"\x7f" * n, b"\x80" * n, b"\xff" * n, rng.randbytes(n)]
    out = []
    for e in entropies:
        phrase = M.to_mnemonic(e)
        assert bytes(M.to_entropy(phrase)) == e
        out.append({
            "entropy": e.hex(),
            "phrase": phrase,
            "seed_trezor": M.to_seed(phrase, "TREZOR").hex(),
            "seed_empty": M.to_seed(phrase, "").hex(),
        })
    return out


def derived_vectors():
    """Default-path (m/44'/784'/0'/0'/0') keys of phrases, empty passphrase."""
    rng = random.Random(0xD3A1)
    phrases = [
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
        "legal winner thank year wave sausage worth useful legal winner thank yellow",
    ]
    for n in (16, 20, 24, 28, 32, 16, 32):
        phrases.append(M.to_mnemonic(rng.randbytes(n)))
    default = [44, 784, 0, 0, 0]
    other = [44, 784, 1, 0, 0]
    out = []
    for phrase in phrases:
        seed = M.to_seed(phrase, "")
        for path in (default, other):
            key, _ = slip10(seed, path)
            pk = public_key(key)
            out.append({
                "phrase": phrase,
                "path": [c | H for c in path],
                "secret": key.hex(),
                "public_key": pk.hex(),
                "address": address(pk).hex(),
            })
    return out


def render() -> str:
    words = M.wordlist
    # The list as a file, one word per line; the published digest of english.txt.
    wordlist_sha256 = hashlib.sha256("".join(w + "\n" for w in words).encode()).hexdigest()
    assert wordlist_sha256 == ENGLISH_TXT_SHA256
    phrase = BIP39_PUBLISHED[1]
    doc = {
        # The package normalises the passphrase to NFKD before salting.
        "unicode_passphrase": {
            "phrase": phrase,
            "passphrase": UNICODE_PASSPHRASE,
            "seed": M.to_seed(phrase, UNICODE_PASSPHRASE).hex(),
        },
        "wordlist_sha256": wordlist_sha256,
        "bip39": bip39_vectors(),
        "slip10": slip10_vectors(),
        "derived": derived_vectors(),
    }
    return json.dumps(doc, indent=1, ensure_ascii=False) + "\n"



def main() -> int:
    return write_or_check(OUT, render())


if __name__ == "__main__":
    sys.exit(main())
