#pragma once
// The scoring service "scoring.Scoring": its BCS records and its client. The service scores a
// set of model manifests against one data submission and answers health checks.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grpc-codec/bcs_codec.hpp"
#include "platform/core/bcs.hpp"
#include "platform/core/record.hpp"
#include "platform/core/result.hpp"
#include "platform/grpc/channel.hpp"
#include "platform/grpc/status.hpp"

namespace scoring {

namespace bcs = platform::bcs;
using platform::Result;
using platform::grpc::Status;

// One model to score.
struct ManifestInput {
  std::string url;        // where the encrypted weights can be fetched
  std::string checksum;   // checksum text of the encrypted weights
  uint32_t size = 0;      // their length in bytes; u64 on the wire
  std::optional<std::string> decryption_key;

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    if (!e.enter("ManifestInput")) return;
    e.str(url);
    e.str(checksum);
    codec::encode_size(e, size);
    bcs::encode(e, decryption_key);
    e.leave();
  }
  static bcs::Res<ManifestInput> bcs_decode(bcs::Decoder& d);
  bool operator==(const ManifestInput&) const = default;
};

// The body of "/scoring.Scoring/Score".
struct ScoreRequest {
  std::string data_url;
  std::string data_checksum;
  uint32_t data_size = 0;  // u64 on the wire
  std::vector<ManifestInput> models;
  std::vector<float> target_embedding;
  uint64_t seed = 0;

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    if (!e.enter("ScoreRequest")) return;
    e.str(data_url);
    e.str(data_checksum);
    codec::encode_size(e, data_size);
    bcs::encode(e, models);
    codec::encode_f32_seq(e, target_embedding);
    e.u64(seed);
    e.leave();
  }
  static bcs::Res<ScoreRequest> bcs_decode(bcs::Decoder& d);
  bool operator==(const ScoreRequest&) const = default;
};

// The answer to Score; the values are the service's and passed through.
struct ScoreResponse {
  // A u64 on the wire that must fit 32 bits.
  uint32_t winner = 0;
  std::vector<float> loss_score;
  std::vector<float> embedding;
  std::vector<float> distance;

  template <class S>
  void bcs_encode(bcs::Encoder<S>& e) const {
    if (!e.enter("ScoreResponse")) return;
    codec::encode_size(e, winner);
    codec::encode_f32_seq(e, loss_score);
    codec::encode_f32_seq(e, embedding);
    codec::encode_f32_seq(e, distance);
    e.leave();
  }
  static bcs::Res<ScoreResponse> bcs_decode(bcs::Decoder& d);
  bool operator==(const ScoreResponse&) const = default;
};

// No fields: zero bytes.
struct HealthRequest {
  static constexpr std::string_view kName = "HealthRequest";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() { return std::tuple{}; }
  bool operator==(const HealthRequest&) const = default;
};

struct HealthResponse {
  bool healthy = false;
  static constexpr std::string_view kName = "HealthResponse";
  static constexpr auto kShape = platform::Shape::Struct;
  static constexpr auto fields() { return std::tuple{platform::field("healthy", &HealthResponse::healthy)}; }
  bool operator==(const HealthResponse&) const = default;
};

inline constexpr std::string_view kScorePath = "/scoring.Scoring/Score";
inline constexpr std::string_view kHealthPath = "/scoring.Scoring/Health";

// The display text of a scoring or admin status:
// code: 'Internal error', message: "remaining input"
std::string status_text(const Status& status);

// One channel to the scoring URL. Cheap to copy; copies share the connection. Each call
// copies the channel handle, so the awaitable does not refer to the client.
class ScoringClient {
 public:
  // An empty client: every call fails as on a closed channel.
  ScoringClient() = default;
  explicit ScoringClient(platform::grpc::Channel channel) : channel_(std::move(channel)) {}

  // Connects now (TLS for https, no connect timeout, no keep-alive) and waits for the
  // connection: "invalid URI" or "transport error".
  static asio::awaitable<Result<ScoringClient, platform::grpc::TransportError>> connect(std::string url);

  asio::awaitable<Result<ScoreResponse, Status>> score(ScoreRequest request) const;
  asio::awaitable<Result<HealthResponse, Status>> health(HealthRequest request = {}) const;

  const platform::grpc::Channel& channel() const { return channel_; }

 private:
  platform::grpc::Channel channel_;
};

}  // namespace scoring
