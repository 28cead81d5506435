"""Bodies in a content encoding that decode to far more than they weigh: a GiB of text in a few
KB to a MB, for the tests that a client refuses them without holding what they decode to.

    body = encode("gzip", 1 << 30, b"0123456789abcdef")   # 1 GiB once decoded, ~1 MB sent

The decoded body is `unit` repeated and cut to `size` bytes. Encodings: every one that the
client decodes, whether or not a request announced it: "zstd", "gzip" (and its alias "x-gzip"),
"deflate" (the zlib format) and "br"; "identity" returns the decoded body itself. Each body is
made once per process. zstd and brotli are streamed through their encoders (zstd's frame names
a window of 2^`window_log` when one is given); gzip and deflate repeat one flushed deflate
block, which is much faster than deflating a GiB. A gzip body may be cut into `members`, one
gzip member after another (each but the last decoding to a whole number of units).

    body = stacked_zstd(5, 100 << 20, b"hello")   # five zstd codings, each naming a 128 MiB window

stacked_zstd is a body in several zstd codings that decodes to a few bytes while each inner
coding is far larger: every layer but the innermost begins with a skippable frame of zeros.
"""
import ctypes
import functools
import struct
import zlib

import zstandard

ENCODINGS = ("zstd", "gzip", "x-gzip", "deflate", "br")
PIECE = 1 << 20


def _pieces(size: int, unit: bytes) -> tuple:
    """(piece, count, tail): the decoded body is piece * count + tail."""
    assert 0 < len(unit) <= PIECE
    piece = unit * (PIECE // len(unit))
    count, rest = divmod(size, len(piece))
    return piece, count, piece[:rest]


def _deflate(piece: bytes, count: int, tail: bytes) -> bytes:
    """Raw deflate of piece * count + tail. A full flush ends a block on a byte boundary and
    forgets the window, so the piece's blocks can be sent any number of times in a row."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
    return block * count + c.compress(tail) + c.flush()


def _check(fn, piece: bytes, count: int, tail: bytes, start: int) -> int:
    value = start
    for _ in range(count):
        value = fn(piece, value)
    return fn(tail, value)


def _brotli(piece: bytes, count: int, tail: bytes) -> bytes:
    """Through libbrotlienc, the encoder libcurl's own brotli support comes with."""
    lib = ctypes.CDLL("libbrotlienc.so.1")
    vp, size_p = ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t)
    lib.BrotliEncoderCreateInstance.restype = vp
    lib.BrotliEncoderCreateInstance.argtypes = [vp, vp, vp]
    lib.BrotliEncoderSetParameter.argtypes = [vp, ctypes.c_int, ctypes.c_uint32]
    lib.BrotliEncoderCompressStream.argtypes = [vp, ctypes.c_int, size_p, ctypes.POINTER(vp), size_p,
                                                ctypes.POINTER(vp), vp]
    lib.BrotliEncoderHasMoreOutput.argtypes = [vp]
    lib.BrotliEncoderIsFinished.argtypes = [vp]
    lib.BrotliEncoderDestroyInstance.argtypes = [vp]
    process, finish, quality = 0, 2, 1
    state = lib.BrotliEncoderCreateInstance(None, None, None)
    if not state:
        raise MemoryError("cannot make a brotli encoder")
    out = []
    buffer = ctypes.create_string_buffer(1 << 16)

    def feed(op, data: bytes):
        source = ctypes.create_string_buffer(data, len(data) or 1)
        available_in, next_in = ctypes.c_size_t(len(data)), vp(ctypes.addressof(source))
        while True:
            available_out, next_out = ctypes.c_size_t(len(buffer)), vp(ctypes.addressof(buffer))
            if not lib.BrotliEncoderCompressStream(state, op, ctypes.byref(available_in), ctypes.byref(next_in),
                                                   ctypes.byref(available_out), ctypes.byref(next_out), None):
                raise ValueError("brotli encoder failed")
            out.append(buffer.raw[:len(buffer) - available_out.value])
            if available_in.value == 0 and not lib.BrotliEncoderHasMoreOutput(state):
                if op != finish or lib.BrotliEncoderIsFinished(state):
                    return

    try:
        lib.BrotliEncoderSetParameter(state, 1, quality)  # BROTLI_PARAM_QUALITY
        for _ in range(count):
            feed(process, piece)
        feed(finish, tail)
    finally:
        lib.BrotliEncoderDestroyInstance(state)
    return b"".join(out)


def _zstd_streamed(window_log=None):
    """A compressor object that writes no content size, its frame naming 2^window_log."""
    params = None if window_log is None else zstandard.ZstdCompressionParameters.from_level(3, window_log=window_log)
    return zstandard.ZstdCompressor(compression_params=params).compressobj()


@functools.lru_cache(maxsize=None)
def encode(encoding: str, size: int, unit: bytes = b"\0", window_log=None, members: int = 1) -> bytes:
    """A body that decodes, in `encoding`, to `unit` repeated to `size` bytes."""
    if encoding == "x-gzip":
        return encode("gzip", size, unit, members=members)
    if encoding == "gzip" and members > 1:
        part = size // members // len(unit) * len(unit)
        return encode("gzip", part, unit) * (members - 1) + encode("gzip", size - part * (members - 1), unit)
    piece, count, tail = _pieces(size, unit)
    if encoding == "identity":
        return piece * count + tail
    if encoding == "zstd":
        c = _zstd_streamed(window_log)
        return b"".join([c.compress(piece) for _ in range(count)] + [c.compress(tail), c.flush()])
    if encoding == "gzip":
        crc = _check(zlib.crc32, piece, count, tail, 0)
        header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff"  # deflate, no name, no time, unix
        return header + _deflate(piece, count, tail) + struct.pack("<II", crc, size & 0xFFFFFFFF)
    if encoding == "deflate":
        adler = _check(zlib.adler32, piece, count, tail, 1)
        return b"\x78\xda" + _deflate(piece, count, tail) + struct.pack(">I", adler)
    if encoding == "br":
        return _brotli(piece, count, tail)
    raise ValueError(f"unknown encoding {encoding!r}")


@functools.lru_cache(maxsize=None)
def stacked_zstd(layers: int, skipped: int, content: bytes, window_log: int = 27) -> bytes:
    """`content` in `layers` zstd codings (the outermost first in Content-Encoding order makes no
    difference: all are zstd), each frame naming a window of 2^window_log; each layer but the
    innermost starts with a skippable frame of `skipped` zeros, so that each decoder but the last
    writes that much."""
    body = zstandard.ZstdCompressor().compress(content)
    zeros = bytes(PIECE)
    for _ in range(layers - 1):
        c = _zstd_streamed(window_log)
        out = [c.compress(struct.pack("<II", 0x184D2A50, skipped))]
        for at in range(0, skipped, PIECE):
            out.append(c.compress(zeros[:min(PIECE, skipped - at)]))
        out += [c.compress(body), c.flush()]
        body = b"".join(out)
    return body
