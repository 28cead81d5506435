#pragma once
// The faucet "faucet.Faucet": its BCS records and its client, which asks for test funds for
// one recipient. Its statuses display in the full node's form (Status::to_string).
#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "grpc-codec/bcs_codec.hpp"
#include "platform/core/record.hpp"
#include "platform/core/result.hpp"
#include "platform/grpc/channel.hpp"
#include "platform/grpc/status.hpp"

namespace sdk::faucet_client {

using platform::Result;
using platform::grpc::Status;
using platform::grpc::TransportError;

// The faucet's bodies go through the same BCS codec as the scoring and admin services.
template <class Req, class Resp>
using BcsCodec = codec::BcsCodec<Req, Resp>;
template <class Req>
using BcsEncoder = codec::BcsEncoder<Req>;
template <class Resp>
using BcsDecoder = codec::BcsDecoder<Resp>;

// The body of "/faucet.Faucet/RequestGas": the recipient exactly as the caller wrote it.
struct GasRequest {
  std::string recipient;
  static constexpr std::string_view kName = "GasRequest";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() { return std::tuple{platform::field("recipient", &GasRequest::recipient)}; }
  bool operator==(const GasRequest&) const = default;
};

// One coin the faucet sent; the texts are the faucet's, unchecked.
struct GasCoinInfo {
  uint64_t amount = 0;  // krellons
  std::string id;
  std::string transfer_tx_digest;
  static constexpr std::string_view kName = "GasCoinInfo";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("amount", &GasCoinInfo::amount), platform::field("id", &GasCoinInfo::id),
                      platform::field("transfer_tx_digest", &GasCoinInfo::transfer_tx_digest)};
  }
  bool operator==(const GasCoinInfo&) const = default;
};

struct GasResponse {
  std::string status;
  std::vector<GasCoinInfo> coins_sent;
  static constexpr std::string_view kName = "GasResponse";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() {
    return std::tuple{platform::field("status", &GasResponse::status),
                      platform::field("coins_sent", &GasResponse::coins_sent)};
  }
  bool operator==(const GasResponse&) const = default;
};

inline constexpr std::string_view kRequestGasPath = "/faucet.Faucet/RequestGas";

// One channel to the faucet URL. Cheap to copy; copies share the connection.
class FaucetClient {
 public:
  // An empty client: every call fails as on a closed channel.
  FaucetClient() = default;
  explicit FaucetClient(platform::grpc::Channel channel) : channel_(std::move(channel)) {}

  // Connects now (TLS for https, no connect timeout, no keep-alive) and waits for the
  // connection: "invalid URI" or "transport error".
  static asio::awaitable<Result<FaucetClient, TransportError>> connect(std::string url);

  asio::awaitable<Result<GasResponse, Status>> request_gas(GasRequest request) const;

  const platform::grpc::Channel& channel() const { return channel_; }

 private:
  platform::grpc::Channel channel_;
};

}  // namespace sdk::faucet_client
