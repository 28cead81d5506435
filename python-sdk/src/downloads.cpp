#include "python-sdk/src/downloads.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace pysdk {

namespace {

using platform::unexpected;

// The model's own manifest (an Active model's current one, not its pending
// update's); none for a Created model or an id not registered.
std::optional<types::Manifest> model_manifest(const types::SystemState& state, const types::ObjectID& id) {
  const auto& models = state.as_v1().model_registry.models;
  auto found = models.find(id);
  if (found == models.end()) return std::nullopt;
  return std::visit(
      [](const auto& s) -> std::optional<types::Manifest> {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, types::ModelV1::Created>) {
          return std::nullopt;
        } else {
          return s.manifest;
        }
      },
      found->second.as_v1().value);
}

// The target's winning data manifest; none when the object's payload is not a
// target or no submission has won.
std::optional<types::Manifest> data_manifest(const types::Object& object) {
  auto target = types::TargetV1::from_bcs_bytes(object->data.payload());
  if (!target || !target->winning_data_manifest) return std::nullopt;
  return target->winning_data_manifest->manifest;
}

// With a manifest: its URL first, then the proxy, an encoded body bounded by the
// size it states; without one: the proxy alone, an encoded body bounded by the bytes
// received (the download client's bound without a stated size).
Task<Blob> fetch(sdk::proxy_client::ProxyClient proxy, std::optional<types::Manifest> manifest,
                 std::string path) {
  // Two statements, no conditional operator: GCC mishandles the lifetime of a
  // co_await result taken through `?:`.
  platform::Result<sdk::proxy_client::Bytes, sdk::proxy_client::ProxyError> body;
  if (manifest) {
    platform::url::Url direct = manifest->url().parsed();
    const std::uint64_t stated_size = manifest->metadata().size();
    body = co_await proxy.fetch_url_with_proxy_fallback(std::move(direct), std::move(path), stated_size);
  } else {
    body = co_await proxy.fetch_with_retry(std::move(path));
  }
  if (!body) co_return unexpected(to_py_err(body.error()));
  co_return Blob{std::move(*body)};
}

}  // namespace

Task<Blob> FetchModel::body(FacadeAndProxy::type client, std::string model_id) {
  auto id = types::ObjectID::from_str(model_id);
  if (!id) co_return unexpected(to_py_val_err(id.error()));
  std::optional<types::Manifest> manifest;
  if (auto state = co_await client.facade.get_latest_system_state()) manifest = model_manifest(*state, *id);
  co_return co_await fetch(client.proxy, std::move(manifest), "/model/" + id->to_string());
}

Task<Blob> FetchSubmissionData::body(FacadeAndProxy::type client, std::string target_id) {
  auto id = types::ObjectID::from_str(target_id);
  if (!id) co_return unexpected(to_py_val_err(id.error()));
  std::optional<types::Manifest> manifest;
  if (auto object = co_await client.facade.get_object(*id)) manifest = data_manifest(*object);
  co_return co_await fetch(client.proxy, std::move(manifest), "/data/" + id->to_string());
}

}  // namespace pysdk
