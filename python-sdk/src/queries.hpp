#pragma once
// The chain, object and state queries of "MirnClient". Each body parses what
// is still text before it asks for the full node's lock (a malformed argument
// never waits and sends nothing), holds the lock for one request, and drops it
// before anything becomes a Python value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "python-sdk/src/operation.hpp"

namespace pysdk {

// The latest system state, or the RuntimeError of the status that failed the read.
Task<types::SystemState> latest_system_state(sdk::MirnClient client);

// The client's API version, compared with the text after the last "/" of the
// full node's server version.
inline constexpr std::string_view kClientApiVersion = "0.1.17";

struct GetChainIdentifier {
  static constexpr std::string_view name = "get_chain_identifier";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<std::string> body(sdk::MirnClient client);
};

struct GetServerVersion {
  static constexpr std::string_view name = "get_server_version";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<std::string> body(sdk::MirnClient client);
};

// MIRN: the krellon count as a double, divided by 1e9.
struct GetBalance {
  static constexpr std::string_view name = "get_balance";
  using Params = std::tuple<Str>;
  using Handles = FacadeHandles;
  static Task<double> body(sdk::MirnClient client, std::string address);
};

struct GetObject {
  static constexpr std::string_view name = "get_object";
  using Params = std::tuple<Str>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, std::string object_id);
};

struct GetProtocolVersion {
  static constexpr std::string_view name = "get_protocol_version";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<std::uint64_t> body(sdk::MirnClient client);
};

struct GetArchitectureVersion {
  static constexpr std::string_view name = "get_architecture_version";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<std::uint64_t> body(sdk::MirnClient client);
};

// The epoch record: epoch, first_checkpoint_id, epoch_start_timestamp_ms and
// end_of_epoch_info (last_checkpoint_id, epoch_end_timestamp_ms).
struct GetEpoch {
  static constexpr std::string_view name = "get_epoch";
  using Params = std::tuple<Opt<U64>>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, std::optional<std::uint64_t> epoch);
};

struct GetLatestSystemState {
  static constexpr std::string_view name = "get_latest_system_state";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client);
};

struct GetObjectWithVersion {
  static constexpr std::string_view name = "get_object_with_version";
  using Params = std::tuple<Str, U64>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, std::string object_id, std::uint64_t version);
};

struct GetEmbeddingDim {
  static constexpr std::string_view name = "get_embedding_dim";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<std::uint64_t> body(sdk::MirnClient client);
};

struct GetModelMinStake {
  static constexpr std::string_view name = "get_model_min_stake";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<std::uint64_t> body(sdk::MirnClient client);
};

struct CheckApiVersion {
  static constexpr std::string_view name = "check_api_version";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<Unit> body(sdk::MirnClient client);
};

// The API check on a server version text: the segment after the last "/"
// (all of it without one, empty when it ends with "/") equals
// kClientApiVersion byte for byte.
bool api_version_matches(std::string_view server_version);

}  // namespace pysdk
