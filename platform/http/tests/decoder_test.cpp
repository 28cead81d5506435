// The body decoder against bodies made by each library's own encoder, gzip bodies as Python reads
// them, and zstd frames laid out by hand: what each coding decodes to however the body is cut,
// where decoding stops, and which bodies it refuses (a zstd window past zstd's limit among them).
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/tests/golden.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/http/decoder.hpp"

namespace platform::http {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// zlib's deflate with `window_bits` as deflateInit2 takes them: 31 gzip, 15 zlib, -15 raw.
Bytes deflated(const Bytes& in, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, in.size()) + 32);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes zstd_framed(const Bytes& in) {
  Bytes out(ZSTD_compressBound(in.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

Bytes brotli(const Bytes& in) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(), in.data(), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A zstd frame of one raw block holding `content`, with no content size and the window
// descriptor byte `window` (exponent << 3 | mantissa: 2^(10 + exponent) for mantissa 0).
Bytes zstd_raw_frame(std::string_view content, std::uint8_t window) {
  Bytes f = {0x28, 0xB5, 0x2F, 0xFD, 0x00, window};
  const std::uint32_t block = static_cast<std::uint32_t>(content.size()) << 3 | 1;  // last, raw
  f.push_back(static_cast<std::uint8_t>(block));
  f.push_back(static_cast<std::uint8_t>(block >> 8));
  f.push_back(static_cast<std::uint8_t>(block >> 16));
  f.insert(f.end(), content.begin(), content.end());
  return f;
}

constexpr std::uint8_t kWindow8MiB = 13 << 3;
constexpr std::uint8_t kWindow16MiB = 14 << 3;
constexpr std::uint8_t kWindow128MiB = 17 << 3;
constexpr std::uint8_t kWindow256MiB = 18 << 3;

struct Outcome {
  Bytes out;
  std::string error;  // empty: decoded and ended well
  std::size_t largest_piece = 0;
};

// Decodes `in` in steps of `step` bytes, then ends the body.
Outcome decode(Coding coding, const Bytes& in, std::size_t step) {
  Outcome o;
  auto d = BodyDecoder::make(coding);
  if (!d) return {{}, d.error()};
  for (std::size_t at = 0; at < in.size(); at += step) {
    auto piece = std::span<const std::uint8_t>(in).subspan(at, std::min(step, in.size() - at));
    auto fed = d->feed(piece, [&](std::span<const std::uint8_t> p) {
      o.out.insert(o.out.end(), p.begin(), p.end());
      o.largest_piece = std::max(o.largest_piece, p.size());
      return true;
    });
    if (!fed) {
      o.error = fed.error();
      return o;
    }
  }
  if (auto end = d->finish(); !end) o.error = end.error();
  return o;
}

Bytes sample() {
  Bytes s;
  for (int i = 0; s.size() < 300000; ++i) {
    auto line = "line " + std::to_string(i) + " of the body, " + std::to_string(i * 7919 % 1000) + "\n";
    s.insert(s.end(), line.begin(), line.end());
  }
  return s;
}

struct Coded {
  const char* name;
  Coding coding;
  Bytes body;
};

std::vector<Coded> coded_samples() {
  const Bytes s = sample();
  return {
      {"gzip", Coding::Gzip, deflated(s, 31)},
      {"gzip_taking_zlib", Coding::Gzip, deflated(s, 15)},  // as libcurl took it
      // A gzip body is a series of members, an empty one among them.
      {"gzip_three_members", Coding::Gzip, [&] {
         Bytes three = deflated(Bytes(s.begin(), s.begin() + 1000), 31);
         for (const Bytes& member : {deflated({}, 31), deflated(Bytes(s.begin() + 1000, s.end()), 31)})
           three.insert(three.end(), member.begin(), member.end());
         return three;
       }()},
      // Zero bytes after a member are padding, and a member may follow them.
      {"gzip_padded", Coding::Gzip, [&] {
         Bytes padded = deflated(s, 31);
         padded.resize(padded.size() + 512);
         return padded;
       }()},
      {"gzip_members_padded", Coding::Gzip, [&] {
         Bytes two = deflated(Bytes(s.begin(), s.begin() + 1000), 31);
         two.resize(two.size() + 8);
         const Bytes rest = deflated(Bytes(s.begin() + 1000, s.end()), 31);
         two.insert(two.end(), rest.begin(), rest.end());
         two.push_back(0);
         return two;
       }()},
      {"deflate", Coding::Deflate, deflated(s, 15)},
      {"deflate_raw", Coding::Deflate, deflated(s, -15)},  // as some servers send it
      {"zstd", Coding::Zstd, zstd_framed(s)},
      {"zstd_two_frames", Coding::Zstd, [&] {
         Bytes two = zstd_framed(Bytes(s.begin(), s.begin() + 1000));
         Bytes rest = zstd_framed(Bytes(s.begin() + 1000, s.end()));
         two.insert(two.end(), rest.begin(), rest.end());
         return two;
       }()},
      {"br", Coding::Brotli, brotli(s)},
  };
}

TEST(BodyDecoder, DecodesEachCodingHoweverTheBodyIsCut) {
  const Bytes want = sample();
  for (const auto& c : coded_samples()) {
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, c.body.size()}) {
      auto o = decode(c.coding, c.body, step);
      EXPECT_EQ(o.error, "") << c.name << " " << step;
      EXPECT_TRUE(o.out == want) << c.name << " " << step << ": " << o.out.size() << " bytes";
      EXPECT_LE(o.largest_piece, BodyDecoder::kPiece) << c.name;
    }
  }
}

// The sink's false stops the decoding after that piece: no further piece, and nothing more is
// taken.
TEST(BodyDecoder, StopsWhereTheSinkSays) {
  for (const auto& c : coded_samples()) {
    auto d = BodyDecoder::make(c.coding);
    ASSERT_TRUE(d) << c.name;
    int pieces = 0;
    auto fed = d->feed(c.body, [&](std::span<const std::uint8_t>) { return ++pieces < 2; });
    ASSERT_TRUE(fed) << c.name;
    EXPECT_FALSE(*fed) << c.name;
    EXPECT_EQ(pieces, 2) << c.name;
    EXPECT_FALSE(d->feed(c.body, [&](std::span<const std::uint8_t>) { return ++pieces, true; })) << c.name;
    EXPECT_EQ(pieces, 2) << c.name;
  }
}

TEST(BodyDecoder, RefusesBodiesThatAreNotWhole) {
  const Bytes s = sample();
  struct DecodeRow {
    const char* name;
    Coding coding;
    Bytes body;
    const char* error;
  };
  auto with = [](Bytes b, std::string_view more) {
    b.insert(b.end(), more.begin(), more.end());
    return b;
  };
  auto cut = [](Bytes b) {
    b.resize(b.size() / 2);
    return b;
  };
  const DecodeRow rows[] = {
      {"gzip_then_more", Coding::Gzip, with(deflated(s, 31), "x"), "data after the end of the coded body"},
      {"deflate_then_more", Coding::Deflate, with(deflated(s, 15), "x"), "data after the end of the coded body"},
      {"br_then_more", Coding::Brotli, with(brotli(s), "x"), "data after the end of the coded body"},
      // After a gzip member and any zero bytes, what does not begin with a member's magic number
      // (1f 8b).
      {"gzip_then_half_a_magic", Coding::Gzip, with(deflated(s, 31), "\x1f\x8c"), "data after the end of the coded body"},
      {"gzip_then_zlib", Coding::Gzip, with(deflated(s, 31), "\x78\xda"), "data after the end of the coded body"},
      {"gzip_then_zeros_then_more", Coding::Gzip, with(deflated(s, 31), std::string(8, '\0') + "x"),
       "data after the end of the coded body"},
      {"gzip_then_zeros_then_half_a_magic", Coding::Gzip, with(deflated(s, 31), std::string(8, '\0') + "\x1f\x8c"),
       "data after the end of the coded body"},
      {"gzip_then_more_then_zeros", Coding::Gzip, with(deflated(s, 31), "\x01" + std::string(8, '\0')),
       "data after the end of the coded body"},
      // Zero bytes are padding after gzip members only.
      {"deflate_then_zeros", Coding::Deflate, with(deflated(s, 15), std::string(8, '\0')),
       "data after the end of the coded body"},
      // A deflate body is one stream, whatever follows it.
      {"deflate_then_gzip", Coding::Deflate, [&] {
         Bytes b = deflated(s, 15);
         const Bytes member = deflated(s, 31);
         b.insert(b.end(), member.begin(), member.end());
         return b;
       }(), "data after the end of the coded body"},
      {"gzip_cut", Coding::Gzip, cut(deflated(s, 31)), "the body ends inside its coding"},
      {"gzip_second_member_cut", Coding::Gzip, with(deflated(s, 31), "\x1f\x8b\x08"), "the body ends inside its coding"},
      {"gzip_second_member_one_byte", Coding::Gzip, with(deflated(s, 31), "\x1f"), "the body ends inside its coding"},
      {"gzip_zeros_then_a_member_cut", Coding::Gzip, with(deflated(s, 31), std::string(8, '\0') + "\x1f\x8b\x08"),
       "the body ends inside its coding"},
      {"deflate_raw_cut", Coding::Deflate, cut(deflated(s, -15)), "the body ends inside its coding"},
      {"zstd_cut", Coding::Zstd, cut(zstd_framed(s)), "the body ends inside its coding"},
      {"br_cut", Coding::Brotli, cut(brotli(s)), "the body ends inside its coding"},
      {"deflate_one_byte", Coding::Deflate, bytes("x"), "the body ends inside its coding"},
      {"gzip_not_gzip", Coding::Gzip, bytes("this is not gzip at all"), "incorrect header check"},
      {"zstd_not_zstd", Coding::Zstd, bytes("this is not zstd at all"), "Unknown frame descriptor"},
      {"zstd_then_garbage", Coding::Zstd, with(zstd_framed(s), "garbage!"), "Unknown frame descriptor"},
      // A frame whose header states 116 bytes and whose one block, the last, is empty: refused
      // however it is cut (libzstd 1.5.4 took it when cut).
      // The magic number of the format's 0.6 release, which the library still decodes.
      {"zstd_legacy_frame", Coding::Zstd, Bytes{0x26, 0xb5, 0x2f, 0xfd, 0x10, 0xff, 0x02, 0x61}, "Unknown frame descriptor"},
      {"zstd_shorter_than_stated", Coding::Zstd, Bytes{0x28, 0xb5, 0x2f, 0xfd, 0x30, 0x74, 0x01, 0x00, 0x00},
       "Data corruption detected"},
  };
  for (const auto& row : rows) {
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, row.body.size()}) {
      EXPECT_EQ(decode(row.coding, row.body, step).error, row.error) << row.name << " " << step;
    }
  }
  // An empty body decodes to nothing, whatever its coding.
  for (Coding c : {Coding::Zstd, Coding::Gzip, Coding::Deflate, Coding::Brotli}) {
    auto o = decode(c, {}, 1);
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.out.empty());
  }
}

// A zstd frame may declare any window up to zstd's limit of 128 MiB, however small its content:
// the decoder touches only what output reaches. One declaring more is refused with its window,
// however the body is cut (the library itself decodes a small frame stating its size when it
// comes whole).
TEST(BodyDecoder, ZstdWindowsUpToZstdsLimit) {
  // "hello" in one raw block after the magic number and `header` (descriptor, window, size).
  auto hello_after = [](Bytes header) {
    Bytes f = {0x28, 0xB5, 0x2F, 0xFD};
    f.insert(f.end(), header.begin(), header.end());
    f.insert(f.end(), {0x29, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'});  // 5 bytes, the last block
    return f;
  };
  // A 4-byte content size field after a single-segment descriptor (whose window it is), or after
  // a window descriptor.
  auto single_segment = [&](std::uint32_t size) {
    return hello_after({0xA0, std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
                        std::uint8_t(size >> 24)});
  };
  auto stating_5 = [&](std::uint8_t window) { return hello_after({0x80, window, 5, 0, 0, 0}); };
  struct DecodeRow {
    const char* name;
    Bytes frame;
    std::uint64_t refused;  // 0: not refused for its window
    std::string error = "";  // without a refused window: "" when it decodes to "hello"
  };
  const DecodeRow rows[] = {
      {"8 MiB", zstd_raw_frame("hello", kWindow8MiB), 0},
      {"16 MiB", zstd_raw_frame("hello", kWindow16MiB), 0},
      {"128 MiB", zstd_raw_frame("hello", kWindow128MiB), 0},
      {"128 MiB and an eighth", zstd_raw_frame("hello", kWindow128MiB + 1), std::uint64_t{9} << 24},
      {"256 MiB", zstd_raw_frame("hello", kWindow256MiB), std::uint64_t{1} << 28},
      {"past 2^31", zstd_raw_frame("hello", 31 << 3 | 7), std::uint64_t{15} << 38},
      {"256 MiB, stating 5 bytes", stating_5(kWindow256MiB), std::uint64_t{1} << 28},
      {"8 MiB, stating 5 bytes", stating_5(kWindow8MiB), 0},
      // Its 5 bytes are not the 128 MiB it states.
      {"single segment of 128 MiB", single_segment(128u << 20), 0, "Data corruption detected"},
      {"single segment past 128 MiB", single_segment((128u << 20) + 1), (std::uint64_t{128} << 20) + 1},
  };
  for (const auto& row : rows) {
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, row.frame.size()}) {
      auto d = BodyDecoder::make(Coding::Zstd);
      ASSERT_TRUE(d);
      Bytes out;
      std::string error;
      auto keep = [&](std::span<const std::uint8_t> p) { return out.insert(out.end(), p.begin(), p.end()), true; };
      for (std::size_t at = 0; at < row.frame.size() && error.empty(); at += step) {
        auto fed = d->feed(std::span(row.frame).subspan(at, std::min(step, row.frame.size() - at)), keep);
        if (!fed) error = fed.error();
      }
      if (row.refused == 0) {
        EXPECT_EQ(error, row.error) << row.name << " " << step;
        if (row.error.empty()) {
          EXPECT_EQ(out, bytes("hello")) << row.name << " " << step;
        }
        EXPECT_EQ(d->refused_window(), std::nullopt) << row.name;
      } else {
        EXPECT_EQ(error, "the frame declares a window of " + std::to_string(row.refused) +
                             " bytes, more than the 134217728 bytes zstd allows")
            << row.name << " " << step;
        EXPECT_EQ(d->refused_window(), row.refused) << row.name << " " << step;
        EXPECT_TRUE(out.empty()) << row.name << " " << step;
      }
    }
  }
  // Any other failure names no window.
  auto d = BodyDecoder::make(Coding::Zstd);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->feed(bytes("this is not zstd at all"), [](auto) { return true; }));
  EXPECT_EQ(d->refused_window(), std::nullopt);
}

// libzstd 1.5.4 decodes a frame that comes whole and states a size the output has room for in
// one pass, which checks otherwise than its streaming does: the decoder never lets it. The
// fuzzer's whole-and-in-steps property found this frame: it states no content, and its one
// block, the last, is compressed and empty.
TEST(BodyDecoder, ZstdFramesDecodeAlikeWholeAndCut) {
  const Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0x80, kWindow128MiB, 0, 0, 0, 0, 0x05, 0x00, 0x00};
  for (std::size_t step : {std::size_t{1}, frame.size()}) {
    auto o = decode(Coding::Zstd, frame, step);
    EXPECT_EQ(o.error, "") << step;
    EXPECT_TRUE(o.out.empty()) << step;
  }
}

// gzip bodies as Python's gzip.decompress reads them (tests/vectors/gen_gzip.py): members with
// zero bytes after and between them, and what it refuses after them, however the body is cut.
TEST(BodyDecoder, GzipBodiesAsPythonReadsThem) {
  for (const auto& row : golden::rows("gzip.json", "bodies")) {
    const std::string name = row.at("name");
    const Bytes body = platform::hex::decode(row.at("body").get<std::string>()).value();
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::max<std::size_t>(body.size(), 1)}) {
      const auto o = decode(Coding::Gzip, body, step);
      if (row.at("decoded").is_null()) {
        EXPECT_NE(o.error, "") << name << " " << step << ": Python refuses it, " << row.at("refused");
      } else {
        EXPECT_EQ(o.error, "") << name << " " << step;
        EXPECT_EQ(o.out, platform::hex::decode(row.at("decoded").get<std::string>()).value()) << name << " " << step;
      }
    }
  }
}

TEST(BodyDecoder, CodingNames) {
  EXPECT_EQ(coding_named("zstd"), Coding::Zstd);
  EXPECT_EQ(coding_named("GZip"), Coding::Gzip);
  EXPECT_EQ(coding_named("x-gzip"), Coding::Gzip);
  EXPECT_EQ(coding_named("deflate"), Coding::Deflate);
  EXPECT_EQ(coding_named("BR"), Coding::Brotli);
  for (const char* other : {"compress", "x-compress", "identity", "chunked", "gzip2", ""})
    EXPECT_EQ(coding_named(other), std::nullopt) << other;
}

}  // namespace
}  // namespace platform::http
