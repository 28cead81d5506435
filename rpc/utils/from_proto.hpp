#pragma once
// Wire messages straight into domain values: manifests and their metadata, balance changes and
// object sets. Each reads its message and fails with a TryFromProtoError naming the field.
#include <string_view>

#include "platform/core/result.hpp"
#include "rpc/proto/messages/effects.hpp"
#include "rpc/proto/messages/object.hpp"
#include "rpc/proto/messages/reference.hpp"
#include "rpc/types/types.hpp"
#include "types/base.hpp"
#include "types/manifest.hpp"
#include "types/object.hpp"

namespace rpc::utils {

using platform::Result;
using rpc::types::TryFromProtoError;

// The change of one account's balance in one transaction (negative for a decrease).
struct BalanceChange {
  ::types::MirnAddress address;
  __int128 amount = 0;
  bool operator==(const BalanceChange&) const = default;
};

// An optional "+" or "-" and one or more ASCII digits, nothing else, as a signed 128-bit value.
// Failures: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
Result<__int128, platform::TextError> parse_i128(std::string_view text);

Result<::types::Metadata, TryFromProtoError> metadata_from_proto(const rpc::proto::Metadata& m);
Result<::types::Manifest, TryFromProtoError> manifest_from_proto(const rpc::proto::Manifest& m);
// Converts, then drops the message.
Result<::types::Manifest, TryFromProtoError> manifest_from_proto(rpc::proto::Manifest&& m);
Result<BalanceChange, TryFromProtoError> balance_change_from_proto(const rpc::proto::BalanceChange& m);
// The objects in wire order, each stored under (id, version); a later one replaces an earlier.
Result<::types::ObjectSet, TryFromProtoError> object_set_from_proto(const rpc::proto::ObjectSet& m);

// The domain forms of the client's object records (these never fail). The object type needs no
// conversion: the client's is the domain's.
::types::Owner owner_from_client(const rpc::types::Owner& owner);
// The id in front of the contents, then the owner and the previous transaction.
::types::Object object_from_client(const rpc::types::Object& object);

}  // namespace rpc::utils
