#pragma once
// Field masks: the read-mask tree that decides which members a merge writes, the parsing of a
// comma-separated mask, and the fixed read masks of the client's requests.
#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "rpc/proto/well_known.hpp"

namespace rpc::utils {

// A tree of field paths: each child one path component. A root with the wildcard set contains
// every non-empty path; a node without children covers every path below it.
struct FieldMaskTree {
  std::map<std::string, FieldMaskTree, std::less<>> children;
  bool wildcard = false;

  // The tree every conversion of the client uses: no children, the wildcard set.
  static FieldMaskTree all() {
    FieldMaskTree t;
    t.wildcard = true;
    return t;
  }
  // Adds the dotted path (test and caller convenience; the client itself only uses `all`).
  FieldMaskTree& add_path(std::string_view path);

  bool contains(std::string_view path) const;
};

// Splits at every ","; each non-empty piece is one path exactly as written (no trimming).
rpc::proto::FieldMask field_mask_from_str(std::string_view text);

// A mask of exactly these paths, in this order.
rpc::proto::FieldMask field_mask(std::span<const std::string_view> paths);

// The fixed read masks of the client's requests.
namespace read_masks {
// GetObject, and the owned-object listing when the caller gives no mask.
inline constexpr std::array<std::string_view, 7> kObject = {
    "object_id", "version", "digest", "object_type", "owner", "contents", "previous_transaction"};
// GetCheckpoint.
inline constexpr std::array<std::string_view, 2> kCheckpoint = {"summary", "signature"};
// GetEpoch for the epoch and its protocol version.
inline constexpr std::array<std::string_view, 2> kEpoch = {"epoch", "protocol_config.protocol_version"};
// GetEpoch for the system state.
inline constexpr std::array<std::string_view, 2> kSystemState = {"system_state", "epoch"};
// GetEpoch for the protocol configuration.
inline constexpr std::array<std::string_view, 2> kProtocolConfig = {"epoch", "protocol_config"};
// GetTransaction.
inline constexpr std::array<std::string_view, 5> kTransaction = {"digest", "effects", "checkpoint", "timestamp",
                                                                 "balance_changes"};
// ExecuteTransaction (the executed transaction's members, without a prefix).
inline constexpr std::array<std::string_view, 3> kExecute = {"effects", "balance_changes", "objects"};
// SimulateTransaction (with the "transaction." prefix).
inline constexpr std::array<std::string_view, 3> kSimulate = {"transaction.effects", "transaction.balance_changes",
                                                              "transaction.objects"};
// SubscribeCheckpoints, as the comma-separated text it is parsed from.
inline constexpr std::string_view kSubscribeCheckpoints = "transactions.digest,sequence_number";
}  // namespace read_masks

}  // namespace rpc::utils
