/*
 * Keeps the codec's non-template parts out of line: a BCS error becomes INTERNAL carrying its
 * text, channels open with default options.
 */
#include "grpc-codec/bcs_codec.hpp"

namespace codec {

Status status_from_bcs(const bcs::Error& error) {
  return Status(platform::grpc::Code::Internal, error.to_string());
}

asio::awaitable<Result<platform::grpc::Channel, platform::grpc::TransportError>> connect(std::string url) {
  return platform::grpc::Channel::connect(std::move(url), platform::grpc::ChannelOptions{});
}

}  // namespace codec
