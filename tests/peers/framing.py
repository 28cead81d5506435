"""How a test peer frames an HTTP/1.1 response, hostile framings included: a coding named as a
transfer coding, a body ended by closing the connection, a field that looks like a status line,
trailers after a chunked body. For the HTTP peer (http_peer.py) and the fake network's blob store.

    send(handler, 200, body, coding="gzip", transfer=True, framing="chunked",
         fields=[("HTTP/1.1", "x")], trailers=[("HTTP/1.1", "500")], trailer_bytes=1 << 20)

`handler` is the http.server.BaseHTTPRequestHandler answering. `body` is sent as it is: `coding`
only names it, in Content-Encoding or, with `transfer`, in Transfer-Encoding (before "chunked"
when the body is chunked). Framings: "length" (Content-Length), "chunked" (in pieces of 64 KiB,
then the trailer lines) and "close" (neither; the body ends when the connection closes). `fields`
follow the framing's own fields, in order. After a chunked body's `trailers` come filler trailer
lines ("X-Filler: xxx...", 64 bytes each: short lines, as libcurl keeps each one with a cost of its
own) to at least `trailer_bytes` bytes, written as they are made.
"""
FRAMINGS = ("length", "chunked", "close")
PIECE = 1 << 16
FILLER_LINE = 1 << 6


def _filler(size: int):
    """Pieces of whole trailer lines of FILLER_LINE bytes, `size` bytes at least in all."""
    line = b"X-Filler: " + b"x" * (FILLER_LINE - 12) + b"\r\n"
    lines, batch = -(-size // len(line)), 8192
    for at in range(0, lines, batch):
        yield line * min(batch, lines - at)


def send(handler, status: int, body: bytes, *, coding=None, transfer=False, framing="length", fields=(),
         trailers=(), trailer_bytes=0, extra=()):
    """Sends the response; `extra` fields go first (the peer's own, such as Content-Type)."""
    if framing not in FRAMINGS:
        raise ValueError(f"unknown framing {framing!r}; expected one of {', '.join(FRAMINGS)}")
    handler.send_response(status)
    for name, value in extra:
        handler.send_header(name, value)
    transfer_codings = [coding] if coding and transfer else []
    if coding and not transfer:
        handler.send_header("Content-Encoding", coding)
    if framing == "chunked":
        transfer_codings.append("chunked")
    if transfer_codings:
        handler.send_header("Transfer-Encoding", ", ".join(transfer_codings))
    if framing == "length":
        handler.send_header("Content-Length", str(len(body)))
    for name, value in fields:
        handler.send_header(name, value)
    handler.end_headers()
    if framing == "chunked":
        for at in range(0, len(body), PIECE):
            piece = body[at:at + PIECE]
            handler.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        handler.wfile.write(b"0\r\n" + b"".join(f"{n}: {v}\r\n".encode() for n, v in trailers))
        for piece in _filler(trailer_bytes):
            handler.wfile.write(piece)
        handler.wfile.write(b"\r\n")
    else:
        handler.wfile.write(body)
    if framing == "close":
        handler.wfile.flush()
        handler.close_connection = True
