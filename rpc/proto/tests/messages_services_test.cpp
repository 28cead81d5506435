// The service and method table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rpc/proto/messages/all.hpp"
#include "rpc/proto/messages/services.hpp"

namespace {

using namespace rpc::proto;

TEST(Services, PathsAreServiceAndMethod) {
  std::set<std::string> paths;
  for (const auto& m : kMethods) {
    EXPECT_EQ(m.path, "/" + std::string(m.service) + "/" + std::string(m.name));
    // insert reports false for a path already in the set, so two methods sharing a path fail here.
    EXPECT_TRUE(paths.insert(std::string(m.path)).second) << m.path;
    bool listed = false;
    for (auto s : kServices) listed = listed || s == m.service;
    EXPECT_TRUE(listed) << m.service;
    // Requests and responses follow the method's name.
    EXPECT_EQ(m.request, std::string(m.name) + "Request");
    EXPECT_EQ(m.response, std::string(m.name) + "Response");
  }
}

TEST(Services, OnlyTheCheckpointSubscriptionStreams) {
  for (const auto& m : kMethods) {
    // Comparing the two conditions checks both directions: no other method may stream, and this
    // one must.
    EXPECT_EQ(m.kind == MethodKind::ServerStreaming, m.name == "SubscribeCheckpoints") << m.name;
  }
  static_assert(decltype(subscription_service::kSubscribeCheckpoints)::kKind == MethodKind::ServerStreaming);
}

TEST(Services, MethodTypesAndTag) {
  using GetEpoch = std::remove_cvref_t<decltype(ledger_service::kGetEpoch)>;
  // These are compile-time checks: a method bound to the wrong message type stops the build
  // instead of failing a run. The alias above strips the const that a constant's decltype carries.
  static_assert(std::is_same_v<GetEpoch::Request, GetEpochRequest>);
  static_assert(std::is_same_v<GetEpoch::Response, GetEpochResponse>);
  // The tag must also be computable as a constant expression for this to compile.
  static_assert(ledger_service::kGetEpoch.tag() == MethodTag{"mirn.rpc.LedgerService", "GetEpoch"});
  EXPECT_EQ(state_service::kGetBalance.path, "/mirn.rpc.StateService/GetBalance");
  EXPECT_EQ(transaction_execution_service::kSimulateTransaction.path,
            "/mirn.rpc.TransactionExecutionService/SimulateTransaction");
}

// Every request and response of the table is a registered message, so the schema
// cross-checks cover them.
TEST(Services, MessagesAreRegistered) {
  std::set<std::string> registered;
  // The lambda is a template with no arguments, so each message type is passed as M and its name
  // is collected into the set by reference.
  AllMessages::for_each([&]<class M>() { registered.insert(std::string(M::kName)); });
  // The check runs one way: a message may be registered without belonging to a method, but a
  // method's messages must be registered. Names are compared, so a table entry has to match kName
  // exactly.
  for (const auto& m : kMethods) {
    EXPECT_TRUE(registered.count(std::string(m.request))) << m.request;
    EXPECT_TRUE(registered.count(std::string(m.response))) << m.response;
  }
}

}  // namespace
