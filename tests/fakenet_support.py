"""Shared by the tests of the fake network (test_fakenet*.py): a grpcio client for its services
and accounts whose transactions are signed by mirn_sdk.Keypair."""
import grpc

from fakenet import bcs, services, text, wire
from fakenet.wire import pb
from module_support import Keypair

EXECUTE_MASK = ["effects", "balance_changes", "objects"]  # what the client reads of an execution
FEE = 1000


def mask(*paths):
    return {"paths": list(paths)}


class Rpc:
    """A grpcio client of one of the fake network's ports: rpc("GetObject", request) gives the
    response message; rpc.bcs("/faucet.Faucet/RequestGas", body) the raw answer of a BCS service."""

    def __init__(self, port):
        self.channel = grpc.insecure_channel(f"127.0.0.1:{port}")

    def _response_class(self, request):
        return getattr(pb, type(request).__name__.replace("Request", "Response"))

    def __call__(self, method, request, **kw):
        call = self.channel.unary_unary(services.path_of(method), request_serializer=type(request).SerializeToString,
                                        response_deserializer=self._response_class(request).FromString)
        return call(request, **kw)

    def stream(self, method, request, raw=False, **kw):
        """The server-streaming view of any method (raw=True: message bodies as bytes)."""
        deserializer = None if raw else self._response_class(request).FromString
        call = self.channel.unary_stream(services.path_of(method), request_serializer=type(request).SerializeToString,
                                         response_deserializer=deserializer)
        return call(request, **kw)

    def bcs(self, path, body: bytes, **kw) -> bytes:
        return self.channel.unary_unary(path)(body, **kw)

    def close(self):
        self.channel.close()


class Account:
    """A mirn_sdk key pair with its address bytes, and coins seeded on the node."""

    def __init__(self, node, *balances, keypair=None):
        self.node = node
        self.keypair = keypair or Keypair.generate()
        self.address = bytes.fromhex(self.keypair.address())
        self.coins = [node.ledger.add_coin(self.address, b) for b in balances]

    def gas(self):
        """The account's coins as the client pays gas: every coin, largest balance first."""
        coins = self.node.ledger.owned(self.address, "Coin")
        return [c.ref for c in sorted(coins, key=lambda c: -c.coin_balance)]

    def request(self, kind: bcs.Kind, gas=None, flip=None):
        """ExecuteTransactionRequest of a kind signed by mirn_sdk (gas: the given objects or
        references, else `gas()`); `flip` changes one signature byte."""
        gas = self.gas() if gas is None else [c.ref if hasattr(c, "ref") else c for c in gas]
        data = bcs.TransactionData(kind, self.address, gas)
        signed_bytes = self.keypair.sign(data.encode())
        signed = bcs.decode_signed_transaction(signed_bytes)
        assert signed.encode() == signed_bytes and signed.data.encode() == data.encode()
        signature = bytearray(signed.signatures[0])
        if flip is not None:
            signature[flip] ^= 0x01
        return pb.ExecuteTransactionRequest(transaction=wire.transaction_to_wire(signed.data),
                                            signatures=[wire.signature_to_wire(bytes(signature))],
                                            read_mask=mask(*EXECUTE_MASK))

    def execute(self, rpc, name: str, gas=None, **args):
        """Executes the kind `name` with these fields; returns the effects."""
        return rpc("ExecuteTransaction", self.request(bcs.Kind(name, args), gas)).transaction.effects

    def coin_ref(self):
        """The current reference of the account's largest coin."""
        return self.gas()[0]


def transfer(coin, recipient: bytes, amount):
    return bcs.Kind("TransferCoin", {"coin": coin.ref, "amount": amount, "recipient": recipient})


def created_ids(effects) -> list:
    return [text.parse_hex32(c.object_id) for c in effects.changed_objects if c.id_operation == 2]
