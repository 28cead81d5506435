#pragma once
// Undoing the coding a response body was sent in, with the decoder's own memory bounded: the
// sans-io core of the HTTP client's decoding (libcurl hands the client every body as it came).
//
//   auto d = BodyDecoder::make(Coding::Gzip);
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
// ends inside it fails at finish() ("the body ends inside its coding"). Zero bytes after a gzip
// member are padding (gzip(1) and Python's gzip module accept it), and another member may follow
// them, as Python's gzip.decompress reads it; they decode to nothing. An empty body decodes to
// nothing.
//
// Memory: zlib keeps a window of at most 32 KiB and brotli at most 16 MiB (its large-window
// extension stays off). A zstd frame declares its window, up to zstd's default limit of 128 MiB
// (kZstdWindowMax); a frame declaring more is refused ("the frame declares a window of N bytes,
// more than the 134217728 bytes zstd allows", and refused_window() tells N). libzstd (1.5.4
// measured) reserves the smaller of that window and the content size a frame states, and its
// pages are touched only as output is written: what the decoder holds follows what the body
// decodes to, which the sink bounds, not the window declared.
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

  static constexpr std::uint64_t kZstdWindowMax = std::uint64_t{1} << 27;

  static Result<BodyDecoder, std::string> make(Coding coding);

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

  // After feed failed because a zstd frame declares a window past kZstdWindowMax: that window,
  // in bytes; nullopt after any other failure.
  std::optional<std::uint64_t> refused_window() const;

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
