"""The full node's public port: one listener that tells gRPC from HTTP/1.1 by the first bytes a
client sends. A connection that opens with the HTTP/2 client preface is relayed byte for byte to
the grpcio server's internal port; any other goes to the HTTP/1.1 handler (the download proxy
and blob store). grpcio owns its listening socket, hence the relay.

The relay is two threads per connection doing blocking reads and whole writes, with Nagle off
on both legs, so a gRPC call pays one extra local hop and no batching delay.
"""
import socket
import threading
import time

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
PEEK_TIMEOUT = 30.0  # a client that sends nothing this long is dropped
BUFFER = 65536


class FrontListener:
    def __init__(self, host: str, port: int, grpc_port: int, http_handler):
        """Binds host:port (0: a free port); OSError when it cannot."""
        self.grpc_port = grpc_port
        self.http_handler = http_handler  # (socket, address) -> None, serves until the connection ends
        self._sock = socket.create_server((host, port), backlog=128)
        self.port = self._sock.getsockname()[1]
        self._lock = threading.Lock()
        self._open = set()  # every socket handed out, closed on stop
        self._stopped = False
        self._thread = threading.Thread(target=self._accept, name=f"fakenet-front-{self.port}", daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        with self._lock:
            self._stopped = True
            sockets = list(self._open)
        try:
            self._sock.shutdown(socket.SHUT_RDWR)  # wakes the blocked accept
        except OSError:
            pass
        self._sock.close()
        for s in sockets:
            _shut(s)
        self._thread.join(timeout=5)

    def drop_connections(self):
        """Ends every connection open right now, both legs of each relay, as a node that goes away
        without a word would: its peers read the end of the stream. The listener stays open."""
        with self._lock:
            sockets = list(self._open)
        for s in sockets:
            _shut(s)

    def _track(self, s) -> bool:
        with self._lock:
            if self._stopped:
                _shut(s)
                return False
            self._open.add(s)
            return True

    def _untrack(self, *sockets):
        with self._lock:
            for s in sockets:
                self._open.discard(s)
        for s in sockets:
            s.close()

    def _accept(self):
        while True:
            try:
                conn, address = self._sock.accept()
            except OSError:
                return
            if self._track(conn):
                threading.Thread(target=self._dispatch, args=(conn, address), daemon=True).start()

    def _dispatch(self, conn, address):
        try:
            if self._is_http2(conn):
                self._relay(conn)
                return
            conn.settimeout(None)
            self.http_handler(conn, address)
        except OSError:
            pass
        finally:
            self._untrack(conn)

    @staticmethod
    def _is_http2(conn) -> bool:
        """Whether the connection opens with the HTTP/2 preface (decided as soon as it cannot)."""
        conn.settimeout(PEEK_TIMEOUT)
        deadline = time.monotonic() + PEEK_TIMEOUT
        while True:
            seen = conn.recv(len(PREFACE), socket.MSG_PEEK)
            if not seen or not PREFACE.startswith(seen):
                return False
            if len(seen) == len(PREFACE):
                return True
            if time.monotonic() > deadline:
                raise socket.timeout("no complete request start")
            time.sleep(0.002)  # a preface cut short: the rest is on its way

    def _relay(self, client):
        client.settimeout(None)
        backend = socket.create_connection(("127.0.0.1", self.grpc_port))
        if not self._track(backend):
            return
        for s in (client, backend):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        other = threading.Thread(target=_pump, args=(backend, client), daemon=True)
        other.start()
        _pump(client, backend)
        other.join()
        self._untrack(backend)


def _pump(source, sink):
    """Copies until the source ends, then ends the sink's sending side; a failure ends both."""
    buffer = bytearray(BUFFER)
    view = memoryview(buffer)
    try:
        while True:
            n = source.recv_into(buffer)
            if not n:
                sink.shutdown(socket.SHUT_WR)
                return
            sink.sendall(view[:n])
    except OSError:
        _shut(source)
        _shut(sink)


def _shut(s):
    try:
        s.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
