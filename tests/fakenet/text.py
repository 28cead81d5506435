"""Text forms of addresses, object ids and digests as the full node reads and writes them.

Addresses print as 64 lowercase hex digits without a prefix, object ids as "0x" and 64 digits
(but without the prefix inside object references and object messages),
digests as Base58 of exactly 32 bytes. The parsers accept what a node accepts from any client:
"0x" followed by up to 64 hex digits (left-padded), or exactly 64 hex digits.
"""
import string

import base58

_HEX = set(string.hexdigits)


def hex_address(b: bytes) -> str:
    return b.hex()


def hex_id(b: bytes) -> str:
    return "0x" + b.hex()


def ref_id(b: bytes) -> str:
    """An object id inside an object reference or an object message: 64 hex digits, no "0x"."""
    return b.hex()


def b58(b: bytes) -> str:
    return base58.b58encode(b).decode()


def parse_hex32(text: str) -> bytes:
    """An address or object id; ValueError when the text is neither accepted form."""
    if text.startswith("0x"):
        digits = text[2:]
        if len(digits) > 64:
            raise ValueError(f"more than 64 hex digits: {text!r}")
        digits = digits.rjust(64, "0")
    elif len(text) == 64:
        digits = text
    else:
        raise ValueError(f"not an address or object id: {text!r}")
    if not set(digits) <= _HEX:
        raise ValueError(f"not hex: {text!r}")
    return bytes.fromhex(digits)


def parse_digest(text: str) -> bytes:
    """A Base58 digest of exactly 32 bytes; ValueError otherwise."""
    try:
        b = base58.b58decode(text.encode("ascii"))
    except (ValueError, UnicodeEncodeError):
        raise ValueError(f"not Base58: {text!r}") from None
    if len(b) != 32 or not text:
        raise ValueError(f"not a 32-byte digest: {text!r}")
    return b
