"""python -m fakenet [--localnet]: serve a fresh fake full node on 127.0.0.1, print the port,
and stop when stdin closes. With --localnet the port is 9000, the localnet preset's full-node
port; when that port is taken the command fails at once."""
import argparse
import sys

from .server import FakeNode

LOCALNET_PORT = 9000


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="python -m fakenet", description=__doc__.split("\n\n")[0])
    parser.add_argument("--localnet", action="store_true",
                        help=f"serve on 127.0.0.1:{LOCALNET_PORT} (the localnet full-node port)")
    args = parser.parse_args(argv)
    node = FakeNode()
    port = LOCALNET_PORT if args.localnet else 0
    try:
        node.start(port=port)
    except OSError as e:
        print(f"fakenet: cannot serve the full node on 127.0.0.1:{port}: {e}; "
              f"is another node using the port?", file=sys.stderr)
        return 1
    print(node.port, flush=True)
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    node.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
