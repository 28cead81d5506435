#pragma once
// The coins an address owns, read from one owned-object stream by one scan. Three choices are
// made with it, each with its listing request (coin_listing_request) and its CoinScan:
//
//   gas payment (submit.hpp)       page size 1000, the exclusion set, cap 1000, Keep::All
//   bond coin, select_coin_excluding  page size 100, the exclusion set, no cap, Keep::Largest
//   auto_fetch_coin (auto_fetch.hpp)  page size 1000, nothing excluded, cap 1000, Keep::Largest
//
// The scan, item by item in the order the stream yields them:
// - a status ends it at once with that status, whatever was read before;
// - an object whose id is excluded is skipped (it does not count towards the cap);
// - any other object is a candidate: its ObjectRef and its coin balance, 0 when its contents
//   are not a coin's (Object::as_coin);
// - Keep::All keeps every candidate in listing order; Keep::Largest keeps the first one and
//   then only one whose balance is strictly greater, so the first listed wins a tie;
// - after `cap` candidates the stream is dropped unread: no further item or page is asked for.
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/grpc/status.hpp"
#include "rpc/api/typed_client.hpp"
#include "rpc/proto/messages/requests.hpp"
#include "types/base.hpp"
#include "types/object.hpp"

namespace sdk {

// Coins a submission must not use again: the objects named by lock conflicts.
using ExcludedIds = std::set<types::ObjectID>;

// A coin as a choice sees it.
struct CoinCandidate {
  types::ObjectRef ref;
  uint64_t balance = 0;  // krellons
  bool operator==(const CoinCandidate&) const = default;
};

// One owned-object stream as the scan reads it: the facade's stream, or a scripted one.
class CoinListing {
 public:
  using Item = platform::Result<types::Object, platform::grpc::Status>;
  // The next item or nullopt at the end. The awaitable must not refer to the function object.
  using Next = std::function<asio::awaitable<std::optional<Item>>()>;

  explicit CoinListing(Next next) : next_(std::move(next)) {}
  explicit CoinListing(rpc::api::client::ObjectStream stream);

  asio::awaitable<std::optional<Item>> next() const { return next_(); }

 private:
  Next next_;
};

enum class Keep { All, Largest };

// Pass a named CoinScan to scan_coins: GCC 12 destroys a braced temporary that is built inside
// a co_await expression twice (the same trap as a lambda there, platform/runtime/runtime.hpp).
struct CoinScan {
  ExcludedIds excluded;
  std::optional<std::size_t> cap;  // candidates; nullopt reads to the end
  Keep keep = Keep::All;
};

// Owner as 64 lowercase hex digits without "0x", this page size, object type "Coin", no read
// mask (the stream fills in its default), no page token.
rpc::proto::ListOwnedObjectsRequest coin_listing_request(const types::MirnAddress& owner, uint32_t page_size);

// The candidates kept (at most one for Keep::Largest), or the first status the stream yields.
// The listing is dropped when the scan returns.
asio::awaitable<platform::Result<std::vector<CoinCandidate>, platform::grpc::Status>> scan_coins(CoinListing listing,
                                                                                                 CoinScan scan);

}  // namespace sdk
