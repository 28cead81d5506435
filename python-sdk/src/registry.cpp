/*
 * Answers two registry queries, the active models and the manifests of chosen models, each from a
 * single read of the latest system state. For manifests, the argument becomes plain strings at
 * conversion, a conversion failure travels as a value until the check raises it, and the body
 * turns the strings into ids. Both bodies build their lists from that one snapshot without further
 * requests.
 */
#include "python-sdk/src/registry.hpp"

#include <utility>
#include <variant>

#include "platform/core/value.hpp"

namespace pysdk {

namespace {

using platform::unexpected;
using platform::python::Ref;
namespace value = platform::value;

constexpr const char kNotIds[] = "Expected a list of model ID strings or an object with .model_ids";

// `model_ids` of `o`: the attribute, else the item; nullptr (no exception
// set) when neither exists.
Ref model_ids_field(PyObject* o) {
  // A lookup that raises anything counts as not found. A dict has no such attribute, so its key is
  // reached by the item lookup, while a list refuses a str index and ends as nullptr.
  Ref found = Ref::steal(PyObject_GetAttrString(o, "model_ids"));
  if (found) return found;
  PyErr_Clear();
  found = Ref::steal(PyObject_GetItem(o, Ref::steal(PyUnicode_FromString("model_ids")).get()));
  if (!found) PyErr_Clear();
  return found;
}

// A null `key` becomes an explicit None, so the dict has the same four entries for a Pending model
// as for an Active one.
value::Value manifest_value(const types::Manifest& m, const types::DecryptionKey* key) {
  value::Dict d;
  d.add("url", m.url().to_string());
  d.add("checksum", m.metadata().checksum().to_string());
  d.add("size", m.metadata().size());
  d.add("decryption_key", key ? value::Value(key->to_string()) : value::Value(value::None{}));
  return value::Value(std::move(d));
}

// The manifest element of a model, nothing for one in the Created state.
std::optional<value::Value> manifest_of(const types::ModelV1& model) {
  return std::visit(
      [](const auto& s) -> std::optional<value::Value> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, types::ModelV1::Created>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<S, types::ModelV1::Pending>) {
          return manifest_value(s.manifest, nullptr);
        } else {
          return manifest_value(s.manifest, &s.decryption_key);  // Active: not the pending update's
        }
      },
      model.value);
}

value::Value active_value(const types::ObjectID& id, const types::ModelActive& m) {
  value::List embedding;
  for (float f : m.embedding.to_vec()) embedding.items.emplace_back(static_cast<double>(f));
  value::Dict d;
  d.add("model_id", id.to_string());
  d.add("owner", m.owner.to_string());
  d.add("embedding", std::move(embedding));
  d.add("stake", mirn_from_krellons(m.staking_pool.mirn_balance));
  d.add("commission_rate", m.commission_rate);
  d.add("next_epoch_commission_rate", m.next_epoch_commission_rate);
  d.add("commit_epoch", std::uint64_t{0});  // the Active state carries none
  d.add("has_pending_update", m.pending_update.has_value());
  return value::Value(std::move(d));
}

}  // namespace

std::optional<ModelIdsOrTarget::type> ModelIdsOrTarget::from(PyObject* o) {
  // A str is itself a sequence of one-character strs, so it is kept away from the list attempt; a
  // plain str then fails both lookups and ends with kNotIds.
  if (!PyUnicode_Check(o)) {
    if (auto ids = extract_str_vec(o)) return type(std::move(*ids));
    PyErr_Clear();
  }
  Ref field = model_ids_field(o);
  if (!field) return type(unexpected(to_py_val_err(std::string(kNotIds))));
  if (auto ids = extract_str_vec(field.get())) return type(std::move(*ids));
  // The field exists but is not a list of strs (None, for example), so the extraction's own error
  // is kept instead of kNotIds.
  return type(unexpected(take_pending_error()));
}

platform::Result<std::tuple<std::vector<std::string>>, Err> GetModelManifests::check(ModelIdsOrTarget::type ids) {
  if (!ids) return unexpected(std::move(ids.error()));
  return std::tuple{std::move(*ids)};
}

Task<NamespaceList> GetActiveModels::body(sdk::MirnClient client) {
  auto state = co_await client.get_latest_system_state();
  if (!state) co_return unexpected(to_py_err(state.error()));
  NamespaceList out;
  for (const auto& [id, model] : state->as_v1().model_registry.models) {
    if (const auto* active = std::get_if<types::ModelV1::Active>(&model.as_v1().value)) {
      out.items.push_back(active_value(id, *active));
    }
  }
  co_return out;
}

Task<NamespaceList> GetModelManifests::body(sdk::MirnClient client, std::vector<std::string> model_ids) {
  // The state first: a malformed id is reported only after the read.
  auto state = co_await client.get_latest_system_state();
  if (!state) co_return unexpected(to_py_err(state.error()));
  const auto& models = state->as_v1().model_registry.models;
  NamespaceList out;
  // Results follow the order of the request, and a repeated id gives a repeated element. Unknown
  // and Created models are skipped, so three ids may give two elements and the result can't be
  // paired with the request by position. One malformed id fails the whole call and drops what was
  // gathered.
  for (const auto& text : model_ids) {
    auto id = types::ObjectID::from_str(text);
    if (!id) co_return unexpected(to_py_val_err(id.error()));
    auto found = models.find(*id);
    if (found == models.end()) continue;
    if (auto element = manifest_of(found->second.as_v1())) out.items.push_back(std::move(*element));
  }
  co_return out;
}

}  // namespace pysdk
