#include "rpc/api/owned_objects.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/blake2b.hpp"
#include "platform/encoding/hex.hpp"
#include "rpc/utils/field_mask.hpp"

namespace rpc::api {

namespace proto = rpc::proto;

struct OwnedObjectStream::State {
  OwnedObjectsPageSource source;
  OwnedObjectsRequest request;
  std::vector<proto::Object> page;  // the last page; objects before `taken` are handed out
  std::size_t taken = 0;
  bool has_more = true;
  // The BLAKE2b-256 of each page token this listing has sent so far: a token can be as large as
  // a message, and a node that sends a new one with every page must not grow the listing's
  // memory by its size.
  std::set<platform::Hash32> sent_tokens;

  State(OwnedObjectsPageSource s, OwnedObjectsRequest r) : source(std::move(s)), request(std::move(r)) {}
};

std::string repeated_token_text(const proto::Bytes& token) {
  constexpr std::size_t kShown = 32;
  const std::span<const std::uint8_t> bytes(token.data(), token.size());
  std::string text = "next_page_token 0x" + platform::hex::encode(bytes.first(std::min(bytes.size(), kShown)));
  if (bytes.size() > kShown) text += "... (" + std::to_string(bytes.size()) + " bytes)";
  return text + " was already sent in this listing";
}

OwnedObjectStream::OwnedObjectStream(OwnedObjectsPageSource source, OwnedObjectsRequest request) {
  if (!request.message.read_mask) request.message.read_mask = rpc::utils::field_mask(rpc::utils::read_masks::kObject);
  state_ = std::make_shared<State>(std::move(source), std::move(request));
}

asio::awaitable<std::optional<OwnedObjectStream::Item>> OwnedObjectStream::next() { return next_of(state_); }

asio::awaitable<std::optional<OwnedObjectStream::Item>> OwnedObjectStream::next_of(std::shared_ptr<State> st) {
  if (st->taken < st->page.size()) co_return Item(std::move(st->page[st->taken++]));
  if (!st->has_more) co_return std::nullopt;

  st->page.clear();
  st->taken = 0;
  const auto& token = st->request.message.page_token;
  if (token && !st->sent_tokens.insert(platform::blake2b256(*token)).second) {
    // The node handed back a cursor this listing has already followed: asking again would
    // page for ever.
    Status repeated(platform::grpc::Code::Internal, repeated_token_text(*token));
    st->request.message.page_token.reset();
    st->has_more = false;
    co_return Item(platform::unexpected(std::move(repeated)));
  }
  auto answer = co_await st->source(st->request);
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
