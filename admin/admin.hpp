#pragma once
// The admin service "admin.Admin" of a local network: its BCS records and its client, which
// ends the current epoch on request.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "grpc-codec/bcs_codec.hpp"
#include "platform/core/record.hpp"
#include "platform/core/result.hpp"
#include "platform/grpc/channel.hpp"
#include "platform/grpc/status.hpp"

namespace admin {

using platform::Result;
using platform::grpc::Status;

// No fields: zero bytes.
struct AdvanceEpochRequest {
  static constexpr std::string_view kName = "AdvanceEpochRequest";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() { return std::tuple{}; }
  bool operator==(const AdvanceEpochRequest&) const = default;
};

// The new epoch number the service reports.
struct AdvanceEpochResponse {
  uint64_t epoch = 0;
  static constexpr std::string_view kName = "AdvanceEpochResponse";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() { return std::tuple{platform::field("epoch", &AdvanceEpochResponse::epoch)}; }
  bool operator==(const AdvanceEpochResponse&) const = default;
};

inline constexpr std::string_view kAdvanceEpochPath = "/admin.Admin/AdvanceEpoch";

// The display text of an admin status (the scoring service's form):
// code: 'Internal error', message: "remaining input"
std::string status_text(const Status& status);

// One channel to the admin URL. Cheap to copy; copies share the connection.
class AdminClient {
 public:
  // An empty client: every call fails as on a closed channel.
  AdminClient() = default;
  explicit AdminClient(platform::grpc::Channel channel) : channel_(std::move(channel)) {}

  // Connects now (TLS for https, no connect timeout, no keep-alive) and waits for the
  // connection: "invalid URI" or "transport error".
  static asio::awaitable<Result<AdminClient, platform::grpc::TransportError>> connect(std::string url);

  asio::awaitable<Result<AdvanceEpochResponse, Status>> advance_epoch(AdvanceEpochRequest request = {}) const;

  const platform::grpc::Channel& channel() const { return channel_; }

 private:
  platform::grpc::Channel channel_;
};

}  // namespace admin
