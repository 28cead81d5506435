#include "platform/grpc/framing.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

namespace platform::grpc {

struct MessageDecoder::ZstdState {
  explicit ZstdState(std::uint32_t limit) {
    // A frame header names the window its decoder keeps, up to 128 MiB by zstd's default, and
    // the streaming decoder reserves it before the first block: a body of a few bytes could
    // make it reserve 128 MiB. No message is larger than `limit`, and a window larger than
    // the whole output is never read from, so the window is held to the smallest power of
    // two at or above the limit (2^22 for the default 4 MiB). A frame announcing more fails
    // with "zstd decompression failed: Frame requires too much memory for decoding". zstd's
    // own encoder stays within it when it knows the content size (it shrinks the window to
    // it) and, without one, at levels 1-16 (at most 2^22); a peer streaming at level 17 or
    // above announces 8 MiB or more and is refused.
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    int log = bounds.lowerBound;
    while (log < bounds.upperBound && (std::uint64_t{1} << log) < limit) ++log;
    if (ctx) ZSTD_DCtx_setParameter(ctx, ZSTD_d_windowLogMax, log);
  }
  ~ZstdState() { ZSTD_freeDCtx(ctx); }
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
};

Frame frame_prefix() { return Frame(kFramePrefix, 0); }

std::optional<Status> finish_frame(Frame& frame) {
  const std::uint64_t n = frame.size() - kFramePrefix;
  if (n > 0xFFFFFFFFu) {
    return Status(Code::OutOfRange, "Error, encoded message length too large: found " + std::to_string(n) +
                                        " bytes, the limit is: 4294967295 bytes");
  }
  frame[0] = 0;
  frame[1] = static_cast<std::uint8_t>(n >> 24);
  frame[2] = static_cast<std::uint8_t>(n >> 16);
  frame[3] = static_cast<std::uint8_t>(n >> 8);
  frame[4] = static_cast<std::uint8_t>(n);
  return std::nullopt;
}

std::string frame_message(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 5);
  auto n = static_cast<std::uint32_t>(payload.size());
  out += '\0';
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  out.append(payload);
  return out;
}

Status message_too_large(std::uint64_t found, std::uint32_t limit) {
  return Status(Code::OutOfRange, "Error, decoded message length too large: found " +
                                      std::to_string(found) + " bytes, the limit is: " +
                                      std::to_string(limit) + " bytes");
}

MessageDecoder::MessageDecoder(std::uint32_t limit, bool zstd_accepted)
    : limit_(limit), zstd_accepted_(zstd_accepted) {}
MessageDecoder::~MessageDecoder() = default;
MessageDecoder::MessageDecoder(MessageDecoder&&) noexcept = default;
MessageDecoder& MessageDecoder::operator=(MessageDecoder&&) noexcept = default;

std::optional<Status> MessageDecoder::fail(Status s) {
  state_ = State::Failed;
  message_.clear();
  message_.shrink_to_fit();
  compressed_ = std::string();
  failure_ = s;
  return s;
}

std::optional<Status> MessageDecoder::start_body() {
  unsigned flag = header_[0];
  std::uint32_t len = (std::uint32_t{header_[1]} << 24) | (std::uint32_t{header_[2]} << 16) |
                      (std::uint32_t{header_[3]} << 8) | std::uint32_t{header_[4]};
  header_fill_ = 0;
  if (flag > 1) return fail(Status(Code::Internal, "invalid message compression flag " + std::to_string(flag)));
  // The announced length is checked before anything is buffered.
  if (len > limit_) return fail(message_too_large(len, limit_));
  remaining_ = len;
  message_.clear();
  if (flag == 0) {
    message_.reserve(len);
    state_ = State::Plain;
    return std::nullopt;
  }
  if (!encoding_ || *encoding_ == "identity") {
    return fail(Status(Code::Internal, "compressed message without a grpc-encoding"));
  }
  if (*encoding_ != "zstd" || !zstd_accepted_) {
    return fail(Status(Code::Unimplemented,
                       "response compressed with unsupported encoding \"" + *encoding_ + "\""));
  }
  if (!zstd_) zstd_ = std::make_unique<ZstdState>(limit_);
  ZSTD_DCtx_reset(zstd_->ctx, ZSTD_reset_session_only);
  frame_complete_ = true;
  state_ = State::Compressed;
  return std::nullopt;
}

std::optional<Status> MessageDecoder::decompress(std::string_view in, bool last) {
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  char buf[16384];
  // Loop while input remains or the decoder may still hold output.
  for (;;) {
    ZSTD_outBuffer output{buf, sizeof buf, 0};
    const std::size_t consumed_before = input.pos;
    std::size_t rc = ZSTD_decompressStream(zstd_->ctx, &output, &input);
    if (ZSTD_isError(rc)) {
      return fail(Status(Code::Internal,
                         std::string("zstd decompression failed: ") + ZSTD_getErrorName(rc)));
    }
    if (output.pos > 0) {
      // The limit applies to the decompressed message too: stop before buffering more.
      if (message_.size() + output.pos > limit_) {
        return fail(message_too_large(message_.size() + output.pos, limit_));
      }
      message_.append(buf, output.pos);
    }
    // 0 ends a frame. A call that neither consumed nor produced anything (the extra call
    // after the output buffer filled up exactly) answers with the size of the next
    // frame's header: the frame it follows is still complete.
    if (rc == 0) {
      frame_complete_ = true;
    } else if (input.pos != consumed_before || output.pos > 0) {
      frame_complete_ = false;
    }
    if (input.pos == input.size && output.pos < output.size) break;
  }
  if (last && !frame_complete_) return fail(Status(Code::Internal, "truncated zstd frame"));
  return std::nullopt;
}

std::optional<Status> MessageDecoder::decompress_body() {
  std::string_view in = compressed_;
  while (!in.empty()) {
    const std::size_t frame = ZSTD_findFrameCompressedSize(in.data(), in.size());
    if (ZSTD_isError(frame)) return decompress(in, true);  // zstd's own failure for the rest
    const unsigned long long announced = ZSTD_getFrameContentSize(in.data(), frame);
    const std::size_t before = message_.size();
    // A content size past the limit fails as too large before any of it is decoded.
    if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != ZSTD_CONTENTSIZE_ERROR &&
        announced > limit_ - before) {
      return fail(message_too_large(before + announced, limit_));
    }
    if (auto err = decompress(in.substr(0, frame), frame == in.size())) return err;
    if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != ZSTD_CONTENTSIZE_ERROR &&
        message_.size() - before != announced) {
      return fail(Status(Code::Internal, std::string("zstd decompression failed: ") +
                                             ZSTD_getErrorString(ZSTD_error_corruption_detected)));
    }
    in.remove_prefix(frame);
  }
  return std::nullopt;
}

std::optional<Status> MessageDecoder::feed(std::string_view data, std::deque<std::string>& out) {
  if (state_ == State::Failed) return failure_;
  while (!data.empty() || (state_ != State::Header && remaining_ == 0)) {
    if (state_ == State::Header) {
      std::size_t take = std::min<std::size_t>(5 - header_fill_, data.size());
      std::copy_n(data.data(), take, header_ + header_fill_);
      header_fill_ += take;
      data.remove_prefix(take);
      if (header_fill_ < 5) break;
      if (auto err = start_body()) return err;
      continue;
    }
    std::size_t take = std::min<std::size_t>(remaining_, data.size());
    std::string_view chunk = data.substr(0, take);
    data.remove_prefix(take);
    remaining_ -= static_cast<std::uint32_t>(take);
    bool last = remaining_ == 0;
    if (state_ == State::Plain) {
      message_.append(chunk);
    } else {
      compressed_.append(chunk);
      if (last) {
        auto err = decompress_body();
        compressed_ = std::string();
        if (err) return err;
      }
    }
    if (last) {
      out.push_back(std::move(message_));
      message_ = std::string();
      state_ = State::Header;
    }
  }
  return std::nullopt;
}

}  // namespace platform::grpc
