#pragma once
// The protobuf codec of the full node's calls: requests are encoded as their message,
// every response frame is decoded as the method's response message.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/core/result.hpp"
#include "platform/grpc/framing.hpp"
#include "platform/grpc/status.hpp"
#include "rpc/proto/message.hpp"

namespace rpc::api {

template <class Req, class Resp>
struct ProtoCodec {
  using request_type = Req;
  using response_type = Resp;

  // Appends the message to the request frame; protobuf encoding cannot fail.
  void encode(const Req& request, platform::grpc::Frame& frame) { rpc::proto::encode_to(request, frame); }

  // A message that does not decode is status INTERNAL with the decoder's text
  // ("failed to decode Protobuf message: ...").
  platform::Result<std::optional<Resp>, platform::grpc::Status> decode(std::string body) {
    auto decoded = rpc::proto::decode<Resp>(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    if (!decoded) {
      return platform::unexpected(platform::grpc::Status(platform::grpc::Code::Internal, decoded.error().to_string()));
    }
    return std::optional<Resp>(std::move(*decoded));
  }
};

}  // namespace rpc::api
