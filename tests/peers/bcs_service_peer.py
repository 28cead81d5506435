"""Fake scoring, admin and faucet services: a grpcio server whose bodies are raw bytes, so
every answer is a hand-made BCS body.

Binds 127.0.0.1 on a free port, prints the port, and exits when stdin closes.
Default answers:
  /scoring.Scoring/Score         winner 1, loss_score [0.5], embedding [], distance [1.0, 2.0]
  /scoring.Scoring/Health        01 (healthy)
  /admin.Admin/AdvanceEpoch      epoch 7
  /faucet.Faucet/RequestGas      status = the request body as hex, one coin
                                 (amount 10, id "i", digest "d")
Control methods (bodies are raw bytes too):
  /control.Control/Script        JSON {"path", "code", "message", "body"}: the next call on
                                 path answers with body (hex; null sends no message) and then
                                 the status code and message; scripts queue per path; "fill": N
                                 instead of "body" answers N zero bytes
  /control.Control/Last          body = a path; answers the last request body received on it
                                 (NOT_FOUND when none)
"""
import collections
import json
import sys
import threading
from concurrent import futures

import grpc

CODES = {c.value[0]: c for c in grpc.StatusCode}

DEFAULTS = {
    "/scoring.Scoring/Score": bytes.fromhex("0100000000000000010000003f00020000803f00000040"),
    "/scoring.Scoring/Health": b"\x01",
    "/admin.Admin/AdvanceEpoch": (7).to_bytes(8, "little"),
}

lock = threading.Lock()
scripts = collections.defaultdict(collections.deque)
last = {}


def gas_default(request):
    status = request.hex().encode()
    coin = (10).to_bytes(8, "little") + b"\x01i" + b"\x01d"
    return bytes([len(status)]) + status + b"\x01" + coin


def answer(path, request, context):
    with lock:
        last[path] = request
        script = scripts[path].popleft() if scripts[path] else None
    if script is None:
        return gas_default(request) if path == "/faucet.Faucet/RequestGas" else DEFAULTS[path]
    code = CODES[script.get("code", 0)]
    if code != grpc.StatusCode.OK:
        context.abort(code, script.get("message", ""))
    if "fill" in script:
        return bytes(script["fill"])
    body = script.get("body")
    if body is None:
        # OK without any message.
        context.set_code(grpc.StatusCode.OK)
        return None
    return bytes.fromhex(body)


def control(path, request, context):
    if path == "/control.Control/Script":
        script = json.loads(request)
        with lock:
            scripts[script["path"]].append(script)
        return b""
    with lock:
        body = last.get(request.decode())
    if body is None:
        context.abort(grpc.StatusCode.NOT_FOUND, "no request on " + request.decode())
    return body


class Generic(grpc.GenericRpcHandler):
    def service(self, details):
        path = details.method
        if path in DEFAULTS or path == "/faucet.Faucet/RequestGas":
            return grpc.unary_unary_rpc_method_handler(lambda req, ctx: answer(path, req, ctx))
        if path in ("/control.Control/Script", "/control.Control/Last"):
            return grpc.unary_unary_rpc_method_handler(lambda req, ctx: control(path, req, ctx))
        return None


def main():
    server = grpc.server(
        futures.ThreadPoolExecutor(max_workers=8),
        options=[
            ("grpc.http2.min_ping_interval_without_data_ms", 1000),
            ("grpc.http2.max_ping_strikes", 0),
            ("grpc.keepalive_permit_without_calls", 1),
        ],
    )
    server.add_generic_rpc_handlers((Generic(),))
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print(port, flush=True)
    sys.stdin.read()
    server.stop(0)


if __name__ == "__main__":
    main()
