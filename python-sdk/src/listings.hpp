#pragma once
// The owned-object and target listings of "MirnClient", in Python terms:
//
//     async def list_owned_objects(self, owner, object_type=None, limit=None):
//         kind = KINDS.get(object_type.lower())     # lower-cased at the call, by str.lower
//         if object_type is not None and kind is None:
//             raise ValueError(f"Unknown object type '{object_type}'. Valid types: ...")
//         if limit == 0:
//             return []                             # before the stream: no lock, nothing sent
//         stream = node.list_owned_objects(owner, kind, page_size=limit)   # owner verbatim
//         found = []
//         while limit is None or len(found) < limit:  # asked before every pull: 0 sends nothing
//             item = await stream.next()
//             if item is None: break
//             found.append(object_form(item))        # a failure drops everything found
//         return found
//
//     async def list_targets(self, status=None, claimable=False, epoch=None, limit=None, read_mask=None):
//         page = await node.list_targets("claimable" if claimable else status or "open", epoch,
//                                        page_size=limit, read_mask=paths(read_mask or DEFAULT))
//         return Namespace(targets=[target_form(t) for t in page.targets],
//                          next_page_token=token_text(page.next_page_token))
//
// get_targets is list_targets with the mask without data_url, giving the targets alone.
// The operations themselves are rows in ledger_operations.hpp; what is here is plain C++,
// without the interpreter or the client.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/core/value.hpp"
#include "python-sdk/src/errors.hpp"
#include "rpc/proto/messages/requests.hpp"
#include "rpc/proto/messages/system_state.hpp"
#include "types/object.hpp"

namespace pysdk {

// ---- list_owned_objects

// The object type a lower-cased word selects: "coin", "staked_mirn" or "stakedmirn",
// "target", "system_state" or "systemstate"; nullopt for any other word.
std::optional<types::ObjectType> object_type_of_word(std::string_view lowered);

// ValueError "Unknown object type '{word}'. Valid types: coin, staked_mirn, target,
// system_state" with the word as the caller gave it.
Err unknown_object_type(std::string_view word);

// The object_type argument as the wrapper leaves it: the caller's text and its kind, looked
// up in the lower-cased form Python's str.lower gives (full Unicode: the Kelvin sign K
// lower-cases to "k"); the kind is nullopt for an unknown word, which the body refuses.
struct ObjectTypeWord {
  std::string text;
  std::optional<types::ObjectType> kind;
};

// The first request of the listing: the owner text verbatim, the page size when a limit is
// given, the object type's text when one is given; no page token and no mask (the stream
// fills its default mask).
rpc::proto::ListOwnedObjectsRequest owned_objects_request(std::string owner, std::optional<types::ObjectType> kind,
                                                          std::optional<std::uint32_t> limit);

// Takes items from a stream (`next()` awaits an optional Result of an item) and converts
// each with `convert`, until the stream ends or `limit` items are held. The limit is asked
// before every pull, so no pull happens once it is reached (a limit of 0 pulls nothing).
// The first failed item ends it with `on_error(status)` and drops what was collected.
template <class Stream, class Convert, class OnError>
asio::awaitable<platform::Result<std::vector<platform::value::Value>, Err>> collect_owned(
    Stream stream, std::optional<std::uint32_t> limit, Convert convert, OnError on_error) {
  std::vector<platform::value::Value> found;
  while (!limit || found.size() < *limit) {
    auto item = co_await stream.next();
    if (!item) break;
    if (!*item) co_return platform::unexpected(on_error((*item).error()));
    found.push_back(convert(**item));
  }
  co_return found;
}

// ---- list_targets and get_targets

// The status sent: "claimable" when claimable is true, else the status unchanged (an empty
// text stays empty), "open" when it is absent.
std::string status_filter(std::optional<std::string> status, bool claimable);

// The mask of list_targets without read_mask (125 characters) and of get_targets (116).
inline constexpr std::string_view kTargetListMask =
    "id,status,generation_epoch,reward_pool,embedding,model_ids,distance_threshold,submitter,"
    "winning_model_id,bond_amount,data_url";
inline constexpr std::string_view kTargetMask =
    "id,status,generation_epoch,reward_pool,embedding,model_ids,distance_threshold,submitter,"
    "winning_model_id,bond_amount";

// `text` without the Unicode White_Space code points (the 25 of the property: U+0009 to
// U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) at either end. The information separators U+001C to U+001F are not among them,
// though Python's str.strip removes them. `text` is well-formed UTF-8.
std::string_view trim_white_space(std::string_view text);

// A mask text as paths: split at every ",", each piece trimmed; empty pieces stay as empty
// paths ("" gives one empty path, "id,,status" three).
rpc::proto::FieldMask mask_paths(std::string_view text);

// The one ListTargets request: status filter, epoch and page size when given (a limit of 0
// is sent as page size 0), the mask's paths.
rpc::proto::ListTargetsRequest targets_request(std::optional<std::string> status, bool claimable,
                                               std::optional<std::uint64_t> epoch,
                                               std::optional<std::uint32_t> limit, std::string_view mask);

// An id as listings show it: "0x" put in front unless the text begins with "0x" (lower-case
// x); nothing else is checked.
std::string with_id_prefix(std::string text);

// The dictionary form of a target: id, status, embedding, model_ids, distance_threshold,
// reward_pool, generation_epoch, bond_amount, submitter, winning_model_id, data_url, with
// the empty text, empty list, 0 or None for an absent field.
platform::value::Value target_value(const rpc::proto::Target& target);

// The continuation token as text: None when absent, "" when its bytes are not strict UTF-8.
platform::value::Value page_token_value(const std::optional<rpc::proto::Bytes>& token);

// The dictionary form of a page: targets, next_page_token.
platform::value::Value target_page_value(const rpc::proto::ListTargetsResponse& page);

}  // namespace pysdk
