#pragma once
// Undoing the coding a response body was sent in, with the decoder's own memory bounded: the
// sans-io core of the HTTP client's decoding (libcurl hands the client every body as it came).
//
//   auto d = BodyDecoder::make(Coding::Gzip, /*may_decode_to=*/1 << 20);
//   auto fed = d->feed(bytes, [&](std::span<const std::uint8_t> piece) {
//     body.insert(body.end(), piece.begin(), piece.end());
//     return body.size() <= limit;         // false: decode nothing more
//   });
//   if (!fed) ... fed.error()            // zlib's, zstd's or brotli's reason
//   else if (!*fed) ...                  // the sink stopped it
//   auto end = d->finish();              // at the end of the body
//
// feed hands the sink what `in` decodes to in pieces of at most kPiece bytes, and a sink that
// returns false stops the decoding after that piece: nothing past what the caller wants is
// decoded. After a failure or a stop the decoder takes nothing more. The coded stream must end
// with the body: bytes after its end fail ("data after the end of the coded body"; zstd frames
// after a frame, and gzip members after a member, are part of the stream), and a body that
// ends inside it fails at finish() ("the body ends inside its coding"). An empty body decodes to
// nothing.
//
// Memory: zlib keeps a window of at most 32 KiB and brotli at most 16 MiB (its large-window
// extension stays off). A zstd frame names its window, which the streaming decoder reserves
// before the first block; it is refused ("Frame requires too much memory for decoding") past
// the smallest power of two at or above `may_decode_to` (what the body may decode to at most),
// never below 8 MiB and never above 128 MiB, zstd's default limit. The floor is what encoders
// streaming a body of unknown size declare at their usual levels (zstd's levels 1 to 19; Go's
// default encoder): a window larger than the whole output is never read from, and its pages
// are touched only as output is written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/core/result.hpp"

namespace platform::http {

enum class Coding { Zstd, Gzip, Deflate, Brotli };

// The coding a Content-Encoding or Transfer-Encoding token names (ASCII case ignored):
// "zstd", "gzip" and its alias "x-gzip", "deflate", "br"; nullopt for any other.
std::optional<Coding> coding_named(std::string_view token);

class BodyDecoder {
 public:
  static constexpr std::size_t kPiece = 16384;

  // nullopt `may_decode_to`: no bound known (the window may be zstd's default limit).
  static Result<BodyDecoder, std::string> make(Coding coding, std::optional<std::uint64_t> may_decode_to);

  BodyDecoder(BodyDecoder&&) noexcept;
  BodyDecoder& operator=(BodyDecoder&&) noexcept;
  ~BodyDecoder();

  // true: all of `in` was taken; false: the sink stopped the decoding.
  template <class Sink>  // bool(std::span<const std::uint8_t>)
  Result<bool, std::string> feed(std::span<const std::uint8_t> in, Sink&& sink) {
    using S = std::remove_reference_t<Sink>;
    return feed_to(in, SinkRef{&sink, [](void* s, std::span<const std::uint8_t> piece) {
                                 return (*static_cast<S*>(s))(piece);
                               }});
  }
  // The body has ended: fails when its coded stream has not.
  Result<void, std::string> finish() const;

  // The window log a zstd frame may name at most, for `may_decode_to` (see above).
  static int zstd_window_log_max(std::optional<std::uint64_t> may_decode_to);

  struct State;

 private:
  struct SinkRef {
    void* sink;
    bool (*call)(void*, std::span<const std::uint8_t>);
  };
  explicit BodyDecoder(std::unique_ptr<State> s);
  Result<bool, std::string> feed_to(std::span<const std::uint8_t> in, SinkRef sink);

  std::unique_ptr<State> state_;
};

}  // namespace platform::http
