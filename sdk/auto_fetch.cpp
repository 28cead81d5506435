/*
 * Looks up object references for an operation that was not given them. For a coin, a listing
 * request is opened as a stream and choose_auto_fetch_coin reduces it to one reference; for an id,
 * the object is read and its reference computed. Statuses become plain texts on the way out.
 */
#include "sdk/auto_fetch.hpp"

#include <utility>

namespace sdk {

using platform::Result;
using platform::TextError;
using platform::unexpected;

asio::awaitable<Result<types::ObjectRef, TextError>> choose_auto_fetch_coin(CoinListing listing,
                                                                           types::MirnAddress owner) {
  // Nothing is excluded, so the cap on candidates is a cap on the objects read.
  CoinScan scan{{}, kAutoFetchCap, Keep::Largest};
  // Keep::Largest leaves at most one candidate, so front() below is the choice; an empty result
  // must be turned away first.
  auto coins = co_await scan_coins(std::move(listing), std::move(scan));
  if (!coins) co_return unexpected(TextError{coins.error().to_string()});
  if (coins->empty()) co_return unexpected(TextError{"No coin found for " + owner.to_string()});
  co_return coins->front().ref;
}

asio::awaitable<Result<types::ObjectRef, TextError>> auto_fetch_coin(MirnClient client, types::MirnAddress owner) {
  auto request = coin_listing_request(owner, kAutoFetchPageSize);
  // Opening gives no error to check here: a failure shows up as an item of the stream.
  auto stream = co_await client.list_owned_objects(std::move(request));
  co_return co_await choose_auto_fetch_coin(CoinListing(std::move(stream)), owner);
}

asio::awaitable<Result<types::ObjectRef, TextError>> auto_fetch_object_ref(MirnClient client, types::ObjectID id) {
  auto object = co_await client.get_object(id);
  if (!object) co_return unexpected(TextError{object.error().to_string()});
  co_return object->compute_object_reference();
}

}  // namespace sdk
