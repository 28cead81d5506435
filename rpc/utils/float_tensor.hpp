#pragma once
// Wire floats into tensors by their 32-bit patterns: a float is never widened on the way, so every
// bit pattern, NaN payloads included, arrives as it was sent.
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol-config/tensor.hpp"

namespace rpc::utils {

// One value, shape [1].
inline protocol_config::MirnTensor scalar_tensor(float v) {
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  return protocol_config::MirnTensor::from_bits(std::span<const uint32_t>(&bits, 1), {1}).value();
}

// n values, shape [n] (an empty list gives shape [0]).
inline protocol_config::MirnTensor vector_tensor(std::span<const float> values) {
  std::vector<uint32_t> bits;
  bits.reserve(values.size());
  for (float v : values) bits.push_back(std::bit_cast<uint32_t>(v));
  return protocol_config::MirnTensor::from_bits(bits, {static_cast<uint64_t>(bits.size())}).value();
}

}  // namespace rpc::utils
