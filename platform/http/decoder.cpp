#include "platform/http/decoder.hpp"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace platform::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// zstd's default limit (ZSTD_WINDOWLOG_LIMIT_DEFAULT, which only its static-linking API names).
constexpr int kZstdWindowLogMax = 27;
static_assert(BodyDecoder::kZstdWindowMax == std::uint64_t{1} << kZstdWindowLogMax);

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

const std::string kAfterTheEnd = "data after the end of the coded body";
constexpr std::uint8_t kGzipMagic[] = {0x1f, 0x8b};

}  // namespace

std::optional<Coding> coding_named(std::string_view token) {
  if (iequals(token, "zstd")) return Coding::Zstd;
  if (iequals(token, "gzip") || iequals(token, "x-gzip")) return Coding::Gzip;
  if (iequals(token, "deflate")) return Coding::Deflate;
  if (iequals(token, "br")) return Coding::Brotli;
  return std::nullopt;
}

struct BodyDecoder::State {
  Coding coding;
  bool started = false;  // some input was taken
  bool ended = false;    // the coded stream ended (zstd: the last frame taken so far is whole)
  bool done = false;     // failed or stopped: takes nothing more
  std::array<std::uint8_t, kPiece> out{};

  // zstd
  ZSTD_DCtx* zstd = nullptr;
  // The frame being decoded, against the content size its header states: libzstd 1.5.4 checks
  // that size when it decodes a frame in one pass, and not when it streams it (as here).
  std::array<std::uint8_t, 18> frame_head{};  // the header's first bytes (at most 18 make one)
  std::size_t frame_head_fill = 0;
  unsigned long long frame_size = ZSTD_CONTENTSIZE_ERROR;  // stated: not read yet, or unknown
  std::uint64_t frame_out = 0;                             // decoded so far
  std::optional<std::uint64_t> refused_window;
  // gzip, deflate
  z_stream z{};
  bool z_open = false;
  bool later_member = false;           // gzip: the member being decoded is not the first
  bool raw_checked = false;            // deflate: whether the stream is zlib's format or raw is known
  std::array<std::uint8_t, 2> head{};  // deflate: the first bytes, until that is known
  std::size_t head_fill = 0;
  // br
  BrotliDecoderState* brotli = nullptr;

  explicit State(Coding c) : coding(c) {}
  ~State() {
    if (zstd) ZSTD_freeDCtx(zstd);
    if (z_open) inflateEnd(&z);
    if (brotli) BrotliDecoderDestroyInstance(brotli);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Result<bool, std::string> fail(std::string why) {
    done = true;
    return tl::unexpected(std::move(why));
  }

  // Takes the next bytes of a frame's header until the header states the content size (or
  // cannot: zstd itself refuses the header then).
  void read_frame_head(std::span<const std::uint8_t> taken) {
    if (frame_size != ZSTD_CONTENTSIZE_ERROR || frame_head_fill == frame_head.size()) return;
    const std::size_t n = std::min(taken.size(), frame_head.size() - frame_head_fill);
    std::copy_n(taken.begin(), n, frame_head.begin() + static_cast<std::ptrdiff_t>(frame_head_fill));
    frame_head_fill += n;
    frame_size = ZSTD_getFrameContentSize(frame_head.data(), frame_head_fill);
  }

  // The window the header of the frame read so far declares (RFC 8878's window descriptor, or
  // the content size of a single-segment frame), once it is there. By hand: the library tells
  // it only through its static-linking API, and not at all for a window past 2^31 bytes.
  std::optional<std::uint64_t> declared_window() const {
    constexpr std::uint8_t kSingleSegment = 0x20;
    if (frame_head_fill < 6 || le32(frame_head.data()) != ZSTD_MAGICNUMBER) return std::nullopt;
    if (frame_head[4] & kSingleSegment) {
      const auto size = ZSTD_getFrameContentSize(frame_head.data(), frame_head_fill);
      if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
      return size;
    }
    const std::uint64_t base = std::uint64_t{1} << (10 + (frame_head[5] >> 3));
    return base + base / 8 * (frame_head[5] & 7);
  }

  // Whether the frame beginning with what was read of it and `next` has a magic number of the
  // format (a frame, or a skippable frame), once four bytes tell: the library also decodes the
  // formats before it (0.5 to 0.7), which no content coding names and which it decodes
  // otherwise when they come in several pieces than in one.
  bool frame_magic_known_bad(std::span<const std::uint8_t> next) const {
    if (frame_head_fill >= 4 || frame_head_fill + next.size() < 4) return false;
    std::array<std::uint8_t, 4> first{};
    for (std::size_t i = 0; i < 4; ++i) first[i] = i < frame_head_fill ? frame_head[i] : next[i - frame_head_fill];
    const std::uint32_t magic = le32(first.data());
    return magic != ZSTD_MAGICNUMBER && (magic & ZSTD_MAGIC_SKIPPABLE_MASK) != ZSTD_MAGIC_SKIPPABLE_START;
  }

  Result<bool, std::string> feed_zstd(std::span<const std::uint8_t> in, SinkRef sink) {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    for (;;) {
      const bool frame_begins = ended && input.pos < input.size;
      if (frame_begins) {
        frame_head_fill = 0;
        frame_size = ZSTD_CONTENTSIZE_ERROR;
        frame_out = 0;
      }
      if (frame_magic_known_bad(in.subspan(input.pos))) {
        return fail(ZSTD_getErrorString(ZSTD_error_prefix_unknown));
      }
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      const std::size_t before = input.pos;
      // A frame's first byte goes alone. A frame that comes whole in one call, stating a
      // content size the output has room for, libzstd 1.5.4 decodes in one pass, which checks
      // otherwise than its streaming does: it ignores the window limit, and refuses a
      // compressed block of no bytes that streaming takes as empty.
      ZSTD_inBuffer taking{input.src, frame_begins ? before + 1 : input.size, before};
      const std::size_t rc = ZSTD_decompressStream(zstd, &output, &taking);
      input.pos = taking.pos;
      // A call that fails has read the header it fails at, however far it says it read.
      read_frame_head(in.subspan(before, (ZSTD_isError(rc) ? taking.size : input.pos) - before));
      if (auto window = declared_window(); window && *window > kZstdWindowMax) {
        refused_window = window;
        return fail("the frame declares a window of " + std::to_string(*window) + " bytes, more than the " +
                    std::to_string(kZstdWindowMax) + " bytes zstd allows");
      }
      if (ZSTD_isError(rc)) return fail(ZSTD_getErrorName(rc));
      frame_out += output.pos;
      // 0 ends a frame. A call that neither took nor gave anything (the one after the output
      // filled up exactly) answers with the size of the next frame's header.
      if (rc == 0) {
        ended = true;
        if (frame_size != ZSTD_CONTENTSIZE_ERROR && frame_size != ZSTD_CONTENTSIZE_UNKNOWN &&
            frame_size != frame_out) {
          return fail(ZSTD_getErrorString(ZSTD_error_corruption_detected));
        }
      } else if (input.pos != before || output.pos > 0) {
        ended = false;
      }
      if (output.pos > 0 && !sink.call(sink.sink, {out.data(), output.pos})) {
        done = true;
        return false;
      }
      if (input.pos == input.size && output.pos < output.size) return true;
    }
  }

  // The zlib format when the first two bytes make a zlib header, raw deflate otherwise (as
  // some servers send it).
  Result<bool, std::string> open_deflate(std::span<const std::uint8_t>& in, SinkRef sink) {
    while (head_fill < head.size() && !in.empty()) {
      head[head_fill++] = in.front();
      in = in.subspan(1);
    }
    if (head_fill < head.size()) return true;
    raw_checked = true;
    const unsigned cmf = head[0], flg = head[1];
    const bool zlib_header = (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
    if (inflateInit2(&z, zlib_header ? MAX_WBITS : -MAX_WBITS) != Z_OK) return fail("out of memory");
    z_open = true;
    return inflate_some(head, sink);
  }

  // After a gzip member (or the zlib stream taken as gzip too), zero bytes are padding, as gzip(1)
  // and Python's gzip module take them: skipped, never decoded nor handed to the sink.
  void skip_padding() {
    if (coding != Coding::Gzip) return;
    while (z.avail_in > 0 && *z.next_in == 0) {
      ++z.next_in;
      --z.avail_in;
    }
  }

  // A gzip body is a series of members, padding between and after them: after the end of one,
  // bytes that begin with a member's magic number begin the next (after padding too, as Python's
  // gzip.decompress reads it), and any others are refused.
  Result<bool, std::string> next_member() {
    const bool magic = coding == Coding::Gzip && z.next_in[0] == kGzipMagic[0] &&
                       (z.avail_in == 1 || z.next_in[1] == kGzipMagic[1]);
    if (!magic) return fail(kAfterTheEnd);
    if (inflateReset(&z) != Z_OK) return fail("invalid compressed data");
    ended = false;
    later_member = true;
    return true;
  }

  Result<bool, std::string> inflate_some(std::span<const std::uint8_t> in, SinkRef sink) {
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      if (ended) {
        skip_padding();
        if (z.avail_in == 0) return true;
        auto next = next_member();
        if (!next) return next;
      }
      // The second byte of a later member's magic number, when it comes after the first.
      if (later_member && z.total_in == 1 && z.avail_in > 0 && *z.next_in != kGzipMagic[1])
        return fail(kAfterTheEnd);
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const uInt before = z.avail_in;
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = out.size() - z.avail_out;
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc == Z_NEED_DICT) {
        return fail("a preset dictionary is needed");
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail(z.msg ? z.msg : "invalid compressed data");
      } else if (produced == 0 && z.avail_in == before) {
        // No progress: it wants more input, or (never with room for output) it is stuck.
        if (z.avail_in > 0) return fail("invalid compressed data");
        return true;
      }
      if (produced > 0 && !sink.call(sink.sink, {out.data(), produced})) {
        done = true;
        return false;
      }
      if (!ended && z.avail_in == 0 && z.avail_out > 0) return true;
    }
  }

  Result<bool, std::string> feed_zlib(std::span<const std::uint8_t> in, SinkRef sink) {
    // A span's size may exceed what one z_stream call takes: go in steps.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    if (coding == Coding::Deflate && !raw_checked) {
      auto opened = open_deflate(in, sink);
      if (!opened || !*opened || !raw_checked) return opened;
    } else if (!z_open) {
      // Either wrapper, as libcurl took it: gzip's, or zlib's.
      if (inflateInit2(&z, MAX_WBITS + 32) != Z_OK) return fail("out of memory");
      z_open = true;
    }
    do {
      auto step = in.subspan(0, std::min(in.size(), kStep));
      in = in.subspan(step.size());
      auto r = inflate_some(step, sink);
      if (!r || !*r) return r;
    } while (!in.empty());
    return true;
  }

  Result<bool, std::string> feed_brotli(std::span<const std::uint8_t> in, SinkRef sink) {
    std::size_t available_in = in.size();
    const std::uint8_t* next_in = in.data();
    for (;;) {
      if (ended) {
        if (available_in > 0) return fail(kAfterTheEnd);
        return true;
      }
      std::size_t available_out = out.size();
      std::uint8_t* next_out = out.data();
      const auto rc =
          BrotliDecoderDecompressStream(brotli, &available_in, &next_in, &available_out, &next_out, nullptr);
      if (rc == BROTLI_DECODER_RESULT_ERROR)
        return fail(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(brotli)));
      if (rc == BROTLI_DECODER_RESULT_SUCCESS) ended = true;
      const std::size_t produced = out.size() - available_out;
      if (produced > 0 && !sink.call(sink.sink, {out.data(), produced})) {
        done = true;
        return false;
      }
      if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return true;
    }
  }
};

BodyDecoder::BodyDecoder(std::unique_ptr<State> s) : state_(std::move(s)) {}
BodyDecoder::BodyDecoder(BodyDecoder&&) noexcept = default;
BodyDecoder& BodyDecoder::operator=(BodyDecoder&&) noexcept = default;
BodyDecoder::~BodyDecoder() = default;

Result<BodyDecoder, std::string> BodyDecoder::make(Coding coding) {
  auto s = std::make_unique<State>(coding);
  if (coding == Coding::Zstd) {
    s->zstd = ZSTD_createDCtx();
    if (!s->zstd || ZSTD_isError(ZSTD_DCtx_setParameter(s->zstd, ZSTD_d_windowLogMax, kZstdWindowLogMax)))
      return tl::unexpected(std::string("out of memory"));
    s->ended = true;  // no frame begun
  } else if (coding == Coding::Brotli) {
    s->brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!s->brotli) return tl::unexpected(std::string("out of memory"));
  }
  return BodyDecoder(std::move(s));
}

Result<bool, std::string> BodyDecoder::feed_to(std::span<const std::uint8_t> in, SinkRef sink) {
  auto& s = *state_;
  if (s.done) return tl::unexpected(std::string("the decoder was stopped"));
  if (in.empty()) return true;
  s.started = true;
  switch (s.coding) {
    case Coding::Zstd: return s.feed_zstd(in, sink);
    case Coding::Gzip:
    case Coding::Deflate: return s.feed_zlib(in, sink);
    case Coding::Brotli: return s.feed_brotli(in, sink);
  }
  return true;
}

std::optional<std::uint64_t> BodyDecoder::refused_window() const { return state_->refused_window; }

Result<void, std::string> BodyDecoder::finish() const {
  if (state_->started && !state_->ended) return tl::unexpected(std::string("the body ends inside its coding"));
  return {};
}

}  // namespace platform::http
