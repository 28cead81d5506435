// The owned-object stream over a scripted page source, the typed stream's conversion and log
// event, and the checkpoint wait of execute-and-wait over a scripted checkpoint stream: the
// logic without a node (tests/test_rpc_api.py runs the same against the fake network).
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "rpc/api/execute_and_wait.hpp"
#include "rpc/api/owned_objects.hpp"
#include "rpc/api/typed_client.hpp"
#include "rpc/proto/debug.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' count of live heap bytes.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

namespace proto = rpc::proto;
namespace rt = platform::runtime;
using namespace std::chrono_literals;
using platform::unexpected;
using platform::grpc::Code;
using platform::grpc::MetadataMap;
using platform::grpc::Status;
using rpc::api::OwnedObjectsPage;
using rpc::api::OwnedObjectsRequest;
using rpc::api::OwnedObjectStream;

// The paths a request is expected to carry when the caller set no mask. Tests compare them as a
// vector, so the order counts as much as the names.
const std::vector<std::string> kObjectMask = {"object_id", "version",  "digest",
                                              "object_type", "owner", "contents", "previous_transaction"};

// A coin owned by address 0x0a..0a whose id ends in `n`.
proto::Object coin(uint8_t n) {
  proto::Object o;
  // Taking `n % 10` keeps the last part to one digit, so the id stays 64 characters long: 62
  // zeros, a "0" and the digit. coin(63) therefore ends in 3, and ids repeat once n passes 9.
  o.object_id = std::string(62, '0') + "0" + std::to_string(n % 10);
  o.version = 7;
  o.object_type = "Coin";
  o.owner = proto::Owner{1, std::string(64, 'a'), std::nullopt};
  o.contents = proto::Bytes{1, 0, 0, 0, 0, 0, 0, 0};
  o.previous_transaction = "11111111111111111111111111111111";
  return o;
}

// Builds a successful answer; a nullopt token leaves next_page_token unset, which is how a last
// page looks. The "x-page" header is there so that a test can tell whether a page's metadata leaks
// into an error about a single object.
OwnedObjectsPage page(std::vector<proto::Object> objects, std::optional<std::string> token) {
  rpc::api::rpc_client::Response<proto::ListOwnedObjectsResponse> r;
  r.message.objects = std::move(objects);
  if (token) r.message.next_page_token = proto::Bytes(token->begin(), token->end());
  r.metadata.append("x-page", "1");
  return r;
}

// Answers page requests from a script and records them.
struct Script {
  // Indexed by the number of requests already sent, so the first request gets answers[0].
  std::vector<OwnedObjectsPage> answers;
  std::vector<OwnedObjectsRequest> sent;
};

// Holds the script by shared_ptr, so the coroutine frame keeps it alive while it is suspended or
// not yet started. The request is recorded before the bounds check, so a request beyond the script
// still shows up in `sent` besides failing with "unscripted".
asio::awaitable<OwnedObjectsPage> answer(std::shared_ptr<Script> script, OwnedObjectsRequest request) {
  const auto i = script->sent.size();
  script->sent.push_back(request);
  if (i >= script->answers.size()) co_return OwnedObjectsPage(unexpected(Status(Code::Internal, "unscripted")));
  co_return script->answers[i];
}

// The lambda owns one reference to the script and hands another to each coroutine, so a pending
// page does not depend on the lambda still being there.
rpc::api::OwnedObjectsPageSource source(const std::shared_ptr<Script>& script) {
  return [script](OwnedObjectsRequest request) { return answer(script, std::move(request)); };
}

// Asks `asks` times; each item as "id-suffix", "status:<message>" or "end".
template <class Stream>
asio::awaitable<std::vector<std::string>> drain(Stream stream, int asks) {
  std::vector<std::string> out;
  // Asks a fixed number of times and does not stop at the first end, so asks past the end show
  // whether the stream stays ended.
  for (int i = 0; i < asks; ++i) {
    // An item has two layers: an empty optional is the end of the listing, while a present one
    // holds either an object or a Status.
    auto item = co_await stream.next();
    if (!item) {
      out.push_back("end");
    } else if (!*item) {
      out.push_back("status:" + item->error().message);
    } else if constexpr (std::is_same_v<Stream, OwnedObjectStream>) {
      out.push_back(std::string(1, (*item)->object_id->back()));
    } else {
      // The typed object has its id as bytes, so the last of the 32 is printed. For coin(3) that
      // gives "3", the same text the raw branch takes from the id's last character.
      out.push_back(std::to_string((*item)->id().bytes()[31]));
    }
  }
  co_return out;
}

std::vector<std::string> paths(const OwnedObjectsRequest& r) {
  if (!r.message.read_mask) return {"<none>"};
  return r.message.read_mask->paths;
}

std::string token(const OwnedObjectsRequest& r) {
  if (!r.message.page_token) return "<none>";
  return std::string(r.message.page_token->begin(), r.message.page_token->end());
}

// Every field set here, and the "x-caller" header, is something a later page's request could lose;
// the paging test checks the page size, type and header on each request sent.
OwnedObjectsRequest request_for_owner() {
  proto::ListOwnedObjectsRequest m;
  m.owner = std::string(64, 'a');
  m.page_size = 2;
  m.object_type = "Coin";
  MetadataMap md;
  md.append("x-caller", "kept");
  return OwnedObjectsRequest(std::move(m), std::move(md));
}

TEST(OwnedObjectStream, PagesCarryThePreviousTokenAndOtherwiseTheCallersRequest) {
  auto script = std::make_shared<Script>();
  script->answers = {page({coin(1), coin(2)}, "t1"), page({coin(3), coin(4)}, "t2"), page({coin(5)}, std::nullopt)};
  OwnedObjectStream stream(source(script), request_for_owner());
  EXPECT_TRUE(script->sent.empty());  // creating sends nothing

  // Five objects lie on three pages, so the last three of the eight asks fall after the end.
  auto items = rt::block_on(drain(stream, 8));
  EXPECT_EQ(items, (std::vector<std::string>{"1", "2", "3", "4", "5", "end", "end", "end"}));
  // Still three requests after eight asks: the asks past the end must not reach the source.
  ASSERT_EQ(script->sent.size(), 3u);
  std::vector<std::string> tokens;
  for (const auto& r : script->sent) {
    tokens.push_back(token(r));
    EXPECT_EQ(paths(r), kObjectMask);
    EXPECT_EQ(r.message.page_size, 2u);
    EXPECT_EQ(r.message.object_type, "Coin");
    EXPECT_EQ(r.metadata.get("x-caller"), "kept");
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"<none>", "t1", "t2"}));
}

TEST(OwnedObjectStream, EndsAtAPageWithoutObjectsEvenWithAToken) {
  auto script = std::make_shared<Script>();
  // The second page is empty but carries "t2". Following that token would make a third request,
  // which the count below rules out.
  script->answers = {page({coin(1)}, "t1"), page({}, "t2")};
  OwnedObjectStream stream(source(script), request_for_owner());
  EXPECT_EQ(rt::block_on(drain(stream, 4)), (std::vector<std::string>{"1", "end", "end", "end"}));
  EXPECT_EQ(script->sent.size(), 2u);
}

TEST(OwnedObjectStream, AFailedPageIsOneItemThenTheEnd) {
  auto script = std::make_shared<Script>();
  // The third page is bait: if the stream retried or went on after the failure, "3" would appear
  // among the items.
  script->answers = {page({coin(1), coin(2)}, "t1"), OwnedObjectsPage(unexpected(Status(Code::Unavailable, "gone"))),
                     page({coin(3)}, std::nullopt)};
  OwnedObjectStream stream(source(script), request_for_owner());
  EXPECT_EQ(rt::block_on(drain(stream, 5)), (std::vector<std::string>{"1", "2", "status:gone", "end", "end"}));
  EXPECT_EQ(script->sent.size(), 2u);  // never retried
}

// A node whose cursor does not move: the pages before the repeat are handed out, then one
// INTERNAL item naming the token instead of a request carrying it again, then the end. An
// empty page still ends the listing quietly, whatever its token.
struct RepeatCase {
  const char* name;
  std::optional<std::string> first_token;  // the caller's
  std::vector<OwnedObjectsPage> answers;
  // Six entries in each case, because the loop below drains six times; the tail is filled with
  // "end".
  std::vector<std::string> items;
  // How many requests reach the source. The repeat is found before sending, so it adds no request:
  // in the A, B, A cycle the third page's token is refused and the count stays at 3.
  std::size_t requests;
};

TEST(OwnedObjectStream, ARepeatedPageTokenEndsTheListingWithOneFailure) {
  // 0x41 is the byte of the letter "A", the token that comes back in these cases.
  const std::string repeated_a = "status:next_page_token 0x41 was already sent in this listing";
  const std::vector<RepeatCase> cases = {
      {"same_token_every_time", std::nullopt, {page({coin(1), coin(2)}, "A"), page({coin(3)}, "A")},
       {"1", "2", "3", repeated_a, "end", "end"}, 2},
      {"cycle_a_b_a", std::nullopt, {page({coin(1)}, "A"), page({coin(2)}, "B"), page({coin(3)}, "A")},
       {"1", "2", "3", repeated_a, "end", "end"}, 3},
      {"the_callers_own_token", "A", {page({coin(1)}, "A")}, {"1", repeated_a, "end", "end", "end", "end"}, 1},
      {"empty_page_with_a_repeated_token", std::nullopt, {page({coin(1)}, "A"), page({}, "A")},
       {"1", "end", "end", "end", "end", "end"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>();
    script->answers = c.answers;
    auto request = request_for_owner();
    // A token the caller starts with counts as sent. With "A" here and "A" again on the first
    // page, the listing fails after one request.
    if (c.first_token) request.message.page_token = proto::Bytes(c.first_token->begin(), c.first_token->end());
    OwnedObjectStream stream(source(script), std::move(request));
    EXPECT_EQ(rt::block_on(drain(stream, 6)), c.items);
    EXPECT_EQ(script->sent.size(), c.requests);
  }
}

TEST(OwnedObjectStream, TheRepeatedTokenIsNamedByItsFirst32Bytes) {
  // A token of no bytes still gives a well-formed text, with nothing after the "0x".
  EXPECT_EQ(rpc::api::repeated_token_text(proto::Bytes{}), "next_page_token 0x was already sent in this listing");
  const std::string hex32 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  proto::Bytes token;
  for (uint8_t i = 0; i < 32; ++i) token.push_back(i);
  EXPECT_EQ(rpc::api::repeated_token_text(token), "next_page_token 0x" + hex32 + " was already sent in this listing");
  // The 33rd byte crosses the limit: the hex stays at 32 bytes, and an ellipsis and the full size
  // are added.
  token.push_back(0xff);
  EXPECT_EQ(rpc::api::repeated_token_text(token),
            "next_page_token 0x" + hex32 + "... (33 bytes) was already sent in this listing");
  // Growing the token keeps its first bytes, so the hex part must stay the same and only the size
  // changes.
  token.resize(100000, 0xee);
  EXPECT_EQ(rpc::api::repeated_token_text(token),
            "next_page_token 0x" + hex32 + "... (100000 bytes) was already sent in this listing");
}

// The bytes the process's heap holds now: the sanitizers' allocator under them, glibc's
// otherwise (its arenas and its mapped chunks).
std::size_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // Both numbers are needed: glibc can serve large blocks, such as tokens of 1 MiB, from separate
  // mappings, which are counted in hblkhd and not in uordblks.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Page n of `pages`: one coin, and a token of `token_size` bytes that no other page sends (all
// bytes n); none on the last page. Keeps nothing of the request.
asio::awaitable<OwnedObjectsPage> large_token_page(std::shared_ptr<int> served, int pages, std::size_t token_size) {
  // Counts from 0, so with 64 pages the numbers run from 0 to 63. Pages 0 to 62 carry a token and
  // page 63 carries none, which ends the listing.
  const int n = (*served)++;
  auto answer = page({coin(static_cast<uint8_t>(n))}, std::nullopt);
  // Filling with the page number makes each token distinct as long as there are at most 256 pages;
  // beyond that the cast to one byte would wrap and produce a repeat.
  if (n + 1 < pages) answer->message.next_page_token = proto::Bytes(token_size, static_cast<uint8_t>(n));
  co_return answer;
}

// Reads the stream to its end: the number of objects, and how far the heap grew at its highest
// over `base` while the stream lived.
asio::awaitable<std::pair<int, std::size_t>> read_all(OwnedObjectStream stream, std::size_t base) {
  int objects = 0;
  std::size_t grown = 0;
  while (auto item = co_await stream.next()) {
    EXPECT_TRUE(*item);
    ++objects;
    const std::size_t now = live_heap_bytes();
    // The sizes are unsigned, so the subtraction is done only when the heap is above the base;
    // otherwise it would wrap to a huge growth.
    if (now > base) grown = std::max(grown, now - base);
  }
  co_return std::pair{objects, grown};
}

// A node that sends a new large token with every page: the listing remembers each token it sent
// by a digest of fixed size, so what it holds does not grow with the tokens (64 MiB of them here).
TEST(OwnedObjectStream, DistinctLargeTokensDoNotGrowWhatTheListingHolds) {
  constexpr int kPages = 64;
  constexpr std::size_t kTokenSize = 1 << 20;
  auto served = std::make_shared<int>(0);
  // Script is not used here because it records each request, and the recorded tokens would
  // themselves grow the heap being measured.
  rpc::api::OwnedObjectsPageSource source = [served](OwnedObjectsRequest) {
    return large_token_page(served, kPages, kTokenSize);
  };
  // Measured before the stream exists, so the stream's own memory counts as growth.
  const std::size_t base = live_heap_bytes();
  auto [objects, grown] = rt::block_on(read_all(OwnedObjectStream(std::move(source), request_for_owner()), base));
  EXPECT_EQ(objects, kPages);
  EXPECT_EQ(*served, kPages);
  // The token in hand and the request's copy of it, with room to spare.
  EXPECT_LT(grown, 8 * kTokenSize);
}

// Tokens told apart by their last byte alone are not repeats; a large token sent again is.
TEST(OwnedObjectStream, LargeTokensAreComparedWhole) {
  // One more character is appended to these 100000, which gives the 100001 bytes named in the
  // expected message.
  const std::string a(100000, 'A');
  auto script = std::make_shared<Script>();
  // The second token shares its first 100000 bytes with the first. If only a prefix were compared,
  // the listing would already fail after "2"; the third token is equal in full and must be
  // refused.
  script->answers = {page({coin(1)}, a + "1"), page({coin(2)}, a + "2"), page({coin(3)}, a + "1")};
  OwnedObjectStream stream(source(script), request_for_owner());
  const auto items = rt::block_on(drain(stream, 5));
  ASSERT_EQ(items.size(), 5u);
  // The objects are compared exactly, while the failure is checked by its start and end, which
  // leaves out the long run of hex between them.
  EXPECT_EQ((std::vector<std::string>(items.begin(), items.begin() + 3)), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(items[3].starts_with("status:next_page_token 0x41414141")) << items[3];
  EXPECT_TRUE(items[3].ends_with("... (100001 bytes) was already sent in this listing")) << items[3];
  EXPECT_EQ(items[4], "end");
  EXPECT_EQ(script->sent.size(), 3u);
}

TEST(OwnedObjectStream, TheCallersMaskEvenEmptyIsSentUnchanged) {
  // The empty mask is the harder case: it is present but has no paths, and filling in the default
  // for it would change what the caller asked for.
  for (auto mask : {std::vector<std::string>{"object_id"}, std::vector<std::string>{}}) {
    auto script = std::make_shared<Script>();
    script->answers = {page({}, std::nullopt)};
    auto request = request_for_owner();
    request.message.read_mask = proto::FieldMask{mask};
    OwnedObjectStream stream(source(script), std::move(request));
    rt::block_on(drain(stream, 1));
    ASSERT_EQ(script->sent.size(), 1u);
    EXPECT_EQ(paths(script->sent[0]), mask);
  }
}

// Collects the client's log events as "level|message".
class Events {
 public:
  // The ring buffer keeps the last 16 events and drops older ones, so a test that logs more would
  // see only the tail.
  Events() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
    sink_->set_pattern("%l|%n|%v");
    // spdlog does not lock a logger's sink list, so an Events must be made and destroyed while
    // nothing is logging.
    rpc::api::client::logger()->sinks().push_back(sink_);
  }
  // The logger outlives the test, so the sink has to be taken out again; left in, it would go on
  // collecting the events of later tests.
  ~Events() {
    auto& sinks = rpc::api::client::logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::vector<std::string> all() const {
    // Formatted events end with a line break, which is stripped so that they can be compared as
    // plain text.
    auto lines = sink_->last_formatted();
    for (auto& l : lines)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return lines;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST(ObjectStream, AnUnconvertibleObjectIsOneUnknownItemAndTheStreamGoesOn) {
  auto broken = coin(2);
  // The owner is a member the conversion requires, so this object arrives intact but cannot become
  // a typed one.
  broken.owner.reset();
  auto script = std::make_shared<Script>();
  script->answers = {page({coin(1), broken, coin(3)}, std::nullopt)};
  Events events;
  rpc::api::client::ObjectStream stream(OwnedObjectStream(source(script), request_for_owner()));

  auto first = rt::block_on(stream.next());
  auto second = rt::block_on(stream.next());
  // drain takes the stream by value, so this is a copy, and it is expected to go on at the third
  // object: copies share one position in the listing.
  auto rest = rt::block_on(drain(stream, 2));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->id().bytes()[31], 1);
  ASSERT_TRUE(second && !*second);
  EXPECT_EQ(second->error().code, Code::Unknown);
  EXPECT_EQ(second->error().message,
            "error converting from protobuf: field: object reason: FIELD_INVALID description: error converting from "
            "protobuf: field: owner reason: FIELD_MISSING");
  EXPECT_TRUE(second->error().metadata.empty());  // the page's headers are not the object's
  EXPECT_EQ(rest, (std::vector<std::string>{"3", "end"}));

  auto logged = events.all();
  // Three events for three objects: the log comes before the conversion, so the broken object is
  // logged as well.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0], "info|rpc::api::client|Getting object (gas) : " + proto::debug_string(coin(1)));
  EXPECT_EQ(proto::debug_string(broken),
            "Object { object_id: Some(\"0000000000000000000000000000000000000000000000000000000000000002\"), "
            "version: Some(7), digest: None, owner: None, object_type: Some(\"Coin\"), "
            "contents: Some([1, 0, 0, 0, 0, 0, 0, 0]), previous_transaction: Some(\"11111111111111111111111111111111\") }");
}

// ---------------------------------------------------------------- the checkpoint wait

using CheckpointItem = platform::Result<proto::SubscribeCheckpointsResponse, Status>;

// Yields its items, each after its delay; then ends, or waits until cancelled.
struct ScriptedCheckpoints {
  struct Step {
    std::chrono::milliseconds delay;
    std::optional<CheckpointItem> item;  // nullopt: the end of the stream
  };
  std::deque<Step> steps;
  // When the steps run out, true leaves the reader waiting until it is cancelled, and false ends
  // the stream at once.
  bool hang_at_the_end = true;
  // Shared so that copies of this struct, such as one moved through an opening, report to the same
  // flag.
  std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
  std::optional<Status> end;  // what ended() tells

  std::optional<Status> ended() const { return end; }

  asio::awaitable<std::optional<CheckpointItem>> next() {
    // An empty script that hangs waits an hour, far beyond any test, so in practice cancellation
    // is what finishes it.
    auto wait = steps.empty() ? std::chrono::milliseconds(std::chrono::hours(1)) : steps.front().delay;
    if (steps.empty() && !hang_at_the_end) co_return std::nullopt;
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    // as_tuple returns the error code as a value. Without it a cancelled wait would throw, and the
    // flag below would not be set.
    auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) {
      *cancelled = true;
      co_return CheckpointItem(unexpected(Status(Code::Cancelled, "call cancelled")));
    }
    auto step = std::move(steps.front());
    // Taken off only after its delay has passed, so a cancelled step stays in the queue and an
    // empty queue proves that all steps were read.
    steps.pop_front();
    co_return step.item;
  }
};

proto::SubscribeCheckpointsResponse checkpoint(std::vector<std::optional<std::string>> digests) {
  proto::SubscribeCheckpointsResponse r;
  r.cursor = 9;
  r.checkpoint = proto::Checkpoint{};
  // Each entry becomes one transaction; a nullopt leaves that transaction's digest unset, which is
  // not the same on the wire as an empty text.
  for (auto& d : digests) {
    proto::ExecutedTransaction t;
    t.digest = std::move(d);
    r.checkpoint->transactions.push_back(std::move(t));
  }
  return r;
}

using Outcome = rpc::api::CheckpointWait::Outcome;

// The race runs on a strand, as its callers run it.
rpc::api::CheckpointWait wait(ScriptedCheckpoints& stream, std::string_view digest, std::chrono::milliseconds timeout) {
  // The coroutine gets the stream by reference and the digest as a view. Blocking on the future
  // keeps both alive until it has finished, and makes it fine to read the stream's fields
  // afterwards.
  return asio::co_spawn(asio::make_strand(rt::executor()), rpc::api::wait_for_checkpoint(stream, digest, timeout),
                        asio::use_future)
      .get();
}

TEST(CheckpointWait, NoiseIsSkippedUntilTheDigestAppears) {
  ScriptedCheckpoints stream;
  stream.steps = {{0ms, CheckpointItem(proto::SubscribeCheckpointsResponse{})},  // no checkpoint: empty
                  {0ms, CheckpointItem(checkpoint({std::nullopt, "other"}))},
                  {0ms, CheckpointItem(checkpoint({"D1x"}))},                     // a longer text is not a match
                  {10ms, CheckpointItem(checkpoint({"other", "D1"}))}};
  auto r = wait(stream, "D1", 5000ms);
  EXPECT_EQ(r.outcome, Outcome::Seen);
  // An empty queue shows that none of the three earlier items was taken for a match.
  EXPECT_TRUE(stream.steps.empty());
}

TEST(CheckpointWait, AnEntryWithoutDigestCountsAsTheEmptyText) {
  ScriptedCheckpoints stream;
  // With "" as the wanted digest, an unset one must match, because it is read as empty text.
  stream.steps = {{0ms, CheckpointItem(checkpoint({std::nullopt}))}};
  EXPECT_EQ(wait(stream, "", 5000ms).outcome, Outcome::Seen);
}

TEST(CheckpointWait, TheTimerFirstCancelsTheStream) {
  ScriptedCheckpoints stream;
  // One checkpoint that does not match, then silence, so the timer is the side that has to win.
  stream.steps = {{0ms, CheckpointItem(checkpoint({"other"}))}};
  const auto start = std::chrono::steady_clock::now();
  auto r = wait(stream, "D1", 100ms);
  EXPECT_EQ(r.outcome, Outcome::TimedOut);
  // Only the lower bound is checked, since a busy machine may finish later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(*stream.cancelled);
}

TEST(CheckpointWait, TheStreamsEndAndFailureAreStatuses) {
  ScriptedCheckpoints ended;
  ended.hang_at_the_end = false;
  // A quiet end carries no status of its own, so the wait supplies ABORTED; a failure, as below,
  // keeps the code it came with.
  auto r = wait(ended, "D1", 5000ms);
  EXPECT_EQ(r.outcome, Outcome::StreamFailed);
  EXPECT_EQ(r.status.code, Code::Aborted);
  EXPECT_EQ(r.status.message, "checkpoint stream ended unexpectedly");

  ScriptedCheckpoints failed;
  failed.steps = {{0ms, CheckpointItem(unexpected(Status(Code::DataLoss, "gone")))}};
  r = wait(failed, "D1", 5000ms);
  EXPECT_EQ(r.outcome, Outcome::StreamFailed);
  EXPECT_EQ(r.status.code, Code::DataLoss);
}

// Cancelling the awaiting operation ends the wait at once with CANCELLED; both sides stop.
TEST(CheckpointWait, CancellingTheOperationStopsBothSides) {
  // With no steps the stream hangs for an hour, and the timeout below is an hour too, so the
  // signal is what can end this wait in time.
  ScriptedCheckpoints stream;
  auto strand = asio::make_strand(rt::executor());
  asio::cancellation_signal signal;
  auto done = asio::co_spawn(strand, rpc::api::wait_for_checkpoint(stream, "D1", 3600s),
                             asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  // Gives the wait time to start and suspend before it is cancelled.
  std::this_thread::sleep_for(50ms);
  // Emitting runs the cancellation handlers directly, and a signal is not thread-safe, so it is
  // posted to the strand the wait runs on.
  asio::post(strand, [&signal] { signal.emit(asio::cancellation_type::terminal); });
  // A bounded wait makes a lost cancellation fail the test after five seconds and not block it for
  // an hour.
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  auto r = done.get();
  EXPECT_EQ(r.outcome, Outcome::StreamFailed);
  EXPECT_EQ(r.status.code, Code::Cancelled);
  EXPECT_TRUE(*stream.cancelled);
}

// ---------------------------------------------------------------- before the execution

using Opening = platform::Result<ScriptedCheckpoints, Status>;

// An opening whose headers never come; notes that it was cancelled.
asio::awaitable<Opening> never_opens(std::shared_ptr<bool> cancelled) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  *cancelled = static_cast<bool>(ec);
  // The caller must not see this CANCELLED: when the timeout caused it, the result is expected to
  // be DEADLINE_EXCEEDED.
  co_return Opening(unexpected(Status(Code::Cancelled, "call cancelled")));
}

asio::awaitable<Opening> opens_with(Opening result) { co_return result; }

Opening open(asio::awaitable<Opening> opening, std::chrono::milliseconds timeout) {
  return asio::co_spawn(asio::make_strand(rt::executor()), rpc::api::open_within(std::move(opening), timeout),
                        asio::use_future)
      .get();
}

TEST(Subscription, AnOpeningPastTheTimeoutIsDeadlineExceededAndCancelled) {
  auto cancelled = std::make_shared<bool>(false);
  auto r = open(never_opens(cancelled), 100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::DeadlineExceeded);
  EXPECT_EQ(r.error().message, "checkpoint subscription did not open within 100ms");
  EXPECT_TRUE(*cancelled);  // the call is reset, not left open
}

TEST(Subscription, AnOpeningWithinTheTimeoutIsItsOwnResult) {
  ScriptedCheckpoints ready;
  ready.steps = {{0ms, CheckpointItem(checkpoint({"D1"}))}};
  auto opened = open(opens_with(Opening(ready)), 5000ms);
  ASSERT_TRUE(opened);
  // The one scripted step is still there, so opening the subscription reads nothing from the
  // stream.
  EXPECT_EQ(opened->steps.size(), 1u);
  // An opening that fails in time keeps its own code and message and is not reported as a timeout.
  auto refused = open(opens_with(Opening(unexpected(Status(Code::Unavailable, "down")))), 5000ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Code::Unavailable);
  EXPECT_EQ(refused.error().message, "down");
}

TEST(Subscription, TheTimeoutIsNamedInTheLargestExactUnit) {
  using std::chrono::nanoseconds;
  // 1500ms is not a whole number of seconds, so it stays in milliseconds. 120s stays in seconds
  // because no larger unit is used, and zero, exact in every unit, takes the largest one.
  const std::pair<nanoseconds, std::string> cases[] = {
      {30s, "30s"}, {1500ms, "1500ms"}, {250us, "250us"}, {7ns, "7ns"}, {0ns, "0s"}, {120s, "120s"}};
  for (const auto& [duration, text] : cases) EXPECT_EQ(rpc::api::detail::duration_text(duration), text);
}

// A stream the node already ended is not executed on: an OK end becomes ABORTED of ours, a
// failing end stays the node's status.
TEST(Subscription, AStreamAlreadyEndedForbidsTheExecution) {
  ScriptedCheckpoints open_stream;
  EXPECT_FALSE(rpc::api::ended_before_execution(open_stream));

  ScriptedCheckpoints ended;
  // A default Status is OK: the node closed the stream without an error, which still rules out
  // waiting on it.
  ended.end = Status();
  auto status = rpc::api::ended_before_execution(ended);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, Code::Aborted);
  EXPECT_EQ(status->message, "checkpoint stream ended before the transaction was executed");
  auto text = rpc::api::ExecuteAndWaitError(rpc::api::ExecuteAndWaitError::Rpc{*status}).to_string();
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("RPC error: status: Aborted, message: \"checkpoint stream ended before", 0), 0u) << text;

  ScriptedCheckpoints failed;
  failed.end = Status(Code::DataLoss, "gone");
  status = rpc::api::ended_before_execution(failed);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, Code::DataLoss);
  EXPECT_EQ(status->message, "gone");
}

}  // namespace
