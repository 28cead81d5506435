#include "rpc/api/owned_objects.hpp"

#include <utility>
#include <vector>

#include "rpc/utils/field_mask.hpp"

namespace rpc::api {

namespace proto = rpc::proto;

struct OwnedObjectStream::State {
  OwnedObjectsPageSource source;
  OwnedObjectsRequest request;
  std::vector<proto::Object> page;  // the last page; objects before `taken` are handed out
  std::size_t taken = 0;
  bool has_more = true;

  State(OwnedObjectsPageSource s, OwnedObjectsRequest r) : source(std::move(s)), request(std::move(r)) {}
};

OwnedObjectStream::OwnedObjectStream(OwnedObjectsPageSource source, OwnedObjectsRequest request) {
  if (!request.message.read_mask) request.message.read_mask = rpc::utils::field_mask(rpc::utils::read_masks::kObject);
  state_ = std::make_shared<State>(std::move(source), std::move(request));
}

asio::awaitable<std::optional<OwnedObjectStream::Item>> OwnedObjectStream::next() { return next_of(state_); }

asio::awaitable<std::optional<OwnedObjectStream::Item>> OwnedObjectStream::next_of(std::shared_ptr<State> st) {
  if (st->taken < st->page.size()) co_return Item(std::move(st->page[st->taken++]));
  if (!st->has_more) co_return std::nullopt;

  auto answer = co_await st->source(st->request);
  st->page.clear();
  st->taken = 0;
  if (!answer) {
    st->request.message.page_token.reset();
    st->has_more = false;
    co_return Item(platform::unexpected(std::move(answer.error())));
  }
  auto& message = answer->message;
  st->request.message.page_token = std::move(message.next_page_token);
  st->has_more = st->request.message.page_token.has_value();
  st->page = std::move(message.objects);
  if (st->page.empty()) {
    // A page without objects ends the stream, whatever token came with it.
    st->has_more = false;
    co_return std::nullopt;
  }
  co_return Item(std::move(st->page[st->taken++]));
}

namespace {

// The source of a transport client's pages: the StateService call made with a copy of the
// client, so the awaitable refers to nothing of the function object.
struct ClientPages {
  rpc_client::Client client;
  asio::awaitable<OwnedObjectsPage> operator()(OwnedObjectsRequest request) const {
    return client.state_client().list_owned_objects(std::move(request));
  }
};

}  // namespace

OwnedObjectStream list_owned_objects(rpc_client::Client client, OwnedObjectsRequest request) {
  return OwnedObjectStream(ClientPages{std::move(client)}, std::move(request));
}

}  // namespace rpc::api
