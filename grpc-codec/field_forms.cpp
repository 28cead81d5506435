// The field forms shared by the service records, apart from the channel so that the fuzz
// build links them without it.
#include <algorithm>
#include <cstring>
#include <limits>

#include "grpc-codec/bcs_codec.hpp"

namespace codec {

bcs::Res<uint32_t> decode_size(bcs::Decoder& d) {
  auto v = d.u64();
  if (!v) return platform::unexpected(v.error());
  if (*v > std::numeric_limits<uint32_t>::max()) return platform::unexpected(bcs::Error::invalid_integer(*v, "usize"));
  return static_cast<uint32_t>(*v);
}

bcs::Res<std::vector<float>> decode_f32_seq(bcs::Decoder& d) {
  constexpr std::size_t kReserveCap = (1u << 20) / sizeof(float);
  auto n = d.length();
  if (!n) return platform::unexpected(n.error());
  std::vector<float> out;
  out.reserve(std::min({static_cast<std::size_t>(*n), kReserveCap, d.remaining() / sizeof(float)}));
  for (uint32_t i = 0; i < *n; ++i) {
    auto bits = d.u32();
    if (!bits) return platform::unexpected(bits.error());
    float f;
    std::memcpy(&f, &*bits, sizeof f);
    out.push_back(f);
  }
  return out;
}

}  // namespace codec
