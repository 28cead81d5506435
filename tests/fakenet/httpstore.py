"""The fake network's HTTP/1.1 side: a blob store with direct URLs, and the download proxy the
client reaches at the full node's own URL.

    url = node.store.put("weights.bin", data)   # http://127.0.0.1:{port}/blobs/weights.bin
    node.store.put("bomb", gzipped, encoding="gzip", status=404)
    node.store.put("hostile", gzipped, encoding="gzip", transfer=True, framing="close")
    node.store.set_mode("/blobs/weights.bin", "404")
    node.store.requests("/model/0x...")        # what was asked, oldest first

Paths:
  GET /blobs/{name}    the stored blob; 404 "no blob {name}" when there is none. A blob put with
                       an encoding is sent as stored with that Content-Encoding (or, with
                       `transfer`, that Transfer-Encoding), one put with a status is answered
                       with it, one put with a framing, fields or trailers (filler ones
                       too) is framed so (tests/peers/framing.py), here and by the proxy alike.
  PUT /blobs/{name}    stores the body; 201 with the blob's URL as the body
  GET /model/0x{64}    the bytes at the URL of the model's current manifest
  GET /data/0x{64}     the bytes at the URL of the target's winning data manifest
The proxy serves a manifest URL whose path is /blobs/{name} from the store, whatever its host
(so a test can make the direct URL fail and the proxy succeed); another URL on a loopback host
is fetched and passed on, status and body; anything else is 404. A missing model, target or
manifest is 404 with a text saying which.

Modes, per exact path, apply before anything else: "200" (normal), "404" (404 "not found"),
"500" (500 "internal error"), "slow" (the normal answer, its body sent in pieces over `delay`
seconds).
"""
import dataclasses
import ipaddress
import pathlib
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler
from typing import Optional

from . import text

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "peers"))
import framing  # noqa: E402  (how a response is framed, shared with the HTTP peer)

MODES = ("200", "404", "500", "slow")
_NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


@dataclasses.dataclass
class Mode:
    mode: str
    delay: float = 2.0
    times: Optional[int] = None  # answers left in this mode (None: until cleared)


@dataclasses.dataclass
class HttpRequest:
    time: float  # time.monotonic() on arrival
    method: str
    path: str  # the request target as sent, query included
    headers: list  # (name, value) pairs as received


def _is_loopback(host: Optional[str]) -> bool:
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host or "").is_loopback
    except ValueError:
        return False


class HttpStore:
    def __init__(self, node):
        self.node = node
        self._lock = threading.Lock()
        self._blobs = {}
        self._sent_as = {}  # name -> (status, framing.send's arguments), for blobs not sent plainly
        self._modes = {}
        self._log = []

    # ---------------- for tests ----------------
    def url(self, name: str) -> str:
        return f"{self.node.url}/blobs/{urllib.parse.quote(name)}"

    def put(self, name: str, data: bytes, *, encoding: Optional[str] = None, status: int = 200, transfer=False,
            framing="length", fields=(), trailers=(), trailer_bytes=0) -> str:
        """Stores a blob and returns its direct URL. `data` is sent as it is, with the status
        `status`, the Content-Encoding `encoding` when one is given (Transfer-Encoding with
        `transfer`), framed as `framing` ("length", "chunked" or "close"), with the extra
        `fields` and, after a chunked body, `trailers` ((name, value) pairs) and `trailer_bytes`
        bytes of filler trailers (framing.py)."""
        how = {k: v for k, v in dict(coding=encoding, transfer=transfer, framing=framing, fields=tuple(fields),
                                      trailers=tuple(trailers), trailer_bytes=trailer_bytes).items()
               if v and v != "length"}
        with self._lock:
            self._blobs[name] = bytes(data)
            if not how and status == 200:
                self._sent_as.pop(name, None)
            else:
                self._sent_as[name] = (status, how)
        return self.url(name)

    def get(self, name: str) -> Optional[bytes]:
        with self._lock:
            return self._blobs.get(name)

    def set_mode(self, path: str, mode: str, *, delay: float = 2.0, times: Optional[int] = None):
        """Answers requests for `path` in a mode (see the module's text) `times` times, or until cleared."""
        if mode not in MODES:
            raise ValueError(f"unknown mode {mode!r}; expected one of {', '.join(MODES)}")
        with self._lock:
            self._modes[path] = Mode(mode, delay, times)

    def clear_modes(self):
        with self._lock:
            self._modes.clear()

    def requests(self, path: Optional[str] = None) -> list:
        """The logged requests, oldest first, all or those of one path (query ignored)."""
        with self._lock:
            return [r for r in self._log if path is None or urllib.parse.urlsplit(r.path).path == path]

    # ---------------- serving ----------------
    def handle(self, conn, address):
        """Serves one HTTP/1.1 connection until it closes (the front listener's hand-off)."""
        _Handler(conn, address, self)

    def _take_mode(self, path: str) -> Optional[Mode]:
        with self._lock:
            mode = self._modes.get(path)
            if mode is not None and mode.times is not None:
                mode.times -= 1
                if mode.times <= 0:
                    del self._modes[path]
            return mode

    def _blob(self, name: str) -> Optional[tuple]:
        """(status, body, how it is sent) of a stored blob, or None."""
        with self._lock:
            blob = self._blobs.get(name)
            status, how = self._sent_as.get(name, (200, {}))
        return None if blob is None else (status, blob, how)

    def answer(self, method: str, path: str, body: bytes) -> tuple:
        """(status, body, how it is sent: framing.send's arguments, {} for plainly) of a request."""
        parts = path.strip("/").split("/", 1)
        head, rest = parts[0], urllib.parse.unquote(parts[1]) if len(parts) > 1 else ""
        if head == "blobs" and rest and method == "PUT":
            return 201, self.put(rest, body).encode(), {}
        if method != "GET":
            return 405, f"{method} is not served here".encode(), {}
        if head == "blobs" and rest:
            return self._blob(rest) or (404, f"no blob {rest}".encode(), {})
        if head in ("model", "data") and rest:
            try:
                object_id = text.parse_hex32(rest)
            except ValueError:
                return 400, f"invalid id {rest!r}".encode(), {}
            url, missing = self._manifest_url(head, object_id)
            return self._fetch(url) if url is not None else (404, missing.encode(), {})
        return 404, b"not found", {}

    def _manifest_url(self, kind: str, object_id: bytes) -> tuple:
        """(the URL the proxy serves for a model or target, or None and why not)."""
        ledger, name = self.node.ledger, text.hex_id(object_id)
        with ledger.lock:
            if kind == "model":
                model = ledger.system.models.get(object_id)
                if model is None:
                    return None, f"model {name} not found"
                if model.manifest is None:
                    return None, f"model {name} has no manifest"
                return model.manifest.url, None
            target = ledger.target(object_id)
            if target is None:
                return None, f"target {name} not found"
            if target.data_url is None:
                return None, f"target {name} has no winning data"
            return target.data_url, None

    def _fetch(self, url: str) -> tuple:
        parts = urllib.parse.urlsplit(url)
        if parts.path.startswith("/blobs/"):
            blob = self._blob(urllib.parse.unquote(parts.path[len("/blobs/"):]))
            if blob is not None:
                return blob
        try:
            ours = _is_loopback(parts.hostname) and parts.port == self.node.port
        except ValueError:  # a port that is not a number
            ours = True
        if _is_loopback(parts.hostname) and not ours:
            try:
                with _NO_PROXY.open(url, timeout=10) as response:
                    return response.status, response.read(), {}
            except urllib.error.HTTPError as e:
                return e.code, e.read(), {}
            except (urllib.error.URLError, OSError) as e:
                return 502, f"cannot fetch {url}: {getattr(e, 'reason', e)}".encode(), {}
        return 404, f"nothing stored for {url}".encode(), {}


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60  # an idle kept-alive connection is closed after this

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._serve(b"")

    def do_PUT(self):
        if self.headers.get("Transfer-Encoding"):
            self._send(411, b"send a Content-Length", None)
            return
        self._serve(self.rfile.read(int(self.headers.get("Content-Length") or 0)))

    def _serve(self, body: bytes):
        store = self.server
        with store._lock:
            store._log.append(HttpRequest(time.monotonic(), self.command, self.path, list(self.headers.items())))
        path = urllib.parse.urlsplit(self.path).path
        mode = store._take_mode(path)
        if mode is not None and mode.mode == "404":
            return self._send(404, b"not found", None)
        if mode is not None and mode.mode == "500":
            return self._send(500, b"internal error", None)
        status, answer, how = store.answer(self.command, path, body)
        self._send(status, answer, mode.delay if mode is not None and mode.mode == "slow" else None, how)

    def _send(self, status: int, body: bytes, delay: Optional[float], how=None):
        try:
            if how:
                return framing.send(self, status, body, extra=[("Content-Type", "application/octet-stream")], **how)
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            if delay is None:
                self.wfile.write(body)
                return
            pieces = 20
            step = max(1, -(-len(body) // pieces))
            for i in range(pieces):
                self.wfile.flush()
                time.sleep(delay / pieces)
                self.wfile.write(body[i * step:(i + 1) * step])
        except OSError:
            self.close_connection = True
