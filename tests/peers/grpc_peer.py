"""gRPC test peer: a grpcio server with generic byte handlers (no .proto).

Binds 127.0.0.1 on a free port, prints the port, and exits when stdin closes.
Methods (request and response bodies are raw bytes):
  /test.Echo/Unary      echoes the request, with initial metadata x-initial: 1 and
                        trailing metadata x-trailing: 2
  /test.Echo/Size       answers with as many bytes as the decimal request says
  /test.Echo/Abort      fails with INVALID_ARGUMENT, a message with non-ASCII text,
                        percent signs, quotes and a newline, and status details
  /test.Echo/Bad        answers b"\\xff"
  /test.Echo/Empty      a unary path served by a streaming handler that yields nothing
  /test.Echo/Slow       echoes after 0.3 s
  /test.Stream/Count    streams n messages b"msg-0".. for the decimal request n
  /test.Stream/FailAfter streams two messages, then fails with ABORTED "stop"
  /test.Stream/Silent   sends headers, waits the decimal request's seconds, then one message
"""
import sys
import threading
import time
from concurrent import futures

import grpc

ABORT_MESSAGE = 'caf\u00e9 100% "quoted"\nline'
ABORT_DETAILS = b"\x08\x03\x12\x04oops"


class _Status(grpc.Status):
    def __init__(self, code, details, trailing_metadata):
        self.code = code
        self.details = details
        self.trailing_metadata = trailing_metadata


def unary(request, context):
    context.send_initial_metadata((("x-initial", "1"),))
    context.set_trailing_metadata((("x-trailing", "2"),))
    return request


def size(request, context):
    return b"s" * int(request.decode())


def abort(request, context):
    context.abort_with_status(
        _Status(
            grpc.StatusCode.INVALID_ARGUMENT,
            ABORT_MESSAGE,
            (("grpc-status-details-bin", ABORT_DETAILS), ("x-why", "test")),
        )
    )


def bad(request, context):
    return b"\xff"


def empty(request, context):
    return iter(())


def slow(request, context):
    time.sleep(0.3)
    return request


def count(request, context):
    context.send_initial_metadata((("x-stream", "yes"),))
    for i in range(int(request.decode())):
        yield b"msg-%d" % i


def fail_after(request, context):
    context.send_initial_metadata(())
    yield b"one"
    yield b"two"
    context.abort(grpc.StatusCode.ABORTED, "stop")


def silent(request, context):
    context.send_initial_metadata(())
    time.sleep(float(request.decode()))
    yield b"awake"


HANDLERS = {
    "/test.Echo/Unary": grpc.unary_unary_rpc_method_handler(unary),
    "/test.Echo/Size": grpc.unary_unary_rpc_method_handler(size),
    "/test.Echo/Abort": grpc.unary_unary_rpc_method_handler(abort),
    "/test.Echo/Bad": grpc.unary_unary_rpc_method_handler(bad),
    "/test.Echo/Empty": grpc.unary_stream_rpc_method_handler(empty),
    "/test.Echo/Slow": grpc.unary_unary_rpc_method_handler(slow),
    "/test.Stream/Count": grpc.unary_stream_rpc_method_handler(count),
    "/test.Stream/FailAfter": grpc.unary_stream_rpc_method_handler(fail_after),
    "/test.Stream/Silent": grpc.unary_stream_rpc_method_handler(silent),
}


class Generic(grpc.GenericRpcHandler):
    def service(self, handler_call_details):
        return HANDLERS.get(handler_call_details.method)


def main():
    server = grpc.server(
        futures.ThreadPoolExecutor(max_workers=32),
        options=[
            # Our client pings every few seconds while a stream is open.
            ("grpc.http2.min_ping_interval_without_data_ms", 1000),
            ("grpc.http2.max_ping_strikes", 0),
            ("grpc.keepalive_permit_without_calls", 1),
            ("grpc.max_send_message_length", 64 << 20),
            ("grpc.max_receive_message_length", 64 << 20),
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
