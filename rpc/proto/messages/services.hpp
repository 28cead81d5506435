#pragma once
// The full node's services and methods: full names, paths, request and response
// messages, and whether a method is unary or server-streaming. The transport
// sends each request on its method's path and attaches the method tag
// (service full name, method name) to the outgoing request.

#include <array>
#include <cstdint>
#include <string_view>

#include "rpc/proto/messages/checkpoint.hpp"
#include "rpc/proto/messages/effects.hpp"
#include "rpc/proto/messages/object.hpp"
#include "rpc/proto/messages/requests.hpp"
#include "rpc/proto/messages/system_state.hpp"

namespace rpc::proto {

enum class MethodKind : uint8_t {
  Unary,
  ServerStreaming,
};

// Request-local annotation naming the method of a call; never sent.
struct MethodTag {
  std::string_view service;
  std::string_view method;
  friend constexpr bool operator==(const MethodTag&, const MethodTag&) = default;
};

// One method of a service. `Request` is what the client encodes; `Response`
// is the message decoded from each response frame (for a server-streaming
// method, from each stream item).
template <class Req, class Resp, MethodKind K>
struct Method {
  using Request = Req;
  using Response = Resp;
  static constexpr MethodKind kKind = K;
  std::string_view service;  // service full name
  std::string_view name;     // method name
  std::string_view path;     // "/" + service + "/" + name
  constexpr MethodTag tag() const { return {service, name}; }
};

// The same facts with the message types as their schema names, for iterating
// over every method.
struct MethodInfo {
  std::string_view service;
  std::string_view name;
  std::string_view path;
  MethodKind kind;
  std::string_view request;
  std::string_view response;
};

template <class M>
constexpr MethodInfo method_info(const M& m) {
  return {m.service, m.name, m.path, M::kKind, M::Request::kName, M::Response::kName};
}

namespace ledger_service {
inline constexpr std::string_view kName = "mirn.rpc.LedgerService";
inline constexpr Method<GetServiceInfoRequest, GetServiceInfoResponse, MethodKind::Unary>
    kGetServiceInfo{kName, "GetServiceInfo", "/mirn.rpc.LedgerService/GetServiceInfo"};
inline constexpr Method<GetObjectRequest, GetObjectResponse, MethodKind::Unary> kGetObject{
    kName, "GetObject", "/mirn.rpc.LedgerService/GetObject"};
inline constexpr Method<GetTransactionRequest, GetTransactionResponse, MethodKind::Unary>
    kGetTransaction{kName, "GetTransaction", "/mirn.rpc.LedgerService/GetTransaction"};
inline constexpr Method<GetCheckpointRequest, GetCheckpointResponse, MethodKind::Unary>
    kGetCheckpoint{kName, "GetCheckpoint", "/mirn.rpc.LedgerService/GetCheckpoint"};
inline constexpr Method<GetEpochRequest, GetEpochResponse, MethodKind::Unary> kGetEpoch{
    kName, "GetEpoch", "/mirn.rpc.LedgerService/GetEpoch"};
}  // namespace ledger_service

namespace state_service {
inline constexpr std::string_view kName = "mirn.rpc.StateService";
inline constexpr Method<GetBalanceRequest, GetBalanceResponse, MethodKind::Unary> kGetBalance{
    kName, "GetBalance", "/mirn.rpc.StateService/GetBalance"};
inline constexpr Method<ListOwnedObjectsRequest, ListOwnedObjectsResponse, MethodKind::Unary>
    kListOwnedObjects{kName, "ListOwnedObjects", "/mirn.rpc.StateService/ListOwnedObjects"};
inline constexpr Method<ListTargetsRequest, ListTargetsResponse, MethodKind::Unary> kListTargets{
    kName, "ListTargets", "/mirn.rpc.StateService/ListTargets"};
}  // namespace state_service

namespace subscription_service {
inline constexpr std::string_view kName = "mirn.rpc.SubscriptionService";
inline constexpr Method<SubscribeCheckpointsRequest, SubscribeCheckpointsResponse,
                        MethodKind::ServerStreaming>
    kSubscribeCheckpoints{kName, "SubscribeCheckpoints",
                          "/mirn.rpc.SubscriptionService/SubscribeCheckpoints"};
}  // namespace subscription_service

namespace transaction_execution_service {
inline constexpr std::string_view kName = "mirn.rpc.TransactionExecutionService";
inline constexpr Method<ExecuteTransactionRequest, ExecuteTransactionResponse, MethodKind::Unary>
    kExecuteTransaction{kName, "ExecuteTransaction",
                        "/mirn.rpc.TransactionExecutionService/ExecuteTransaction"};
inline constexpr Method<SimulateTransactionRequest, SimulateTransactionResponse, MethodKind::Unary>
    kSimulateTransaction{kName, "SimulateTransaction",
                         "/mirn.rpc.TransactionExecutionService/SimulateTransaction"};
}  // namespace transaction_execution_service

inline constexpr std::array<std::string_view, 4> kServices = {
    ledger_service::kName,
    state_service::kName,
    subscription_service::kName,
    transaction_execution_service::kName,
};

// Every method of every service, in service order.
inline constexpr std::array<MethodInfo, 11> kMethods = {
    method_info(ledger_service::kGetServiceInfo),
    method_info(ledger_service::kGetObject),
    method_info(ledger_service::kGetTransaction),
    method_info(ledger_service::kGetCheckpoint),
    method_info(ledger_service::kGetEpoch),
    method_info(state_service::kGetBalance),
    method_info(state_service::kListOwnedObjects),
    method_info(state_service::kListTargets),
    method_info(subscription_service::kSubscribeCheckpoints),
    method_info(transaction_execution_service::kExecuteTransaction),
    method_info(transaction_execution_service::kSimulateTransaction),
};

}  // namespace rpc::proto
