#include <gtest/gtest.h>
#include <zstd.h>

#include <deque>
#include <fstream>
#include <string>

#include "platform/core/tests/peak_rss.hpp"
#include "platform/grpc/framing.hpp"

namespace g = platform::grpc;
using g::Code;

namespace {

std::string frame(unsigned flag, std::string_view payload) {
  std::string f = g::frame_message(payload);
  f[0] = static_cast<char>(flag);
  return f;
}

std::string zstd_with_size(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

// A frame whose header does not announce the content size.
std::string zstd_streamed(std::string_view in) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  std::string out(ZSTD_compressBound(in.size()) + 64, '\0');
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  while (ZSTD_compressStream2(c, &ob, &ib, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(c);
  out.resize(ob.pos);
  return out;
}

struct Fed {
  std::deque<std::string> messages;
  std::optional<g::Status> error;
};

Fed feed_in_chunks(g::MessageDecoder& d, const std::string& bytes, std::size_t chunk) {
  Fed r;
  for (std::size_t off = 0; off < bytes.size() && !r.error; off += chunk) {
    r.error = d.feed(std::string_view(bytes).substr(off, chunk), r.messages);
  }
  return r;
}

class Chunking : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Chunking, MessagesSurviveAnySplit) {
  std::string big(70000, 'x');
  std::string bytes = g::frame_message("hello") + g::frame_message("") + g::frame_message(big);
  g::MessageDecoder d;
  auto r = feed_in_chunks(d, bytes, GetParam());
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[0], "hello");
  EXPECT_EQ(r.messages[1], "");
  EXPECT_EQ(r.messages[2], big);
  EXPECT_FALSE(d.mid_message());
}

INSTANTIATE_TEST_SUITE_P(Sizes, Chunking, ::testing::Values(1, 2, 3, 5, 7, 4096, 1 << 20));

TEST(Limit, ExactLimitPassesAndOneMoreFailsBeforeBuffering) {
  g::MessageDecoder ok(8);
  std::deque<std::string> out;
  EXPECT_FALSE(ok.feed(g::frame_message("12345678"), out));
  EXPECT_EQ(out.size(), 1u);

  g::MessageDecoder d;
  // Only the prefix is fed: the announced length alone fails the message.
  std::string prefix("\x00\xff\xff\xff\xff", 5);
  auto err = d.feed(prefix, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, Code::OutOfRange);
  EXPECT_EQ(err->message,
            "Error, decoded message length too large: found 4294967295 bytes, the limit is: "
            "4194304 bytes");
  // A failed decoder stays failed.
  EXPECT_TRUE(d.feed("more", out));

  g::MessageDecoder four;
  std::string exact = frame(0, std::string(g::kDefaultDecodeLimit, 'a'));
  out.clear();
  EXPECT_FALSE(four.feed(exact, out));
  ASSERT_EQ(out.size(), 1u);
  g::MessageDecoder over;
  std::string hdr = frame(0, "").substr(0, 1) + std::string("\x00\x40\x00\x01", 4);
  auto e2 = over.feed(hdr, out);
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->message,
            "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes");
}

std::string text_of_size(std::size_t n) {
  std::string text(n, 'q');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST(Zstd, DecompressesFramesOfEveryShape) {
  const std::string text = text_of_size(100000);
  // Sizes that are whole multiples of the decoder's 16 KiB output buffer end a frame with
  // that buffer exactly full.
  const std::string k16 = text_of_size(16384), k32 = text_of_size(32768),
                    m4 = text_of_size(g::kDefaultDecodeLimit);
  struct Case {
    const char* name;
    std::string compressed;
    std::string expected;
  };
  const Case cases[] = {
      {"with size", zstd_with_size(text), text},
      {"streamed", zstd_streamed(text), text},
      {"concatenated", zstd_with_size("abc") + zstd_streamed("def"), "abcdef"},
      {"empty frame", zstd_with_size(""), ""},
      {"empty payload", "", ""},
      {"16 KiB", zstd_with_size(k16), k16},
      {"16 KiB streamed", zstd_streamed(k16), k16},
      {"32 KiB", zstd_with_size(k32), k32},
      {"16 KiB then 3 bytes", zstd_with_size(k16) + zstd_with_size("abc"), k16 + "abc"},
      {"exactly 4 MiB", zstd_with_size(m4), m4},
      {"exactly 4 MiB streamed", zstd_streamed(m4), m4},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{13}, std::size_t{1} << 20}) {
      g::MessageDecoder d;
      d.set_encoding("zstd");
      auto r = feed_in_chunks(d, frame(1, c.compressed) + g::frame_message("plain"), chunk);
      ASSERT_FALSE(r.error) << c.name << ": " << r.error->message;
      ASSERT_EQ(r.messages.size(), 2u) << c.name;
      EXPECT_EQ(r.messages[0], c.expected) << c.name;
      EXPECT_EQ(r.messages[1], "plain") << c.name;
    }
  }
}

TEST(Zstd, OutputIsBoundedByTheLimit) {
  // 100 MiB of zeros compress to a few kilobytes.
  std::string zeros(100u << 20, '\0');
  std::string bomb = zstd_streamed(zeros);
  zeros = std::string();
  ASSERT_LT(bomb.size(), 64u << 10);
  g::MessageDecoder d;
  d.set_encoding("zstd");
  std::deque<std::string> out;
  auto err = d.feed(frame(1, bomb), out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, Code::OutOfRange);
  EXPECT_NE(err->message.find("the limit is: 4194304 bytes"), std::string::npos);
  EXPECT_TRUE(out.empty());
}

// A zstd frame laid out by hand: no content size, a window of 2^(10 + exponent) bytes plus
// `eighths` eighths of it (the window descriptor byte; 128 KiB by default), then `blocks` RLE
// blocks that each repeat `byte` `run` times (a 3-byte block header and the byte).
std::string zstd_rle(char byte, int blocks, unsigned exponent = 7, unsigned eighths = 0,
                     std::uint32_t run = 128u << 10) {
  std::string out("\x28\xb5\x2f\xfd\x00", 5);
  out += static_cast<char>(exponent << 3 | eighths);
  for (int i = 0; i < blocks; ++i) {
    const std::uint32_t header = (i == blocks - 1 ? 1u : 0u) | (1u << 1) | (run << 3);
    out += static_cast<char>(header & 0xff);
    out += static_cast<char>((header >> 8) & 0xff);
    out += static_cast<char>(header >> 16);
    out += byte;
  }
  return out;
}

// Lengths the peer announces and bodies that expand are refused with the peak resident set
// barely moved: nothing is buffered past the 4 MiB limit.
TEST(Limit, BombsAllocateNothingBig) {
  const std::string bomb = frame(1, zstd_rle('a', 40));  // 5 MiB in 166 bytes
  ASSERT_LT(bomb.size(), 200u);
  std::string announced = g::frame_message("");
  announced[1] = '\x80';  // 2^31 bytes announced, three sent
  announced += "abc";
  struct Row {
    const char* name;
    const std::string& bytes;
    std::string want;
  };
  const Row rows[] = {
      {"zstd bomb", bomb,
       "Error, decoded message length too large: found 4210688 bytes, the limit is: 4194304 bytes"},
      {"2^31 announced", announced,
       "Error, decoded message length too large: found 2147483648 bytes, the limit is: 4194304 bytes"},
  };
  for (const auto& row : rows) {
    auto peak = platform::testing::peak_rss_in_child([&] {
      g::MessageDecoder d;
      d.set_encoding("zstd");
      std::deque<std::string> out;
      auto err = d.feed(row.bytes, out);
      if (!out.empty()) return std::string("a message came out");
      return err ? err->message : std::string("no error");
    });
    EXPECT_EQ(peak.result, row.want) << row.name;
    EXPECT_GE(peak.growth, 0) << row.name;
    EXPECT_LT(peak.growth, platform::testing::kBombRssBudget) << row.name;
  }
}

// Bytes of address space this process has mapped (VmSize), or -1.
long mapped_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7)) * 1024L;
  }
  return -1;
}

// A frame header names the window the decoder keeps, and zstd's streaming decoder reserves it
// before the first block: without a bound, three bytes of content in a frame announcing a
// 128 MiB window reserved 128 MiB. The window is held to the smallest power of two at or
// above the decoder's limit; a content size past the limit fails as too large at once.
TEST(Limit, ZstdWindowIsHeldToTheMessageLimit) {
  const std::string too_big = "zstd decompression failed: Frame requires too much memory for decoding";
  // Single segment, a 4-byte content size of 5 MiB, then one RLE block of three bytes.
  std::string five_mib("\x28\xb5\x2f\xfd\xa0\x00\x00\x50\x00", 9);
  five_mib += zstd_rle('a', 1, 0, 0, 3).substr(6);
  struct Row {
    const char* name;
    std::uint32_t limit;
    std::string body;
    Code code;
    std::string want;  // the message, or the error text
  };
  const Row rows[] = {
      {"128 MiB window", g::kDefaultDecodeLimit, zstd_rle('a', 1, 17, 0, 3), Code::Internal, too_big},
      {"8 MiB window", g::kDefaultDecodeLimit, zstd_rle('a', 1, 13, 0, 3), Code::Internal, too_big},
      {"4.5 MiB window", g::kDefaultDecodeLimit, zstd_rle('a', 1, 12, 1, 3), Code::Internal, too_big},
      {"4 MiB window", g::kDefaultDecodeLimit, zstd_rle('a', 1, 12, 0, 3), Code::Ok, "aaa"},
      {"4 MiB window, 4 MiB message", g::kDefaultDecodeLimit, zstd_rle('a', 32, 12), Code::Ok,
       std::string(g::kDefaultDecodeLimit, 'a')},
      {"2 KiB window, limit 16", 16, zstd_rle('a', 1, 1, 0, 3), Code::Internal, too_big},
      {"1 KiB window, limit 16", 16, zstd_rle('a', 1, 0, 0, 3), Code::Ok, "aaa"},
      {"5 MiB content size", g::kDefaultDecodeLimit, five_mib, Code::OutOfRange,
       "Error, decoded message length too large: found 5242880 bytes, the limit is: 4194304 bytes"},
  };
  for (const auto& row : rows) {
    long mapped = -1;
    auto peak = platform::testing::peak_rss_in_child([&] {
      const long before = mapped_bytes();
      g::MessageDecoder d(row.limit);
      d.set_encoding("zstd");
      std::deque<std::string> out;
      auto err = d.feed(frame(1, row.body), out);
      // Measured while the decoder, and whatever its context reserved, is still alive.
      const long grown = mapped_bytes() - before;
      std::string result = err ? std::to_string(static_cast<int>(err->code)) + " " + err->message
                               : out.size() == 1 ? std::to_string(static_cast<int>(Code::Ok)) + " " + out[0]
                                                 : std::string("no message");
      return std::to_string(grown) + "\n" + result;
    });
    const auto newline = peak.result.find('\n');
    ASSERT_NE(newline, std::string::npos) << row.name;
    mapped = std::stol(peak.result.substr(0, newline));
    EXPECT_EQ(peak.result.substr(newline + 1), std::to_string(static_cast<int>(row.code)) + " " + row.want)
        << row.name;
    EXPECT_GE(peak.growth, 0) << row.name;
    EXPECT_LT(peak.growth, platform::testing::kBombRssBudget) << row.name;
    EXPECT_LT(mapped, platform::testing::kBombRssBudget) << row.name;
  }
}

// zstd's streaming decoder skips the content-size check of a frame that ends with an empty
// block, so such a frame used to pass when its bytes came in pieces and fail when they came
// at once. Each frame's output is now held to its header, however the bytes arrive.
TEST(Zstd, FrameGivingLessThanItAnnouncesIsRefusedHoweverCut) {
  // Single segment, a 1-byte content size of 2, then an empty raw last block.
  const std::string small("\x28\xb5\x2f\xfd\x20\x02\x01\x00\x00", 9);
  // A 4-byte content size of 100000, 64 KiB from an RLE block, then an empty raw last block.
  std::string large("\x28\xb5\x2f\xfd\xa0\xa0\x86\x01\x00", 9);
  const std::uint32_t rle = (1u << 1) | (65536u << 3);
  large += {static_cast<char>(rle & 0xff), static_cast<char>((rle >> 8) & 0xff), static_cast<char>(rle >> 16), 'a'};
  large += std::string("\x01\x00\x00", 3);
  for (const std::string* body : {&small, static_cast<const std::string*>(&large)}) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4}, std::size_t{1} << 20}) {
      g::MessageDecoder d;
      d.set_encoding("zstd");
      auto r = feed_in_chunks(d, frame(1, *body), chunk);
      ASSERT_TRUE(r.error) << chunk;
      EXPECT_EQ(r.error->code, Code::Internal);
      EXPECT_EQ(r.error->message, "zstd decompression failed: Data corruption detected") << chunk;
      EXPECT_TRUE(r.messages.empty());
    }
  }
}

struct BadCase {
  const char* name;
  std::optional<std::string> encoding;
  bool zstd_accepted;
  std::string bytes;
  Code code;
  std::string message;
};

class BadFrames : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadFrames, Fail) {
  const auto& c = GetParam();
  g::MessageDecoder d(g::kDefaultDecodeLimit, c.zstd_accepted);
  d.set_encoding(c.encoding);
  std::deque<std::string> out;
  auto err = d.feed(c.bytes, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, c.code);
  EXPECT_EQ(err->message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFrames,
    ::testing::Values(
        BadCase{"no_encoding", std::nullopt, true, frame(1, "x"), Code::Internal,
                "compressed message without a grpc-encoding"},
        BadCase{"identity", "identity", true, frame(1, "x"), Code::Internal,
                "compressed message without a grpc-encoding"},
        BadCase{"gzip", "gzip", true, frame(1, "x"), Code::Unimplemented,
                "response compressed with unsupported encoding \"gzip\""},
        BadCase{"zstd_not_announced", "zstd", false, frame(1, "x"), Code::Unimplemented,
                "response compressed with unsupported encoding \"zstd\""},
        BadCase{"flag2", std::nullopt, true, frame(2, "x"), Code::Internal,
                "invalid message compression flag 2"},
        BadCase{"truncated", "zstd", true, frame(1, zstd_with_size("hello world").substr(0, 8)),
                Code::Internal, "truncated zstd frame"},
        BadCase{"garbage", "zstd", true, frame(1, "not zstd at all"), Code::Internal,
                "zstd decompression failed: Unknown frame descriptor"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
