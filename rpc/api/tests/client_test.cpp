// The transport client and its service clients against a fake full node (grpcio,
// tests/peers/fullnode_peer.py), and the construction cases without a node.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "platform/grpc/tests/peer_process.hpp"
#include "platform/runtime/runtime.hpp"
#include "rpc/api/client.hpp"
#include "rpc/api/error.hpp"
#include "rpc/api/execute_and_wait.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace {

namespace rt = platform::runtime;
namespace proto = rpc::proto;
using platform::grpc::testing::PeerProcess;
using rpc::api::rpc_client::Client;
using rpc::api::rpc_client::Code;
using rpc::api::rpc_client::MetadataMap;
using rpc::api::rpc_client::Request;

// Turns a failed construction into an exception, which GoogleTest reports as a failure of the
// running test, so callers can use the client without checking a result.
Client make(const std::string& uri) {
  auto c = Client::new_(uri);
  if (!c) throw std::runtime_error(c.error().to_string());
  return *c;
}

// ---------------------------------------------------------------- construction

struct BadUri {
  std::string uri;
  std::string message;
};

// Each BadUri pairs an input with the exact message expected for it; the body below runs once per
// pair.
class ClientNewFails : public ::testing::TestWithParam<BadUri> {};

TEST_P(ClientNewFails, WithUnknownAndTheParserText) {
  auto c = Client::new_(GetParam().uri);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code, Code::Unknown);
  EXPECT_EQ(c.error().message, GetParam().message);
  // The URI is refused while the client is being built, before any node could answer, so there is
  // no metadata to carry.
  EXPECT_TRUE(c.error().metadata.empty());
}

// Three ways to fail: no text at all, a space inside the host, and a control character. The last
// literal ends right after \x01 because a following hex digit would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(Uris, ClientNewFails,
                         ::testing::Values(BadUri{"", "empty string"},
                                           BadUri{"http://exa mple.com", "invalid uri character"},
                                           BadUri{"http://node\x01", "invalid uri character"}));

// Covers the defaults taken from the URI: https without a port gives TLS on 443, http keeps its
// explicit port without TLS, and a bare host:port is accepted and treated as plain.
TEST(ClientNew, ParsesWithoutNetworkWork) {
  auto tls = make("https://fullnode.testnet.example.org");
  EXPECT_TRUE(tls.uri().tls);
  EXPECT_EQ(tls.uri().port, 443);
  auto plain = make("http://127.0.0.1:9000");
  EXPECT_FALSE(plain.uri().tls);
  EXPECT_EQ(plain.uri().port, 9000);
  auto bare = make("localhost:9000");
  EXPECT_FALSE(bare.uri().tls);
  // A new client has no decoding limit set and an empty header map, so whatever a test finds there
  // later was put there by the test.
  EXPECT_FALSE(bare.max_decoding_message_size());
  EXPECT_TRUE(bare.headers().empty());
}

// Nothing listens on the port: each call fails with a transport status, and the next
// call dials again rather than remembering the failure.
TEST(ClientNew, UnreachableNodeFailsEachCall) {
  asio::io_context io;
  // Port 0 lets the system pick a free port. Closing the acceptor again leaves a port number on
  // which nothing listens.
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = probe.local_endpoint().port();
  probe.close();
  auto client = make("http://127.0.0.1:" + std::to_string(port));
  // Two rounds on the same client: the second must give Unavailable again, the status of a failed
  // connection, and not some other error left behind by the first.
  for (int i = 0; i < 2; ++i) {
    auto r = rt::block_on(client.ledger_client().get_service_info(proto::GetServiceInfoRequest{}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::Unavailable) << r.error().to_string();
  }
}

TEST(ClientNew, ClosedChannelIsNotReady) {
  auto client = make("http://127.0.0.1:1");
  Client copy = client;
  // The channel is closed through a copy of the client, and the original is then asked. The test
  // passes only because copies share one channel, so the close reaches both.
  platform::grpc::Channel(copy.channel()).close();
  auto r = rt::block_on(client.state_client().get_balance(proto::GetBalanceRequest{}));
  ASSERT_FALSE(r);
  // A closed channel is reported as Unknown, whereas the unreachable node above gives Unavailable;
  // the two cases must stay distinguishable.
  EXPECT_EQ(r.error().code, Code::Unknown);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(r.error().message.rfind("Service was not ready: ", 0), 0u) << r.error().message;
}

// ---------------------------------------------------------------- against the fake node

class FullNode : public ::testing::Test {
 protected:
  // One peer process serves the whole suite and is started before its first test. Its counters
  // therefore carry over from test to test, which is why the tests compare against a count read
  // beforehand instead of a fixed number.
  static void SetUpTestSuite() { peer_ = new PeerProcess("fullnode_peer.py"); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  // Builds a new client from the peer's address on each call, so headers appended in one test do
  // not reach another.
  static Client client() { return make(peer_->url()); }
  static PeerProcess* peer_;
};
PeerProcess* FullNode::peer_ = nullptr;

// Checks that a unary answer exposes leading and trailing metadata in one map: x-initial and
// x-trailing are both looked up in r->metadata. The absent x-echo-extra shows that no extra header
// was sent with the call.
template <class T>
void expect_unary_metadata(const platform::Result<rpc::api::rpc_client::Response<T>, rpc::api::rpc_client::Status>& r) {
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->metadata.get("x-initial"), "1");
  EXPECT_EQ(r->metadata.get("x-trailing"), "2");
  EXPECT_FALSE(r->metadata.get("x-echo-extra"));
}

// Makes one call per ledger method and checks a value that depends on the request, so a request
// field lost on the way would show up in the answer.
TEST_F(FullNode, LedgerService) {
  auto c = client();
  auto info = rt::block_on(c.ledger_client().get_service_info(proto::GetServiceInfoRequest{}));
  expect_unary_metadata(info);
  EXPECT_EQ(info->message.chain_id, "mirn-test");
  EXPECT_EQ(info->message.epoch, 7u);
  EXPECT_EQ(info->message.server, "fullnode_peer");

  proto::GetObjectRequest get_object;
  get_object.object_id = "0xabc";
  // Version 41 goes out and 42 is expected back, so the answer cannot be a mere echo, and a
  // version that never arrived would be noticed.
  get_object.version = 41;
  auto object = rt::block_on(c.ledger_client().get_object(get_object));
  expect_unary_metadata(object);
  ASSERT_TRUE(object->message.object);
  EXPECT_EQ(object->message.object->object_id, "0xabc");
  EXPECT_EQ(object->message.object->version, 42u);

  proto::GetTransactionRequest get_tx;
  get_tx.digest = "D1";
  auto tx = rt::block_on(c.ledger_client().get_transaction(get_tx));
  expect_unary_metadata(tx);
  ASSERT_TRUE(tx->message.transaction);
  // Comparing the optional digest with plain text also proves that it is present, since an empty
  // optional equals no value.
  EXPECT_EQ(tx->message.transaction->digest, "D1");
  EXPECT_EQ(tx->message.transaction->checkpoint, 11u);

  proto::GetCheckpointRequest get_cp;
  // The braces make the value a uint64_t, so the identifier is set to a sequence number; the
  // answer must then carry sequence number 5.
  get_cp.checkpoint_id = uint64_t{5};
  auto cp = rt::block_on(c.ledger_client().get_checkpoint(get_cp));
  expect_unary_metadata(cp);
  ASSERT_TRUE(cp->message.checkpoint);
  EXPECT_EQ(cp->message.checkpoint->sequence_number, 5u);
  EXPECT_EQ(cp->message.checkpoint->digest, "cp");

  proto::GetEpochRequest get_epoch;
  get_epoch.epoch = 3;
  auto epoch = rt::block_on(c.ledger_client().get_epoch(get_epoch));
  expect_unary_metadata(epoch);
  ASSERT_TRUE(epoch->message.epoch);
  EXPECT_EQ(epoch->message.epoch->epoch, 3u);
  EXPECT_EQ(epoch->message.epoch->first_checkpoint, 100u);
}

TEST_F(FullNode, StateService) {
  auto c = client();
  proto::GetBalanceRequest balance_req;
  balance_req.owner = std::string(64, 'a');
  auto balance = rt::block_on(c.state_client().get_balance(balance_req));
  expect_unary_metadata(balance);
  EXPECT_EQ(balance->message.balance, 1234567890123u);
  // The same call without an owner must still succeed but leave the balance unset, which keeps "no
  // balance given" apart from a failure.
  auto none = rt::block_on(c.state_client().get_balance(proto::GetBalanceRequest{}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->message.balance);

  proto::ListOwnedObjectsRequest list_req;
  list_req.owner = "owner1";
  auto owned = rt::block_on(c.state_client().list_owned_objects(list_req));
  expect_unary_metadata(owned);
  ASSERT_EQ(owned->message.objects.size(), 2u);
  EXPECT_EQ(owned->message.objects[1].object_id, "0x2");
  ASSERT_TRUE(owned->message.objects[0].owner);
  EXPECT_EQ(owned->message.objects[0].owner->address, "owner1");
  // The page token is compared as raw bytes. It belongs to this single page; nothing here follows
  // it.
  EXPECT_EQ(owned->message.next_page_token, proto::Bytes({'n', 'e', 'x', 't'}));

  auto targets = rt::block_on(c.state_client().list_targets(proto::ListTargetsRequest{}));
  expect_unary_metadata(targets);
  EXPECT_TRUE(targets->message.targets.empty());
  EXPECT_EQ(targets->message.next_page_token, proto::Bytes({'e', 'n', 'd'}));
}

// The digests come back with different prefixes, "executed:" and "simulated:", so a call routed to
// the wrong one of the two methods would fail the test.
TEST_F(FullNode, TransactionExecutionService) {
  auto c = client();
  proto::ExecuteTransactionRequest exec;
  exec.transaction = proto::Transaction{};
  exec.transaction->digest = "T";
  // Three default signatures are enough here, as the fake node is not asked to verify them; the
  // answer is expected to name checkpoint 3.
  exec.signatures.resize(3);
  auto executed = rt::block_on(c.execution_client().execute_transaction(exec));
  expect_unary_metadata(executed);
  ASSERT_TRUE(executed->message.transaction);
  EXPECT_EQ(executed->message.transaction->digest, "executed:T");
  EXPECT_EQ(executed->message.transaction->checkpoint, 3u);

  proto::SimulateTransactionRequest sim;
  sim.transaction = proto::Transaction{};
  sim.transaction->digest = "S";
  auto simulated = rt::block_on(c.execution_client().simulate_transaction(sim));
  expect_unary_metadata(simulated);
  ASSERT_TRUE(simulated->message.transaction);
  EXPECT_EQ(simulated->message.transaction->digest, "simulated:S");
}

// Collects a whole subscription into a vector. The client and the request are taken by value, so
// they live in the coroutine frame across suspensions, while stream_header is a plain pointer
// whose target must outlive the run; the callers keep it on their stack during block_on.
asio::awaitable<std::vector<platform::Result<proto::SubscribeCheckpointsResponse, rpc::api::rpc_client::Status>>> subscribe(
    Client c, std::string* stream_header, proto::SubscribeCheckpointsRequest request = {}) {
  std::vector<platform::Result<proto::SubscribeCheckpointsResponse, rpc::api::rpc_client::Status>> items;
  auto stream = co_await c.subscription_client().subscribe_checkpoints(std::move(request));
  // A subscription that fails to open becomes a single failed item, so callers look in one place
  // for both kinds of failure.
  if (!stream) {
    items.push_back(platform::unexpected(stream.error()));
    co_return items;
  }
  // The header is available as soon as the stream is open, before any item is read. Without it the
  // caller's string stays as it was.
  if (auto v = stream->metadata().get("x-stream")) *stream_header = std::string(*v);
  while (auto item = co_await stream->next()) items.push_back(std::move(*item));
  co_return items;
}

TEST_F(FullNode, SubscriptionStreamsTwoCheckpointsThenEnds) {
  std::string header;
  auto items = rt::block_on(subscribe(client(), &header));
  EXPECT_EQ(header, "yes");
  ASSERT_EQ(items.size(), 2u);
  // Cursor and sequence number both count from 1, so items[0] must carry 1 and items[1] must carry
  // 2; a lost or swapped item breaks the match.
  for (uint64_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(items[i]) << items[i].error().to_string();
    EXPECT_EQ(items[i]->cursor, i + 1);
    ASSERT_TRUE(items[i]->checkpoint);
    EXPECT_EQ(items[i]->checkpoint->sequence_number, i + 1);
  }
}

// A stream item that does not decode is one INTERNAL item, then the end.
TEST_F(FullNode, SubscriptionEndsAfterAnUndecodableItem) {
  std::string header;
  proto::SubscribeCheckpointsRequest req;
  // The mask path acts as a switch for the fake node, which answers it with one good item followed
  // by bytes that do not decode.
  req.read_mask = proto::FieldMask{{"garbage"}};
  auto items = rt::block_on(subscribe(client(), &header, req));
  // Exactly two items also proves the end: the loop in subscribe stops only on nullopt, so the
  // stream must have finished right after the failed item.
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items[0]) << items[0].error().to_string();
  EXPECT_EQ(items[0]->cursor, 1u);
  ASSERT_FALSE(items[1]);
  EXPECT_EQ(items[1].error().code, Code::Internal);
  EXPECT_EQ(items[1].error().message.rfind("failed to decode Protobuf message: ", 0), 0u) << items[1].error().message;
}

// How many ExecuteTransaction calls the peer has served.
uint64_t executions(Client c) {
  auto info = rt::block_on(c.ledger_client().get_service_info(proto::GetServiceInfoRequest{}));
  // The fake node reports its count in checkpoint_height. A missing field throws instead of
  // counting as 0, because a false 0 could make a before and after comparison agree by accident.
  if (!info || !info->message.checkpoint_height) throw std::runtime_error("no execution count");
  return *info->message.checkpoint_height;
}

// How many of the peer's "silent" and "quiet" subscriptions are still open (ask on a client of
// its own).
uint64_t open_subscriptions(Client c) {
  auto info = rt::block_on(c.ledger_client().get_service_info(proto::GetServiceInfoRequest{}));
  // Here lowest_available_checkpoint carries the count. Throwing on a missing value keeps "no
  // answer" from passing as "nothing open", which is what the tests wait for.
  if (!info || !info->message.lowest_available_checkpoint) throw std::runtime_error("no subscription count");
  return *info->message.lowest_available_checkpoint;
}

// Polls `ready` for up to five seconds.
template <class F>
bool eventually(F ready) {
  // 500 rounds of 10 ms make the five seconds; the time spent inside ready comes on top, and here
  // that is usually a call to the peer.
  for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The condition is evaluated once more after the loop, so ready must be repeatable and must stay
  // true once it has become true.
  return ready();
}

// Builds the smallest request that passes the checks before the execution: a transaction with a
// digest and no signatures.
proto::ExecuteTransactionRequest request_of_digest(std::string digest) {
  proto::ExecuteTransactionRequest request;
  request.transaction = proto::Transaction{};
  request.transaction->digest = std::move(digest);
  return request;
}

// A subscription that is already over, or whose headers never come, is not executed on; the
// client goes on serving calls. One given up (the bound on its opening, or the caller's
// cancellation) is reset at once: the node holds nothing of it while the client lives.
TEST_F(FullNode, ExecuteAndWaitNeverExecutesOnASubscriptionOverOrNotOpen) {
  using namespace std::chrono_literals;
  struct Case {
    const char* subscription;  // the peer's x-subscribe mode
    std::chrono::milliseconds timeout;
    bool cancel;  // cancelled once the peer holds the subscription
    Code code;
    std::string message;
  };
  // The timeouts select what ends each case. 5000 ms is ample for a stream that is over at once,
  // 300 ms is the bound meant to expire, and 3600 s cannot expire within the test, so only the
  // cancellation can end the last case.
  const Case cases[] = {
      {"ended", 5000ms, false, Code::Aborted, "checkpoint stream ended before the transaction was executed"},
      {"silent", 300ms, false, Code::DeadlineExceeded, "checkpoint subscription did not open within 300ms"},
      {"silent", 3600s, true, Code::Cancelled, "call cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.subscription) + (c.cancel ? ", cancelled" : ""));
    auto node = client();
    // Set on this client only, and sent with the calls made through it. The counts are read
    // through separate clients that do not carry the header.
    node.headers().append("x-subscribe", c.subscription);
    const auto before = executions(client());
    // The call races a timer against the stream and cancels the loser, so its handlers must not
    // run at the same time. The strand guarantees that even if several threads serve the executor.
    auto strand = asio::make_strand(rt::executor());
    asio::cancellation_signal signal;
    // The slot ties the signal to the spawned operation, and use_future lets this thread wait for
    // the result. The signal has to outlive the operation, which done.get() below ensures by
    // returning only after it has finished.
    auto done = asio::co_spawn(strand,
                               rpc::api::execute_transaction_and_wait_for_checkpoint(node, request_of_digest("T"), c.timeout),
                               asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    if (c.cancel) {
      // Emitting earlier could cancel the call before the subscription had reached the node, and
      // the reset would go untested. Waiting for exactly 1 works because each earlier case ended
      // with the count back at 0.
      EXPECT_TRUE(eventually([] { return open_subscriptions(client()) == 1; }));
      // The emit is posted to the operation's own strand, since a cancellation signal must not be
      // used while the operation runs on another thread. A coroutine started by co_spawn reacts to
      // terminal cancellation by default.
      asio::post(strand, [&signal] { signal.emit(asio::cancellation_type::terminal); });
    }
    // Bounds the test itself: a call that never ends fails here after ten seconds instead of
    // blocking in get().
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    auto r = done.get();
    ASSERT_FALSE(r);
    // The Rpc alternative means that the failure came before any execution answer; the errors of
    // the later wait are other alternatives of the same variant.
    const auto* rpc = std::get_if<rpc::api::ExecuteAndWaitError::Rpc>(&r.error().value);
    ASSERT_TRUE(rpc) << r.error().to_string();
    EXPECT_EQ(rpc->status.code, c.code);
    EXPECT_EQ(rpc->status.message, c.message);
    // An unchanged count shows that the transaction was not sent to execution in any of the three
    // cases.
    EXPECT_EQ(executions(client()), before);
    // Polled, not checked once, because the node handles the reset on its own time after the call
    // has returned here.
    EXPECT_TRUE(eventually([] { return open_subscriptions(client()) == 0; })) << "the node still holds the subscription";
    // The client that gave up the subscription must still complete an ordinary call, so giving up
    // one stream must not cost the client its use.
    EXPECT_TRUE(rt::block_on(node.ledger_client().get_service_info(proto::GetServiceInfoRequest{})));
  }
}

// A wait that ran out after the execution gives the subscription up: it is reset at once, and
// the node holds nothing of it while the client lives.
TEST_F(FullNode, ExecuteAndWaitResetsTheSubscriptionOfATimedOutWait) {
  using namespace std::chrono_literals;
  auto node = client();
  // Unlike "silent", this mode lets the subscription open, so the call goes on to execute; no
  // checkpoint listing the digest follows, and the 300 ms run out in the last step.
  node.headers().append("x-subscribe", "quiet");
  const auto before = executions(client());
  auto r = asio::co_spawn(asio::make_strand(rt::executor()),
                          rpc::api::execute_transaction_and_wait_for_checkpoint(node, request_of_digest("T"), 300ms),
                          asio::use_future)
               .get();
  ASSERT_FALSE(r);
  // CheckpointTimeout, not Rpc, is what tells the caller that the transaction went through and
  // only its checkpoint was not seen.
  EXPECT_TRUE(std::holds_alternative<rpc::api::ExecuteAndWaitError::CheckpointTimeout>(r.error().value))
      << r.error().to_string();
  // Exactly one more execution: the timed-out wait must not lead to a second attempt.
  EXPECT_EQ(executions(client()), before + 1);
  EXPECT_TRUE(eventually([] { return open_subscriptions(client()) == 0; })) << "the node still holds the subscription";
  EXPECT_TRUE(rt::block_on(node.ledger_client().get_service_info(proto::GetServiceInfoRequest{})));
}

// A node that takes one stream at a time: the subscription holds it, so the execution cannot go
// out. It waits for a stream at most the timeout, then is withdrawn unsent: nothing is executed,
// and the subscription is reset.
TEST(OneStreamNode, ExecuteAndWaitEndsUnsentWhenNoStreamComesFree) {
  using namespace std::chrono_literals;
  // A separate process, because the limit of one stream must not affect the shared peer. Its
  // counters also start from nothing, so the check below can expect 0 outright.
  PeerProcess peer("fullnode_peer.py", {"--max-streams", "1"});
  auto node = make(peer.url());
  node.headers().append("x-subscribe", "quiet");
  auto r = asio::co_spawn(asio::make_strand(rt::executor()),
                          rpc::api::execute_transaction_and_wait_for_checkpoint(node, request_of_digest("T"), 300ms),
                          asio::use_future);
  ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
  auto waited = r.get();
  ASSERT_FALSE(waited);
  const auto* rpc = std::get_if<rpc::api::ExecuteAndWaitError::Rpc>(&waited.error().value);
  ASSERT_TRUE(rpc) << waited.error().to_string();
  EXPECT_EQ(rpc->status.code, Code::Unavailable);
  // The 300 ms in the text is the timeout passed above. It reaches the execution as its limit for
  // getting a stream, which is also why the code is Unavailable and not DeadlineExceeded.
  EXPECT_EQ(rpc->status.message, "call not sent: no stream of the connection came free within 300ms");
  // Asked through a new client, whose own connection has its one stream free whatever happens on
  // the connection under test.
  EXPECT_EQ(executions(make(peer.url())), 0u);
  EXPECT_TRUE(eventually([&] { return open_subscriptions(make(peer.url())) == 0; }))
      << "the node still holds the subscription";
}

// The node's status with google.rpc.Status details, decoded into ErrorDetails: the second
// RetryInfo wins, a host-qualified type URL and an undecodable entry are skipped.
TEST_F(FullNode, NodeStatusWithErrorDetails) {
  proto::GetObjectRequest req;
  req.object_id = "missing";
  auto r = rt::block_on(client().ledger_client().get_object(req));
  ASSERT_FALSE(r);
  const auto& st = r.error();
  EXPECT_EQ(st.code, Code::NotFound);
  EXPECT_EQ(st.message, "no object returned");
  EXPECT_EQ(st.metadata.get("x-node"), "peer");
  // The raw details stay in the status undecoded; RpcError::from below turns them into typed
  // fields.
  EXPECT_FALSE(st.details.empty());

  auto e = rpc::api::RpcError::from(st);
  // The text joins a fixed description of the code with the node's message, separated by a colon.
  EXPECT_EQ(e.to_string(), "Some requested entity was not found: no object returned");
  ASSERT_TRUE(e.details);
  ASSERT_TRUE(e.details->error_info);
  EXPECT_EQ(e.details->error_info->reason, "OBJECT_NOT_FOUND");
  EXPECT_EQ(e.details->error_info->domain, "mirn.rpc");
  EXPECT_EQ(e.details->error_info->metadata, (std::map<std::string, std::string>{{"object_id", "missing"}}));
  ASSERT_TRUE(e.details->bad_request);
  ASSERT_EQ(e.details->bad_request->field_violations.size(), 1u);
  EXPECT_EQ(e.details->bad_request->field_violations[0].field, "object_id");
  EXPECT_EQ(e.details->bad_request->field_violations[0].description, "no such object");
  EXPECT_EQ(e.details->bad_request->field_violations[0].reason, "FIELD_INVALID");
  ASSERT_TRUE(e.details->retry_info);
  EXPECT_EQ(e.details->retry_info->retry_delay, (proto::Duration{2, 500}));
}

// The node answers, but its bytes do not decode, so the Internal status arises on the client side.
// Only the prefix is compared, leaving the decoder's own wording free to change.
TEST_F(FullNode, UndecodableResponseIsInternal) {
  proto::GetObjectRequest req;
  req.object_id = "garbage";
  auto r = rt::block_on(client().ledger_client().get_object(req));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Internal);
  EXPECT_EQ(r.error().message.rfind("failed to decode Protobuf message: ", 0), 0u) << r.error().message;
  // The decoder's status as it was made: no response headers added.
  EXPECT_TRUE(r.error().metadata.empty()) << r.error().to_string();
}

// Headers of the client's map and of the request reach the node; copies share one channel
// but keep their own header maps.
TEST_F(FullNode, ExtraHeaders) {
  auto c = client();
  Client copy = c;
  copy.headers().append("x-extra", "from-client");
  // Appending to the copy must leave the original's map empty; a shared map would send the header
  // from both clients.
  EXPECT_TRUE(c.headers().empty());
  // Comparing the implementation pointers proves that it is one channel, not two that merely point
  // to the same address.
  EXPECT_EQ(c.channel().impl(), copy.channel().impl());

  auto with_map = rt::block_on(copy.ledger_client().get_service_info(proto::GetServiceInfoRequest{}));
  ASSERT_TRUE(with_map) << with_map.error().to_string();
  EXPECT_EQ(with_map->metadata.get("x-echo-extra"), "from-client");

  MetadataMap md;
  md.append("x-extra", "from-request");
  // The client's own map is empty here, so the echoed value can only have come from the metadata
  // of this one request.
  auto with_request =
      rt::block_on(c.ledger_client().get_service_info(Request<proto::GetServiceInfoRequest>({}, md)));
  ASSERT_TRUE(with_request) << with_request.error().to_string();
  EXPECT_EQ(with_request->metadata.get("x-echo-extra"), "from-request");

  // A plain call afterwards shows that request metadata lasts for its own call and is not stored
  // in the client.
  auto plain = rt::block_on(c.ledger_client().get_service_info(proto::GetServiceInfoRequest{}));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->metadata.get("x-echo-extra"));
}

}  // namespace
