#!/usr/bin/env python3
"""Golden vectors for platform/encoding (hex, Base58, Base64, Bech32, multiaddr).

Every expected value comes from an independent library or a published test
vector list: Python's bytes.hex and base64, the `base58` package, the `bech32`
package (the BIP-173 reference code) with the published BIP-173 and BIP-350
strings, hashlib and the `multiaddr` package.

    gen_encoding.py           write tests/vectors/encoding.json
    gen_encoding.py --check   exit 1 if the committed file differs
"""
import base64
import hashlib
import json
import pathlib
import random
import sys

import base58
import bech32
from multiaddr import Multiaddr
from vectorlib import write_or_check

OUT = pathlib.Path(__file__).resolve().parent / "encoding.json"
SEED = 20260101

# Published constant of the Bech32m checksum (BIP-350).
BECH32M_CONST = 0x2BC830A3


def rand_bytes(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n))


# ---------------------------------------------------------------- hex

def gen_hex(rng):
    values = [b"", b"\x00", b"\x00\x00\xff", bytes(range(256)), rand_bytes(rng, 32)]
    out = []
    for v in values:
        text = v.hex()
        out.append({"hex": text, "text": text})
    # Uppercase and mixed-case inputs decode to the same bytes.
    for v in (rand_bytes(rng, 32), rand_bytes(rng, 5)):
        out.append({"hex": v.hex(), "text": v.hex().upper()})
        mixed = "".join(c.upper() if i % 3 == 0 else c for i, c in enumerate(v.hex()))
        out.append({"hex": v.hex(), "text": mixed})
    return out


# ---------------------------------------------------------------- Base58

def gen_base58(rng):
    values = [b"", b"\x00", b"\x00\x00", b"\x01", b"\x39", b"\x3a", b"\xff", b"\x00\x00\x01",
              b"hello world", bytes(32), b"\xff" * 32, b"\x00" + b"\xff" * 31,
              b"\x00" * 31 + b"\x01", hashlib.blake2b(b"", digest_size=32).digest(),
              hashlib.sha256(b"mirn").digest()]
    for size in (31, 32, 33):
        for zeros in (0, 1, 2, 5):
            values.append(bytes(zeros) + rand_bytes(rng, size - zeros))
    for size in (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 20, 25, 48, 64, 100, 257):
        values.append(rand_bytes(rng, size))
    out = []
    for v in values:
        text = base58.b58encode(v).decode()
        assert base58.b58decode(text) == v
        out.append({"hex": v.hex(), "text": text})
    return out


# ---------------------------------------------------------------- Base64

def gen_base64(rng):
    values = [b"", b"f", b"fo", b"foo", b"foob", b"fooba", b"foobar"]  # RFC 4648 section 10
    values += [rand_bytes(rng, n) for n in (1, 2, 3, 4, 5, 31, 32, 33, 48, 96, 200)]
    values.append(bytes(range(256)))
    out = []
    for v in values:
        text = base64.b64encode(v).decode()
        out.append({"hex": v.hex(), "text": text, "unpadded": text.rstrip("=")})
    return out


# ---------------------------------------------------------------- Bech32

# BIP-173, "Test vectors": valid Bech32 strings.
BIP173_VALID = [
    "A12UEL5L",
    "a12uel5l",
    "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
    "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
    "11" + "q" * 82 + "c8247j",
    "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
    "?1ezyfcl",
]

# BIP-173, "Test vectors": invalid Bech32 strings, with the published reason.
BIP173_INVALID = [
    ["\x201nwldj5", "HRP character out of range"],
    ["\x7f1axkwrx", "HRP character out of range"],
    ["\x801eym55h", "HRP character out of range"],
    ["an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
     "overall max length exceeded"],
    ["pzry9x0s0muk", "No separator character"],
    ["1pzry9x0s0muk", "Empty HRP"],
    ["x1b4n0q5v", "Invalid data character"],
    ["li1dgmt3", "Too short checksum"],
    ["de1lg7wt\xff", "Invalid character in checksum"],
    ["A1G7SGD8", "checksum calculated with uppercase form of HRP"],
    ["10a06t8", "empty HRP"],
    ["1qzzfhee", "empty HRP"],
]

# BIP-350, "Test vectors for Bech32m": valid Bech32m strings; a classic Bech32
# decoder must refuse every one of them.
BIP350_VALID_BECH32M = [
    "A1LQFN3A",
    "a1lqfn3a",
    "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6",
    "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx",
    "11llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllludsr8",
    "split1checkupstagehandshakeupstreamerranterredcaperredlc445v",
    "?1v759aa",
]

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def bech32m_encode(hrp, words):
    values = bech32.bech32_hrp_expand(hrp) + list(words)
    polymod = bech32.bech32_polymod(values + [0] * 6) ^ BECH32M_CONST
    checksum = [(polymod >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + "1" + "".join(CHARSET[d] for d in list(words) + checksum)


def words_to_bytes(words):
    """Bytes of 5-bit words under BIP-173 rules, or None (bad padding)."""
    out = bech32.convertbits(words, 5, 8, False)
    return None if out is None else bytes(out)


def gen_bech32(rng):
    valid = []
    for text in BIP173_VALID:
        hrp, words = bech32.bech32_decode(text)
        assert hrp is not None, text
        data = words_to_bytes(words)
        valid.append({"text": text, "hrp": hrp, "hex": None if data is None else data.hex()})

    invalid = []
    for text, reason in BIP173_INVALID:
        assert bech32.bech32_decode(text) == (None, None), text
        invalid.append({"text": text, "reason": reason})

    bech32m = []
    for text in BIP350_VALID_BECH32M:
        assert bech32.bech32_decode(text) == (None, None), text
        low = text.lower()
        pos = low.rfind("1")
        words = [CHARSET.find(c) for c in low[pos + 1:]]
        assert bech32.bech32_polymod(bech32.bech32_hrp_expand(low[:pos]) + words) == BECH32M_CONST
        bech32m.append(text)

    # Encodings of byte strings: private-key texts (flag 0x00 and a 32-byte
    # secret under "mirnprivkey"), other HRPs and sizes up to the 90-character
    # limit.
    encode = []
    cases = [("mirnprivkey", b"\x00" + rand_bytes(rng, 32)) for _ in range(4)]
    cases += [("mirnprivkey", b"\x00" + bytes(32)), ("mirnprivkey", b"\x00" + b"\xff" * 32)]
    cases += [("a", b""), ("bc", bytes(20)), ("tb", rand_bytes(rng, 32)), ("x", rand_bytes(rng, 1)),
              ("hrp", rand_bytes(rng, 4)), ("1", rand_bytes(rng, 10)), ("!~", rand_bytes(rng, 7)),
              ("a", rand_bytes(rng, 51))]
    for hrp, data in cases:
        words = bech32.convertbits(data, 8, 5, True)
        text = bech32.bech32_encode(hrp, words)
        assert len(text) <= 90
        assert bech32.bech32_decode(text) == (hrp, words)
        encode.append({"hrp": hrp, "hex": data.hex(), "text": text,
                       "bech32m": bech32m_encode(hrp, words)})

    # One data character changed: the checksum no longer holds.
    wrong_checksum = []
    for case in encode[:4]:
        text = case["text"]
        pos = text.rfind("1") + 1 + rng.randrange(len(text) - text.rfind("1") - 1)
        repl = CHARSET[(CHARSET.find(text[pos]) + 1 + rng.randrange(31)) % 32]
        bad = text[:pos] + repl + text[pos + 1:]
        assert bech32.bech32_decode(bad) == (None, None)
        wrong_checksum.append(bad)

    # Valid checksums over 5-bit data that does not regroup into bytes:
    # non-zero padding bits, or five or more leftover bits.
    bad_padding = []
    for words in ([1], [0], [0, 0, 0], [0, 1], [31, 31, 31, 31, 31, 31, 1],
                  [0] * 52 + [1], [0] * 54):
        text = bech32.bech32_encode("mirnprivkey", words)
        assert bech32.bech32_decode(text) == ("mirnprivkey", words)
        assert words_to_bytes(words) is None
        bad_padding.append(text)

    return {"bip173_valid": valid, "bip173_invalid": invalid, "bip350_bech32m": bech32m,
            "encode": encode, "wrong_checksum": wrong_checksum, "bad_padding": bad_padding}


# ---------------------------------------------------------------- multiaddr

def peer_ids(rng):
    ed25519_key = bytes([0x08, 0x01, 0x12, 0x20]) + rand_bytes(rng, 32)  # protobuf PublicKey
    identity = bytes([0x00, len(ed25519_key)]) + ed25519_key
    sha = bytes([0x12, 0x20]) + hashlib.sha256(rand_bytes(rng, 64)).digest()
    return [base58.b58encode(identity).decode(), base58.b58encode(sha).decode()]


def gen_multiaddr(rng):
    ed_peer, sha_peer = peer_ids(rng)
    texts = [
        "",
        "/ip4/127.0.0.1",
        "/ip4/0.0.0.0/tcp/0",
        "/ip4/255.255.255.255/tcp/65535",
        "/ip4/127.0.0.1/tcp/8080",
        "/ip4/10.0.0.1/tcp/8080/http",
        "/ip4/1.2.3.4/udp/9000/quic",
        "/ip4/1.2.3.4/udp/9000/quic-v1",
        "/ip4/1.2.3.4/udp/1/quic-v1/webtransport",
        "/ip6/::/tcp/1",
        "/ip6/::1/tcp/443/https",
        "/ip6/2001:db8::1/udp/53",
        "/ip6/2001:db8:85a3::8a2e:370:7334/tcp/80",
        "/ip6/fe80::1:2:3:4/tcp/1",
        "/ip6/1:0:0:1:0:0:0:1/tcp/2",
        "/ip6/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/udp/65535",
        "/ip6/::ffff:1.2.3.4/tcp/1",
        "/ip6zone/eth0/ip6/fe80::1/tcp/4001",
        "/dns/localhost/tcp/9000/http",
        "/dns/validator-0.mirn.example/tcp/8080/https",
        "/dns4/example.com/udp/443/quic-v1",
        "/dns6/example.com/tcp/443/wss",
        "/dnsaddr/bootstrap.example.org",
        "/dns/ex\u00e4mple.com/tcp/1",
        "/ip4/1.2.3.4/tcp/80/ws",
        "/ip4/1.2.3.4/tcp/443/tls/sni/example.com/ws",
        "/ip4/1.2.3.4/tcp/1/noise",
        "/ip4/1.2.3.4/sctp/5000",
        "/ip4/1.2.3.4/dccp/5000",
        "/ip4/1.2.3.4/udp/1/utp",
        "/ip4/1.2.3.4/udp/1/udt",
        "/ip4/1.2.3.4/udp/1/webrtc-direct",
        "/webrtc",
        "/p2p-circuit",
        "/p2p/" + ed_peer,
        "/p2p/" + sha_peer,
        "/p2p/QmcgpsyWgH8Y8ajJz1Cu72KnS5uo2Aa2LpzU7kinSupNKC",
        "/p2p/12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA",
        "/ip4/1.2.3.4/tcp/4001/p2p/" + ed_peer,
        "/ip4/1.2.3.4/tcp/4001/p2p/" + ed_peer + "/p2p-circuit/p2p/" + sha_peer,
        "/tcp/1/tcp/2",
        "/http",
    ]
    valid = []
    for text in texts:
        m = Multiaddr(text)
        assert Multiaddr(bytes(m)) == m
        valid.append({"text": text, "canonical": str(m), "hex": bytes(m).hex()})

    # Refused by the oracle; each must be refused by us too.
    bad_texts = [
        "/foo", "/ip4", "/ip4/1.2.3", "/ip4/256.1.1.1", "/ip4/1.2.3.4.5", "/ip4/01.2.3.4",
        "/ip4/a.b.c.d", "/ip6/1::2::3", "/ip6/fe80::1%eth0", "/ip6/12345::", "/ip6",
        "/tcp", "/tcp/65536", "/tcp/-1", "/tcp/abc", "/udp/99999999999999999999",
        "/dns", "/dns/", "/http/80", "/quic/1", "/p2p", "/p2p/abc", "/p2p/0OIl",
        "/ip4/1.2.3.4/tcp/1/foo", "/ipfs/QmcgpsyWgH8Y8ajJz1Cu72KnS5uo2Aa2LpzU7kinSupNKC",
    ]
    invalid = []
    for text in bad_texts:
        try:
            Multiaddr(text)
        except Exception:  # noqa: BLE001 - the oracle's error types vary
            invalid.append(text)
            continue
        raise AssertionError("oracle accepts " + text)

    bad_bytes = [
        "0601",            # tcp short
        "35",              # dns without length
        "3500",            # dns empty
        "a50300",          # p2p empty
        "a503021220",      # p2p multihash digest missing
        "0680000001",      # tcp value then a truncated protocol code
        "ff",              # truncated varint code
        "e707",            # unknown code 999
        "0401020304e707",  # unknown code after a valid component
    ]
    invalid_bytes = []
    for h in bad_bytes:
        try:
            str(Multiaddr(bytes.fromhex(h)))  # the oracle checks bytes when printing
        except Exception:  # noqa: BLE001
            invalid_bytes.append(h)
            continue
        raise AssertionError("oracle accepts bytes " + h)

    return {"valid": valid, "invalid_text": invalid, "invalid_bytes": invalid_bytes}


def generate():
    rng = random.Random(SEED)
    doc = {
        "_about": "Generated by tests/vectors/gen_encoding.py from independent libraries; do not edit.",
        "hex": gen_hex(rng),
        "base58": gen_base58(rng),
        "base64": gen_base64(rng),
        "bech32": gen_bech32(rng),
        "multiaddr": gen_multiaddr(rng),
    }
    return json.dumps(doc, indent=1, ensure_ascii=True) + "\n"



def main() -> int:
    return write_or_check(OUT, generate())


if __name__ == "__main__":
    sys.exit(main())
