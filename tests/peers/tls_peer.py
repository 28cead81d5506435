"""TLS test peer: the h2 peer behind TLS with a certificate from a throw-away CA (trustme).

Usage: tls_peer.py HOST...   (the names or IP addresses the certificate is valid for)
Prints the port, then the path of the CA's PEM file; exits when stdin closes.
"""
import os
import shutil
import ssl
import sys
import tempfile

import trustme

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import h2_peer  # noqa: E402


def main():
    hosts = sys.argv[1:] or ["localhost", "127.0.0.1"]
    ca = trustme.CA()
    cert = ca.issue_cert(*hosts)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.set_alpn_protocols(["h2"])
    cert.configure_cert(ctx)
    tmp = tempfile.mkdtemp(prefix="mirn-tls-peer-")
    ca_path = os.path.join(tmp, "ca.pem")
    ca.cert_pem.write_to_path(ca_path)

    def wrap(sock):
        return ctx.wrap_socket(sock, server_side=True)

    try:
        h2_peer.serve(wrap=wrap, on_listen=lambda: print(ca_path, flush=True))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
