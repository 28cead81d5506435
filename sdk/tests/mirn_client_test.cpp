// The facade's lock discipline without a node (a full-node URL nobody listens on: nothing is
// sent until a lock is passed), its BCS service operations and the builder against the fake
// services of tests/peers/bcs_service_peer.py. The full-node operations against the fake
// network are in tests/test_sdk_client.py.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <optional>
#include <string>

#include "grpc-codec/tests/bcs_peer.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/mirn_client.hpp"
#include "sdk/tests/async_support.hpp"

namespace {

namespace rt = platform::runtime;
namespace proto = rpc::proto;
using bcs_peer::peer;
using platform::grpc::Code;
using sdk::MirnClient;
using sdk::MirnClientBuilder;
using sdk_test::run;
using sdk_test::Started;
using sdk_test::wait_until;

// A port nothing listens on.
std::string closed_url() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = probe.local_endpoint().port();
  probe.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

MirnClient offline() {
  auto transport = rpc::api::rpc_client::Client::new_(closed_url());
  if (!transport) throw std::runtime_error(transport.error().to_string());
  return MirnClient(rpc::api::client::Client(std::move(*transport)));
}

const types::ObjectID kId(types::Bytes32{1});

// The stream's next item, awaited from a fresh operation.
asio::awaitable<std::optional<rpc::api::client::ObjectStream::Item>> next(rpc::api::client::ObjectStream& stream) {
  co_return co_await stream.next();
}

// ---------------------------------------------------------------- the full-node lock

// A query waits for the exclusive holder and is only then sent (and fails: nobody listens).
TEST(MirnClientLock, QueryWaitsForTheExclusiveHolder) {
  auto client = offline();
  std::optional lease = run(client.lock_full_node());
  ASSERT_TRUE(*lease);
  MirnClient copy = client;
  Started query(copy.get_object(kId));
  wait_until([&] { return client.full_node()->lock.waiting() == 1; });
  EXPECT_FALSE(query.ready());
  lease.reset();
  auto r = query.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Unavailable) << r.error().to_string();
  EXPECT_TRUE(client.full_node()->lock.try_write());
}

// Every kind of waiter, cancelled while it waits, leaves the lock to the next one.
TEST(MirnClientLock, CancelledWaitersLeaveTheLockUsable) {
  auto client = offline();
  std::optional lease = run(client.lock_full_node());
  ASSERT_TRUE(*lease);

  Started query(client.get_architecture_version());
  Started direct(client.with_full_node([](const rpc::api::client::Client& c) { return c.get_balance({}); }));
  Started listing(client.list_owned_objects({}));
  wait_until([&] { return client.full_node()->lock.waiting() == 3; });
  query.cancel();
  direct.cancel();
  listing.cancel();

  auto q = query.get();
  auto d = direct.get();
  ASSERT_FALSE(q);
  ASSERT_FALSE(d);
  for (const auto& r : {q.error(), d.error()}) {
    EXPECT_EQ(r.code, Code::Cancelled);
    EXPECT_EQ(r.message, "call cancelled");
    EXPECT_TRUE(r.metadata.empty());
  }
  // The listing's cancelled open is its stream's only item.
  auto stream = listing.get();
  auto item = run(next(stream));
  ASSERT_TRUE(item && !*item);
  EXPECT_EQ(item->error().code, Code::Cancelled);
  EXPECT_FALSE(run(next(stream)));

  EXPECT_EQ(client.full_node()->lock.waiting(), 0u);
  lease.reset();
  EXPECT_TRUE(client.full_node()->lock.try_write());
  auto again = run(client.get_chain_name());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, Code::Unavailable);
}

// Opening a listing sends nothing and gives the shared lock back: an exclusive call started
// right after it proceeds at once, and the stream still pages afterwards.
TEST(MirnClientLock, AnOpenUnconsumedListingHoldsNoLock) {
  auto client = offline();
  proto::ListOwnedObjectsRequest request;
  request.owner = std::string(64, 'a');
  auto stream = run(client.list_owned_objects(request));
  {
    auto exclusive = client.full_node()->lock.try_write();
    EXPECT_TRUE(exclusive);
  }
  auto item = run(next(stream));
  ASSERT_TRUE(item && !*item);
  EXPECT_EQ(item->error().code, Code::Unavailable);
}

// A listing opens beside another shared holder: shared means shared.
TEST(MirnClientLock, ListingsOpenUnderASharedHolder) {
  auto client = offline();
  auto reader = client.full_node()->lock.try_read();
  ASSERT_TRUE(reader);
  run(client.list_owned_objects({}));
  EXPECT_FALSE(client.full_node()->lock.try_write());
}

// ---------------------------------------------------------------- the BCS services

TEST(MirnClientServices, WithoutTheirClientsAreNotConfigured) {
  auto client = offline();
  auto s = run(client.score({}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), sdk::Error::Kind::ServiceNotConfigured);
  EXPECT_EQ(s.error().to_string(), "Service not configured: No scoring_url was provided when creating MirnClient");
  auto h = run(client.scoring_health());
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().to_string(), "Service not configured: No scoring_url was provided when creating MirnClient");
  auto a = run(client.advance_epoch());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().to_string(), "Service not configured: No admin_url was provided when creating MirnClient");
  EXPECT_FALSE(client.faucet());
}

MirnClient with_services() {
  auto made = run(MirnClientBuilder()
                               .with_scoring_url(peer().url())
                               .with_admin_url(peer().url())
                               .with_faucet_url(peer().url())
                               .build(closed_url()));
  if (!made) throw std::runtime_error(made.error().to_string());
  return *made;
}

TEST(MirnClientServices, CallTheirServices) {
  auto client = with_services();
  ASSERT_TRUE(client.faucet());
  auto health = run(client.scoring_health());
  ASSERT_TRUE(health) << health.error().to_string();
  EXPECT_TRUE(*health);
  auto score = run(client.score({}));
  ASSERT_TRUE(score) << score.error().to_string();
  EXPECT_EQ(score->winner, 1u);
  auto epoch = run(client.advance_epoch());
  ASSERT_TRUE(epoch) << epoch.error().to_string();
  EXPECT_EQ(*epoch, 7u);
}

TEST(MirnClientServices, FailedCallsAreGrpcErrorsInTheServiceForm) {
  auto client = with_services();
  peer().script(std::string(scoring::kHealthPath), std::nullopt, 14, "down \"now\"");
  auto h = run(client.scoring_health());
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind(), sdk::Error::Kind::Grpc);
  EXPECT_EQ(h.error().to_string(),
            "gRPC error: code: 'The service is currently unavailable', message: \"down \\\"now\\\"\"");
  peer().script(std::string(scoring::kScorePath), std::nullopt, 8, "");
  auto s = run(client.score({}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), "gRPC error: code: 'Some resource has been exhausted'");
  peer().script(std::string(admin::kAdvanceEpochPath), std::string("\x01", 1));
  auto a = run(client.advance_epoch());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().to_string(), "gRPC error: code: 'Internal error', message: \"unexpected end of input\"");
  // The mutexes went back each time.
  EXPECT_TRUE(client.scoring()->mutex.try_lock());
  EXPECT_TRUE(client.admin()->mutex.try_lock());
}

TEST(MirnClientServices, ACallWaitsForTheServiceMutex) {
  auto client = with_services();
  std::optional held = client.admin()->mutex.try_lock();
  ASSERT_TRUE(held && *held);
  Started advance(client.advance_epoch());
  wait_until([&] { return client.admin()->mutex.waiting() == 1; });
  // The scoring mutex is another one.
  EXPECT_TRUE(run(client.scoring_health()));
  EXPECT_FALSE(advance.ready());
  held.reset();
  auto epoch = advance.get();
  ASSERT_TRUE(epoch) << epoch.error().to_string();
  EXPECT_EQ(*epoch, 7u);
}

// ---------------------------------------------------------------- the builder

struct BuildCase {
  const char* name;
  std::string rpc_url;
  std::optional<std::string> scoring, admin, faucet;
  std::string error;  // empty: built
};

class Build : public ::testing::TestWithParam<BuildCase> {};

// Stand-ins for the URLs known only when the test runs.
const std::string kPeer = "<the fake services>";
const std::string kClosed = "<a closed port>";

std::string resolve(const std::string& url) {
  if (url == kPeer) return peer().url();
  if (url == kClosed) return closed_url();
  return url;
}

TEST_P(Build, InOrderWithItsTexts) {
  const auto& p = GetParam();
  MirnClientBuilder builder;
  if (p.scoring) builder = std::move(builder).with_scoring_url(resolve(*p.scoring));
  if (p.admin) builder = std::move(builder).with_admin_url(resolve(*p.admin));
  if (p.faucet) builder = std::move(builder).with_faucet_url(resolve(*p.faucet));
  auto made = run(std::move(builder).build(resolve(p.rpc_url)));
  if (p.error.empty()) {
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(static_cast<bool>(made->scoring()), p.scoring.has_value());
    EXPECT_EQ(static_cast<bool>(made->admin()), p.admin.has_value());
    EXPECT_EQ(static_cast<bool>(made->faucet()), p.faucet.has_value());
    return;
  }
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), sdk::Error::Kind::ClientInit);
  EXPECT_EQ(made.error().to_string(), p.error);
}

const std::string kEmptyUri =
    "Error initializing RPC client: status: Unknown, message: \"empty string\", details: [], metadata: MetadataMap { "
    "headers: {} }";
const std::string kBadChar =
    "Error initializing RPC client: status: Unknown, message: \"invalid uri character\", details: [], metadata: "
    "MetadataMap { headers: {} }";
const std::string kInvalid = "Error initializing RPC client: invalid URI";
const std::string kTransport = "Error initializing RPC client: transport error";

INSTANTIATE_TEST_SUITE_P(
    Cases, Build,
    ::testing::Values(
        // No scoring or admin URL: no network work at all, reachable or not.
        BuildCase{"FullNodeOnlyNeverConnects", kClosed, {}, {}, {}, ""},
        BuildCase{"HttpsFullNodeOnly", "https://fullnode.invalid", {}, {}, {}, ""},
        BuildCase{"AllServices", kClosed, kPeer, kPeer, kPeer, ""},
        // The full node first: its status, displayed, even when a service URL is bad too.
        BuildCase{"EmptyFullNodeUri", "", "http://exa mple.com", {}, {}, kEmptyUri},
        BuildCase{"FullNodeBadCharacter", "http://exa mple.com", {}, {}, {}, kBadChar},
        BuildCase{"ScoringInvalid", kClosed, "http://exa mple.com", {}, {}, kInvalid},
        BuildCase{"ScoringRefused", kClosed, kClosed, {}, {}, kTransport},
        // Scoring before admin: the refused scoring service decides.
        BuildCase{"ScoringBeforeAdmin", kClosed, kClosed, "http://exa mple.com", {}, kTransport},
        BuildCase{"AdminAfterAConnectedScoring", kClosed, kPeer, kClosed, {}, kTransport},
        BuildCase{"AdminInvalid", kClosed, {}, "http://exa mple.com", {}, kInvalid},
        // The faucet last: admin decides before it.
        BuildCase{"AdminBeforeFaucet", kClosed, {}, "http://exa mple.com", kClosed, kInvalid},
        BuildCase{"FaucetRefused", kClosed, kPeer, kPeer, kClosed, kTransport},
        BuildCase{"FaucetInvalid", kClosed, {}, {}, "http://exa mple.com", kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
