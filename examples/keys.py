"""Keys, a signed transaction, encrypted weights and a commitment with mirn_sdk.

Run it through scripts/demo, which builds the module first.
"""
import struct

from mirn_sdk import Keypair, MirnClient

# A well-known test phrase: never hold funds with it.
PHRASE = "abandon " * 11 + "about"


def transfer_coin_tx_data(sender: bytes, recipient: bytes, krellons: int) -> bytes:
    """BCS of a TransactionData that moves `krellons` out of a (made-up) coin."""
    coin = bytes([0x11] * 32) + struct.pack("<Q", 7) + bytes([32]) + bytes([0x22] * 32)
    kind = bytes([9]) + coin + b"\x01" + struct.pack("<Q", krellons) + recipient
    gas = b"\x01" + coin
    return b"\x00" + kind + sender + gas


def main():
    print("== Keys from a mnemonic")
    kp = Keypair.from_mnemonic(PHRASE)
    print(f"  phrase:   {PHRASE}")
    print(f"  address:  {kp.address()}")
    print(f"  key text: {kp.to_encoded()}")
    again = Keypair.from_encoded(kp.to_encoded())
    print(f"  re-imported from its text, same address: {again.address() == kp.address()}")

    print("== A signed transaction")
    recipient = Keypair.from_secret_key(bytes([7] * 32))
    tx_data = transfer_coin_tx_data(bytes.fromhex(kp.address()),
                                    bytes.fromhex(recipient.address()),
                                    MirnClient.to_krellons(0.5))
    signed = kp.sign(tx_data)
    print(f"  transaction data: {len(tx_data)} bytes")
    print(f"  signed transaction: {len(signed)} bytes")
    print(f"  {signed.hex()}")

    print("== Encrypted weights and their commitment")
    weights = bytes(range(256)) * 4
    encrypted, key = MirnClient.encrypt_weights(weights)
    print(f"  weights: {len(weights)} bytes, encrypted: {len(encrypted)} bytes")
    print(f"  key (Base58): {key}")
    print(f"  commitment of the encrypted weights: {MirnClient.commitment(encrypted)}")
    assert MirnClient.decrypt_weights(encrypted, key) == weights
    print("  decrypted with the key: the original bytes")

    print("== Units")
    print(f"  1.5 MIRN = {MirnClient.to_krellons(1.5)} krellons;"
          f" 250000000 krellons = {MirnClient.to_mirn(250_000_000)} MIRN")


if __name__ == "__main__":
    main()
