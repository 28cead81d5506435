#include "python-sdk/src/downloads.hpp"

#include <optional>
#include <utility>
#include <variant>

namespace pysdk {

namespace {

using platform::unexpected;

// The URL of the model's own manifest (an Active model's current one, not its
// pending update's); none for a Created model or an id not registered.
std::optional<platform::url::Url> model_url(const types::SystemState& state, const types::ObjectID& id) {
  const auto& models = state.as_v1().model_registry.models;
  auto found = models.find(id);
  if (found == models.end()) return std::nullopt;
  return std::visit(
      [](const auto& s) -> std::optional<platform::url::Url> {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, types::ModelV1::Created>) {
          return std::nullopt;
        } else {
          return s.manifest.url().parsed();
        }
      },
      found->second.as_v1().value);
}

// The URL of the target's winning data manifest; none when the object's
// payload is not a target or no submission has won.
std::optional<platform::url::Url> data_url(const types::Object& object) {
  auto target = types::TargetV1::from_bcs_bytes(object->data.payload());
  if (!target || !target->winning_data_manifest) return std::nullopt;
  return target->winning_data_manifest->manifest.url().parsed();
}

Task<Blob> fetch(sdk::proxy_client::ProxyClient proxy, std::optional<platform::url::Url> direct,
                 std::string path) {
  // Two statements, no conditional operator: GCC mishandles the lifetime of a
  // co_await result taken through `?:`.
  platform::Result<sdk::proxy_client::Bytes, sdk::proxy_client::ProxyError> body;
  if (direct) {
    body = co_await proxy.fetch_url_with_proxy_fallback(std::move(*direct), std::move(path));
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
  std::optional<platform::url::Url> direct;
  if (auto state = co_await client.facade.get_latest_system_state()) direct = model_url(*state, *id);
  co_return co_await fetch(client.proxy, std::move(direct), "/model/" + id->to_string());
}

Task<Blob> FetchSubmissionData::body(FacadeAndProxy::type client, std::string target_id) {
  auto id = types::ObjectID::from_str(target_id);
  if (!id) co_return unexpected(to_py_val_err(id.error()));
  std::optional<platform::url::Url> direct;
  if (auto object = co_await client.facade.get_object(*id)) direct = data_url(*object);
  co_return co_await fetch(client.proxy, std::move(direct), "/data/" + id->to_string());
}

}  // namespace pysdk
