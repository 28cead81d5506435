"""HTTP test peer for the download client: a small HTTP/1.1 server on 127.0.0.1.

Usage: http_peer.py [--tls] [--connect-fields N]
Prints its port (and, with --tls, the path of the throw-away CA's PEM file, the
certificate being valid for 127.0.0.1 and localhost); exits when stdin closes.

Paths:
  /bytes/N              200 with N bytes (i % 251)
  /text/T               200 with the text T
  /status/C?body=B      status C with body B (none for 204 and 304)
  /invalid-utf8/C       status C whose body is not valid UTF-8
  /broken/C             status C announcing 100 bytes, sending 5, then closing
  /huge-length[/N]     200 announcing N (default 10**15) bytes, sending 10, then closing
  /redirect/N           302 to /redirect/N-1; /redirect/0 answers 200 "redirected"
  /redirect-to?url=U    302 to U
  /hang                 never answers (until the client goes away)
  /trickle              200 announcing 10**6 bytes, one byte every 50 ms
  /zstd                 200, Content-Encoding zstd, body "hello zstd " * 1000 compressed
  /zstd-bad             200, Content-Encoding zstd, a body that is not zstd
  /bomb/E?size=N&unit=U&status=C
                        status C (default 200) with Content-Encoding E and a body that decodes
                        to U (default "0123456789abcdef") repeated to N bytes (bombs.py; E
                        "identity": that text itself, with no Content-Encoding)
  /framed/F/E?size=N&unit=U&status=C&transfer=1&field=NAME:VALUE&trailer=NAME:VALUE&trailer_bytes=T&window_log=W&members=M
                        the same body framed as F ("length", "chunked" or "close": ended by
                        closing the connection; framing.py), its encoding E named in
                        Transfer-Encoding with transfer=1, each field (in order, "location"
                        among them) after the framing's own, each trailer after a chunked body,
                        then T bytes of filler trailers; a zstd frame naming a window of 2^W,
                        a gzip body in M members
  /stacked-zstd/L?skip=N
                        200 with L zstd codings in one Content-Encoding field, decoding to
                        "hello", each inner coding N bytes larger (bombs.stacked_zstd)
  /headers              200, the request's headers as a JSON list of [name, value]
  /conn                 200, the client's port (tells connection reuse apart)
  /model/ID, /data/ID   200 "proxy " followed by the path
  /log                  200, the JSON list of paths requested so far (this one excluded)
A request whose target is an absolute URL (a forward-proxy request) answers
200 "via proxy " followed by that URL. A CONNECT (an https request through this peer as its proxy)
is answered as its target's host says:
  127.0.0.1, localhost  "200 Connection established" with N bytes of filler fields (--connect-fields
                        N, default 0), then a tunnel to that port on 127.0.0.1
  silent.test           nothing
  refused-short.test    407 with a body of 7 bytes
  bad-gateway.test      502 with a body of 7 bytes
  refused-silent.test   a 407 status line, then nothing
  disguised.test        a 200 status line, then a line "HTTP/1.1 407 ..." among the fields, then a
                        chunked body that never ends
  endless-head.test     a 200 status line, then fields that never end
  any other host        407 with a chunked body that never ends
What never ends is sent as fast as the client takes it, and what ends is followed by nothing, until
the client closes the connection (or 60 s have passed). The peer logs "CONNECT {target}" as it comes and
then "CONNECT {target} closed" (a tunnel logs nothing more).
"""
import json
import os
import select
import socket
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import zstandard

import bombs
import framing

ZSTD_TEXT = b"hello zstd " * 1000
ENDLESS_PIECE = b"x" * 65536
ENDLESS_CHUNK = b"%x\r\n" % len(ENDLESS_PIECE) + ENDLESS_PIECE + b"\r\n"
CONNECT_FIELD_BYTES = 0  # --connect-fields
REFUSAL = b"HTTP/1.1 407 Proxy Authentication Required\r\n"
# The CONNECT answers by target host that are sent whole: (head, then a piece sent without end or
# None to wait for the client to close).
CONNECT_ANSWERS = {
    "silent.test": (b"", None),
    "refused-short.test": (REFUSAL + b"Content-Length: 7\r\n\r\nrefused", None),
    "bad-gateway.test": (b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 7\r\n\r\nnothing", None),
    "refused-silent.test": (REFUSAL, None),
    "disguised.test": (b"HTTP/1.1 200 Connection established\r\n" + REFUSAL + b"Transfer-Encoding: chunked\r\n\r\n",
                       ENDLESS_CHUNK),
    "endless-head.test": (b"HTTP/1.1 200 Connection established\r\n", (b"X-Filler: " + b"f" * 1000 + b"\r\n") * 64),
}
ENDLESS_REFUSAL = (REFUSAL + b"Transfer-Encoding: chunked\r\n\r\n", ENDLESS_CHUNK)
LOG = []
LOG_LOCK = threading.Lock()


def log(entry):
    with LOG_LOCK:
        LOG.append(entry)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body go out in separate writes: without this each response
    # waits for the client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def send(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if code not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if code not in (204, 304):
            self.wfile.write(body)

    def do_GET(self):
        try:
            self.route()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def do_CONNECT(self):
        target = self.path
        log(f"CONNECT {target}")
        self.close_connection = True
        host, _, port = target.rpartition(":")
        if host in ("127.0.0.1", "localhost"):
            return self.tunnel(int(port))
        head, endless = CONNECT_ANSWERS.get(host, ENDLESS_REFUSAL)
        deadline = time.monotonic() + 60
        try:
            self.connection.sendall(head)
            if endless is None:
                self.wait_for_close()
            else:
                while time.monotonic() < deadline:
                    self.connection.sendall(endless)
        except OSError:
            pass
        log(f"CONNECT {target} closed")

    def tunnel(self, port):
        fields = b""
        while len(fields) < CONNECT_FIELD_BYTES:
            fields += b"X-Filler-%d: %s\r\n" % (len(fields), b"f" * 80)
        self.connection.sendall(b"HTTP/1.1 200 Connection established\r\n" + fields + b"\r\n")
        with socket.create_connection(("127.0.0.1", port)) as upstream:
            ends = [self.connection, upstream]
            try:
                while True:
                    ready = select.select(ends, [], [], 60)[0]
                    if not ready:
                        return
                    for end in ready:
                        data = end.recv(65536)
                        if not data:
                            return
                        (upstream if end is self.connection else self.connection).sendall(data)
            except OSError:
                return

    def route(self):
        target = self.path
        if target.startswith("http://") or target.startswith("https://"):
            return self.send(200, b"via proxy " + target.encode())
        parsed = urllib.parse.urlsplit(target)
        path, query = parsed.path, urllib.parse.parse_qs(parsed.query)
        if path != "/log":
            log(target)
        parts = path.strip("/").split("/")
        head = parts[0]
        arg = parts[1] if len(parts) > 1 else ""
        if head == "bytes":
            return self.send(200, bytes(i % 251 for i in range(int(arg))))
        if head == "text":
            return self.send(200, urllib.parse.unquote(arg).encode())
        if head == "status":
            return self.send(int(arg), query.get("body", [""])[0].encode())
        if head == "invalid-utf8":
            return self.send(int(arg), b"bad \xff\xfe end \xc3")
        if head == "broken":
            self.send_response(int(arg))
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"12345")
            self.wfile.flush()
            self.close_connection = True
            return
        if head == "huge-length":
            self.send_response(200)
            self.send_header("Content-Length", arg or str(10**15))
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
            return
        if head == "redirect":
            n = int(arg)
            if n == 0:
                return self.send(200, b"redirected")
            return self.send(302, b"", [("Location", f"/redirect/{n - 1}")])
        if head == "redirect-to":
            return self.send(302, b"", [("Location", query["url"][0])])
        if head == "hang":
            return self.wait_for_close()
        if head == "trickle":
            self.send_response(200)
            self.send_header("Content-Length", str(10**6))
            self.end_headers()
            for _ in range(1200):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(0.05)
            self.close_connection = True
            return
        if head == "zstd":
            return self.send(200, zstandard.ZstdCompressor().compress(ZSTD_TEXT),
                             [("Content-Encoding", "zstd")])
        if head == "zstd-bad":
            return self.send(200, b"this is not zstd at all", [("Content-Encoding", "zstd")])
        if head == "bomb":
            status = int(query.get("status", ["200"])[0])
            unit = query.get("unit", ["0123456789abcdef"])[0].encode()
            body = bombs.encode(arg, int(query["size"][0]), unit)
            return self.send(status, body, [] if arg == "identity" else [("Content-Encoding", arg)])
        if head == "framed":
            coding = parts[2] if len(parts) > 2 else "identity"
            window_log = int(query["window_log"][0]) if "window_log" in query else None
            body = bombs.encode(coding, int(query["size"][0]), query.get("unit", ["0123456789abcdef"])[0].encode(),
                                window_log, int(query.get("members", ["1"])[0]))
            def pairs(key):
                return [tuple(p.strip() for p in v.split(":", 1)) for v in query.get(key, [])]
            return framing.send(self, int(query.get("status", ["200"])[0]), body,
                                coding=None if coding == "identity" else coding, transfer="transfer" in query,
                                framing=arg, fields=pairs("field"), trailers=pairs("trailer"),
                                trailer_bytes=int(query.get("trailer_bytes", ["0"])[0]))
        if head == "stacked-zstd":
            layers = int(arg)
            body = bombs.stacked_zstd(layers, int(query["skip"][0]), b"hello")
            return self.send(200, body, [("Content-Encoding", ", ".join(["zstd"] * layers))])
        if head == "headers":
            return self.send(200, json.dumps([[k, v] for k, v in self.headers.items()]).encode())
        if head == "conn":
            return self.send(200, str(self.client_address[1]).encode())
        if head in ("model", "data"):
            return self.send(200, b"proxy " + path.encode())
        if head == "log":
            with LOG_LOCK:
                return self.send(200, json.dumps(LOG).encode())
        return self.send(404, b"no such path")

    def wait_for_close(self):
        # Sends nothing; returns once the client closes the connection (or after 60 s).
        self.connection.settimeout(60)
        try:
            while self.connection.recv(1024):
                pass
        except (OSError, ssl.SSLError):
            pass
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128  # tests open tens of connections at once

    def handle_error(self, request, client_address):
        # A client that stops a transfer closes the connection under a handler.
        if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            super().handle_error(request, client_address)


def main():
    global CONNECT_FIELD_BYTES
    tls = "--tls" in sys.argv[1:]
    if "--connect-fields" in sys.argv:
        CONNECT_FIELD_BYTES = int(sys.argv[sys.argv.index("--connect-fields") + 1])
    server = Server(("127.0.0.1", 0), Handler)
    lines = [str(server.server_address[1])]
    if tls:
        import trustme

        ca = trustme.CA()
        cert = ca.issue_cert("127.0.0.1", "localhost")
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        cert.configure_cert(ctx)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
        ca_path = os.path.join(tempfile.mkdtemp(prefix="mirn-http-peer-"), "ca.pem")
        ca.cert_pem.write_to_path(ca_path)
        lines.append(ca_path)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    for line in lines:
        print(line, flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
