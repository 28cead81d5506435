#pragma once
// MirnTensor: 32-bit floats with a shape (embeddings, scores, distance thresholds).
//
// The values are kept as their little-endian byte form, exactly as BCS carries them, so every
// bit pattern (NaN payloads included) survives a decode and re-encode unchanged.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/core/bcs.hpp"
#include "platform/core/result.hpp"
#include "platform/core/value.hpp"

namespace protocol_config {

namespace bcs = platform::bcs;
using platform::Result;

// Why a tensor could not be built: the values do not fill the shape.
using TensorError = platform::TextError;

// The element types a tensor can hold; every tensor of the system holds 32-bit floats.
enum class DType : uint8_t { F32 = 0 };

class MirnTensor {
 public:
  // The empty tensor: no values, shape [0].
  MirnTensor() : shape_{0} {}

  // The values in row-major order; their number must equal the product of the dimensions.
  static Result<MirnTensor, TensorError> make(std::span<const float> values, std::vector<uint64_t> shape);
  // The same from raw 32-bit patterns (each the IEEE-754 bits of one value).
  static Result<MirnTensor, TensorError> from_bits(std::span<const uint32_t> bits, std::vector<uint64_t> shape);
  // The one-value tensor of shape [1].
  static MirnTensor scalar(float value);

  DType dtype() const { return DType::F32; }
  // The dimensions, each a 64-bit machine size.
  const std::vector<uint64_t>& shape() const { return shape_; }
  std::size_t size() const { return bytes_.size() / 4; }
  // The values as 4-byte little-endian floats, concatenated.
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  std::vector<float> to_vec() const;
  std::vector<uint32_t> to_bits() const;
  // The single value of a tensor whose shape is exactly [1].
  Result<float, TensorError> as_scalar() const;

  // MirnTensor(TensorData { bytes: [..], shape: [..], dtype: F32 })
  void debug_fmt(std::string& out) const;
  // {"dtype": 0, "bytes": [..], "shape": [..]}
  platform::value::Value to_value() const;

  // The MirnTensorBcs record: dtype byte, byte string of the values, shape as u64 dimensions.
  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    if (!e.enter("MirnTensorBcs")) return;
    e.u8(static_cast<uint8_t>(DType::F32));
    e.bytes(bytes_);
    e.length(shape_.size());
    for (uint64_t dim : shape_) e.u64(dim);
    e.leave();
  }
  static bcs::Res<MirnTensor> bcs_decode(bcs::Decoder& d);

  // Bitwise: two NaNs with the same bits are equal, 0.0 and -0.0 are not.
  bool operator==(const MirnTensor&) const = default;

 private:
  MirnTensor(std::vector<uint8_t> bytes, std::vector<uint64_t> shape) : bytes_(std::move(bytes)), shape_(std::move(shape)) {}
  static Result<void, TensorError> check(std::size_t byte_len, const std::vector<uint64_t>& shape);

  std::vector<uint8_t> bytes_;
  std::vector<uint64_t> shape_;
};

}  // namespace protocol_config
