#pragma once
// The look-ups a signing operation awaits before it builds its kind: the coin it spends when
// the caller named none, and the current reference of an object named by id. Their errors are
// display texts, raised in Python as RuntimeError unchanged.
//
// auto_fetch_coin: the owner's coins (page size 1000, object type "Coin", no read mask) read
// by the coin scan with nothing excluded, a cap of 1000 objects and Keep::Largest (coins.hpp):
// the largest balance among the first 1000 listed, the first listed winning a tie, an object
// that is not a coin counting 0. No object: "No coin found for {64 hex digits, no 0x}"; a
// status item, even after coins: the status's display text (Status::to_string). The stream is
// opened under the facade's shared lock and read without it.
//
// auto_fetch_object_ref: MirnClient::get_object (exclusive lock), then the object's reference;
// a status gives its display text.
//
// What they found may be stale by the time a lock conflict is retried; the body passes
// sign_and_execute_with_retry a Refetch (submit.hpp) so that each retry fetches it again.
#include <asio/awaitable.hpp>

#include "platform/core/result.hpp"
#include "sdk/coins.hpp"
#include "sdk/mirn_client.hpp"
#include "types/base.hpp"
#include "types/object.hpp"

namespace sdk {

inline constexpr uint32_t kAutoFetchPageSize = 1000;
inline constexpr std::size_t kAutoFetchCap = 1000;

asio::awaitable<platform::Result<types::ObjectRef, platform::TextError>> auto_fetch_coin(MirnClient client,
                                                                                        types::MirnAddress owner);
// The choice of auto_fetch_coin over a listing already opened.
asio::awaitable<platform::Result<types::ObjectRef, platform::TextError>> choose_auto_fetch_coin(
    CoinListing listing, types::MirnAddress owner);

asio::awaitable<platform::Result<types::ObjectRef, platform::TextError>> auto_fetch_object_ref(MirnClient client,
                                                                                              types::ObjectID id);

}  // namespace sdk
