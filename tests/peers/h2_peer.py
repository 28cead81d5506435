"""Raw HTTP/2 test peer (the h2 library) driven by the request path.

Binds 127.0.0.1 on a free port, prints the port, and exits when stdin closes. With
--max-streams N it announces SETTINGS_MAX_CONCURRENT_STREAMS N (else h2's 100); a client that
opens more streams at once loses its connection.
Every answer is a gRPC-framed message unless said otherwise.
  /h2.Peer/Echo         echoes the request message
  /h2.Peer/Headers      answers a JSON list of the request's headers and the hex body
  /h2.Peer/Connections  answers the number of TCP connections accepted so far
  /h2.Peer/Pings        answers the number of PINGs received on this connection
  /h2.Peer/Resets       answers a JSON list of [path, error code] of streams the client reset
  /h2.Peer/Streams      answers JSON {"open": n, "held": m}: n streams of Silent, Hold and
                        EndOnNext that are still open (neither finished by the peer, nor reset by
                        the client, nor on a closed connection), m Hold requests received so far
  /h2.Peer/Handled      answers how many requests of the path and message given as
                        "<path> <message>" the peer handled (answered, refused or parked)
  /h2.Peer/Silent       sends response headers, then nothing
  /h2.Peer/Hold         sends nothing, not even response headers
  /h2.Peer/Freeze       sends response headers, then stops writing on the connection
  /h2.Peer/Close        closes the connection
  /h2.Peer/Goaway       sends GOAWAY naming the previous stream as the last one it handles,
                        then completes that stream (if Silent) with a message and OK
  /h2.Peer/Refuse       for the message "<code> <times> <tag>": resets the stream with the
                        HTTP/2 error code <code> (decimal) the first <times> times this message
                        comes, then echoes it
  /h2.Peer/RefuseAnswered  the same, after sending the response headers
  /h2.Peer/EndOnNext    parks the stream; when the next request comes on this connection, leaves
                        it unhandled (as every later one) and, for the message "goaway", sends
                        GOAWAY naming the parked stream as the last one it handles and completes
                        it with a message and OK; for "goaway close", sends that GOAWAY and closes
                        the connection; for "close", closes it without GOAWAY; for "goaway hold",
                        sends GOAWAY naming the next stream as the last one and keeps both open
  /h2.Peer/Zstd         answers the request message zstd-compressed (grpc-encoding zstd)
  /h2.Peer/Big          answers a message of the decimal request's size, within the
                        client's flow-control window
  /h2.Peer/BadMidStream sends one message, then a frame with compression flag 7
  /h2.Peer/FailAtOnce   sends headers, one message and the end ABORTED "stop" in one write
  /h2.Peer/Status404    answers HTTP status 404
"""
import json
import socket
import struct
import sys
import threading

import h2.config
import h2.connection
import h2.events
import h2.exceptions
import h2.settings
import hyperframe.frame

STATE_LOCK = threading.Lock()
CONNECTIONS = 0
RESETS = []
OPEN = set()  # (connection, stream id) of the Silent and Hold streams still open
HELD = [0]  # Hold requests received
HANDLED = {}  # "<path> <message>" -> requests handled
MAX_STREAMS = None  # SETTINGS_MAX_CONCURRENT_STREAMS to announce; None: h2's default


def frame(payload, flag=0):
    return struct.pack(">BI", flag, len(payload)) + payload


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.h2 = h2.connection.H2Connection(
            h2.config.H2Configuration(client_side=False, header_encoding=None)
        )
        if MAX_STREAMS is not None:
            self.h2.local_settings = h2.settings.Settings(client=False, initial_values={
                h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: MAX_STREAMS,
                h2.settings.SettingCodes.MAX_HEADER_LIST_SIZE: self.h2.DEFAULT_MAX_HEADER_LIST_SIZE,
            })
        self.requests = {}
        self.sends = {}  # stream id -> [remaining bytes, trailers]
        self.pings = 0
        self.frozen = False
        self.silent = []
        self.end_on_next = None  # (stream id, message) of a parked EndOnNext
        self.last_handled = None  # the last-stream-id of the GOAWAY sent by EndOnNext

    def flush(self):
        data = self.h2.data_to_send()
        if data and not self.frozen:
            self.sock.sendall(data)

    def ok_headers(self, sid, extra=()):
        self.h2.send_headers(sid, [(b":status", b"200"), (b"content-type", b"application/grpc")] + list(extra))

    def respond(self, sid, body, trailers=((b"grpc-status", b"0"),), extra=(), headers=True):
        if headers:
            self.ok_headers(sid, extra)
        self.sends[sid] = [body, list(trailers)]
        self.pump_sends()

    def pump_sends(self):
        for sid in list(self.sends):
            data, trailers = self.sends[sid]
            while data:
                window = self.h2.local_flow_control_window(sid)
                n = min(len(data), window, self.h2.max_outbound_frame_size)
                if n <= 0:
                    break
                self.h2.send_data(sid, data[:n])
                data = data[n:]
            self.sends[sid][0] = data
            if not data:
                del self.sends[sid]
                self.h2.send_headers(sid, trailers, end_stream=True)

    def goaway(self, last):
        # A raw GOAWAY, so that the h2 state machine still lets us finish `last`.
        goaway = hyperframe.frame.GoAwayFrame(0)
        goaway.last_stream_id = last
        goaway.error_code = 0
        self.flush()
        self.sock.sendall(goaway.serialize())

    def end_connection(self, next_sid):
        parked, how = self.end_on_next
        self.end_on_next = None
        if how == b"close":
            raise ConnectionAbortedError
        if how == b"goaway hold":
            self.goaway(next_sid)
            self.last_handled = next_sid
            with STATE_LOCK:
                OPEN.add((self, next_sid))
            return
        self.goaway(parked)
        self.last_handled = parked
        with STATE_LOCK:
            OPEN.discard((self, parked))
        if how == b"goaway close":
            raise ConnectionAbortedError
        self.respond(parked, frame(b"finished"))

    def handle(self, sid):
        headers, body = self.requests[sid]
        hd = dict(headers)
        path = hd.get(b":path", b"").decode()
        message = body[5:]
        if self.last_handled is not None and sid > self.last_handled:
            return  # above the last-stream-id of our GOAWAY: never processed
        if self.end_on_next is not None:
            self.end_connection(sid)
            return
        key = path + " " + message.decode(errors="replace")
        with STATE_LOCK:
            HANDLED[key] = HANDLED.get(key, 0) + 1
            times_handled = HANDLED[key]
        if path == "/h2.Peer/Echo":
            self.respond(sid, frame(message))
        elif path == "/h2.Peer/Headers":
            info = {"headers": [[k.decode(), v.decode()] for k, v in headers], "body": body.hex()}
            self.respond(sid, frame(json.dumps(info).encode()))
        elif path == "/h2.Peer/Connections":
            with STATE_LOCK:
                n = CONNECTIONS
            self.respond(sid, frame(str(n).encode()))
        elif path == "/h2.Peer/Pings":
            self.respond(sid, frame(str(self.pings).encode()))
        elif path == "/h2.Peer/Resets":
            with STATE_LOCK:
                r = list(RESETS)
            self.respond(sid, frame(json.dumps(r).encode()))
        elif path == "/h2.Peer/Handled":
            with STATE_LOCK:
                n = HANDLED.get(message.decode(), 0)
            self.respond(sid, frame(str(n).encode()))
        elif path in ("/h2.Peer/Refuse", "/h2.Peer/RefuseAnswered"):
            code, times, _ = message.split(b" ", 2)
            if times_handled > int(times):
                self.respond(sid, frame(message))
                return
            if path == "/h2.Peer/RefuseAnswered":
                self.ok_headers(sid)
            self.h2.reset_stream(sid, int(code))
        elif path == "/h2.Peer/EndOnNext":
            self.end_on_next = (sid, message)
            with STATE_LOCK:
                OPEN.add((self, sid))
        elif path == "/h2.Peer/Streams":
            with STATE_LOCK:
                counts = {"open": len(OPEN), "held": HELD[0]}
            self.respond(sid, frame(json.dumps(counts).encode()))
        elif path == "/h2.Peer/Silent":
            self.ok_headers(sid)
            self.silent.append(sid)
            with STATE_LOCK:
                OPEN.add((self, sid))
        elif path == "/h2.Peer/Hold":
            with STATE_LOCK:
                OPEN.add((self, sid))
                HELD[0] += 1
        elif path == "/h2.Peer/Freeze":
            self.ok_headers(sid)
            self.flush()
            self.frozen = True
        elif path == "/h2.Peer/Close":
            raise ConnectionAbortedError
        elif path == "/h2.Peer/Goaway":
            last = self.silent[-1] if self.silent else 0
            self.goaway(last)
            if last:
                self.silent.remove(last)
                with STATE_LOCK:
                    OPEN.discard((self, last))
                self.respond(last, frame(b"finished"), headers=False)
        elif path == "/h2.Peer/Zstd":
            import zstandard

            packed = zstandard.ZstdCompressor().compress(message)
            self.respond(sid, frame(packed, 1), extra=[(b"grpc-encoding", b"zstd")])
        elif path == "/h2.Peer/Big":
            self.respond(sid, frame(b"b" * int(message.decode())))
        elif path == "/h2.Peer/BadMidStream":
            self.respond(sid, frame(b"good") + frame(b"bad", 7))
        elif path == "/h2.Peer/FailAtOnce":
            self.respond(sid, frame(b"one"), trailers=[(b"grpc-status", b"10"), (b"grpc-message", b"stop")])
        elif path == "/h2.Peer/Status404":
            self.h2.send_headers(sid, [(b":status", b"404")], end_stream=True)
        else:
            self.h2.send_headers(
                sid, [(b":status", b"200"), (b"grpc-status", b"12"), (b"grpc-message", path.encode())],
                end_stream=True,
            )

    def run(self):
        self.h2.initiate_connection()
        self.flush()
        while True:
            data = self.sock.recv(65536)
            if not data:
                return
            if self.frozen:
                continue
            for ev in self.h2.receive_data(data):
                if isinstance(ev, h2.events.RequestReceived):
                    self.requests[ev.stream_id] = [ev.headers, b""]
                elif isinstance(ev, h2.events.DataReceived):
                    self.requests[ev.stream_id][1] += ev.data
                    self.h2.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
                elif isinstance(ev, h2.events.StreamEnded):
                    self.handle(ev.stream_id)
                elif isinstance(ev, h2.events.PingReceived):
                    self.pings += 1
                elif isinstance(ev, h2.events.StreamReset):
                    headers = self.requests.get(ev.stream_id, [[], b""])[0]
                    path = dict(headers).get(b":path", b"").decode()
                    with STATE_LOCK:
                        RESETS.append([path, int(ev.error_code)])
                        OPEN.discard((self, ev.stream_id))
                    self.sends.pop(ev.stream_id, None)
                elif isinstance(ev, h2.events.WindowUpdated):
                    pass
            self.pump_sends()
            self.flush()


def serve_connection(sock, wrap=None):
    global CONNECTIONS
    with STATE_LOCK:
        CONNECTIONS += 1
    conn = None
    try:
        if wrap is not None:
            sock = wrap(sock)
        conn = Conn(sock)
        conn.run()
    except (OSError, ConnectionAbortedError):
        pass
    except (h2.exceptions.ProtocolError, ValueError) as e:
        print("h2_peer: connection dropped:", repr(e), file=sys.stderr, flush=True)
    finally:
        with STATE_LOCK:
            OPEN.difference_update({key for key in OPEN if key[0] is conn})
        try:
            sock.close()
        except OSError:
            pass


def serve(wrap=None, on_listen=None):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)

    def accept_loop():
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve_connection, args=(sock, wrap), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    print(listener.getsockname()[1], flush=True)
    if on_listen:
        on_listen()
    sys.stdin.read()
    listener.close()


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--max-streams":
        MAX_STREAMS = int(sys.argv[2])
    serve()
