/*
 * Builds the request that lists an owner's coins and reduces the resulting stream to the
 * candidates wanted. CoinListing hides the source behind one function, and scan_coins pulls items
 * from it one by one, holding only what it keeps.
 */
#include "sdk/coins.hpp"

#include <memory>
#include <utility>

namespace sdk {

using platform::Result;
using platform::unexpected;
using platform::grpc::Status;

namespace {

// The stream is a by-value parameter so that the coroutine's frame owns a share of it and does not
// depend on the function object that made the call.
asio::awaitable<std::optional<CoinListing::Item>> next_of(std::shared_ptr<rpc::api::client::ObjectStream> stream) {
  co_return co_await stream->next();
}

}  // namespace

CoinListing::CoinListing(rpc::api::client::ObjectStream stream) {
  // std::function needs a copyable target, hence the shared_ptr; copies of a listing read on from
  // one common position.
  auto shared = std::make_shared<rpc::api::client::ObjectStream>(std::move(stream));
  next_ = [shared] { return next_of(shared); };
}

rpc::proto::ListOwnedObjectsRequest coin_listing_request(const types::MirnAddress& owner, uint32_t page_size) {
  rpc::proto::ListOwnedObjectsRequest request;
  request.owner = owner.to_string();
  request.page_size = page_size;
  request.object_type = types::ObjectType(types::ObjectType::Coin).to_string();
  return request;
}

asio::awaitable<Result<std::vector<CoinCandidate>, Status>> scan_coins(CoinListing listing, CoinScan scan) {
  std::vector<CoinCandidate> kept;
  std::size_t candidates = 0;
  // The cap is tested before next(): with a cap of 2 and the items excluded, A, B, three are read
  // and a fourth is not requested. A cap of 0 reads nothing.
  while (!scan.cap || candidates < *scan.cap) {
    auto item = co_await listing.next();
    if (!item) break;
    if (!*item) co_return unexpected(std::move(item->error()));
    const types::Object& object = **item;
    if (scan.excluded.contains(object.id())) continue;
    ++candidates;
    CoinCandidate candidate{object.compute_object_reference(), object.as_coin().value_or(0)};
    if (scan.keep == Keep::All) {
      kept.push_back(std::move(candidate));
    } else if (kept.empty()) {
      kept.push_back(std::move(candidate));
    } else if (candidate.balance > kept.front().balance) {
      kept.front() = std::move(candidate);
    }
  }
  co_return kept;
}

}  // namespace sdk
