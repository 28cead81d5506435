#pragma once
// The ledger operations of "MirnClient" as rows on the operation template: the owned-object
// and target listings (listings.hpp), transaction bytes and checkpoints (executions.hpp), and
// epoch timing and advance (epochs.hpp). Those headers hold the plain parts, which need
// neither the interpreter nor the client; this one is for the class's implementation list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "python-sdk/src/listings.hpp"
#include "python-sdk/src/operation.hpp"

namespace pysdk {

// ---- listings

// object_type: a str, lower-cased at the call by str.lower (a subclass's own lower is not
// called) and looked up at once; an unknown word is refused only when the body runs.
struct ObjectTypeArg {
  using type = ObjectTypeWord;
  static std::optional<type> from(PyObject* o);
};

struct ListOwnedObjects {
  static constexpr std::string_view name = "list_owned_objects";
  using Params = std::tuple<Str, Opt<ObjectTypeArg>, Opt<U32>>;
  using Handles = FacadeHandles;
  static Task<NamespaceList> body(sdk::MirnClient client, std::string owner, std::optional<ObjectTypeWord> object_type,
                                  std::optional<std::uint32_t> limit);
};

struct ListTargets {
  static constexpr std::string_view name = "list_targets";
  using Params = std::tuple<Opt<Str>, Or<Bool, false>, Opt<U64>, Opt<U32>, Opt<Str>>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, std::optional<std::string> status, bool claimable,
                              std::optional<std::uint64_t> epoch, std::optional<std::uint32_t> limit,
                              std::optional<std::string> read_mask);
};

struct GetTargets {
  static constexpr std::string_view name = "get_targets";
  using Params = std::tuple<Opt<Str>, Or<Bool, false>, Opt<U64>, Opt<U32>>;
  using Handles = FacadeHandles;
  static Task<NamespaceList> body(sdk::MirnClient client, std::optional<std::string> status, bool claimable,
                                  std::optional<std::uint64_t> epoch, std::optional<std::uint32_t> limit);
};

// ---- transaction bytes and checkpoints: each body parses before it asks for the full
// node's lock, holds the lock for its one request (the facade's operation) and builds
// nothing while holding it.

struct ExecuteTransaction {
  static constexpr std::string_view name = "execute_transaction";
  using Params = std::tuple<ByteVec>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, std::vector<std::uint8_t> tx_bytes);
};

struct GetTransaction {
  static constexpr std::string_view name = "get_transaction";
  using Params = std::tuple<Str>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, std::string digest);
};

struct SimulateTransaction {
  static constexpr std::string_view name = "simulate_transaction";
  using Params = std::tuple<ByteVec>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, std::vector<std::uint8_t> tx_data_bytes);
};

// The checkpoint namespaces have exactly the attributes data and auth_signature.
struct GetLatestCheckpoint {
  static constexpr std::string_view name = "get_latest_checkpoint";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client);
};

struct GetCheckpointSummary {
  static constexpr std::string_view name = "get_checkpoint_summary";
  using Params = std::tuple<U64>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, std::uint64_t sequence_number);
};

// ---- epochs: each system-state read holds the full node's lock for that read only;
// nothing is held while the wait sleeps.

// timeout: anything Python turns into a float (None and str refused at the call); its value
// is examined only after the first read.
struct WaitForNextEpoch {
  static constexpr std::string_view name = "wait_for_next_epoch";
  using Params = std::tuple<Or<F64, 120.0>>;
  using Handles = FacadeHandles;
  static Task<std::uint64_t> body(sdk::MirnClient client, double timeout);
};

struct GetNextEpochTimestamp {
  static constexpr std::string_view name = "get_next_epoch_timestamp";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<std::uint64_t> body(sdk::MirnClient client);
};

struct GetFollowingEpochTimestamp {
  static constexpr std::string_view name = "get_following_epoch_timestamp";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<std::uint64_t> body(sdk::MirnClient client);
};

// The admin service's new epoch, under the admin mutex alone (never the full node's lock);
// without an admin endpoint, RuntimeError "Service not configured: No admin_url was provided
// when creating MirnClient" when awaited.
struct AdvanceEpoch {
  static constexpr std::string_view name = "advance_epoch";
  using Params = std::tuple<>;
  using Handles = FacadeHandles;
  static Task<std::uint64_t> body(sdk::MirnClient client);
};

}  // namespace pysdk
