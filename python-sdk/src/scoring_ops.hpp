#pragma once
// The scoring operations of "MirnClient". score does its work at the call:
//
//     def score(self, data_url, models, target_embedding, data=None,
//               data_checksum=None, data_size=None, seed=0):
//         if data is not None:
//             data_checksum = data_checksum or commitment(data)   # hashed now
//             data_size = len(data) if data_size is None else data_size
//         elif data_checksum is None or data_size is None:
//             raise ValueError("Either data or both data_checksum and data_size are required")
//         manifests = [manifest_input(m) for m in models]   # ValueError "missing 'url'"
//         request = ScoreRequest(data_url, data_checksum, data_size, manifests,
//                                [f32(x) for x in target_embedding], seed)
//         return hand_over(client.score(request))   # nothing refers back to the arguments
//
// A model entry's field is its attribute, else its item under the same key;
// every error of either lookup is cleared (3.11 has no optional-attribute
// call), and a field that holds None was found.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "python-sdk/src/operation.hpp"
#include "python-sdk/src/transactions.hpp"  // F32Vec
#include "scoring/scoring.hpp"

namespace pysdk {

// A sequence of Python objects (a str refused); new references.
struct ObjVec {
  using type = std::vector<platform::python::Ref>;
  static std::optional<type> from(PyObject* o) { return extract_obj_vec(o); }
};
// A bytes object (a bytearray refused), kept by reference for the call's
// duration.
struct BytesObj {
  using type = platform::python::Ref;
  static std::optional<type> from(PyObject* o);
};

// One model entry as the scoring service takes it; a failure is the exception
// to raise from the call (ValueError "missing '{field}'", or the binding
// layer's conversion error without an argument name). Interpreter lock held.
platform::Result<scoring::ManifestInput, Err> manifest_input(PyObject* entry);

// score($self, data_url, models, target_embedding, data=None, data_checksum=None, data_size=None, seed=0)
struct Score {
  static constexpr std::string_view name = "score";
  using Params = std::tuple<Str, ObjVec, F32Vec, Opt<BytesObj>, Opt<Str>, Opt<U32>, Or<U64, std::uint64_t{0}>>;
  using Handles = FacadeHandles;
  static platform::Result<std::tuple<scoring::ScoreRequest>, Err> check(
      std::string data_url, std::vector<platform::python::Ref> models, std::vector<float> target_embedding,
      std::optional<platform::python::Ref> data, std::optional<std::string> data_checksum,
      std::optional<std::uint32_t> data_size, std::uint64_t seed);
  // winner, loss_score, embedding, distance; built at delivery, so after the
  // scoring mutex has gone back.
  static Task<Namespace> body(sdk::MirnClient client, scoring::ScoreRequest request);
};

struct ScoringHealth {
  static constexpr std::string_view name = "scoring_health";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<bool> body(sdk::MirnClient client);
};

}  // namespace pysdk
