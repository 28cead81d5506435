// The BCS codec of gRPC message bodies: what goes into a frame body and what one received
// body gives back (a record, "no record yet", or INTERNAL with the BCS text).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "grpc-codec/bcs_codec.hpp"
#include "platform/grpc/framing.hpp"

namespace {

using platform::Shape;
using platform::field;
using platform::grpc::Code;

// Encodes to zero bytes and decodes from zero bytes, so even an empty body yields a record of this
// type.
struct Empty {
  static constexpr std::string_view kName = "Empty";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() { return std::tuple{}; }
  bool operator==(const Empty&) const = default;
};
struct Flag {
  bool healthy = false;
  static constexpr std::string_view kName = "Flag";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() { return std::tuple{field("healthy", &Flag::healthy)}; }
  bool operator==(const Flag&) const = default;
};
struct Epoch {
  uint64_t epoch = 0;
  static constexpr std::string_view kName = "Epoch";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() { return std::tuple{field("epoch", &Epoch::epoch)}; }
  bool operator==(const Epoch&) const = default;
};
// Both fields start with a ULEB128 length; a body whose first byte is 00 has an empty text and
// goes straight on to the count of numbers.
struct Text {
  std::string text;
  std::vector<uint64_t> numbers;
  static constexpr std::string_view kName = "Text";
  static constexpr auto kShape = Shape::Struct;
  static constexpr auto fields() { return std::tuple{field("text", &Text::text), field("numbers", &Text::numbers)}; }
  bool operator==(const Text&) const = default;
};
// The field forms of the scoring records: a size carried as u64, a sequence of f32.
struct Sized {
  uint32_t size = 0;
  std::vector<float> values;
  // Written by hand because the size is held in 4 bytes but sent in 8. The order of the two calls
  // is the wire order and must match bcs_decode.
  template <class S>
  void bcs_encode(platform::bcs::Encoder<S>& e) const {
    codec::encode_size(e, size);
    codec::encode_f32_seq(e, values);
  }
  // Stops at the first field that fails and passes its error on unchanged. Bytes left after the
  // floats are not looked at here; the FloatTrailingByte case expects the caller to report them.
  static platform::bcs::Res<Sized> bcs_decode(platform::bcs::Decoder& d) {
    Sized out;
    auto s = codec::decode_size(d);
    if (!s) return platform::unexpected(s.error());
    out.size = *s;
    auto v = codec::decode_f32_seq(d);
    if (!v) return platform::unexpected(v.error());
    out.values = std::move(*v);
    return out;
  }
};

// Two digits make one byte, and an odd last digit is dropped. Callers split the literal by field;
// the compiler joins the pieces before this sees them.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The codec's bytes alone: the body starts empty, so no frame prefix comes before them.
template <class T>
std::string encoded(T record) {
  platform::grpc::Frame body;
  auto r = codec::BcsCodec<T, T>{}.encode(std::move(record), body);
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // success.
  EXPECT_TRUE(r) << r.error().to_string();
  return std::string(body.begin(), body.end());
}

// The frame a call sends: the channel's prefix, the codec's bytes, the length filled in.
template <class T>
std::string request_frame(T record) {
  codec::BcsCodec<T, T> bcs;
  auto frame = platform::grpc::detail::encode_request(bcs, std::move(record));
  EXPECT_TRUE(frame) << frame.error().to_string();
  // EXPECT_TRUE lets the function go on after a failure, so the frame is checked again before it
  // is read.
  return frame ? std::string(frame->begin(), frame->end()) : std::string();
}

TEST(BcsEncoder, RecordWithoutFieldsMakesTheFiveByteFrame) {
  EXPECT_TRUE(encoded(Empty{}).empty());
  EXPECT_EQ(request_frame(Empty{}), std::string(5, '\0'));
  // The gRPC prefix is a zero compression flag and a big-endian length of 1; the last byte is the
  // record, true.
  EXPECT_EQ(request_frame(Flag{true}), unhex("00" "00000001" "01"));
}

TEST(BcsEncoder, AppendsToTheFrameBody) {
  // These two bytes take the place of the channel's prefix; the encoder must leave them where they
  // are.
  platform::grpc::Frame body{'x', 'y'};
  ASSERT_TRUE((codec::BcsEncoder<Text>{}.encode(Text{"a", {2}}, body)));
  // Length 1 and "a", then a count of 1 and the number 2 as eight little-endian bytes.
  EXPECT_EQ(std::string(body.begin(), body.end()), "xy" + unhex("0161" "01" "0200000000000000"));
  EXPECT_EQ(encoded(Flag{true}), unhex("01"));
  EXPECT_EQ(encoded(Epoch{7}), unhex("0700000000000000"));
}

TEST(BcsEncoder, SizesWidenAndFloatsAreLittleEndian) {
  // The size 3 fills eight bytes and the count 2 takes one. 1.0f is 0x3f800000 and -2.5f is
  // 0xc0200000, each sent lowest byte first.
  EXPECT_EQ(encoded(Sized{3, {1.0f, -2.5f}}), unhex("0300000000000000" "02" "0000803f" "000020c0"));
}

TEST(BcsDecoder, WholeBodyGivesTheRecord) {
  auto flag = codec::BcsDecoder<Flag>{}.decode(unhex("01"));
  // Two layers are checked: the outer result says decoding did not fail, the inner optional that
  // there is a record.
  ASSERT_TRUE(flag && *flag);
  EXPECT_TRUE((*flag)->healthy);
  auto epoch = codec::BcsDecoder<Epoch>{}.decode(unhex("0700000000000000"));
  ASSERT_TRUE(epoch && *epoch);
  EXPECT_EQ((*epoch)->epoch, 7u);
  // The size is the largest that fits 32 bits, and the one float is 0x7fc00000, a NaN. NaN differs
  // from itself, so std::isnan checks it rather than an equality.
  auto sized = codec::BcsDecoder<Sized>{}.decode(unhex("ffffffff00000000" "01" "0000c07f"));
  ASSERT_TRUE(sized && *sized);
  EXPECT_EQ((*sized)->size, 0xFFFFFFFFu);
  ASSERT_EQ((*sized)->values.size(), 1u);
  EXPECT_TRUE(std::isnan((*sized)->values[0]));
}

// An empty body is no record yet, unless the type decodes from zero bytes.
TEST(BcsDecoder, EmptyBodyIsNoRecordYet) {
  auto flag = codec::BcsDecoder<Flag>{}.decode("");
  ASSERT_TRUE(flag);
  // Reading a bool from no bytes fails, but the decoder turns that failure into an empty optional
  // because the body is empty.
  EXPECT_FALSE(*flag);
  auto epoch = codec::BcsDecoder<Epoch>{}.decode("");
  ASSERT_TRUE(epoch);
  EXPECT_FALSE(*epoch);
  auto empty = codec::BcsDecoder<Empty>{}.decode("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(*empty);
}

// One row of the failure table. The decoder is held as a std::function without the record type, so
// rows for different records fit one parameter list.
struct BadBody {
  const char* name;
  std::function<platform::Result<void, platform::grpc::Status>(std::string)> decode;
  const char* hex;
  const char* message;
};

// Keeps only success or the status and drops the record. A non-empty body that decodes without a
// record is reported here, since the caller could not tell.
template <class T>
std::function<platform::Result<void, platform::grpc::Status>(std::string)> decoder_of() {
  return [](std::string body) -> platform::Result<void, platform::grpc::Status> {
    auto r = codec::BcsDecoder<T>{}.decode(std::move(body));
    if (!r) return platform::unexpected(r.error());
    EXPECT_TRUE(*r) << "an empty result for a non-empty body";
    return {};
  };
}

class BcsDecoderFails : public ::testing::TestWithParam<BadBody> {};

TEST_P(BcsDecoderFails, WithInternalAndTheBcsText) {
  auto r = GetParam().decode(unhex(GetParam().hex));
  // Must be an ASSERT: the lines below read error(), which exists only after a failure.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Internal);
  EXPECT_EQ(r.error().message, GetParam().message);
  EXPECT_TRUE(r.error().details.empty());
  EXPECT_TRUE(r.error().metadata.empty());
  EXPECT_FALSE(r.error().source);
}

// In NonMinimalLength, 80 00 spells zero in two bytes where one is enough. LengthOver32Bits puts
// 0x10 in the fifth group: 16 << 28 is 2^32. SequenceTooLong has an empty text, then 8 << 28,
// which is 2^31, one above the BCS maximum. SizeOver32Bits is 2^32 as a little-endian u64.
// FloatCountBeyondBody claims 268,435,455 floats with 4 bytes left, so room for one is reserved
// and the second read fails. Row names become test names, so they must be unique and without
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BcsDecoderFails,
    ::testing::Values(
        BadBody{"TrailingByte", decoder_of<Flag>(), "0100", "remaining input"},
        BadBody{"BoolTwo", decoder_of<Flag>(), "02", "expected boolean"},
        BadBody{"ShortU64", decoder_of<Epoch>(), "07000000000000", "unexpected end of input"},
        BadBody{"NonMinimalLength", decoder_of<Text>(), "800000", "ULEB128 encoding was not minimal in size"},
        BadBody{"LengthOver32Bits", decoder_of<Text>(), "808080801000", "ULEB128-encoded integer did not fit in the target size"},
        BadBody{"SequenceTooLong", decoder_of<Text>(), "008080808008", "exceeded max sequence length: 2147483648"},
        BadBody{"NotUtf8", decoder_of<Text>(), "01ff00", "malformed utf8"},
        BadBody{"TextPastEnd", decoder_of<Text>(), "0561", "unexpected end of input"},
        BadBody{"SizeOver32Bits", decoder_of<Sized>(), "000000000100000000", "invalid value: integer `4294967296`, expected usize"},
        // A count far beyond the body must not be trusted for the allocation.
        BadBody{"FloatCountBeyondBody", decoder_of<Sized>(), "0100000000000000" "ffffff7f" "0000803f", "unexpected end of input"},
        BadBody{"FloatTrailingByte", decoder_of<Sized>(), "0100000000000000" "01" "0000803f" "00", "remaining input"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
