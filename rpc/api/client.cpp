#include "rpc/api/client.hpp"

namespace rpc::api::rpc_client {

Result<Client, Status> Client::new_(std::string_view uri, std::optional<uint32_t> max_decoding_message_size) {
  ChannelOptions options = ChannelOptions::full_node();
  options.decode_limit = max_decoding_message_size;
  auto channel = Channel::create(uri, std::move(options));
  if (!channel) return platform::unexpected(std::move(channel.error()));
  return Client(std::move(*channel), max_decoding_message_size);
}

}  // namespace rpc::api::rpc_client
