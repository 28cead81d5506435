/*
 * Pins down the byte layout, the accepted shapes and the error texts of MirnTensor. Single tests
 * encode a tensor and compare the bytes, or decode and re-encode it to show that nothing is lost.
 * The table-driven suites run one body over many cases: shapes given to make, records that
 * decoding must refuse, and dimensions at and beyond the 32-bit limit. Error texts in the tables
 * are compared whole, so rewording one of those messages breaks its case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"
#include "protocol-config/tensor.hpp"

using protocol_config::MirnTensor;
namespace bcs = platform::bcs;
namespace value = platform::value;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes enc(const MirnTensor& t) { return *bcs::to_bytes(t); }

value::List ints(std::initializer_list<uint64_t> xs) {
  value::List l;
  for (auto x : xs) l.items.emplace_back(x);
  return l;
}

}  // namespace

TEST(Tensor, ScalarHalfBytes) {
  // In order: dtype 0, byte length 4, 0.5f as 0x3f000000 with its lowest byte first, one
  // dimension, and that dimension as an 8-byte 1.
  EXPECT_EQ(enc(MirnTensor::scalar(0.5f)),
            (Bytes{0x00, 0x04, 0x00, 0x00, 0x00, 0x3f, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Tensor, EmptyTensorRoundTrips) {
  const auto t = *MirnTensor::make({}, {0});
  const Bytes expected{0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(enc(t), expected);
  // The default constructor bypasses check, so its encoding is held against that of a tensor built
  // by make with shape [0].
  EXPECT_EQ(enc(MirnTensor{}), expected);
  auto back = bcs::from_bytes<MirnTensor>(expected);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
  EXPECT_TRUE(back->to_vec().empty());
}

TEST(Tensor, MatrixRoundTripKeepsRowMajorOrder) {
  const std::vector<float> values{1, 2, 3, 4, 5, 6};
  auto t = MirnTensor::make(values, {2, 3});
  ASSERT_TRUE(t);
  const Bytes b = enc(*t);
  // The dtype, the length prefix, 6 values of 4 bytes, the dimension count and 2 dimensions of 8
  // bytes: 43 in all.
  EXPECT_EQ(b.size(), 1 + 1 + 24 + 1 + 16u);
  auto back = bcs::from_bytes<MirnTensor>(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->to_vec(), values);
  EXPECT_EQ(back->shape(), (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(enc(*back), b);
}

TEST(Tensor, NanPayloadAndSignedZeroSurvive) {
  // A signalling NaN with a payload, a quiet NaN with a sign, -0.0 and the largest subnormal.
  const std::vector<uint32_t> bits{0x7f800001u, 0xffc12345u, 0x80000000u, 0x007fffffu};
  auto t = MirnTensor::from_bits(bits, {4});
  ASSERT_TRUE(t);
  auto back = bcs::from_bytes<MirnTensor>(enc(*t));
  ASSERT_TRUE(back);
  // Compared as bit patterns, because a NaN never equals itself as a float and -0.0 equals 0.0,
  // which would hide a lost sign.
  EXPECT_EQ(back->to_bits(), bits);
  EXPECT_EQ(enc(*back), enc(*t));
  // Through floats as well.
  auto via_floats = MirnTensor::make(back->to_vec(), {4});
  ASSERT_TRUE(via_floats);
  EXPECT_EQ(via_floats->to_bits(), bits);
}

TEST(Tensor, DictionaryAndDebugForms) {
  value::Dict d;
  d.add("dtype", uint64_t{0});
  // 1.0f is 0x3f800000, so its bytes from the lowest up are 0, 0, 128, 63.
  d.add("bytes", ints({0, 0, 128, 63}));
  d.add("shape", ints({1}));
  EXPECT_EQ(platform::dict::to_value(MirnTensor::scalar(1.0f)), value::Value(d));
  EXPECT_EQ(platform::debug::to_string(MirnTensor::scalar(1.0f)),
            "MirnTensor(TensorData { bytes: [0, 0, 128, 63], shape: [1], dtype: F32 })");
}

TEST(Tensor, AsScalarOnlyForShapeOne) {
  EXPECT_EQ(*MirnTensor::scalar(2.5f).as_scalar(), 2.5f);
  const float two[] = {1, 2};
  EXPECT_EQ(MirnTensor::make(two, {2})->as_scalar().error().to_string(), "MirnTensor is not a scalar: shape [2]");
  const float one[] = {1};
  // [1, 1] also holds exactly one value, yet as_scalar goes by the shape and not by the count.
  EXPECT_FALSE(MirnTensor::make(one, {1, 1})->as_scalar());
  EXPECT_FALSE(MirnTensor{}.as_scalar());
}

struct ShapeCase {
  // Becomes the suffix of the generated test name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::size_t values;
  std::vector<uint64_t> shape;
  const char* error;  // nullptr: accepted
};

class TensorShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(TensorShape, MakeChecksValueCount) {
  const auto& c = GetParam();
  std::vector<float> values(c.values, 1.0f);
  auto t = MirnTensor::make(values, c.shape);
  if (!c.error) {
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_EQ(t->size(), c.values);
  } else {
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().to_string(), c.error);
  }
}

// rank0 and empty_needs_zero show that the product of no dimensions is 1: the empty shape takes
// one value and refuses zero values. In overflow_before_zero, 2^63 * 2 leaves 64 bits before the 0
// is reached, whereas dims_past_32_bits_around_zero meets its 0 first and stays at 0 through the
// largest dimension.
INSTANTIATE_TEST_SUITE_P(
    Cases, TensorShape,
    testing::Values(ShapeCase{"vector", 3, {3}, nullptr}, ShapeCase{"matrix", 6, {3, 2}, nullptr},
                    ShapeCase{"rank0", 1, {}, nullptr}, ShapeCase{"zero_dim", 0, {4, 0, 7}, nullptr},
                    ShapeCase{"too_few", 5, {2, 3}, "MirnTensor shape [2, 3] holds 6 values, but 5 were given"},
                    ShapeCase{"too_many", 2, {1}, "MirnTensor shape [1] holds 1 values, but 2 were given"},
                    ShapeCase{"empty_needs_zero", 0, {}, "MirnTensor shape [] holds 1 values, but 0 were given"},
                    ShapeCase{"count_past_32_bits", 0, {65536, 65536},
                              "MirnTensor shape [65536, 65536] holds 4294967296 values, but 0 were given"},
                    ShapeCase{"dims_past_32_bits_around_zero", 0, {4294967296u, 0, 18446744073709551615u}, nullptr},
                    // 2^32 * 2^32 wraps to 0 in 64 bits; it must not pass for an empty tensor.
                    ShapeCase{"wraps_to_zero", 0, {4294967296u, 4294967296u},
                              "MirnTensor shape [4294967296, 4294967296] overflows the element count"},
                    ShapeCase{"overflow_before_zero", 0, {9223372036854775808u, 2, 0},
                              "MirnTensor shape [9223372036854775808, 2, 0] overflows the element count"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
  const char* name;
  Bytes input;
  const char* error;
};

class TensorDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(TensorDecode, Refuses) {
  auto t = bcs::from_bytes<MirnTensor>(GetParam().input);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_string(), GetParam().error);
}

// bytes_not_multiple_of_4 pairs 3 bytes with shape [0], so only the remainder check can catch it,
// 3 / 4 being 0. The dtype cases are complete records, since the dtype is judged after the last
// dimension is read. trailing_byte is a valid empty tensor plus one byte; bcs_decode stops at the
// end of its record, so the refusal comes from from_bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TensorDecode,
    testing::Values(
        DecodeCase{"dtype_one", {0x01, 0x04, 0, 0, 0, 0x3f, 0x01, 1, 0, 0, 0, 0, 0, 0, 0}, "Unsupported MirnTensor dtype: 1"},
        DecodeCase{"dtype_255", {0xff, 0x00, 0x00}, "Unsupported MirnTensor dtype: 255"},
        DecodeCase{"bytes_not_multiple_of_4", {0x00, 0x03, 1, 2, 3, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},
                   "MirnTensor byte length 3 is not a multiple of 4"},
        DecodeCase{"shape_mismatch", {0x00, 0x04, 0, 0, 0, 0x3f, 0x01, 2, 0, 0, 0, 0, 0, 0, 0},
                   "MirnTensor shape [2] holds 2 values, but 1 were given"},
        DecodeCase{"shape_overflow", {0x00, 0x00, 0x02, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
                   "MirnTensor shape [4294967296, 4294967296] overflows the element count"},
        DecodeCase{"dim_2_32_without_values", {0x00, 0x00, 0x01, 0, 0, 0, 0, 1, 0, 0, 0},
                   "MirnTensor shape [4294967296] holds 4294967296 values, but 0 were given"},
        DecodeCase{"truncated_shape", {0x00, 0x00, 0x01, 0, 0, 0}, "unexpected end of input"},
        DecodeCase{"trailing_byte", {0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, "remaining input"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WideShapeCase {
  const char* name;
  Bytes input;
  std::vector<uint64_t> shape;
};

class TensorWideShape : public testing::TestWithParam<WideShapeCase> {};

// Every dimension is a 64-bit size: one of 2^32 or more is read, written back and handed on as
// it is (with a zero dimension beside it the tensor is empty).
TEST_P(TensorWideShape, DimensionsKeepAll64Bits) {
  auto t = bcs::from_bytes<MirnTensor>(GetParam().input);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->shape(), GetParam().shape);
  EXPECT_EQ(enc(*t), GetParam().input);
  value::List shape;
  for (uint64_t dim : GetParam().shape) shape.items.emplace_back(dim);
  EXPECT_EQ(platform::dict::to_value(*t).as<value::Dict>().find("shape")->as<value::List>(), shape);
}

// The 0 beside each wide dimension lets it pass check without any data. 2^32 is the bytes 0, 0, 0,
// 0, 1, 0, 0, 0, so a reader that kept only the low 32 bits would turn it into 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TensorWideShape,
    testing::Values(
        WideShapeCase{"u32_max", {0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0},
                      {0, 4294967295u}},
        WideShapeCase{"two_to_the_32", {0x00, 0x00, 0x02, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      {4294967296u, 0}},
        WideShapeCase{"u64_max",
                      {0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                      {0, 18446744073709551615u}}),
    [](const auto& info) { return std::string(info.param.name); });
