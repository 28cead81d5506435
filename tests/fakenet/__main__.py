"""python -m fakenet [--localnet] [--coin ADDRESS:KRELLONS ...] [--conflicting-coin ADDRESS:KRELLONS ...]:
serve a fresh fake network on 127.0.0.1 (the full node, whose port also serves the HTTP download
proxy and blob store, and the faucet, scoring and admin services), print one JSON line with their
URLs under the client's option names ({"rpc_url": ..., "faucet_url": ..., "scoring_url": ...,
"admin_url": ...}), and stop when stdin closes. With --localnet the ports are the localnet
preset's: 9000, 9123, 9124 and 9125; when one of them is taken the command fails at once, naming
it. --coin seeds a coin of KRELLONS for ADDRESS (64 hex digits, or "0x" and up to 64);
--conflicting-coin seeds one whose first use in a transaction is refused as a lock conflict, as
when another transaction holds it."""
import argparse
import json
import sys

from . import text
from .server import FakeNode

LOCALNET_PORTS = {"port": 9000, "faucet_port": 9123, "scoring_port": 9124, "admin_port": 9125}


def _coin(value: str):
    address, sep, amount = value.rpartition(":")
    try:
        if not sep:
            raise ValueError("expected ADDRESS:KRELLONS")
        return text.parse_hex32(address), int(amount)
    except ValueError as e:
        raise argparse.ArgumentTypeError(f"{value!r}: {e}") from None


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="python -m fakenet", description=__doc__.split("\n\n")[0])
    parser.add_argument("--localnet", action="store_true",
                        help="serve on the localnet preset's ports (full node 9000, faucet 9123, scoring 9124, "
                             "admin 9125)")
    parser.add_argument("--coin", type=_coin, action="append", default=[], metavar="ADDRESS:KRELLONS",
                        help="seed a coin for an address")
    parser.add_argument("--conflicting-coin", type=_coin, action="append", default=[], metavar="ADDRESS:KRELLONS",
                        help="seed a coin whose first use is refused as a lock conflict")
    args = parser.parse_args(argv)
    node = FakeNode()
    for address, amount in args.coin:
        node.ledger.add_coin(address, amount)
    for address, amount in args.conflicting_coin:
        node.ledger.lock_object(node.ledger.add_coin(address, amount).object_id, refusals=1)
    try:
        node.start(**(LOCALNET_PORTS if args.localnet else {}))
    except OSError as e:
        print(f"fakenet: {e}; is another node using the port?", file=sys.stderr)
        return 1
    print(json.dumps(node.urls), flush=True)
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    node.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
