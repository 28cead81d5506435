#pragma once
// The downloads of "MirnClient": one look-up of the direct URL, then the
// download client.
//
//     async def fetch_model(self, model_id):
//         id = ObjectID(model_id)                      # ValueError, nothing sent
//         try:
//             manifest = registry(await node.get_latest_system_state())[id].manifest
//         except Exception:
//             manifest = None                          # a failed look-up is no error
//         path = f"/model/{id}"                        # the canonical "0x" + 64 digits
//         if manifest:
//             return await proxy.fetch_url_with_proxy_fallback(manifest.url, path, manifest.size)
//         return await proxy.fetch_with_retry(path)    # RuntimeError "All 1 validators failed, ..."
//
// fetch_submission_data reads the target object instead, and its winning data
// manifest, with the path "/data/{id}". The bytes are returned unchecked: not
// compared with the manifest's checksum or size. The size only bounds what a
// body sent with a content encoding may decode to: past it, that attempt fails
// ("Network error: response body decodes past the {size} bytes the manifest
// states for url (...)") and the next one is made, as after any failure.
#include <string>
#include <string_view>
#include <tuple>

#include "python-sdk/src/operation.hpp"

namespace pysdk {

struct FetchModel {
  static constexpr std::string_view name = "fetch_model";
  using Params = std::tuple<Str>;
  using Handles = FacadeAndProxy;
  static Task<Blob> body(FacadeAndProxy::type client, std::string model_id);
};

struct FetchSubmissionData {
  static constexpr std::string_view name = "fetch_submission_data";
  using Params = std::tuple<Str>;
  using Handles = FacadeAndProxy;
  static Task<Blob> body(FacadeAndProxy::type client, std::string target_id);
};

}  // namespace pysdk
