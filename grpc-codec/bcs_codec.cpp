#include "grpc-codec/bcs_codec.hpp"

#include <algorithm>
#include <cstring>

namespace codec {

Status status_from_bcs(const bcs::Error& error) {
  return Status(platform::grpc::Code::Internal, error.to_string());
}

asio::awaitable<Result<platform::grpc::Channel, platform::grpc::TransportError>> connect(std::string url) {
  return platform::grpc::Channel::connect(std::move(url), platform::grpc::ChannelOptions{});
}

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
