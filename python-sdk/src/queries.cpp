// The chain, object and state queries of "MirnClient":
//
//     async def get_balance(self, address):
//         owner = parse_address(address)       # ValueError, nothing sent
//         async with self._full_node_lock:      # exclusive, one request
//             krellons = await node.get_balance(owner)
//         return krellons / 1e9
//
// The other queries take the same road through the facade's operations.
#include "python-sdk/src/queries.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

#include "platform/core/dict.hpp"
#include "python-sdk/src/address.hpp"
#include "python-sdk/src/transactions.hpp"
#include "rpc/api/error.hpp"
#include "rpc/utils/field_mask.hpp"

namespace pysdk {

namespace {

using platform::unexpected;
namespace value = platform::value;

template <class T, class S>
platform::Result<T, Err> status_err(const S& status) {
  return unexpected(to_py_err(status));
}

// get_epoch asks for what EpochInfoObj shows: the number, the first and last
// checkpoints, start and end, and the protocol version. (A mask of "epoch"
// and "protocol_config.protocol_version" alone would leave the checkpoints and
// times out of every answer, and the record would read 0 and None.)
constexpr std::array<std::string_view, 6> kEpochInfoMask = {
    "epoch", "first_checkpoint", "last_checkpoint", "start", "end", "protocol_config.protocol_version"};

// Milliseconds since the Unix epoch of a Timestamp taken from a response. A
// timestamp before the Unix epoch, after 9999-12-31 or with nanos outside
// 0..999,999,999 is not a time the record can state: it is refused, not
// wrapped into a wrong number.
platform::Result<std::uint64_t, Err> millis(const rpc::proto::Timestamp& t, std::string_view which) {
  constexpr std::int64_t kMaxSeconds = 253'402'300'799;  // 9999-12-31T23:59:59Z
  if (t.seconds < 0 || t.seconds > kMaxSeconds || t.nanos < 0 || t.nanos > 999'999'999) {
    return unexpected(to_py_err(fmt::format("get_epoch response has an out-of-range {} timestamp "
                                            "(seconds {}, nanos {})",
                                            which, t.seconds, t.nanos)));
  }
  return static_cast<std::uint64_t>(t.seconds) * 1000 + static_cast<std::uint64_t>(t.nanos) / 1'000'000;
}

platform::Result<value::Value, Err> epoch_info(const rpc::proto::Epoch& e) {
  value::Dict d;
  d.add("epoch", e.epoch.value_or(0));
  d.add("first_checkpoint_id", e.first_checkpoint.value_or(0));
  std::uint64_t start = 0;
  if (e.start) {
    auto ms = millis(*e.start, "start");
    if (!ms) return unexpected(std::move(ms.error()));
    start = *ms;
  }
  d.add("epoch_start_timestamp_ms", start);
  if (e.last_checkpoint) {
    value::Dict end_info;
    end_info.add("last_checkpoint_id", *e.last_checkpoint);
    value::Value end;
    if (e.end) {
      auto ms = millis(*e.end, "end");
      if (!ms) return unexpected(std::move(ms.error()));
      end = *ms;
    }
    end_info.add("epoch_end_timestamp_ms", std::move(end));
    d.add("end_of_epoch_info", std::move(end_info));
  } else {
    d.add("end_of_epoch_info", value::None{});
  }
  return value::Value(std::move(d));
}

}  // namespace

Task<types::SystemState> latest_system_state(sdk::MirnClient client) {
  auto state = co_await client.get_latest_system_state();
  if (!state) co_return status_err<types::SystemState>(state.error());
  co_return std::move(*state);
}

bool api_version_matches(std::string_view server_version) {
  const std::size_t slash = server_version.rfind('/');
  const std::string_view segment =
      slash == std::string_view::npos ? server_version : server_version.substr(slash + 1);
  return segment == kClientApiVersion;
}

Task<std::string> GetChainIdentifier::body(sdk::MirnClient client) {
  auto chain = co_await client.get_chain_name();
  if (!chain) co_return status_err<std::string>(chain.error());
  co_return std::move(*chain);
}

Task<std::string> GetServerVersion::body(sdk::MirnClient client) {
  auto version = co_await client.get_server_version();
  if (!version) co_return status_err<std::string>(version.error());
  co_return std::move(*version);
}

Task<Unit> CheckApiVersion::body(sdk::MirnClient client) {
  auto version = co_await client.get_server_version();
  if (!version) {
    // Reported through the RpcError's text ("{code}: {message}"), not the status's.
    co_return unexpected(to_py_err(sdk::Error::rpc(rpc::api::RpcError::from(version.error()).to_string())));
  }
  if (!api_version_matches(*version)) {
    co_return unexpected(to_py_err(sdk::Error::api_version_mismatch(kClientApiVersion, *version)));
  }
  co_return Unit{};
}

Task<double> GetBalance::body(sdk::MirnClient client, std::string address) {
  auto owner = parse_address(address);
  if (!owner) co_return unexpected(std::move(owner.error()));
  platform::Result<std::uint64_t, platform::grpc::Status> krellons = 0;
  {
    auto node = co_await client.lock_full_node();
    if (!node) co_return status_err<double>(node.error());
    krellons = co_await node->client().get_balance(*owner);
  }  // the lock goes back here, before anything is converted
  if (!krellons) co_return status_err<double>(krellons.error());
  co_return mirn_from_krellons(*krellons);
}

Task<Namespace> GetObject::body(sdk::MirnClient client, std::string object_id) {
  auto id = parse_object_id(object_id);
  if (!id) co_return unexpected(std::move(id.error()));
  auto object = co_await client.get_object(*id);
  if (!object) co_return status_err<Namespace>(object.error());
  co_return Namespace{object_with_ref_value(*object)};
}

Task<Namespace> GetObjectWithVersion::body(sdk::MirnClient client, std::string object_id,
                                           std::uint64_t version) {
  auto id = parse_object_id(object_id);
  if (!id) co_return unexpected(std::move(id.error()));
  const types::Version at{version};  // named: no braced temporary inside a co_await (GCC 12)
  auto object = co_await client.get_object_with_version(*id, at);
  if (!object) co_return status_err<Namespace>(object.error());
  co_return Namespace{object_with_ref_value(*object)};
}

Task<std::uint64_t> GetProtocolVersion::body(sdk::MirnClient client) {
  platform::Result<std::uint64_t, platform::grpc::Status> version = 0;
  {
    auto node = co_await client.lock_full_node();
    if (!node) co_return status_err<std::uint64_t>(node.error());
    version = co_await node->client().get_protocol_version();
  }
  if (!version) co_return status_err<std::uint64_t>(version.error());
  co_return *version;
}

Task<std::uint64_t> GetArchitectureVersion::body(sdk::MirnClient client) {
  auto version = co_await client.get_architecture_version();
  if (!version) co_return status_err<std::uint64_t>(version.error());
  co_return *version;
}

Task<Namespace> GetEpoch::body(sdk::MirnClient client, std::optional<std::uint64_t> epoch) {
  const rpc::proto::FieldMask mask = rpc::utils::field_mask(kEpochInfoMask);
  platform::Result<rpc::proto::GetEpochResponse, platform::grpc::Status> response =
      rpc::proto::GetEpochResponse{};
  {
    auto node = co_await client.lock_full_node();
    if (!node) co_return status_err<Namespace>(node.error());
    response = co_await node->client().get_epoch(epoch, mask);
  }
  if (!response) co_return status_err<Namespace>(response.error());
  if (!response->epoch) co_return unexpected(to_py_err(std::string("get_epoch response missing epoch data")));
  auto info = epoch_info(*response->epoch);
  if (!info) co_return unexpected(std::move(info.error()));
  co_return Namespace{std::move(*info)};
}

Task<Namespace> GetLatestSystemState::body(sdk::MirnClient client) {
  auto state = co_await latest_system_state(client);
  if (!state) co_return unexpected(std::move(state.error()));
  co_return Namespace{platform::dict::to_value(state->as_v1())};
}

Task<std::uint64_t> GetEmbeddingDim::body(sdk::MirnClient client) {
  auto state = co_await latest_system_state(client);
  if (!state) co_return unexpected(std::move(state.error()));
  co_return state->as_v1().parameters.target_embedding_dim;
}

Task<std::uint64_t> GetModelMinStake::body(sdk::MirnClient client) {
  auto state = co_await latest_system_state(client);
  if (!state) co_return unexpected(std::move(state.error()));
  co_return state->as_v1().parameters.model_min_stake;
}

}  // namespace pysdk
