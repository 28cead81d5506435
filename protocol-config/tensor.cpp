/*
 * Builds tensors from floats, bit patterns or a BCS record, and turns them back into numbers,
 * debug text and dictionary values. make, from_bits and bcs_decode pass through check before they
 * construct, so the byte string holds four bytes per element of the shape; scalar meets that by
 * construction. as_scalar relies on this when it reads four bytes without looking at the length.
 * Values cross between float and integer only as copied bit patterns, and shifts fix the byte
 * order whatever the host uses.
 */
#include "protocol-config/tensor.hpp"

#include <cstring>

#include "platform/core/debug.hpp"
#include "platform/core/fault.hpp"

namespace protocol_config {

namespace {

std::string shape_text(const std::vector<uint64_t>& shape) { return platform::debug::to_string(shape); }

void put_le(std::vector<uint8_t>& out, uint32_t bits) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Widening each byte first keeps the shift unsigned: a plain uint8_t would be promoted to int, and
// a top byte of 0x80 or more would reach the sign bit.
uint32_t get_le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Copies the representation instead of converting the number: 0.5f gives 0x3f000000, where a cast
// would give 0.
uint32_t float_bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

}  // namespace

Result<void, TensorError> MirnTensor::check(std::size_t byte_len, const std::vector<uint64_t>& shape) {
  // This must come before the count comparison, whose division truncates: 3 bytes with shape [0]
  // would otherwise pass, as 3 / 4 is 0.
  if (byte_len % 4 != 0)
    return platform::unexpected(
        TensorError{"MirnTensor byte length " + std::to_string(byte_len) + " is not a multiple of 4"});
  // The element count is a machine size: a product that leaves 64 bits cannot describe any
  // tensor, even when a later dimension is 0.
  uint64_t product = 1;
  // Starting from 1 makes an empty shape hold one value. Once a 0 has been multiplied in, later
  // dimensions cannot overflow, so [0, 2^63, 2] passes for an empty tensor while [2^63, 2, 0] is
  // refused.
  for (uint64_t dim : shape) {
    if (__builtin_mul_overflow(product, dim, &product))
      return platform::unexpected(
          TensorError{"MirnTensor shape " + shape_text(shape) + " overflows the element count"});
  }
  if (product != byte_len / 4)
    return platform::unexpected(TensorError{"MirnTensor shape " + shape_text(shape) + " holds " +
                                            std::to_string(product) + " values, but " +
                                            std::to_string(byte_len / 4) + " were given"});
  return {};
}

Result<MirnTensor, TensorError> MirnTensor::make(std::span<const float> values, std::vector<uint64_t> shape) {
  if (auto r = check(values.size() * 4, shape); !r) return platform::unexpected(r.error());
  std::vector<uint8_t> bytes;
  bytes.reserve(values.size() * 4);
  for (float v : values) put_le(bytes, float_bits(v));
  return MirnTensor(std::move(bytes), std::move(shape));
}

Result<MirnTensor, TensorError> MirnTensor::from_bits(std::span<const uint32_t> bits, std::vector<uint64_t> shape) {
  if (auto r = check(bits.size() * 4, shape); !r) return platform::unexpected(r.error());
  std::vector<uint8_t> bytes;
  bytes.reserve(bits.size() * 4);
  for (uint32_t b : bits) put_le(bytes, b);
  return MirnTensor(std::move(bytes), std::move(shape));
}

MirnTensor MirnTensor::scalar(float value) {
  std::vector<uint8_t> bytes;
  put_le(bytes, float_bits(value));
  return MirnTensor(std::move(bytes), {1});
}

std::vector<uint32_t> MirnTensor::to_bits() const {
  std::vector<uint32_t> out;
  out.reserve(size());
  for (std::size_t i = 0; i + 4 <= bytes_.size(); i += 4) out.push_back(get_le(&bytes_[i]));
  return out;
}

std::vector<float> MirnTensor::to_vec() const {
  std::vector<float> out;
  out.reserve(size());
  for (uint32_t b : to_bits()) {
    float v;
    std::memcpy(&v, &b, 4);
    out.push_back(v);
  }
  return out;
}

Result<float, TensorError> MirnTensor::as_scalar() const {
  if (shape_.size() != 1 || shape_[0] != 1)
    return platform::unexpected(TensorError{"MirnTensor is not a scalar: shape " + shape_text(shape_)});
  float v;
  const uint32_t b = get_le(bytes_.data());
  std::memcpy(&v, &b, 4);
  return v;
}

void MirnTensor::debug_fmt(std::string& out) const {
  out += "MirnTensor(TensorData { bytes: ";
  platform::debug::write(out, bytes_);
  out += ", shape: ";
  platform::debug::write(out, shape_);
  out += ", dtype: F32 })";
}

platform::value::Value MirnTensor::to_value() const {
  platform::value::List bytes;
  bytes.items.reserve(bytes_.size());
  for (uint8_t b : bytes_) bytes.items.emplace_back(uint64_t{b});
  platform::value::List shape;
  shape.items.reserve(shape_.size());
  for (uint64_t d : shape_) shape.items.emplace_back(d);
  platform::value::Dict d;
  d.add("dtype", uint64_t{0});
  d.add("bytes", std::move(bytes));
  d.add("shape", std::move(shape));
  return d;
}

bcs::Res<MirnTensor> MirnTensor::bcs_decode(bcs::Decoder& d) {
  using platform::unexpected;
  if (auto r = d.enter("MirnTensorBcs"); !r) return unexpected(r.error());
  auto dtype = d.u8();
  if (!dtype) return unexpected(dtype.error());
  auto bytes = d.bytes();
  if (!bytes) return unexpected(bytes.error());
  auto count = d.length();
  if (!count) return unexpected(count.error());
  std::vector<uint64_t> shape;
  // The count comes from the input, so the reservation is capped by what the remaining bytes can
  // hold at 8 per dimension: a count of 1000 with 16 bytes left reserves 2.
  shape.reserve(std::min<std::size_t>(*count, d.remaining() / 8));
  for (uint32_t i = 0; i < *count; ++i) {
    auto dim = d.u64();
    if (!dim) return unexpected(dim.error());
    shape.push_back(*dim);
  }
  d.leave();
  // The dtype is judged only after the whole record is read, so a truncated record reports the
  // read error even when its dtype is unsupported too.
  if (*dtype != static_cast<uint8_t>(DType::F32))
    return unexpected(bcs::Error::custom("Unsupported MirnTensor dtype: " + std::to_string(*dtype)));
  if (auto r = check(bytes->size(), shape); !r) return unexpected(bcs::Error::custom(r.error().message));
  return MirnTensor(std::move(*bytes), std::move(shape));
}

}  // namespace protocol_config
