"""python -m fakenet [--localnet]: serve a fresh fake network on 127.0.0.1 (the full node, whose
port also serves the HTTP download proxy and blob store, and the faucet, scoring and admin
services), print one JSON line with their URLs under the client's option names
({"rpc_url": ..., "faucet_url": ..., "scoring_url": ..., "admin_url": ...}), and stop when stdin
closes. With --localnet the ports are the localnet preset's: 9000, 9123, 9124 and 9125; when
one of them is taken the command fails at once, naming it."""
import argparse
import json
import sys

from .server import FakeNode

LOCALNET_PORTS = {"port": 9000, "faucet_port": 9123, "scoring_port": 9124, "admin_port": 9125}


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="python -m fakenet", description=__doc__.split("\n\n")[0])
    parser.add_argument("--localnet", action="store_true",
                        help="serve on the localnet preset's ports (full node 9000, faucet 9123, scoring 9124, "
                             "admin 9125)")
    args = parser.parse_args(argv)
    node = FakeNode()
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
