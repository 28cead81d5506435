#pragma once
// gRPC message framing: the 5-byte prefix (compression flag, 4-byte big-endian length)
// and an incremental decoder of framed responses with zstd decompression and a size limit.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/grpc/status.hpp"

namespace platform::grpc {

inline constexpr std::uint32_t kDefaultDecodeLimit = 4 * 1024 * 1024;

// One outgoing message frame: the 5-byte prefix, then the message. A codec appends the
// message to a frame that holds the prefix alone (frame_prefix()); finish_frame() then
// writes the length, so the message is never copied.
using Frame = std::vector<std::uint8_t>;
inline constexpr std::size_t kFramePrefix = 5;
Frame frame_prefix();
// Writes the message length into the prefix. A message over 4 GiB - 1 cannot be framed:
// OUT_OF_RANGE "Error, encoded message length too large: found {} bytes, the limit is:
// 4294967295 bytes".
std::optional<Status> finish_frame(Frame& frame);

// Frames one uncompressed message.
std::string frame_message(std::string_view payload);

// "Error, decoded message length too large: found {} bytes, the limit is: {} bytes"
Status message_too_large(std::uint64_t found, std::uint32_t limit);

class MessageDecoder {
 public:
  explicit MessageDecoder(std::uint32_t limit = kDefaultDecodeLimit, bool zstd_accepted = true);
  ~MessageDecoder();
  MessageDecoder(MessageDecoder&&) noexcept;
  MessageDecoder& operator=(MessageDecoder&&) noexcept;

  // The response's grpc-encoding (absent, "identity", "zstd", or anything else).
  void set_encoding(std::optional<std::string> encoding) { encoding_ = std::move(encoding); }

  // Decodes what `data` completes; appends whole messages to `out`. After a failure the
  // decoder stays failed and returns the same status again.
  std::optional<Status> feed(std::string_view data, std::deque<std::string>& out);

  // True while part of a message has been received.
  bool mid_message() const { return state_ != State::Header || header_fill_ != 0; }

 private:
  enum class State { Header, Plain, Compressed, Failed };
  std::optional<Status> start_body();
  // The body of a compressed message is kept whole until its last byte has come, then
  // decompressed frame by frame: zstd's verdict then does not depend on how the body was cut
  // (its streaming decoder skips the content-size check of a frame that ends with an empty
  // block), and each frame must give the content size its header announces.
  std::optional<Status> decompress_body();
  std::optional<Status> decompress(std::string_view in, bool last);
  std::optional<Status> fail(Status s);

  std::uint32_t limit_;
  bool zstd_accepted_;
  std::optional<std::string> encoding_;
  State state_ = State::Header;
  unsigned char header_[5]{};
  std::size_t header_fill_ = 0;
  std::uint32_t remaining_ = 0;  // body bytes still to come
  std::string message_;
  std::string compressed_;       // the body of a compressed message, until it is whole
  bool frame_complete_ = true;   // the zstd decoder ended its last frame
  struct ZstdState;
  std::unique_ptr<ZstdState> zstd_;
  std::optional<Status> failure_;
};

}  // namespace platform::grpc
