#pragma once
// The model registry views of "MirnClient": one read of the system state,
// then work on that snapshot alone.
//
//     async def get_model_manifests(self, model_ids_or_target):
//         ids = model_ids_of(model_ids_or_target)     # at the call; not parsed yet
//         state = await node.get_latest_system_state()  # RuntimeError
//         out = []
//         for text in ids:
//             model = state.model_registry.models.get(ObjectID(text))  # ValueError
//             if model is None or model.state == "Created":
//                 continue
//             out.append(manifest_of(model))   # its own manifest, never the pending update's
//         return out
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "python-sdk/src/operation.hpp"

namespace pysdk {

// The argument of get_model_manifests: a sequence of str that is not itself a
// str, or else the `model_ids` of the object (attribute first, then the item
// "model_ids"). Never refuses at conversion: its failure is a value that the
// check raises as it is, without the argument's name (a str found as
// `model_ids` is the binding layer's "Can't extract `str` to `Vec`").
struct ModelIdsOrTarget {
  using type = platform::Result<std::vector<std::string>, Err>;
  static std::optional<type> from(PyObject* o);
};

struct GetActiveModels {
  static constexpr std::string_view name = "get_active_models";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<NamespaceList> body(sdk::MirnClient client);
};

struct GetModelManifests {
  static constexpr std::string_view name = "get_model_manifests";
  using Params = std::tuple<ModelIdsOrTarget>;
  using Handles = FacadeHandles;
  static platform::Result<std::tuple<std::vector<std::string>>, Err> check(ModelIdsOrTarget::type ids);
  static Task<NamespaceList> body(sdk::MirnClient client, std::vector<std::string> model_ids);
};

}  // namespace pysdk
