#pragma once
// The objects an address owns, as one stream over the pages of
// "/mirn.rpc.StateService/ListOwnedObjects".
//
//   auto stream = rpc::api::list_owned_objects(client, request);   // sends nothing yet
//   while (auto item = co_await stream.next()) {
//     if (!*item) { /* the failed page's status; the next ask ends the stream */ }
//     else use(**item);
//   }
//
// Contract:
// - The request's read mask is left as the caller gave it, even an empty one; only a request
//   without a mask gets the seven object paths (read_masks::kObject).
// - One page is fetched at a time, only when the objects of the last one are handed out: no
//   read-ahead. Each page sends a copy of the stored request (message and metadata) carrying the
//   previous page's next_page_token; page size and object type are never touched.
// - The stream ends after the last page (no token) is drained, at once on a page without
//   objects (even one with a token), and on the ask after a failed page: a failure is yielded
//   once, as a status, and never retried. Asking after the end returns the end again.
// - A page token this listing has already sent (the caller's first one included) is not sent
//   again: a node whose cursor does not move (A, A, ... or A, B, A, ...) would be paged for
//   ever. Once the page that carried it is handed out, the stream yields one failure, INTERNAL
//   "next_page_token 0x{hex} was already sent in this listing" (at most 32 bytes shown, then
//   "... ({size} bytes)"), and ends. Only this stream's tokens are remembered, each by its
//   BLAKE2b-256 (32 bytes, whatever the token's size).
// - next() honours the awaiting operation's cancellation: the page in flight is reset and its
//   status (CANCELLED) ends the stream like any failure. Dropping the stream between asks
//   leaves nothing in flight.
// - The stream owns a copy of the transport client; it may outlive the client and any lock
//   under which it was made. One consumer at a time.
#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rpc/api/client.hpp"
#include "rpc/proto/messages/object.hpp"
#include "rpc/proto/messages/requests.hpp"

namespace rpc::api {

using platform::grpc::Status;
using OwnedObjectsRequest = rpc_client::Request<rpc::proto::ListOwnedObjectsRequest>;
using OwnedObjectsPage = platform::Result<rpc_client::Response<rpc::proto::ListOwnedObjectsResponse>, Status>;
// Sends one page request. The awaitable must not refer to the function object.
using OwnedObjectsPageSource = std::function<asio::awaitable<OwnedObjectsPage>(OwnedObjectsRequest)>;

// The wire objects of every page, in order.
class OwnedObjectStream {
 public:
  using Item = platform::Result<rpc::proto::Object, Status>;

  // Sends nothing; sets the default read mask when the request has none.
  OwnedObjectStream(OwnedObjectsPageSource source, OwnedObjectsRequest request);

  // The next object, a failed page's status, or nullopt at the end.
  asio::awaitable<std::optional<Item>> next();

 private:
  struct State;
  static asio::awaitable<std::optional<Item>> next_of(std::shared_ptr<State> st);
  std::shared_ptr<State> state_;
};

// The failure text of a repeated page token (see the contract).
std::string repeated_token_text(const rpc::proto::Bytes& token);

// The stream over the transport client's StateService (the client is copied).
OwnedObjectStream list_owned_objects(rpc_client::Client client, OwnedObjectsRequest request);

}  // namespace rpc::api
