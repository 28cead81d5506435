#pragma once
// The transport client to one full node: one lazily connecting HTTP/2 channel, an extra
// header map added to every request, and the four service clients of the node's gRPC
// interface (ledger, state, subscription, transaction execution).
//
// Service clients are made for one call: take one from the client, make the call, drop it.
// Every call copies what it needs (channel handle, headers), so the awaitable it returns
// does not refer to the service client.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/result.hpp"
#include "platform/grpc/channel.hpp"
#include "platform/grpc/status.hpp"
#include "platform/grpc/uri.hpp"
#include "rpc/api/codec.hpp"
#include "rpc/proto/messages/services.hpp"

namespace rpc::api::rpc_client {

using platform::Result;
using platform::grpc::Channel;
using platform::grpc::ChannelOptions;
using platform::grpc::Code;
using platform::grpc::MetadataMap;
using platform::grpc::Status;
template <class T>
using Response = platform::grpc::Response<T>;

// An outgoing request: the message with its request metadata, the method it is sent to (set by
// the service client; never sent), and how long it may wait for a stream of the connection before
// it is withdrawn unsent (platform::grpc::CallOptions::send_within; absent: as long as the node
// keeps the connection).
template <class M>
struct Request {
  M message;
  MetadataMap metadata;
  std::optional<rpc::proto::MethodTag> tag;
  std::optional<std::chrono::nanoseconds> send_within;

  Request(M m) : message(std::move(m)) {}  // NOLINT: a plain message is a request without metadata
  Request(M m, MetadataMap md) : message(std::move(m)), metadata(std::move(md)) {}
};

// Adds the client's extra headers to every outgoing request.
class HeadersInterceptor {
 public:
  explicit HeadersInterceptor(MetadataMap headers) : headers_(std::move(headers)) {}
  template <class M>
  Request<M> call(Request<M> request) const {
    if (!headers_.empty()) request.metadata.merge(headers_);
    return request;
  }

 private:
  MetadataMap headers_;
};

template <class Method>
using CodecOf = ProtoCodec<typename Method::Request, typename Method::Response>;
template <class Method>
using UnaryResult = Result<Response<typename Method::Response>, Status>;
template <class Method>
using StreamResult = Result<platform::grpc::Streaming<CodecOf<Method>>, Status>;

namespace detail {

// One unary call: readiness, tag, interceptor, protobuf codec.
template <class Method>
asio::awaitable<UnaryResult<Method>> unary_call(Channel channel, HeadersInterceptor interceptor, Method method,
                                                Request<typename Method::Request> request) {
  if (auto ready = channel.ready(); !ready) co_return platform::unexpected(std::move(ready.error()));
  request.tag = method.tag();
  request = interceptor.call(std::move(request));
  platform::grpc::CallOptions options{std::move(request.metadata), request.send_within};
  co_return co_await platform::grpc::unary<CodecOf<Method>>(std::move(channel), std::string(method.path),
                                                             std::move(request.message), CodecOf<Method>{},
                                                             std::move(options));
}

// One server-streaming call; returns once the response headers arrived.
template <class Method>
asio::awaitable<StreamResult<Method>> streaming_call(Channel channel, HeadersInterceptor interceptor, Method method,
                                                     Request<typename Method::Request> request) {
  if (auto ready = channel.ready(); !ready) co_return platform::unexpected(std::move(ready.error()));
  request.tag = method.tag();
  request = interceptor.call(std::move(request));
  platform::grpc::CallOptions options{std::move(request.metadata), request.send_within};
  co_return co_await platform::grpc::server_streaming<CodecOf<Method>>(
      std::move(channel), std::string(method.path), std::move(request.message), CodecOf<Method>{},
      std::move(options));
}

}  // namespace detail

// The generated-client core shared by the four service clients: calls any method of the
// node's interface over the channel, through the interceptor.
class GrpcClient {
 public:
  GrpcClient(Channel channel, HeadersInterceptor interceptor)
      : channel_(std::move(channel)), interceptor_(std::move(interceptor)) {}

  template <class Req, class Resp>
  asio::awaitable<Result<Response<Resp>, Status>> unary(
      const rpc::proto::Method<Req, Resp, rpc::proto::MethodKind::Unary>& method, Request<Req> request) const {
    return detail::unary_call(channel_, interceptor_, method, std::move(request));
  }

  template <class Req, class Resp>
  asio::awaitable<StreamResult<rpc::proto::Method<Req, Resp, rpc::proto::MethodKind::ServerStreaming>>>
  server_streaming(const rpc::proto::Method<Req, Resp, rpc::proto::MethodKind::ServerStreaming>& method,
                   Request<Req> request) const {
    return detail::streaming_call(channel_, interceptor_, method, std::move(request));
  }

 private:
  Channel channel_;
  HeadersInterceptor interceptor_;
};

template <class Resp>
using Call = asio::awaitable<Result<Response<Resp>, Status>>;

// The service clients' methods are defined in client.cpp, so that a file including this
// header does not compile every method's call and its messages' codecs again.

// "mirn.rpc.LedgerService"
class LedgerServiceClient {
 public:
  explicit LedgerServiceClient(GrpcClient inner) : inner_(std::move(inner)) {}
  Call<rpc::proto::GetServiceInfoResponse> get_service_info(Request<rpc::proto::GetServiceInfoRequest> r);
  Call<rpc::proto::GetObjectResponse> get_object(Request<rpc::proto::GetObjectRequest> r);
  Call<rpc::proto::GetTransactionResponse> get_transaction(Request<rpc::proto::GetTransactionRequest> r);
  Call<rpc::proto::GetCheckpointResponse> get_checkpoint(Request<rpc::proto::GetCheckpointRequest> r);
  Call<rpc::proto::GetEpochResponse> get_epoch(Request<rpc::proto::GetEpochRequest> r);

 private:
  GrpcClient inner_;
};

// "mirn.rpc.StateService"
class StateServiceClient {
 public:
  explicit StateServiceClient(GrpcClient inner) : inner_(std::move(inner)) {}
  Call<rpc::proto::GetBalanceResponse> get_balance(Request<rpc::proto::GetBalanceRequest> r);
  Call<rpc::proto::ListOwnedObjectsResponse> list_owned_objects(Request<rpc::proto::ListOwnedObjectsRequest> r);
  Call<rpc::proto::ListTargetsResponse> list_targets(Request<rpc::proto::ListTargetsRequest> r);

 private:
  GrpcClient inner_;
};

// "mirn.rpc.SubscriptionService"
class SubscriptionServiceClient {
 public:
  using CheckpointStream = platform::grpc::Streaming<CodecOf<decltype(rpc::proto::subscription_service::kSubscribeCheckpoints)>>;
  explicit SubscriptionServiceClient(GrpcClient inner) : inner_(std::move(inner)) {}
  // Returns once the node sent its response headers; the stream then yields checkpoints,
  // and a failure as one status item before its end. Dropping the stream cancels the call.
  asio::awaitable<Result<CheckpointStream, Status>> subscribe_checkpoints(
      Request<rpc::proto::SubscribeCheckpointsRequest> r);

 private:
  GrpcClient inner_;
};

// "mirn.rpc.TransactionExecutionService"
class TransactionExecutionServiceClient {
 public:
  explicit TransactionExecutionServiceClient(GrpcClient inner) : inner_(std::move(inner)) {}
  Call<rpc::proto::ExecuteTransactionResponse> execute_transaction(
      Request<rpc::proto::ExecuteTransactionRequest> r);
  Call<rpc::proto::SimulateTransactionResponse> simulate_transaction(
      Request<rpc::proto::SimulateTransactionRequest> r);

 private:
  GrpcClient inner_;
};

// The connection object to one full node. Copies share the channel (one HTTP/2
// connection); dropping a copy closes nothing while another copy or a call holds it.
class Client {
 public:
  // Parses the URI and prepares the channel without any network work: TLS for https,
  // plain HTTP/2 otherwise; connect timeout 5 s, keep-alive pings every 5 s, responses
  // accepted zstd-compressed, up to `max_decoding_message_size` (absent: 4 MiB).
  // Fails with UNKNOWN and the URI parser's text ("empty string", "invalid uri
  // character", ...) or the TLS set-up error.
  static Result<Client, Status> new_(std::string_view uri,
                                     std::optional<uint32_t> max_decoding_message_size = std::nullopt);

  LedgerServiceClient ledger_client() const { return LedgerServiceClient(grpc()); }
  StateServiceClient state_client() const { return StateServiceClient(grpc()); }
  TransactionExecutionServiceClient execution_client() const { return TransactionExecutionServiceClient(grpc()); }
  SubscriptionServiceClient subscription_client() const { return SubscriptionServiceClient(grpc()); }

  // Extra headers added to every request of service clients taken afterwards; empty unless
  // a caller fills it.
  MetadataMap& headers() { return headers_; }
  const MetadataMap& headers() const { return headers_; }
  const platform::grpc::Endpoint& uri() const { return channel_.endpoint(); }
  const Channel& channel() const { return channel_; }
  std::optional<uint32_t> max_decoding_message_size() const { return max_decoding_message_size_; }

 private:
  Client(Channel channel, std::optional<uint32_t> limit) : channel_(std::move(channel)), max_decoding_message_size_(limit) {}
  GrpcClient grpc() const { return GrpcClient(channel_, HeadersInterceptor(headers_)); }

  Channel channel_;
  MetadataMap headers_;
  std::optional<uint32_t> max_decoding_message_size_;
};

}  // namespace rpc::api::rpc_client
