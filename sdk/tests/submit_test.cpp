// Submission with retry and the coin choices, over a scripted port: listings are the real
// owned-object stream over scripted pages, execute-and-wait answers from a script, pauses
// return at once (or wait to be cancelled), and the full-node lock is a real one. No network.
#include <gtest/gtest.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "rpc/api/execute_and_wait.hpp"
#include "rpc/api/owned_objects.hpp"
#include "rpc/utils/to_proto.hpp"
#include "sdk/auto_fetch.hpp"
#include "sdk/submit.hpp"
#include "sdk/tests/async_support.hpp"

namespace {

namespace dom = ::types;
namespace proto = rpc::proto;
using platform::Result;
using platform::unexpected;
using platform::grpc::Code;
using platform::grpc::Status;
using sdk::CoinListing;
using sdk::Error;
using sdk::ExcludedIds;
using sdk_test::run;
using sdk_test::Started;
using sdk_test::wait_until;

const sdk::keypair::Keypair& signer() {
  static const auto* k = new sdk::keypair::Keypair(sdk::keypair::Keypair::generate());
  return *k;
}
dom::MirnAddress sender() { return signer().address(); }

// Object n: the id whose last four bytes are n, big-endian ("0x00..0002" for 2).
dom::ObjectID id_of(uint32_t n) {
  dom::Bytes32 b{};
  for (int i = 0; i < 4; ++i) b[31 - i] = static_cast<uint8_t>(n >> (8 * i));
  return dom::ObjectID(b);
}

uint32_t number_of(const dom::ObjectID& id) {
  uint32_t n = 0;
  for (int i = 28; i < 32; ++i) n = (n << 8) | id.bytes()[i];
  return n;
}

dom::Object coin_at(uint32_t n, uint64_t balance, uint64_t version) {
  std::vector<uint8_t> payload(8);
  for (int i = 0; i < 8; ++i) payload[i] = static_cast<uint8_t>(balance >> (8 * i));
  return dom::Object::make(
      dom::ObjectData::new_with_id(id_of(n), dom::ObjectType::Coin, dom::Version(version), payload),
      dom::Owner::address_owner(sender()), dom::TransactionDigest{});
}

dom::Object coin(uint32_t n, uint64_t balance) { return coin_at(n, balance, 1); }

// Staked MIRN of the sender's (the contents do not matter here).
dom::Object staked_at(uint32_t n, uint64_t version) {
  return dom::Object::make(
      dom::ObjectData::new_with_id(id_of(n), dom::ObjectType::StakedMirn, dom::Version(version), {7, 7, 7}),
      dom::Owner::address_owner(sender()), dom::TransactionDigest{});
}

// Contents that are no coin's: three payload bytes.
dom::Object not_a_coin(uint32_t n) {
  return dom::Object::make(dom::ObjectData::new_with_id(id_of(n), dom::ObjectType::Target, dom::Version(1), {1, 2, 3}),
                           dom::Owner::address_owner(sender()), dom::TransactionDigest{});
}

// Coins first..last, each with its number as balance.
std::vector<dom::Object> coins(uint32_t first, uint32_t last) {
  std::vector<dom::Object> out;
  for (uint32_t n = first; n <= last; ++n) out.push_back(coin(n, n));
  return out;
}

std::vector<uint32_t> numbers(uint32_t from, uint32_t to) {  // inclusive, either direction
  std::vector<uint32_t> out;
  for (int64_t n = from;; n += from <= to ? 1 : -1) {
    out.push_back(static_cast<uint32_t>(n));
    if (n == to) break;
  }
  return out;
}

// ---------------------------------------------------------------- scripted listings

// One page of objects, or a failed page.
using Page = std::variant<std::vector<dom::Object>, Status>;

struct Listing {
  std::vector<Page> pages;  // every page but the last carries a next-page token
  int pages_asked = 0;
};

asio::awaitable<rpc::api::OwnedObjectsPage> serve(std::shared_ptr<Listing> listing) {
  const auto i = static_cast<std::size_t>(listing->pages_asked++);
  if (i >= listing->pages.size()) co_return rpc::api::OwnedObjectsPage(unexpected(Status(Code::Internal, "unscripted")));
  if (const auto* failed = std::get_if<Status>(&listing->pages[i])) co_return rpc::api::OwnedObjectsPage(unexpected(*failed));
  rpc::api::rpc_client::Response<proto::ListOwnedObjectsResponse> page;
  for (const auto& object : std::get<0>(listing->pages[i])) page.message.objects.push_back(rpc::utils::object_to_proto(object));
  if (i + 1 < listing->pages.size()) page.message.next_page_token = proto::Bytes{'n', static_cast<uint8_t>('0' + i)};
  co_return page;
}

// The production stream (paging, conversion) over the script.
CoinListing listing_of(std::shared_ptr<Listing> listing, proto::ListOwnedObjectsRequest request) {
  rpc::api::OwnedObjectsPageSource source = [listing](rpc::api::OwnedObjectsRequest) { return serve(listing); };
  return CoinListing(rpc::api::client::ObjectStream(rpc::api::OwnedObjectStream(std::move(source), std::move(request))));
}

// `objects` in pages of `size`.
std::vector<Page> pages_of(const std::vector<dom::Object>& objects, std::size_t size) {
  std::vector<Page> out;
  for (std::size_t i = 0; i < objects.size(); i += size) {
    out.emplace_back(std::vector<dom::Object>(objects.begin() + static_cast<long>(i),
                                              objects.begin() + static_cast<long>(std::min(objects.size(), i + size))));
  }
  if (out.empty()) out.emplace_back(std::vector<dom::Object>{});
  return out;
}

// ---------------------------------------------------------------- the scripted port

using rpc::api::client::ExecuteAndWaitFailure;

// What execute-and-wait answers: a status (before any answer of the execution call), a failure
// as execute-and-wait reports it (after an answer, with its effects status), or effects with
// this execution status.
using Outcome = std::variant<Status, ExecuteAndWaitFailure, dom::ExecutionStatus>;

class FakePort final : public sdk::SubmitPort {
 public:
  std::vector<dom::Object> owned;                      // every listing, paged by its request
  std::deque<std::shared_ptr<Listing>> scripted;       // served before `owned`
  std::deque<Outcome> outcomes;                        // then success
  bool pause_waits = false;                            // pauses wait until cancelled
  std::vector<dom::Object> objects;                    // what get_object finds, besides `owned`
  std::optional<Status> object_failure;                // get_object's answer when set

  std::vector<proto::ListOwnedObjectsRequest> requests;
  std::vector<std::shared_ptr<Listing>> listings;
  std::vector<dom::TransactionData> executed;
  std::vector<bool> exclusive;  // the lock held exclusively during each execution
  std::vector<std::chrono::seconds> pauses;
  std::atomic<int> pauses_started{0};
  std::vector<uint32_t> looked_up;  // get_object's ids, as numbers
  platform::runtime::AsyncRwLock lock;

  asio::awaitable<CoinListing> list_coins(proto::ListOwnedObjectsRequest request) override {
    requests.push_back(request);
    std::shared_ptr<Listing> listing;
    if (!scripted.empty()) {
      listing = scripted.front();
      scripted.pop_front();
    } else {
      listing = std::make_shared<Listing>(Listing{pages_of(owned, request.page_size.value_or(1000))});
    }
    listings.push_back(listing);
    co_return listing_of(listing, std::move(request));
  }

  platform::runtime::AsyncRwLock& full_node_lock() override { return lock; }

  asio::awaitable<Result<rpc::api::TransactionExecutionResult, ExecuteAndWaitFailure>> execute_and_wait(
      dom::Transaction transaction) override {
    const auto& data = transaction.data.transaction().intent_message.value;
    executed.push_back(data);
    exclusive.push_back(!lock.try_read().has_value());
    Outcome outcome = dom::ExecutionStatus::success();
    if (!outcomes.empty()) {
      outcome = outcomes.front();
      outcomes.pop_front();
    }
    if (const auto* failed = std::get_if<Status>(&outcome)) co_return unexpected(ExecuteAndWaitFailure{*failed});
    if (const auto* failed = std::get_if<ExecuteAndWaitFailure>(&outcome)) co_return unexpected(*failed);
    dom::TransactionEffectsV1 effects;
    effects.status = std::get<dom::ExecutionStatus>(outcome);
    effects.transaction_digest = data.digest();
    co_return rpc::api::TransactionExecutionResult{dom::TransactionEffects::v1(std::move(effects)), {}, {}};
  }

  asio::awaitable<Result<dom::Object, Status>> get_object(dom::ObjectID id) override {
    looked_up.push_back(number_of(id));
    if (object_failure) co_return unexpected(*object_failure);
    for (const auto* list : {&objects, &owned}) {
      for (const auto& object : *list) {
        if (object.id() == id) co_return object;
      }
    }
    co_return unexpected(Status(Code::NotFound, "unscripted"));
  }

  asio::awaitable<bool> pause(std::chrono::seconds duration) override {
    pauses.push_back(duration);
    ++pauses_started;
    if (pause_waits) co_return co_await rpc::api::detail::sleep_for(std::chrono::hours(1));
    co_return true;
  }

  // The gas payment of each execution, as object numbers.
  std::vector<std::vector<uint32_t>> gas() const {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& data : executed) {
      out.emplace_back();
      for (const auto& ref : data.as_v1().gas_payment) out.back().push_back(number_of(ref.object_id));
    }
    return out;
  }
  std::vector<uint32_t> page_sizes() const {
    std::vector<uint32_t> out;
    for (const auto& r : requests) out.push_back(r.page_size.value_or(0));
    return out;
  }
};

// The network's refusal of a transaction whose input object n is locked.
Status locked(uint32_t n, std::string_view text = "ObjectLockConflict") {
  return Status(Code::Aborted, std::string(text) + ": Object (" + id_of(n).to_string() +
                                   ", 3, 4vJ9JU1bJJE96FWSJKvHsmmFADCg4gpZQff4P3bkLKi) already locked by a different "
                                   "transaction");
}

dom::ExecutionStatus failed_with(std::string reason) {
  return dom::ExecutionStatus::failure(dom::ExecutionFailureStatus{dom::ExecutionFailureStatus::InvalidArguments{std::move(reason)}});
}

dom::TransactionKind transfer_kind() {
  return dom::TransactionKind{dom::TransactionKind::TransferCoin{coin(1, 5).compute_object_reference(), 1, sender()}};
}

dom::TransactionKind submit_data_kind(const dom::Object& bond) {
  dom::SubmitDataArgs args;
  args.target_id = id_of(77);
  args.model_id = id_of(78);
  args.bond_coin = bond.compute_object_reference();
  return dom::TransactionKind{dom::TransactionKind::SubmitData{std::move(args)}};
}

uint32_t bond_of(const dom::TransactionData& data) {
  return number_of(std::get<dom::TransactionKind::SubmitData>(data.kind().value).args.bond_coin.object_id);
}

std::string status_text(Code code, std::string_view message) {
  return "status: " + std::string(platform::grpc::code_name(code)) + ", message: \"" + std::string(message) +
         "\", details: [], metadata: MetadataMap { headers: {} }";
}

std::string conflict_event(uint32_t n, std::string_view pause, int attempt) {
  return "Coin " + id_of(n).to_string() + " conflict, excluding and retrying TransferCoin in " + std::string(pause) +
         " (attempt " + std::to_string(attempt) + "/3)";
}

std::string fresh_event(std::string_view pause, int attempt) {
  return "Coin conflict on TransferCoin, retrying with fresh coins in " + std::string(pause) + " (attempt " +
         std::to_string(attempt) + "/3)";
}

// Records the warn events of the "sdk" logger, one "level message" line each.
class Events {
 public:
  Events() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    sink_->set_pattern("%l %v");
    sdk::logger()->sinks().push_back(sink_);
  }
  ~Events() { sdk::logger()->sinks().clear(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

Result<dom::TransactionEffects, Error> submit(const std::shared_ptr<FakePort>& port, dom::TransactionKind kind,
                                              std::string label = "TransferCoin", sdk::Refetch refetch = {}) {
  return run(sdk::sign_and_execute_with_retry(port, signer().copy(), sender(), std::move(kind), std::move(label),
                                              refetch));
}

// ---------------------------------------------------------------- the retry table

struct RetryCase {
  const char* name;
  std::vector<Outcome> outcomes;  // one per attempt; success after them
  std::string error;              // empty: the effects of the last execution come back
  std::vector<std::vector<uint32_t>> gas;  // per execution
  std::vector<int> pauses;        // seconds
  std::vector<std::string> events;
};

class Retry : public ::testing::TestWithParam<RetryCase> {};

// Coins 1 (balance 5), 2 and 3 (9 each): gas order 2, 3, 1.
TEST_P(Retry, AttemptsPausesAndEvents) {
  const auto& p = GetParam();
  Events events;
  auto port = std::make_shared<FakePort>();
  port->owned = {coin(1, 5), coin(2, 9), coin(3, 9)};
  port->outcomes.assign(p.outcomes.begin(), p.outcomes.end());
  auto r = submit(port, transfer_kind());
  if (p.error.empty()) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->status().is_ok());
    EXPECT_EQ(r->transaction_digest(), port->executed.back().digest());
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), p.error);
  }
  EXPECT_EQ(port->gas(), p.gas);
  std::vector<int> pauses;
  for (auto s : port->pauses) pauses.push_back(static_cast<int>(s.count()));
  EXPECT_EQ(pauses, p.pauses);
  std::vector<std::string> want_events;
  for (const auto& e : p.events) want_events.push_back("warning " + e);
  EXPECT_EQ(events.lines(), want_events);
  // One gas listing per attempt (one more when the last finds no gas), each execution under
  // the exclusive lock, which is free afterwards.
  const bool gas_failed = p.error.starts_with("Data error: No available gas coin");
  EXPECT_EQ(port->page_sizes(), std::vector<uint32_t>(p.gas.size() + (gas_failed ? 1 : 0), 1000));
  EXPECT_EQ(port->exclusive, std::vector<bool>(p.gas.size(), true));
  EXPECT_TRUE(port->lock.try_write());
}

const std::string kUnavailable = "gRPC error: " + status_text(Code::Unavailable, "node down");
const std::string kTimedOut =
    "gRPC error: " + status_text(Code::Internal, "Transaction executed but checkpoint wait timed out");
const Status kStreamLocked(Code::Internal,
                           "Transaction executed but checkpoint stream had an error: inputs already locked");
const Status kStreamDown(Code::Internal, "Transaction executed but checkpoint stream had an error: node down");

INSTANTIATE_TEST_SUITE_P(
    Cases, Retry,
    ::testing::Values(
        RetryCase{"ImmediateSuccess", {}, "", {{2, 3, 1}}, {}, {}},
        RetryCase{"AnIdIsExcluded", {locked(2)}, "", {{2, 3, 1}, {3, 1}}, {1}, {conflict_event(2, "1s", 1)}},
        RetryCase{"TheSameIdTwice",
                  {locked(2), locked(2)},
                  "",
                  {{2, 3, 1}, {3, 1}, {3, 1}},
                  {1, 2},
                  {conflict_event(2, "1s", 1), conflict_event(2, "2s", 2)}},
        RetryCase{"NoIdRetriesWithTheSameCoins",
                  {Status(Code::Aborted, "inputs already locked")},
                  "",
                  {{2, 3, 1}, {2, 3, 1}},
                  {1},
                  {fresh_event("1s", 1)}},
        // A marker whose id does not parse is no id.
        RetryCase{"UnparsableIdIsNoId",
                  {Status(Code::Aborted, "already locked: Object (0xzz, 1, d)"),
                   Status(Code::Aborted, "already locked: Object (0x2a)")},
                  "",
                  {{2, 3, 1}, {2, 3, 1}, {2, 3, 1}},
                  {1, 2},
                  {fresh_event("1s", 1), fresh_event("2s", 2)}},
        RetryCase{"NotRetryable", {Status(Code::Unavailable, "node down")}, kUnavailable, {{2, 3, 1}}, {}, {}},
        // The test is case-sensitive.
        RetryCase{"OtherCaseIsNotRetryable",
                  {Status(Code::Aborted, "Already Locked")},
                  "gRPC error: " + status_text(Code::Aborted, "Already Locked"),
                  {{2, 3, 1}},
                  {},
                  {}},
        // Each retry text once, then the fourth error comes back unchanged.
        RetryCase{"FourConflicts",
                  {locked(1, "not available for consumption"), locked(2), Status(Code::Aborted, "already locked"),
                   locked(3)},
                  "gRPC error: " + status_text(Code::Aborted, locked(3).message),
                  {{2, 3, 1}, {2, 3}, {3}, {3}},
                  {1, 2, 4},
                  {conflict_event(1, "1s", 1), conflict_event(2, "2s", 2), fresh_event("4s", 3)}},
        // A checkpoint wait that timed out followed a successful execution: never retried.
        RetryCase{"CheckpointTimeout", {Status(Code::Internal, "Transaction executed but checkpoint wait timed out")},
                  kTimedOut, {{2, 3, 1}}, {}, {}},
        // Once the execution answered, its effects alone decide. A failure that came after
        // effects reporting success, a failure without a retry text, or none that reads, comes
        // back after one execution, without a pause, whatever its own text says; the same text
        // before any answer is retried.
        RetryCase{"SuccessThenALockedText",
                  {ExecuteAndWaitFailure{kStreamLocked, true, dom::ExecutionStatus::success()}},
                  "gRPC error: " + kStreamLocked.to_string(), {{2, 3, 1}}, {}, {}},
        RetryCase{"FailedEffectsThenALockedText", {ExecuteAndWaitFailure{kStreamLocked, true, failed_with("bad")}},
                  "gRPC error: " + kStreamLocked.to_string(), {{2, 3, 1}}, {}, {}},
        RetryCase{"NoEffectsStatusThenALockedText", {ExecuteAndWaitFailure{kStreamLocked, true, std::nullopt}},
                  "gRPC error: " + kStreamLocked.to_string(), {{2, 3, 1}}, {}, {}},
        RetryCase{"NoAnswerSameText",
                  {ExecuteAndWaitFailure{kStreamLocked, false}},
                  "",
                  {{2, 3, 1}, {2, 3, 1}},
                  {1},
                  {fresh_event("1s", 1)}},
        // Effects reporting a conflict are retried even when what came after them failed with
        // a text of its own; the conflict their text names is excluded.
        RetryCase{"FailedEffectsWithAConflictThenAStreamFailure",
                  {ExecuteAndWaitFailure{kStreamDown, true, failed_with("ObjectLockConflict on Object (0x2, 1, d)")}},
                  "",
                  {{2, 3, 1}, {3, 1}},
                  {1},
                  {conflict_event(2, "1s", 1)}},
        // Failed effects are retried by the debug text of their status.
        RetryCase{"FailedEffectsWithAConflict",
                  {failed_with("ObjectLockConflict on Object (0x2, 1, d)")},
                  "",
                  {{2, 3, 1}, {3, 1}},
                  {1},
                  {conflict_event(2, "1s", 1)}},
        // Every coin excluded: the next attempt has no gas and ends at once.
        RetryCase{"ExclusionCoversEveryCoin",
                  {locked(2), locked(3), locked(1)},
                  "Data error: No available gas coin for address " + sender().to_string() + " (excluded 3 locked coins)",
                  {{2, 3, 1}, {3, 1}, {1}},
                  {1, 2, 4},
                  {conflict_event(2, "1s", 1), conflict_event(3, "2s", 2), conflict_event(1, "4s", 3)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RetryGas, FailedEffectsNameTheLabelDigestAndStatus) {
  auto port = std::make_shared<FakePort>();
  port->owned = {coin(2, 9)};
  port->outcomes = {failed_with("bad")};
  auto r = submit(port, transfer_kind(), "PayCoins");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::TransactionFailed);
  EXPECT_EQ(r.error().to_string(), "Transaction failed: PayCoins failed (digest: " +
                                       port->executed[0].digest().to_string() +
                                       "): Failure { error: InvalidArguments { reason: \"bad\" } }");
}

// Gas selection fails before anything is signed, sent or retried, whatever the text.
TEST(RetryGas, GasFailuresEndTheCallBeforeSigning) {
  {
    auto port = std::make_shared<FakePort>();
    auto r = submit(port, transfer_kind());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "Data error: No available gas coin for address " + sender().to_string() + " (excluded 0 locked coins)");
    EXPECT_TRUE(port->executed.empty());
  }
  {
    auto port = std::make_shared<FakePort>();
    port->scripted = {std::make_shared<Listing>(Listing{{Status(Code::Aborted, "already locked")}})};
    auto r = submit(port, transfer_kind());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Data error: " + status_text(Code::Aborted, "already locked"));
    EXPECT_TRUE(port->executed.empty());
    EXPECT_TRUE(port->pauses.empty());
  }
}

TEST(RetryGas, TheListingRequest) {
  auto port = std::make_shared<FakePort>();
  port->owned = {coin(2, 9)};
  ASSERT_TRUE(submit(port, transfer_kind()));
  proto::ListOwnedObjectsRequest want;
  want.owner = sender().to_string();
  want.page_size = 1000;
  want.object_type = "Coin";
  EXPECT_EQ(port->requests, std::vector<proto::ListOwnedObjectsRequest>{want});
  // The transaction: the kind as given, the sender, one signature under the gas.
  EXPECT_EQ(port->executed[0].kind(), transfer_kind());
  EXPECT_EQ(port->executed[0].sender(), sender());
}

// ---------------------------------------------------------------- data submissions

struct BondCase {
  const char* name;
  std::vector<dom::Object> owned;
  uint32_t bond;  // the kind's bond coin at the start
  std::vector<Outcome> outcomes;
  std::string error;                // empty: success
  std::vector<uint32_t> page_sizes;  // listings: gas 1000, bond 100
  std::vector<uint32_t> bonds;       // the bond coin of each execution
};

class Bond : public ::testing::TestWithParam<BondCase> {};

TEST_P(Bond, IsReplacedAsTheConflictSays) {
  const auto& p = GetParam();
  auto port = std::make_shared<FakePort>();
  port->owned = p.owned;
  port->outcomes.assign(p.outcomes.begin(), p.outcomes.end());
  dom::Object bond = coin(p.bond, 0);
  for (const auto& o : p.owned) {
    if (number_of(o.id()) == p.bond) bond = o;
  }
  auto r = submit(port, submit_data_kind(bond), "SubmitData");
  if (p.error.empty()) {
    ASSERT_TRUE(r) << r.error().to_string();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), p.error);
  }
  EXPECT_EQ(port->page_sizes(), p.page_sizes);
  std::vector<uint32_t> bonds;
  for (const auto& data : port->executed) bonds.push_back(bond_of(data));
  EXPECT_EQ(bonds, p.bonds);
}

const std::vector<dom::Object> kThree = {coin(1, 5), coin(2, 9), coin(3, 9)};

INSTANTIATE_TEST_SUITE_P(
    Cases, Bond,
    ::testing::Values(
        // The bond is the conflicting coin: the largest coin left (3) replaces it.
        BondCase{"TheBondIsTheConflict", kThree, 2, {locked(2)}, "", {1000, 100, 1000}, {2, 3}},
        BondCase{"AnotherCoinConflicts", kThree, 2, {locked(1)}, "", {1000, 1000}, {2, 2}},
        // No id: the largest coin replaces the bond whatever it was (2 wins the tie with 3).
        BondCase{"NoIdPicksTheLargest", kThree, 1, {Status(Code::Aborted, "already locked")}, "", {1000, 100, 1000}, {1, 2}},
        BondCase{"NoIdMayPickTheSameCoin", kThree, 2, {Status(Code::Aborted, "already locked")}, "", {1000, 100, 1000},
                 {2, 2}},
        // No coin left for the bond: the call ends although attempts remain.
        BondCase{"NoCoinLeft",
                 {coin(2, 9)},
                 2,
                 {locked(2)},
                 "Data error: No available coin for address " + sender().to_string() +
                     " (excluded 1 locked coins). Ensure the address has multiple coins for concurrent submissions.",
                 {1000, 100},
                 {2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BondListing, AFailedListingEndsTheCall) {
  auto port = std::make_shared<FakePort>();
  port->owned = kThree;
  port->outcomes = {locked(2)};
  port->scripted = {std::make_shared<Listing>(Listing{pages_of(kThree, 1000)}),
                    std::make_shared<Listing>(Listing{{std::vector<dom::Object>{coin(1, 5)}, Status(Code::Unavailable, "page lost")}})};
  auto r = submit(port, submit_data_kind(coin(2, 9)), "SubmitData");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Data error: " + status_text(Code::Unavailable, "page lost"));
  EXPECT_EQ(port->executed.size(), 1u);
}

// ---------------------------------------------------------------- inputs fetched again

// The node's coins at version 2 and staked objects 10 and 11 at version 4; the kinds name the
// version 1 their operation read before another submission of the sender's moved them on.
const std::vector<dom::Object> kMovedOn = {coin_at(1, 5, 2), coin_at(2, 9, 2), coin_at(3, 9, 2)};
const std::vector<dom::Object> kStakes = {staked_at(10, 4), staked_at(11, 4)};

dom::ObjectRef coin_ref(uint32_t n, uint64_t version) {
  return coin_at(n, n == 1 ? 5 : 9, version).compute_object_reference();
}
dom::ObjectRef stake_ref(uint32_t n, uint64_t version) { return staked_at(n, version).compute_object_reference(); }

using K = dom::TransactionKind;
K transfer_coin(dom::ObjectRef coin) { return K{K::TransferCoin{coin, 1, sender()}}; }
K pay_coins(std::vector<dom::ObjectRef> coins) {
  return K{K::PayCoins{std::move(coins), std::vector<uint64_t>{1}, {sender()}}};
}
K add_stake(dom::ObjectRef coin) { return K{K::AddStake{sender(), coin, std::nullopt}}; }
K add_stake_to_model(dom::ObjectRef coin) { return K{K::AddStakeToModel{id_of(78), coin, 5}}; }
K transfer_objects(std::vector<dom::ObjectRef> objects) { return K{K::TransferObjects{std::move(objects), sender()}}; }
K withdraw_stake(dom::ObjectRef staked) { return K{K::WithdrawStake{staked}}; }

constexpr sdk::Refetch kCoin{.coin = true};
constexpr sdk::Refetch kObjects{.objects = true};
constexpr sdk::Refetch kBoth{.coin = true, .objects = true};

struct RefetchCase {
  const char* name;
  K kind;
  sdk::Refetch refetch;
  std::vector<Outcome> outcomes;
  std::vector<K> kinds;              // the kind of each execution
  std::vector<uint32_t> page_sizes;  // listings: gas and coin choices, each 1000
  std::vector<uint32_t> looked_up;   // get_object
  std::string error = {};            // empty: success
  std::vector<dom::Object> owned = kMovedOn;
  std::vector<std::vector<Page>> listings = {};  // served first
  std::optional<Status> object_failure = std::nullopt;
};

class Refetched : public ::testing::TestWithParam<RefetchCase> {};

TEST_P(Refetched, BeforeEachRetry) {
  const auto& p = GetParam();
  auto port = std::make_shared<FakePort>();
  port->owned = p.owned;
  port->objects = kStakes;
  port->object_failure = p.object_failure;
  for (const auto& pages : p.listings) port->scripted.push_back(std::make_shared<Listing>(Listing{pages}));
  port->outcomes.assign(p.outcomes.begin(), p.outcomes.end());
  auto r = submit(port, p.kind.clone(), "TransferCoin", p.refetch);
  if (p.error.empty()) {
    ASSERT_TRUE(r) << r.error().to_string();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), p.error);
  }
  std::vector<K> kinds;
  for (const auto& data : port->executed) kinds.push_back(data.kind().clone());
  EXPECT_EQ(kinds, p.kinds);
  EXPECT_EQ(port->page_sizes(), p.page_sizes);
  EXPECT_EQ(port->looked_up, p.looked_up);
}

const Status kPageLost(Code::Unavailable, "page lost");
const std::string kPageLostText = status_text(Code::Unavailable, "page lost");
// The gas selection's text, as the first attempt gives it: not select_coin_excluding's.
const std::string kNoCoinLeft =
    "Data error: No available gas coin for address " + sender().to_string() + " (excluded 1 locked coins)";

INSTANTIATE_TEST_SUITE_P(
    Cases, Refetched,
    ::testing::Values(
        // The coin named by the conflict is excluded: the largest coin left, as it is now.
        RefetchCase{"TransferCoin", transfer_coin(coin_ref(2, 1)), kCoin, {locked(2, "not available for consumption")},
                    {transfer_coin(coin_ref(2, 1)), transfer_coin(coin_ref(3, 2))}, {1000, 1000, 1000}, {}},
        // No id: nothing excluded, and the same coin comes back at its current version.
        RefetchCase{"NoIdTheSameCoinAsItIsNow", transfer_coin(coin_ref(2, 1)), kCoin,
                    {Status(Code::Aborted, "already locked")},
                    {transfer_coin(coin_ref(2, 1)), transfer_coin(coin_ref(2, 2))}, {1000, 1000, 1000}, {}},
        RefetchCase{"PayCoinsGetsTheOneCoin", pay_coins({coin_ref(2, 1)}), kCoin, {locked(2)},
                    {pay_coins({coin_ref(2, 1)}), pay_coins({coin_ref(3, 2)})}, {1000, 1000, 1000}, {}},
        RefetchCase{"AddStake", add_stake(coin_ref(2, 1)), kCoin, {locked(2)},
                    {add_stake(coin_ref(2, 1)), add_stake(coin_ref(3, 2))}, {1000, 1000, 1000}, {}},
        RefetchCase{"AddStakeToModel", add_stake_to_model(coin_ref(2, 1)), kBoth, {locked(2), locked(3)},
                    {add_stake_to_model(coin_ref(2, 1)), add_stake_to_model(coin_ref(3, 2)),
                     add_stake_to_model(coin_ref(1, 2))},
                    {1000, 1000, 1000, 1000, 1000}, {}},
        // A coin the caller named itself stays, stale or not.
        RefetchCase{"CoinNotAskedFor", transfer_coin(coin_ref(2, 1)), kObjects, {locked(2)},
                    {transfer_coin(coin_ref(2, 1)), transfer_coin(coin_ref(2, 1))}, {1000, 1000}, {}},
        RefetchCase{"TransferObjectsInOrder", transfer_objects({stake_ref(11, 1), stake_ref(10, 1)}), kObjects,
                    {locked(11)},
                    {transfer_objects({stake_ref(11, 1), stake_ref(10, 1)}),
                     transfer_objects({stake_ref(11, 4), stake_ref(10, 4)})},
                    {1000, 1000}, {11, 10}},
        RefetchCase{"WithdrawStake", withdraw_stake(stake_ref(10, 1)), kBoth, {Status(Code::Aborted, "already locked")},
                    {withdraw_stake(stake_ref(10, 1)), withdraw_stake(stake_ref(10, 4))}, {1000, 1000}, {10}},
        // Nothing is fetched again without a retry.
        RefetchCase{"NoRetryNoFetch", transfer_objects({stake_ref(10, 1)}), kBoth, {Status(Code::Unavailable, "down")},
                    {transfer_objects({stake_ref(10, 1)})}, {1000}, {},
                    "gRPC error: " + status_text(Code::Unavailable, "down")},
        RefetchCase{"NoRetryAfterItTookEffect", transfer_coin(coin_ref(2, 1)), kCoin,
                    {ExecuteAndWaitFailure{kStreamLocked, true, dom::ExecutionStatus::success()}},
                    {transfer_coin(coin_ref(2, 1))}, {1000}, {}, "gRPC error: " + kStreamLocked.to_string()},
        // A failed re-fetch ends the call at once, attempts left or not, with the text the
        // first look-up would have given (auto_fetch.hpp: the status alone).
        RefetchCase{"NoCoinLeft", transfer_coin(coin_ref(2, 1)), kCoin, {locked(2)}, {transfer_coin(coin_ref(2, 1))},
                    {1000, 1000}, {}, kNoCoinLeft, {coin_at(2, 9, 2)}},
        RefetchCase{"CoinListingFails", pay_coins({coin_ref(2, 1)}), kCoin, {locked(2)}, {pay_coins({coin_ref(2, 1)})},
                    {1000, 1000}, {}, kPageLostText, kMovedOn,
                    {pages_of(kMovedOn, 1000), {std::vector{coin_at(3, 9, 2)}, kPageLost}}},
        RefetchCase{"LookupFails", transfer_objects({stake_ref(10, 1), stake_ref(11, 1)}), kObjects, {locked(10)},
                    {transfer_objects({stake_ref(10, 1), stake_ref(11, 1)})}, {1000}, {10},
                    status_text(Code::NotFound, "gone"), kMovedOn, {},
                    Status(Code::NotFound, "gone")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- cancellation

TEST(RetryCancel, DuringThePauseLeavesTheLockUsable) {
  auto port = std::make_shared<FakePort>();
  port->owned = kThree;
  port->outcomes = {locked(2)};
  port->pause_waits = true;
  Started op(sdk::sign_and_execute_with_retry(port, signer().copy(), sender(), transfer_kind(), "TransferCoin"));
  wait_until([&] { return port->pauses_started.load() == 1; });
  op.cancel();
  auto r = op.get_cancelled();
  EXPECT_TRUE(!r || !*r);
  EXPECT_EQ(port->executed.size(), 1u);
  EXPECT_TRUE(port->lock.try_write());
}

TEST(RetryCancel, DuringTheLockWaitLeavesTheLockUsable) {
  auto port = std::make_shared<FakePort>();
  port->owned = kThree;
  std::optional held = port->lock.try_write();
  ASSERT_TRUE(held && *held);
  Started op(sdk::sign_and_execute_with_retry(port, signer().copy(), sender(), transfer_kind(), "TransferCoin"));
  wait_until([&] { return port->lock.waiting() == 1; });
  op.cancel();
  auto r = op.get_cancelled();
  EXPECT_TRUE(!r || !*r);
  EXPECT_TRUE(port->executed.empty());
  EXPECT_EQ(port->lock.waiting(), 0u);
  held.reset();
  EXPECT_TRUE(port->lock.try_write());
}

// ---------------------------------------------------------------- the coin choices

struct ChoiceCase {
  const char* name;
  std::vector<Page> pages;
  std::vector<uint32_t> excluded;  // gas and bond choices only
  std::string auto_fetch;          // "#n" or the error text
  std::vector<uint32_t> gas;       // empty: `gas_error`
  std::string gas_error;
  std::string bond;                // "#n" or the error text
  std::vector<int> pages_asked;    // auto-fetch, gas, bond
};

class Choices : public ::testing::TestWithParam<ChoiceCase> {};

std::string chosen(const Result<dom::ObjectRef, platform::TextError>& r) {
  return r ? "#" + std::to_string(number_of(r->object_id)) : r.error().to_string();
}

TEST_P(Choices, ReadOneStreamByOneScan) {
  const auto& p = GetParam();
  ExcludedIds excluded;
  for (auto n : p.excluded) excluded.insert(id_of(n));

  auto for_auto_fetch = std::make_shared<Listing>(Listing{p.pages});
  EXPECT_EQ(chosen(run(sdk::choose_auto_fetch_coin(listing_of(for_auto_fetch, {}), sender()))), p.auto_fetch);

  auto port = std::make_shared<FakePort>();
  port->scripted = {std::make_shared<Listing>(Listing{p.pages}), std::make_shared<Listing>(Listing{p.pages})};
  auto data = run(sdk::build_transaction_data_excluding(port, sender(), transfer_kind(), excluded));
  if (p.gas.empty()) {
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().to_string(), p.gas_error);
  } else {
    ASSERT_TRUE(data) << data.error().to_string();
    std::vector<uint32_t> gas;
    for (const auto& ref : data->as_v1().gas_payment) gas.push_back(number_of(ref.object_id));
    EXPECT_EQ(gas, p.gas);
  }
  auto bond = run(sdk::select_coin_excluding(port, sender(), excluded));
  EXPECT_EQ(bond ? "#" + std::to_string(number_of(bond->ref.object_id)) : bond.error().to_string(), p.bond);
  EXPECT_EQ((std::vector<int>{for_auto_fetch->pages_asked, port->listings[0]->pages_asked,
                              port->listings[1]->pages_asked}),
            p.pages_asked);
}

std::vector<uint32_t> concat(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}


INSTANTIATE_TEST_SUITE_P(
    Cases, Choices,
    ::testing::Values(
        // Equal balances: the first listed wins; gas keeps them in listing order.
        ChoiceCase{"Tie", {std::vector{coin(1, 5), coin(2, 9), coin(3, 9)}}, {}, "#2", {2, 3, 1}, "", "#2", {1, 1, 1}},
        ChoiceCase{"ZeroBalance", {std::vector{coin(1, 0)}}, {}, "#1", {1}, "", "#1", {1, 1, 1}},
        // Contents that are no coin's count 0 and are still candidates.
        ChoiceCase{"NotACoinCountsZero", {std::vector{not_a_coin(4), coin(1, 0)}}, {}, "#4", {4, 1}, "", "#4", {1, 1, 1}},
        ChoiceCase{"ExcludedLargest", {std::vector{coin(1, 5), coin(2, 9), coin(3, 9)}}, {2}, "#2", {3, 1}, "", "#3",
                   {1, 1, 1}},
        // 1001 coins, balance = number: the largest is read by the bond choice only, which reads
        // every page; the others stop after 1000 without asking for page 2.
        ChoiceCase{"Coins1001", pages_of(coins(1, 1001), 1000), {}, "#1000", numbers(1000, 1), "", "#1001", {1, 1, 2}},
        ChoiceCase{"Coins1500", pages_of(coins(1, 1500), 500), {}, "#1000", numbers(1000, 1), "", "#1500", {2, 2, 3}},
        // An excluded coin among the first 1000 makes room for the 1001st.
        ChoiceCase{"ExcludedInTheFirst1000", pages_of(coins(1, 1001), 1000), {5}, "#1000",
                   concat(numbers(1001, 6), numbers(4, 1)), "", "#1001", {1, 2, 2}},
        ChoiceCase{"Empty", {std::vector<dom::Object>{}}, {}, "No coin found for " + sender().to_string(), {},
                   "Data error: No available gas coin for address " + sender().to_string() + " (excluded 0 locked coins)",
                   "Data error: No available coin for address " + sender().to_string() +
                       " (excluded 0 locked coins). Ensure the address has multiple coins for concurrent submissions.",
                   {1, 1, 1}},
        // A failure after coins were read: the best so far is not used.
        ChoiceCase{"FailureOnPage2", {std::vector{coin(1, 5), coin(2, 9)}, kPageLost}, {}, kPageLostText, {},
                   "Data error: " + kPageLostText, "Data error: " + kPageLostText, {2, 2, 2}},
        ChoiceCase{"FailureOnPage1", {kPageLost}, {}, kPageLostText, {}, "Data error: " + kPageLostText,
                   "Data error: " + kPageLostText, {1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the conflict text

TEST(ParseConflictObjectId, Cases) {
  struct Case {
    std::string text;
    std::optional<uint32_t> id;
  };
  const std::string full = id_of(0x2a).to_string();
  for (const auto& c : std::vector<Case>{
           {"Object (0x2a, 1, d) already locked", 0x2a},
           {"Object (" + full + ", 3, x)", 0x2a},
           {"x Object (0x2a,", 0x2a},
           // The first marker decides, even when a later one would parse.
           {"Object (0xzz, 1) then Object (0x2a, 1)", std::nullopt},
           {"Object (0xzz, 1)", std::nullopt},
           {"Object (0x2a) and no comma", std::nullopt},
           {"Object (0x2a ,1)", std::nullopt},  // a space is no hex digit
           {"Object (0x" + std::string(65, '1') + ", 1)", std::nullopt},
           {"object (0x2a, 1)", std::nullopt},
           {"Object(0x2a, 1)", std::nullopt},
           {"", std::nullopt},
       }) {
    auto id = sdk::parse_conflict_object_id(c.text);
    if (c.id) {
      ASSERT_TRUE(id) << c.text;
      EXPECT_EQ(*id, id_of(*c.id)) << c.text;
    } else {
      EXPECT_FALSE(id) << c.text;
    }
  }
}

TEST(IsRetryable, TheThreeTextsAnywhereCaseSensitive) {
  EXPECT_TRUE(sdk::is_retryable("gRPC error: x already locked y"));
  EXPECT_TRUE(sdk::is_retryable("ObjectLockConflict"));
  EXPECT_TRUE(sdk::is_retryable("Transaction failed: not available for consumption"));
  EXPECT_FALSE(sdk::is_retryable("already Locked"));
  EXPECT_FALSE(sdk::is_retryable("objectLockConflict"));
  EXPECT_FALSE(sdk::is_retryable(""));
}

}  // namespace
