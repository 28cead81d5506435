"""The HTTP/1.1 side of the fake full node's port: the split between gRPC and HTTP/1.1 by the
HTTP/2 preface, the blob store with its modes and log, and the download proxy's /model and /data
paths served from the manifests on the ledger."""
import concurrent.futures
import http.client
import http.server
import socket
import threading
import time
import urllib.error
import urllib.request

import pytest

from fakenet import bcs, text
from fakenet.front import PREFACE
from fakenet.state import ModelRecord, PendingUpdateRecord, StakingPoolRecord, TargetRecord
from fakenet.wire import pb
from fakenet_support import Rpc

OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def fetch(url, method="GET", data=None, headers=None):
    """(status, body) of one request."""
    request = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    try:
        with OPENER.open(request, timeout=30) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def raw_exchange(port, *pieces, pause=0.05) -> bytes:
    """Sends the pieces with a pause between them; returns the answer's first bytes (an HTTP/1.1
    head, or at least one HTTP/2 frame header), or what came within a second."""
    with socket.create_connection(("127.0.0.1", port)) as s:
        for piece in pieces:
            s.sendall(piece)
            time.sleep(pause)
        s.settimeout(1.0)
        out = b""
        try:
            while len(out) < 9 or (out.startswith(b"HTTP") and b"\r\n\r\n" not in out):
                chunk = s.recv(4096)
                if not chunk:
                    break
                out += chunk
        except socket.timeout:
            pass
        return out


# ---------------- one port, two protocols ----------------
def test_one_port_serves_grpc_and_http_side_by_side(fake_node):
    url = fake_node.store.put("a", b"abc")
    rpc = Rpc(fake_node.port)
    connection = http.client.HTTPConnection("127.0.0.1", fake_node.port, timeout=30)
    try:
        connection.request("GET", "/blobs/a")
        assert connection.getresponse().read() == b"abc"
        assert rpc("GetServiceInfo", pb.GetServiceInfoRequest()).chain_id == "fakenet"
        connection.request("GET", "/blobs/a")  # the kept-alive HTTP connection still works
        assert connection.getresponse().read() == b"abc"

        def grpc_call(_):
            return rpc("GetBalance", pb.GetBalanceRequest(owner="0x1")).balance

        def http_get(_):
            return fetch(url)

        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            calls = [pool.submit(grpc_call, i) for i in range(40)] + [pool.submit(http_get, i) for i in range(40)]
            results = [c.result(timeout=60) for c in calls]
        assert results == [0] * 40 + [(200, b"abc")] * 40
    finally:
        connection.close()
        rpc.close()


def test_a_preface_in_pieces_still_reaches_grpc(fake_node):
    settings = b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"  # an empty SETTINGS frame
    answer = raw_exchange(fake_node.port, PREFACE[:7], PREFACE[7:20], PREFACE[20:] + settings)
    assert len(answer) >= 9 and answer[3] == 4  # the server's first frame: its SETTINGS


@pytest.mark.parametrize("start", [b"PRI * HTTP/1.1\r\n\r\n", b"PUT * HTTP/1.1\r\n\r\n"])
def test_a_near_miss_of_the_preface_is_http_1_1(fake_node, start):
    answer = raw_exchange(fake_node.port, start)
    assert answer.startswith((b"HTTP/1.1 501 ", b"HTTP/1.1 405 "))  # answered by the HTTP/1.1 handler


# ---------------- the blob store ----------------
def test_blobs_upload_and_download(fake_node):
    status, body = fetch(f"{fake_node.url}/blobs/w%201.bin", "PUT", b"\x00weights\xff")
    assert (status, body.decode()) == (201, fake_node.store.url("w 1.bin"))
    assert fetch(body.decode()) == (200, b"\x00weights\xff")
    assert fake_node.store.get("w 1.bin") == b"\x00weights\xff"
    assert fetch(f"{fake_node.url}/blobs/nothing") == (404, b"no blob nothing")
    assert fetch(f"{fake_node.url}/elsewhere") == (404, b"not found")
    assert fetch(f"{fake_node.url}/blobs/w%201.bin", "DELETE")[0] == 501


def test_a_blob_put_with_an_encoding_and_a_status_is_sent_so_directly_and_by_the_proxy(fake_node):
    model_id = b"\x35" * 32
    url = fake_node.store.put("z", b"\x28\xb5\x2f\xfd as stored", encoding="zstd", status=404)
    _model(fake_node, model_id, "active", url)
    for path in ("/blobs/z", f"/model/{text.hex_id(model_id)}"):
        connection = http.client.HTTPConnection("127.0.0.1", fake_node.port, timeout=30)
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            assert (response.status, response.getheader("Content-Encoding"), response.read()) == (
                404, "zstd", b"\x28\xb5\x2f\xfd as stored"), path
        finally:
            connection.close()
    fake_node.store.put("z", b"plain")  # put again without: sent as a plain 200
    assert fetch(url) == (200, b"plain")


@pytest.mark.parametrize("mode, status, body", [
    ("404", 404, b"not found"),
    ("500", 500, b"internal error"),
    ("slow", 200, b"x" * 1000),
    ("200", 200, b"x" * 1000),
])
def test_modes_answer_a_path_their_way_for_a_number_of_requests(fake_node, mode, status, body):
    url = fake_node.store.put("m", b"x" * 1000)
    fake_node.store.set_mode("/blobs/m", mode, delay=0.3, times=2)
    for _ in range(2):
        start = time.monotonic()
        assert fetch(url) == (status, body)
        if mode == "slow":
            assert time.monotonic() - start >= 0.3
    assert fetch(url) == (200, b"x" * 1000)  # back to normal
    with pytest.raises(ValueError, match="unknown mode 'fast'"):
        fake_node.store.set_mode("/blobs/m", "fast")


def test_requests_are_logged(fake_node):
    url = fake_node.store.put("a", b"abc")
    fetch(url + "?v=1", headers={"X-Test": "yes"})
    fetch(f"{fake_node.url}/model/0x1")
    [logged] = fake_node.store.requests("/blobs/a")
    assert (logged.method, logged.path) == ("GET", "/blobs/a?v=1") and ("X-Test", "yes") in logged.headers
    assert [r.path for r in fake_node.store.requests()] == ["/blobs/a?v=1", "/model/0x1"]


# ---------------- the download proxy ----------------
@pytest.fixture
def elsewhere():
    """Another HTTP server on a loopback address: /ok answers 200 "elsewhere", anything else 404 "gone"."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            status, body = (200, b"elsewhere") if self.path == "/ok" else (404, b"gone")
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


def _model(node, model_id, state, url=None, pending_url=None):
    manifest = lambda u: None if u is None else bcs.Manifest(u, b"\x00" * 32, 1)  # noqa: E731
    node.ledger.system.models[model_id] = ModelRecord(
        b"\x01" * 32, StakingPoolRecord(b"\x02" + model_id[1:]), state=state, manifest=manifest(url),
        pending_update=None if pending_url is None
        else PendingUpdateRecord(manifest(pending_url), *[b"\x00" * 32] * 3, 0))


@pytest.mark.parametrize("case, expect", [
    ("stored", (200, b"weights")),
    ("stored, host unreachable", (200, b"weights")),
    ("pending model", (200, b"weights")),
    ("pending update", (200, b"weights")),
    ("elsewhere", (200, b"elsewhere")),
    ("elsewhere, missing", (404, b"gone")),
    ("remote", (404, b"nothing stored for https://models.example/w")),
    ("created", (404, b"model {id} has no manifest")),
    ("unknown", (404, b"model {id} not found")),
    ("bad id", (400, b"invalid id 'zz'")),
])
def test_the_proxy_serves_the_models_current_manifest(fake_node, elsewhere, case, expect):
    model_id = b"\x33" * 32
    stored = fake_node.store.put("w", b"weights")
    url = {"stored": stored, "stored, host unreachable": "http://127.0.0.1:1/blobs/w", "pending model": stored,
           "pending update": stored, "elsewhere": elsewhere + "/ok", "elsewhere, missing": elsewhere + "/no",
           "remote": "https://models.example/w"}.get(case)
    state = {"pending model": "pending", "created": "created"}.get(case, "active")
    if case != "unknown":
        _model(fake_node, model_id, state, None if case == "created" else url,
               pending_url="https://models.example/v2" if case == "pending update" else None)
    path = "zz" if case == "bad id" else text.hex_id(model_id)
    status, body = expect
    assert fetch(f"{fake_node.url}/model/{path}") == (status, body.replace(b"{id}", text.hex_id(model_id).encode()))


@pytest.mark.parametrize("case, expect", [
    ("filled", (200, b"the data")),
    ("open", (404, b"target {id} has no winning data")),
    ("unknown", (404, b"target {id} not found")),
])
def test_the_proxy_serves_a_targets_winning_data(fake_node, case, expect):
    target_id = b"\x44" * 32
    url = fake_node.store.put("d", b"the data")
    if case == "filled":
        fake_node.ledger.add_target(TargetRecord(target_id, "filled", fill_epoch=0,
                                                 winning_data_manifest=bcs.Manifest(url, b"\x00" * 32, 8)))
    elif case == "open":
        fake_node.ledger.add_target(TargetRecord(target_id))
    status, body = expect
    assert fetch(f"{fake_node.url}/data/{text.hex_id(target_id)}") == (
        status, body.replace(b"{id}", text.hex_id(target_id).encode()))
