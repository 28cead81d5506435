// End-to-end tests of channels and calls against the Python peers (grpcio, h2, TLS).
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/grpc/channel.hpp"
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <map>
#include "platform/grpc/tests/peer_process.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tls.hpp"

namespace g = platform::grpc;
namespace rt = platform::runtime;
using g::Code;
using g::testing::PeerProcess;
using namespace std::chrono_literals;

namespace {

using Unary = platform::Result<g::Response<std::string>, g::Status>;
using Items = std::vector<platform::Result<std::string, g::Status>>;

Unary call(const g::Channel& ch, std::string path, std::string request = "") {
  return rt::block_on(g::unary<g::BytesCodec>(ch, std::move(path), std::move(request)));
}

g::Channel make(const std::string& url, g::ChannelOptions o = {}) {
  auto ch = g::Channel::create(url, std::move(o));
  if (!ch) throw std::runtime_error(ch.error().message);
  return *ch;
}

asio::awaitable<platform::Result<std::pair<g::MetadataMap, Items>, g::Status>> collect(
    g::Channel ch, std::string path, std::string request) {
  auto s = co_await g::server_streaming<g::BytesCodec>(ch, std::move(path), std::move(request));
  if (!s) co_return platform::unexpected(s.error());
  Items items;
  while (auto item = co_await s->next()) items.push_back(std::move(*item));
  co_return std::make_pair(s->metadata(), std::move(items));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

asio::awaitable<asio::any_io_executor> own_executor() { co_return co_await asio::this_coro::executor; }

// Polls `ready` for up to five seconds.
template <class F>
bool eventually(F ready) {
  for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(10ms);
  return ready();
}

std::ptrdiff_t position(const g::MetadataMap& m, std::string_view name) {
  const auto& e = m.entries();
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (e[i].first == name) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// A codec whose encoder refuses "unencodable", whose decoder rejects the byte 0xff and
// has no record for an empty body.
struct StrictCodec {
  using request_type = std::string;
  using response_type = std::string;
  platform::Result<void, g::Status> encode(const std::string& r, g::Frame& frame) {
    if (r == "unencodable") return platform::unexpected(g::Status(Code::InvalidArgument, "cannot encode"));
    frame.insert(frame.end(), r.begin(), r.end());
    return {};
  }
  platform::Result<std::optional<std::string>, g::Status> decode(std::string body) {
    if (body.empty()) return std::optional<std::string>();
    if (body == "\xff") return platform::unexpected(g::Status(Code::Internal, "failed to decode test message"));
    return std::optional<std::string>(std::move(body));
  }
};

// ---------------------------------------------------------------- grpcio peer

class Grpcio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new PeerProcess("grpc_peer.py"); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  g::Channel channel() { return make(peer_->url(), g::ChannelOptions::full_node()); }
  static PeerProcess* peer_;
};
PeerProcess* Grpcio::peer_ = nullptr;

TEST_F(Grpcio, UnaryEchoWithHeadersThenTrailersAsMetadata) {
  auto r = call(channel(), "/test.Echo/Unary", "hello");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->message, "hello");
  auto initial = position(r->metadata, "x-initial");
  auto trailing = position(r->metadata, "x-trailing");
  ASSERT_GE(initial, 0);
  ASSERT_GE(trailing, 0);
  EXPECT_LT(initial, trailing);
  EXPECT_EQ(r->metadata.get("content-type"), "application/grpc");
  EXPECT_FALSE(r->metadata.get("grpc-status"));
}

TEST_F(Grpcio, AbortCarriesCodeDecodedMessageDetailsAndMetadata) {
  auto r = call(channel(), "/test.Echo/Abort");
  ASSERT_FALSE(r);
  const auto& st = r.error();
  EXPECT_EQ(st.code, Code::InvalidArgument);
  EXPECT_EQ(st.message, "caf\xc3\xa9 100% \"quoted\"\nline");
  EXPECT_EQ(st.details, std::string("\x08\x03\x12\x04oops"));
  EXPECT_EQ(st.metadata.get("x-why"), "test");
  EXPECT_FALSE(st.metadata.get("grpc-message"));
  EXPECT_FALSE(st.metadata.get("grpc-status-details-bin"));
  EXPECT_EQ(st.to_string().rfind("status: InvalidArgument, message: \"caf\xc3\xa9 100% \\\"quoted\\\"\\nline\", "
                                 "details: [8, 3, 18, 4, 111, 111, 112, 115], metadata: MetadataMap { headers: {",
                                 0),
            0u)
      << st.to_string();
}

TEST_F(Grpcio, DecodeLimitAppliesToTheAnnouncedLength) {
  auto ch = channel();
  auto ok = call(ch, "/test.Echo/Size", "4194304");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->message.size(), 4194304u);
  auto big = call(ch, "/test.Echo/Size", "4194305");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, Code::OutOfRange);
  EXPECT_EQ(big.error().message,
            "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes");
  // The connection is still good.
  EXPECT_TRUE(call(ch, "/test.Echo/Unary", "again"));
}

TEST_F(Grpcio, LargeRequestIsSentWithinFlowControl) {
  std::string big(3u << 20, 'r');
  for (std::size_t i = 0; i < big.size(); i += 101) big[i] = static_cast<char>('a' + i % 23);
  auto r = call(channel(), "/test.Echo/Unary", big);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->message, big);
}

TEST_F(Grpcio, CodecFailuresAndMissingMessages) {
  auto ch = channel();
  auto refused = rt::block_on(g::unary<StrictCodec>(ch, "/test.Echo/Unary", "unencodable"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Code::InvalidArgument);
  EXPECT_EQ(refused.error().message, "cannot encode");

  // The codec's status comes back as it was made: no response headers added.
  auto bad = rt::block_on(g::unary<StrictCodec>(ch, "/test.Echo/Bad", ""));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, Code::Internal);
  EXPECT_EQ(bad.error().message, "failed to decode test message");
  EXPECT_TRUE(bad.error().metadata.empty()) << bad.error().to_string();

  // No record in an empty body, then OK.
  auto none = rt::block_on(g::unary<StrictCodec>(ch, "/test.Echo/Size", "0"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, Code::Internal);
  EXPECT_EQ(none.error().message, "Missing response message.");
  EXPECT_TRUE(none.error().metadata.empty()) << none.error().to_string();

  // A streaming handler that yields nothing behind a unary call.
  auto empty = call(ch, "/test.Echo/Empty");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, Code::Internal);
  EXPECT_EQ(empty.error().message, "Missing response message.");
  // The server did send response headers (content-type): they stay out of the call's own status.
  EXPECT_TRUE(empty.error().metadata.empty()) << empty.error().to_string();

  auto missing = call(ch, "/test.Echo/NoSuchMethod");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, Code::Unimplemented);
}

TEST_F(Grpcio, UnaryIgnoresExtraMessagesAndFailingTrailersWin) {
  // Served by a streaming handler: two messages, then ABORTED in the trailers.
  auto r = call(channel(), "/test.Stream/FailAfter");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Aborted);
  EXPECT_EQ(r.error().message, "stop");
  // The status came after the message: it carries the trailers' metadata only.
  EXPECT_FALSE(r.error().metadata.get("content-type"));
}

TEST_F(Grpcio, ServerStreaming) {
  auto ch = channel();
  auto three = rt::block_on(collect(ch, "/test.Stream/Count", "3"));
  ASSERT_TRUE(three) << three.error().to_string();
  EXPECT_EQ(three->first.get("x-stream"), "yes");
  ASSERT_EQ(three->second.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(three->second[i].value(), "msg-" + std::to_string(i));

  auto none = rt::block_on(collect(ch, "/test.Stream/Count", "0"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->second.empty());

  auto failing = rt::block_on(collect(ch, "/test.Stream/FailAfter", ""));
  ASSERT_TRUE(failing);
  ASSERT_EQ(failing->second.size(), 3u);
  EXPECT_EQ(failing->second[1].value(), "two");
  ASSERT_FALSE(failing->second[2]);
  EXPECT_EQ(failing->second[2].error().code, Code::Aborted);
  EXPECT_EQ(failing->second[2].error().message, "stop");
}

using Stream = g::Streaming<g::BytesCodec>;

Stream open_stream(const g::Channel& ch, std::string path, std::string request = "") {
  auto s = rt::block_on(g::server_streaming<g::BytesCodec>(ch, std::move(path), std::move(request)));
  if (!s) throw std::runtime_error(s.error().to_string());
  return std::move(*s);
}

// "message", "status:<message>" or "end" for each ask.
std::vector<std::string> drain(Stream& s, int asks) {
  std::vector<std::string> out;
  for (int i = 0; i < asks; ++i) {
    auto item = rt::block_on(s.next());
    if (!item) {
      out.push_back("end");
    } else if (!*item) {
      out.push_back("status:" + item->error().message);
    } else {
      out.push_back(**item);
    }
  }
  return out;
}

// ended() looks without waiting: it becomes the node's end once that arrived, while the
// messages before the end are still to be taken.
TEST_F(Grpcio, EndedTellsAnOverCallWithoutWaiting) {
  auto ch = channel();
  // Trailers-only OK: over from the start.
  auto empty = open_stream(ch, "/test.Echo/Empty");
  auto end = empty.ended();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->ok()) << end->to_string();
  EXPECT_EQ(drain(empty, 1), (std::vector<std::string>{"end"}));

  // Headers, two messages, then OK: over once the trailers arrived.
  auto two = open_stream(ch, "/test.Stream/Count", "2");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!two.ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(two.ended());
  EXPECT_TRUE(two.ended()->ok());
  EXPECT_EQ(drain(two, 3), (std::vector<std::string>{"msg-0", "msg-1", "end"}));
  EXPECT_TRUE(two.ended()->ok());
}

TEST_F(Grpcio, ConcurrentCallsShareTheChannel) {
  auto ch = channel();
  std::vector<std::future<Unary>> fs;
  for (int i = 0; i < 20; ++i) {
    fs.push_back(asio::co_spawn(rt::executor(),
                                g::unary<g::BytesCodec>(ch, "/test.Echo/Slow", std::to_string(i)),
                                asio::use_future));
  }
  for (int i = 0; i < 20; ++i) {
    auto r = fs[i].get();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->message, std::to_string(i));
  }
}

// A silent stream outlives several keep-alive pings without the server objecting.
TEST(Slow, SilentStreamSurvivesKeepAlive) {
  if (!std::getenv("MIRN_SLOW_TESTS")) GTEST_SKIP() << "set MIRN_SLOW_TESTS=1";
  PeerProcess peer("grpc_peer.py");
  auto ch = make(peer.url(), g::ChannelOptions::full_node());
  auto r = rt::block_on(collect(ch, "/test.Stream/Silent", "30"));
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->second.size(), 1u);
  ASSERT_TRUE(r->second[0]) << r->second[0].error().to_string();
  EXPECT_EQ(r->second[0].value(), "awake");
}

// ---------------------------------------------------------------- h2 peer

class H2 : public ::testing::Test {
 protected:
  PeerProcess peer{"h2_peer.py"};
  g::Channel channel(g::ChannelOptions o = g::ChannelOptions::full_node()) {
    return make(peer.url(), std::move(o));
  }
  int connections() {
    auto r = call(make(peer.url()), "/h2.Peer/Connections");
    return r ? std::stoi(r->message) : -1;
  }
};

TEST_F(H2, RequestHeadersAndBody) {
  auto r = call(channel(), "/h2.Peer/Headers", "abc");
  ASSERT_TRUE(r) << r.error().to_string();
  std::string authority = "127.0.0.1:" + std::to_string(peer.port());
  std::string want =
      "{\"headers\": [[\":method\", \"POST\"], [\":scheme\", \"http\"], [\":path\", "
      "\"/h2.Peer/Headers\"], [\":authority\", \"" + authority +
      "\"], [\"content-type\", \"application/grpc\"], [\"te\", \"trailers\"], "
      "[\"grpc-accept-encoding\", \"zstd,identity\"]], \"body\": \"0000000003616263\"}";
  EXPECT_EQ(r->message, want);
}

TEST_F(H2, LazyDialAndOneConnectionForAllCopiesAndCalls) {
  auto ch = channel();
  auto copy = ch;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(connections(), 1) << "creating a channel must not dial";
  std::vector<std::future<Unary>> fs;
  for (int i = 0; i < 5; ++i) {
    for (auto* c : {&ch, &copy}) {
      fs.push_back(asio::co_spawn(rt::executor(),
                                  g::unary<g::BytesCodec>(*c, "/h2.Peer/Echo", "x"), asio::use_future));
    }
  }
  for (auto& f : fs) EXPECT_TRUE(f.get());
  auto r = call(ch, "/h2.Peer/Connections");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "2");  // the probe's connection and the channel's one
}

TEST_F(H2, ZstdLargeAndBadResponses) {
  auto ch = channel();
  std::string text(100000, 'z');
  for (std::size_t i = 0; i < text.size(); i += 3) text[i] = static_cast<char>('a' + i % 20);
  auto z = call(ch, "/h2.Peer/Zstd", text);
  ASSERT_TRUE(z) << z.error().to_string();
  EXPECT_EQ(z->message, text);
  // Whole multiples of 16 KiB, compressed by an independent encoder.
  for (std::size_t size : {std::size_t{16384}, std::size_t{65536}, std::size_t{1} << 20}) {
    std::string sized = text.substr(0, 1000);
    while (sized.size() < size) sized += sized;
    sized.resize(size);
    auto r = call(ch, "/h2.Peer/Zstd", sized);
    ASSERT_TRUE(r) << size << ": " << r.error().to_string();
    EXPECT_EQ(r->message, sized) << size;
  }

  auto big = call(ch, "/h2.Peer/Big", "4194304");
  ASSERT_TRUE(big) << big.error().to_string();
  EXPECT_EQ(big->message.size(), 4194304u);

  auto nf = call(ch, "/h2.Peer/Status404");
  ASSERT_FALSE(nf);
  EXPECT_EQ(nf.error().code, Code::Unimplemented);

  auto bad = rt::block_on(collect(ch, "/h2.Peer/BadMidStream", ""));
  ASSERT_TRUE(bad);
  ASSERT_EQ(bad->second.size(), 2u);
  EXPECT_EQ(bad->second[0].value(), "good");
  EXPECT_EQ(bad->second[1].error().code, Code::Internal);
  EXPECT_EQ(bad->second[1].error().message, "invalid message compression flag 7");
}

asio::awaitable<bool> open_and_drop(g::Channel ch) {
  auto s = co_await g::server_streaming<g::BytesCodec>(ch, "/h2.Peer/Silent", "");
  co_return s.has_value();
}

TEST_F(H2, DroppingAStreamResetsItAndKeepsTheConnection) {
  auto ch = channel();
  ASSERT_TRUE(rt::block_on(open_and_drop(ch)));
  std::this_thread::sleep_for(200ms);
  auto r = call(ch, "/h2.Peer/Resets");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "[[\"/h2.Peer/Silent\", 8]]");
  EXPECT_EQ(connections(), 2);  // the channel's one and the probe's
}

TEST_F(H2, EndedIsTheFailingEndBeforeItsMessagesAreTakenAndNothingWhileOpen) {
  auto ch = channel();
  auto silent = open_stream(ch, "/h2.Peer/Silent");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(silent.ended());

  // Headers, a message and ABORTED arrive in one write.
  auto failing = open_stream(ch, "/h2.Peer/FailAtOnce");
  auto end = failing.ended();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, Code::Aborted);
  EXPECT_EQ(end->message, "stop");
  EXPECT_EQ(drain(failing, 3), (std::vector<std::string>{"one", "status:stop", "end"}));
  EXPECT_EQ(failing.ended()->code, Code::Aborted);
  EXPECT_FALSE(silent.ended());
}

asio::awaitable<platform::Result<std::string, g::Status>> silent_then(
    g::Channel ch, std::string then_path, std::chrono::milliseconds wait) {
  auto s = co_await g::server_streaming<g::BytesCodec>(ch, "/h2.Peer/Silent", "");
  if (!s) co_return platform::unexpected(s.error());
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(wait);
  co_await t.async_wait(asio::use_awaitable);
  auto r = co_await g::unary<g::BytesCodec>(ch, then_path, "");
  if (!r) co_return platform::unexpected(r.error());
  co_return r->message;
}

TEST_F(H2, KeepAlivePingsWhileAStreamIsOpen) {
  g::ChannelOptions o;
  o.keepalive_interval = 100ms;
  auto r = rt::block_on(silent_then(channel(o), "/h2.Peer/Pings", 700ms));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_GE(std::stoi(*r), 3);
}

TEST_F(H2, UnansweredPingClosesTheConnection) {
  g::ChannelOptions o;
  o.keepalive_interval = 100ms;
  o.keepalive_timeout = 400ms;
  auto ch = channel(o);
  auto start = std::chrono::steady_clock::now();
  auto r = rt::block_on(collect(ch, "/h2.Peer/Freeze", ""));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->second.size(), 1u);
  EXPECT_EQ(r->second[0].error().code, Code::Unavailable);
  EXPECT_EQ(r->second[0].error().message, "keep-alive ping timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // A new call gets a new connection.
  EXPECT_TRUE(call(ch, "/h2.Peer/Echo", "x"));
}

asio::awaitable<platform::Result<std::pair<g::Status, Items>, g::Status>> goaway_scenario(g::Channel ch) {
  auto s = co_await g::server_streaming<g::BytesCodec>(ch, "/h2.Peer/Silent", "");
  if (!s) co_return platform::unexpected(s.error());
  auto r = co_await g::unary<g::BytesCodec>(ch, "/h2.Peer/Goaway", "");
  Items items;
  while (auto item = co_await s->next()) items.push_back(std::move(*item));
  co_return std::make_pair(r ? g::Status() : r.error(), std::move(items));
}

// The Goaway call lies above the last-stream-id of the GOAWAY it provokes, so it goes out
// again, each time on a new connection (whose GOAWAY names no stream), until the bound; then
// it fails as it did the first time.
TEST_F(H2, GoawayFinishesEarlierStreamsAndMovesOn) {
  auto ch = channel();
  auto r = rt::block_on(goaway_scenario(ch));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->first.code, Code::Unavailable);
  EXPECT_EQ(r->first.message, "connection going away (GOAWAY)");
  ASSERT_EQ(r->second.size(), 1u);
  ASSERT_TRUE(r->second[0]) << r->second[0].error().to_string();
  EXPECT_EQ(r->second[0].value(), "finished");
  EXPECT_TRUE(call(ch, "/h2.Peer/Echo", "after"));
  // The first, one for each time the Goaway call went out again, the after call's and the probe's.
  EXPECT_EQ(connections(), 1 + g::kResends + 2);
}

TEST_F(H2, ConnectionLossFailsTheCallAndTheNextCallRedials) {
  auto ch = channel();
  auto r = call(ch, "/h2.Peer/Close");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Unavailable);
  auto again = call(ch, "/h2.Peer/Echo", "x");
  ASSERT_TRUE(again) << again.error().to_string();
}

// Cancels the awaiting operation (as the Python layer does) after `after`, from the
// coroutine's own worker.
template <class T>
T cancel_after(asio::awaitable<T> aw, std::chrono::milliseconds after) {
  asio::cancellation_signal sig;
  auto ex = rt::executor();
  auto fut = asio::co_spawn(ex, std::move(aw), asio::bind_cancellation_slot(sig.slot(), asio::use_future));
  std::this_thread::sleep_for(after);
  std::promise<void> emitted;
  asio::post(ex, [&] {
    sig.emit(asio::cancellation_type::terminal);
    emitted.set_value();
  });
  emitted.get_future().wait();
  return fut.get();
}

TEST_F(H2, CancellingTheCallerResetsTheStream) {
  auto ch = channel();
  auto r = cancel_after(g::unary<g::BytesCodec>(ch, "/h2.Peer/Silent", ""), 200ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Cancelled);
  std::this_thread::sleep_for(100ms);
  auto resets = call(ch, "/h2.Peer/Resets");
  ASSERT_TRUE(resets);
  EXPECT_EQ(resets->message, "[[\"/h2.Peer/Silent\", 8]]");
}

// What the h2 peer holds, asked on a channel of its own: its Silent and Hold streams still
// open, and the Hold requests it has received.
struct PeerStreams {
  int open = -1;
  int held = -1;
};
PeerStreams peer_streams(const PeerProcess& peer) {
  PeerStreams counts;
  if (auto r = call(make(peer.url()), "/h2.Peer/Streams")) {
    std::sscanf(r->message.c_str(), "{\"open\": %d, \"held\": %d}", &counts.open, &counts.held);
  }
  return counts;
}

// Each way of waiting on a call, ending with the status the wait gave. `keep` receives what
// the caller still owns once it gave up: the stream whose next() it stopped waiting for.
using Keep = std::shared_ptr<std::optional<Stream>>;
using Wait = asio::awaitable<g::Status> (*)(g::Channel, Keep);

asio::awaitable<g::Status> unary_held(g::Channel ch, Keep) {
  auto r = co_await g::unary<g::BytesCodec>(ch, "/h2.Peer/Hold", "");
  co_return r ? g::Status() : r.error();
}

asio::awaitable<g::Status> opening_held(g::Channel ch, Keep) {
  auto s = co_await g::server_streaming<g::BytesCodec>(ch, "/h2.Peer/Hold", "");
  co_return s ? g::Status() : s.error();
}

asio::awaitable<g::Status> next_of_silent(g::Channel ch, Keep keep) {
  auto s = co_await g::server_streaming<g::BytesCodec>(ch, "/h2.Peer/Silent", "");
  if (!s) co_return s.error();
  *keep = std::move(*s);
  auto item = co_await (*keep)->next();
  if (!item) co_return g::Status(Code::Internal, "the stream ended");
  co_return *item ? g::Status() : item->error();
}

// The wait raced against a timer, as a caller bounds a call: DEADLINE_EXCEEDED when the timer won.
asio::awaitable<g::Status> within(asio::awaitable<g::Status> wait, std::chrono::milliseconds bound) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, bound);
  auto expiry = timer.async_wait(asio::use_awaitable);
  auto first = co_await (std::move(expiry) || std::move(wait));
  if (first.index() == 0) co_return g::Status(Code::DeadlineExceeded, "bound");
  co_return std::get<1>(first);
}

// A call the caller gives up before the node ended it, by cancelling the awaiting operation
// or by a bound, is reset at once: the node holds nothing for it while the channel and the
// caller's stream live on.
TEST_F(H2, AGivenUpCallIsResetAtOnce) {
  struct Case {
    const char* name;
    Wait wait;
  };
  const Case waits[] = {
      {"unary, no answer", &unary_held},
      {"streaming, no headers", &opening_held},
      {"streaming, no message after the headers", &next_of_silent},
  };
  auto ch = channel();
  int held = 0;
  for (const auto& w : waits) {
    for (bool bounded : {false, true}) {
      SCOPED_TRACE(std::string(w.name) + (bounded ? ", bound" : ", cancelled"));
      auto keep = std::make_shared<std::optional<Stream>>();
      g::Status ended;
      if (bounded) {
        ended = rt::block_on(within(w.wait(ch, keep), 500ms));
        EXPECT_EQ(ended.code, Code::DeadlineExceeded) << ended.to_string();
      } else {
        asio::cancellation_signal sig;
        auto ex = rt::executor();
        const int before = peer_streams(peer).open;
        auto fut = asio::co_spawn(ex, w.wait(ch, keep), asio::bind_cancellation_slot(sig.slot(), asio::use_future));
        EXPECT_TRUE(eventually([&] { return peer_streams(peer).open == before + 1; }));
        asio::post(ex, [&sig] { sig.emit(asio::cancellation_type::terminal); });
        ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
        ended = fut.get();
        EXPECT_EQ(ended.code, Code::Cancelled) << ended.to_string();
        EXPECT_EQ(ended.message, "call cancelled");
      }
      EXPECT_TRUE(eventually([&] { return peer_streams(peer).open == 0; })) << "the node still holds the call";
      if (w.wait != &next_of_silent) ++held;
      EXPECT_EQ(peer_streams(peer).held, held);
      if (*keep) {
        ASSERT_TRUE((*keep)->ended());
        EXPECT_EQ((*keep)->ended()->code, Code::Cancelled);
        EXPECT_EQ(drain(**keep, 1), (std::vector<std::string>{"end"}));
      }
    }
  }
  EXPECT_TRUE(call(ch, "/h2.Peer/Echo", "after"));
}

// A node that takes two streams at a time: calls given up while it holds two of them, and
// while the others wait in the client for a slot, free every slot. The ones that waited never
// go out, and a later call on the same channel is answered.
TEST(H2Limit, GivenUpCallsFreeTheirSlots) {
  PeerProcess peer("h2_peer.py", {"--max-streams", "2"});
  auto ch = make(peer.url(), g::ChannelOptions::full_node());
  // All calls start on the worker that made the connection: each reaches nghttp2 before the
  // next one starts.
  auto ex = rt::block_on(own_executor());
  auto on_ex = [&](asio::awaitable<Unary> aw) { return asio::co_spawn(ex, std::move(aw), asio::use_future); };
  auto warm = on_ex(g::unary<g::BytesCodec>(ch, "/h2.Peer/Echo", "x"));
  ASSERT_EQ(warm.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(warm.get());  // the node's limit is known from here on

  int held = 0;
  for (Wait wait : {&unary_held, &opening_held}) {
    SCOPED_TRACE(wait == &unary_held ? "unary" : "streaming");
    constexpr int kCalls = 5;
    std::vector<asio::cancellation_signal> signals(kCalls);
    std::vector<std::future<g::Status>> calls;
    for (int i = 0; i < kCalls; ++i) {
      calls.push_back(asio::co_spawn(ex, wait(ch, nullptr), asio::bind_cancellation_slot(signals[i].slot(), asio::use_future)));
    }
    EXPECT_TRUE(eventually([&] { return peer_streams(peer).open == 2; }));
    // The calls waiting for a slot are given up first: a call is given up when its coroutine sees
    // the cancellation, and the slot of a reset call would otherwise go to the next one in line.
    for (auto sig = signals.rbegin(); sig != signals.rend(); ++sig) {
      asio::post(ex, [&s = *sig] { s.emit(asio::cancellation_type::terminal); });
    }
    for (auto& c : calls) {
      ASSERT_EQ(c.wait_for(5s), std::future_status::ready);
      EXPECT_EQ(c.get().code, Code::Cancelled);
    }
    held += 2;
    EXPECT_TRUE(eventually([&] { return peer_streams(peer).open == 0; })) << "the node still holds given-up calls";
    EXPECT_EQ(peer_streams(peer).held, held) << "a call given up while it waited went out";
  }
  auto after = on_ex(g::unary<g::BytesCodec>(ch, "/h2.Peer/Echo", "after"));
  ASSERT_EQ(after.wait_for(10s), std::future_status::ready) << "no slot left for a later call";
  auto r = after.get();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->message, "after");
}

// Gives up `count` calls one after the other, each by a bound of no time once it waits in its
// connection (run on the connection's worker: a call reaches the connection before its bound
// fires). How many were given up by the bound.
asio::awaitable<int> give_up_calls(g::Channel ch, int count) {
  int given_up = 0;
  for (int i = 0; i < count; ++i) {
    auto ended = co_await within(unary_held(ch, nullptr), 0ms);
    given_up += ended.code == Code::DeadlineExceeded ? 1 : 0;
  }
  co_return given_up;
}

// How many requests of `path` with `message` the h2 peer handled, asked on a channel of its own.
int handled(const PeerProcess& peer, const std::string& path, const std::string& message) {
  auto r = call(make(peer.url()), "/h2.Peer/Handled", path + " " + message);
  return r ? std::stoi(r->message) : -1;
}

// A call's outcome in one status and message: a unary call's, or a streaming call's first
// message or failure (at its opening or as its last item).
std::pair<g::Status, std::string> outcome(const g::Channel& ch, const std::string& path, const std::string& message,
                                          bool streaming) {
  if (!streaming) {
    auto r = call(ch, path, message);
    if (!r) return {r.error(), ""};
    return {g::Status(), r->message};
  }
  auto r = rt::block_on(collect(ch, path, message));
  if (!r) return {r.error(), ""};
  if (!r->second.empty() && !r->second.back()) return {r->second.back().error(), ""};
  return {g::Status(), r->second.empty() ? "" : r->second.front().value()};
}

// A node that takes one stream at a time (the h2 peer), its limit known to the channel, and its
// one slot held by a call that release() gives up. The calls start on the worker that made the
// connection: each reaches the connection before the next one starts.
class OneSlotHeld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(echo("warm").get());
    holder = asio::co_spawn(ex, unary_held(ch, nullptr), asio::bind_cancellation_slot(holding.slot(), asio::use_future));
    ASSERT_TRUE(eventually([&] { return peer_streams(peer).open == 1; }));
  }
  void TearDown() override {
    if (holder.valid()) release();
  }
  template <class T>
  std::future<T> on_ex(asio::awaitable<T> aw) {
    return asio::co_spawn(ex, std::move(aw), asio::use_future);
  }
  std::future<Unary> echo(std::string message, g::CallOptions options = {}) {
    return on_ex(g::unary<g::BytesCodec>(ch, "/h2.Peer/Echo", std::move(message), {}, std::move(options)));
  }
  void release() {
    asio::post(ex, [this] { holding.emit(asio::cancellation_type::terminal); });
    ASSERT_EQ(holder.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(holder.get().code, Code::Cancelled);
  }

  PeerProcess peer{"h2_peer.py", {"--max-streams", "1"}};
  g::Channel ch = make(peer.url(), g::ChannelOptions::full_node());
  asio::any_io_executor ex = rt::block_on(own_executor());
  asio::cancellation_signal holding;
  std::future<g::Status> holder;
};

// Calls given up while they wait for the slot leave nothing behind, in the connection or inside
// nghttp2 (where each one's HEADERS stayed queued, marked cancelled, and each give-up scanned all
// of them), and never go out; once the slot is free, a new call goes out.
TEST_F(OneSlotHeld, CallsGivenUpWhileTheyWaitForTheSlotLeaveNothingBehind) {
  constexpr int kGivenUp = 10000;
  EXPECT_EQ(on_ex(give_up_calls(ch, kGivenUp)).get(), kGivenUp);
  auto records = g::detail::connection_records(ch);
  ASSERT_TRUE(records);
  EXPECT_EQ(records->waiting, 0u);
  EXPECT_EQ(records->streams, 1u);  // the held call's
  EXPECT_EQ(records->unsent_in_nghttp2, 0u);

  release();
  auto after = echo("after");
  ASSERT_EQ(after.wait_for(10s), std::future_status::ready);
  auto r = after.get();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(peer_streams(peer).held, 1) << "a call given up while it waited went out";
}

// A call with a send bound waits for a stream at most that long after its start: still waiting
// then, it is withdrawn unsent and never goes out, even once the slot is free; one that gets the
// slot in time goes out.
TEST_F(OneSlotHeld, ACallWaitsForAStreamAtMostItsSendBound) {
  auto within = [](std::chrono::milliseconds bound) {
    g::CallOptions o;
    o.send_within = bound;
    return o;
  };
  auto late = echo("late", within(200ms));
  auto in_time = echo("in time", within(10s));
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  auto r = late.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Unavailable);
  EXPECT_EQ(r.error().message, "call not sent: no stream of the connection came free within 200ms");
  EXPECT_EQ(in_time.wait_for(0s), std::future_status::timeout);

  release();
  ASSERT_EQ(in_time.wait_for(10s), std::future_status::ready);
  auto answered = in_time.get();
  ASSERT_TRUE(answered) << answered.error().to_string();
  EXPECT_EQ(answered->message, "in time");
  EXPECT_EQ(handled(peer, "/h2.Peer/Echo", "late"), 0);
}

// A stream the node refuses with REFUSED_STREAM before answering was never processed: the call
// goes out again on the same connection, unary and streaming alike, after a growing pause, at
// most kResends times, then fails as the refusal did. Any other reset, or a refusal after the
// response headers, may follow processing: the call ends at once.
TEST_F(H2, RefusedCallsGoOutAgainOnTheSameConnection) {
  struct Case {
    const char* path;
    const char* message;
    bool streaming;
    int handled;  // times the node saw the request
    Code code;
    const char* end;
  };
  const int bound = 1 + g::kResends;
  const Case cases[] = {
      {"/h2.Peer/Refuse", "7 2 unary", false, 3, Code::Ok, ""},
      {"/h2.Peer/Refuse", "7 2 streaming", true, 3, Code::Ok, ""},
      {"/h2.Peer/Refuse", "7 99 always", false, bound, Code::Unavailable, "stream reset by server: REFUSED_STREAM"},
      {"/h2.Peer/Refuse", "11 1 calm", false, 1, Code::ResourceExhausted, "stream reset by server: ENHANCE_YOUR_CALM"},
      {"/h2.Peer/Refuse", "8 1 cancel", false, 1, Code::Cancelled, "stream reset by server: CANCEL"},
      {"/h2.Peer/Refuse", "2 1 internal", true, 1, Code::Internal, "stream reset by server: INTERNAL_ERROR"},
      {"/h2.Peer/RefuseAnswered", "7 1 answered", false, 1, Code::Unavailable, "stream reset by server: REFUSED_STREAM"},
      {"/h2.Peer/RefuseAnswered", "7 1 answered, streaming", true, 1, Code::Unavailable,
       "stream reset by server: REFUSED_STREAM"},
  };
  auto ch = channel();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.message);
    const auto start = std::chrono::steady_clock::now();
    auto [status, message] = outcome(ch, c.path, c.message, c.streaming);
    EXPECT_EQ(status.code, c.code) << status.to_string();
    if (c.code == Code::Ok) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_EQ(status.message, c.end);
    }
    EXPECT_EQ(handled(peer, c.path, c.message), c.handled);
    if (c.handled == bound) {
      // The pauses before each time: 100 ms, doubling.
      EXPECT_GE(std::chrono::steady_clock::now() - start, g::kFirstResendPause * ((1 << g::kResends) - 1));
    }
  }
  // The channel's one, one for each count of handled requests and the probe's.
  EXPECT_EQ(connections(), 1 + static_cast<int>(std::size(cases)) + 1);
}

asio::awaitable<g::Status> refused_for_ever(g::Channel ch) {
  auto r = co_await g::unary<g::BytesCodec>(ch, "/h2.Peer/Refuse", "7 99 given up");
  co_return r ? g::Status() : r.error();
}

// A call given up while it waits to go out again is withdrawn: it never goes out again.
TEST_F(H2, ACallGivenUpWhileItWaitsToGoOutAgainNeverGoesOut) {
  auto ch = channel();
  auto bounded = rt::block_on(within(refused_for_ever(ch), 250ms));
  EXPECT_EQ(bounded.code, Code::DeadlineExceeded) << bounded.to_string();
  auto cancelled = cancel_after(refused_for_ever(ch), 250ms);
  EXPECT_EQ(cancelled.code, Code::Cancelled) << cancelled.to_string();
  const int seen = handled(peer, "/h2.Peer/Refuse", "7 99 given up");
  EXPECT_GE(seen, 2);
  std::this_thread::sleep_for(1500ms);  // past the pauses that would have followed
  EXPECT_EQ(handled(peer, "/h2.Peer/Refuse", "7 99 given up"), seen);
  EXPECT_EQ(peer_streams(peer).open, 0);
}

// A node that takes two streams at a time holds a parked call when the next one arrives, and
// ends the connection: the racing call went out, the others wait inside the client for a slot.
// With a GOAWAY naming the parked stream, neither the racing call nor the waiting ones were
// processed: each goes out on a new connection and is answered once, and the parked call ends
// as the node ends it. A GOAWAY naming the racing stream too leaves both open (the node may
// process them): the waiting ones must not wait for a slot there. A connection lost without
// GOAWAY leaves the racing call failed (the node may have processed it); the waiting ones
// never went out and are answered.
TEST(H2Limit, CallsTheNodeNeverProcessedGoOutOnANewConnection) {
  struct Case {
    const char* how;
    Code parked_code;
    const char* parked;  // its message, or its end (CANCELLED: it stays open and is given up)
    Code racing_code;
    const char* racing;
  };
  const Case cases[] = {
      {"goaway", Code::Ok, "finished", Code::Ok, "call-0"},
      {"goaway close", Code::Unavailable, "connection closed by server", Code::Ok, "call-0"},
      {"goaway hold", Code::Cancelled, "call cancelled", Code::Cancelled, "call cancelled"},
      {"close", Code::Unavailable, "connection closed by server", Code::Unavailable, "connection closed by server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    PeerProcess peer("h2_peer.py", {"--max-streams", "2"});
    auto ch = make(peer.url(), g::ChannelOptions::full_node());
    // All calls start in order on the worker that made the connection.
    auto ex = rt::block_on(own_executor());
    constexpr int kCalls = 19;
    std::vector<asio::cancellation_signal> give_up(kCalls + 1);
    auto on_ex = [&](std::string path, std::string message, asio::cancellation_signal& sig) {
      return asio::co_spawn(ex, g::unary<g::BytesCodec>(ch, std::move(path), std::move(message)),
                            asio::bind_cancellation_slot(sig.slot(), asio::use_future));
    };
    auto warm = on_ex("/h2.Peer/Echo", "warm", give_up[kCalls]);
    ASSERT_EQ(warm.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(warm.get());  // the node's limit is known from here on
    auto parked = on_ex("/h2.Peer/EndOnNext", c.how, give_up[kCalls]);
    ASSERT_TRUE(eventually([&] { return peer_streams(peer).open == 1; }));
    std::vector<std::future<Unary>> calls;
    for (int i = 0; i < kCalls; ++i) calls.push_back(on_ex("/h2.Peer/Echo", "call-" + std::to_string(i), give_up[i]));

    // The waiting ones are answered, each handled once.
    for (int i = 1; i < kCalls; ++i) {
      SCOPED_TRACE(i);
      const std::string message = "call-" + std::to_string(i);
      ASSERT_EQ(calls[i].wait_for(20s), std::future_status::ready);
      auto r = calls[i].get();
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->message, message);
      EXPECT_EQ(handled(peer, "/h2.Peer/Echo", message), 1);
    }
    if (c.parked_code == Code::Cancelled) {
      EXPECT_EQ(parked.wait_for(0s), std::future_status::timeout);
      for (auto* sig : {&give_up[0], &give_up[kCalls]}) {
        asio::post(ex, [sig] { sig->emit(asio::cancellation_type::terminal); });
      }
    }
    const std::pair<std::future<Unary>*, std::pair<Code, std::string>> ends[] = {
        {&parked, {c.parked_code, c.parked}}, {&calls[0], {c.racing_code, c.racing}}};
    for (const auto& [f, want] : ends) {
      ASSERT_EQ(f->wait_for(10s), std::future_status::ready);
      auto r = f->get();
      if (want.first == Code::Ok) {
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->message, want.second);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, want.first);
        EXPECT_EQ(r.error().message, want.second);
      }
    }
    EXPECT_EQ(handled(peer, "/h2.Peer/Echo", "call-0"), c.racing_code == Code::Ok ? 1 : 0);
    EXPECT_TRUE(eventually([&] { return peer_streams(peer).open == 0; })) << "the node still holds a call";
  }
}

TEST_F(H2, EagerConnect) {
  auto ok = rt::block_on(g::Channel::connect(peer.url(), {}));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(call(*ok, "/h2.Peer/Echo", "x"));
}

// ---------------------------------------------------------------- without a peer

TEST(Channel, UriErrors) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "empty string"},
      {"http://a b", "invalid uri character"},
      {"http://exa\"mple", "invalid uri character"},
      {"1http://x", "invalid scheme"},
      {"http://", "invalid authority"},
      {"http://user@host", "invalid authority"},
      {"http://host:99999", "invalid port"},
      {"http://host:", "invalid port"},
  };
  for (auto [uri, text] : rows) {
    auto ch = g::Channel::create(uri, {});
    ASSERT_FALSE(ch) << uri;
    EXPECT_EQ(ch.error().code, Code::Unknown);
    EXPECT_EQ(ch.error().message, text) << uri;
  }
  struct Ok {
    const char* uri;
    const char* host;
    int port;
    bool tls;
  };
  for (auto c : {Ok{"HTTPS://node.example", "node.example", 443, true},
                 Ok{"http://node.example/some/path", "node.example", 80, false},
                 Ok{"node.example:9000", "node.example", 9000, false},
                 Ok{"http://[::1]:8080", "::1", 8080, false}}) {
    auto ch = g::Channel::create(c.uri, {});
    ASSERT_TRUE(ch) << c.uri << ": " << ch.error().message;
    EXPECT_EQ(ch->endpoint().host, c.host);
    EXPECT_EQ(ch->endpoint().port, c.port);
    EXPECT_EQ(ch->endpoint().tls, c.tls);
  }
}

TEST(Channel, UnresolvableHostFailsEachCallAndDialsAgain) {
  auto ch = make("http://host.invalid:80", g::ChannelOptions::full_node());
  for (int i = 0; i < 2; ++i) {
    auto r = call(ch, "/x.Y/Z");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::Unavailable);
    EXPECT_EQ(r.error().message.rfind("error trying to connect: dns error", 0), 0u) << r.error().message;
    EXPECT_TRUE(r.error().metadata.empty());
    ASSERT_TRUE(r.error().source);
  }
}

TEST(Channel, ConnectTimeoutCoversTheWholeConnectPhase) {
  // Accepts TCP but never answers the TLS handshake.
  asio::io_context io;
  asio::ip::tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = acc.local_endpoint().port();
  g::ChannelOptions o;
  o.connect_timeout = 300ms;
  auto ch = make("https://127.0.0.1:" + std::to_string(port), o);
  auto start = std::chrono::steady_clock::now();
  auto r = call(ch, "/x.Y/Z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "error trying to connect: connect timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Channel, CancellingAQueuedCallEndsIt) {
  // The connection never comes up: TCP is accepted, the TLS handshake never answered.
  asio::io_context io;
  asio::ip::tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto ch = make("https://127.0.0.1:" + std::to_string(acc.local_endpoint().port()));
  auto start = std::chrono::steady_clock::now();
  auto r = cancel_after(g::unary<g::BytesCodec>(ch, "/x.Y/Z", "payload"), 100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// Calls beyond the queue in front of a dialling connection wait for room: none is lost,
// none fails for want of room, and a waiting call can be cancelled.
TEST(Channel, CallsBeyondTheQueueWaitForRoom) {
  // The connection never comes up: TCP is accepted, the TLS handshake never answered.
  asio::io_context io;
  asio::ip::tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto ch = make("https://127.0.0.1:" + std::to_string(acc.local_endpoint().port()));
  // All calls start on one worker, in order: the first kMaxWaitingCalls take the room.
  auto ex = rt::block_on(own_executor());
  const std::size_t total = g::kMaxWaitingCalls + 6;
  std::vector<asio::cancellation_signal> signals(total);
  std::vector<std::future<Unary>> calls;
  for (std::size_t i = 0; i < total; ++i) {
    calls.push_back(asio::co_spawn(ex, g::unary<g::BytesCodec>(ch, "/x.Y/Z", std::to_string(i)),
                                   asio::bind_cancellation_slot(signals[i].slot(), asio::use_future)));
  }
  ASSERT_TRUE(eventually([&] { return g::detail::calls_waiting_for_room(ch) == 6; }));
  auto cancel = [&](std::size_t i) {
    asio::post(ex, [&signals, i] { signals[i].emit(asio::cancellation_type::terminal); });
  };
  auto ended = [&](std::size_t i) { return calls[i].wait_for(5s) == std::future_status::ready; };

  cancel(total - 1);  // waiting for room
  ASSERT_TRUE(ended(total - 1));
  auto gave_up = calls[total - 1].get();
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error().code, Code::Cancelled);
  EXPECT_EQ(g::detail::calls_waiting_for_room(ch), 5u);

  cancel(0);  // queued: its room goes to the first waiting call
  ASSERT_TRUE(ended(0));
  EXPECT_EQ(calls[0].get().error().code, Code::Cancelled);
  EXPECT_TRUE(eventually([&] { return g::detail::calls_waiting_for_room(ch) == 4; }));
  // Let the admitted call reach the connection: the worker granted it the room within the
  // handler it may still be running, and it goes next.
  std::promise<void> turn;
  asio::post(ex, [&] { asio::post(ex, [&turn] { turn.set_value(); }); });
  turn.get_future().wait();
  for (std::size_t i = 1; i < total - 1; ++i) {
    EXPECT_EQ(calls[i].wait_for(0s), std::future_status::timeout) << i;
  }

  // Closing ends the queued calls as the connection's, and the waiting ones as not sent.
  ch.close();
  std::map<std::pair<Code, std::string>, std::size_t> outcomes;
  for (std::size_t i = 1; i < total - 1; ++i) {
    ASSERT_TRUE(ended(i)) << i;
    auto r = calls[i].get();
    ASSERT_FALSE(r) << i;
    ++outcomes[{r.error().code, r.error().message}];
  }
  const std::map<std::pair<Code, std::string>, std::size_t> want = {
      {{Code::Unavailable, "channel closed"}, g::kMaxWaitingCalls},
      {{Code::Unknown, "Service was not ready: transport error"}, 4},
  };
  EXPECT_EQ(outcomes, want);
}

// Accepts TCP connections, sends `greeting` on each (nothing: a node that never speaks HTTP/2),
// then nothing more, and reads nothing.
class MuteNode {
 public:
  explicit MuteNode(std::string greeting = "") : greeting_(std::move(greeting)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~MuteNode() {
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int accepted() const { return accepted_.load(); }

 private:
  void accept() {
    acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      ++accepted_;
      if (!greeting_.empty()) asio::write(socket, asio::buffer(greeting_), ec);
      sockets_.push_back(std::move(socket));
      accept();
    });
  }
  std::string greeting_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::vector<asio::ip::tcp::socket> sockets_;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Calls that wait on a connection the node never spoke HTTP/2 on (before its SETTINGS, one call
// goes out) fail with the connection's error when it dies, as the call sent on it does, in the
// same words: sent again on a new connection, each would wait out another keep-alive timeout
// there. The node says nothing, or answers in HTTP/1.1 or with bytes that are no HTTP/2.
TEST(Channel, CallsWaitingOnAConnectionTheNodeNeverSpokeOnFailWithIt) {
  const struct {
    std::string greeting;
    std::string error;
  } nodes[] = {
      {"", "keep-alive ping timed out"},
      {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", "HTTP/2 connection closed"},
      {std::string(64, '\xff'), "HTTP/2 connection closed"},
  };
  for (const auto& n : nodes) {
    for (int calls : {10, 100}) {
      SCOPED_TRACE(testing::Message() << n.error << ", " << calls << " calls");
      MuteNode node(n.greeting);
      g::ChannelOptions o = g::ChannelOptions::full_node();
      o.keepalive_interval = 100ms;
      o.keepalive_timeout = 400ms;
      auto ch = make(node.url(), o);
      std::vector<std::future<Unary>> fs;
      for (int i = 0; i < calls; ++i) {
        fs.push_back(asio::co_spawn(rt::executor(), g::unary<g::BytesCodec>(ch, "/x.Y/Z", std::to_string(i)),
                                    asio::use_future));
      }
      for (auto& f : fs) {
        ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
        auto r = f.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, Code::Unavailable);
        EXPECT_EQ(r.error().message, n.error);
      }
      // A node that answers ends the connection at once: calls made after that dial anew.
      if (n.greeting.empty()) {
        EXPECT_EQ(node.accepted(), 1);
      }
    }
  }
}

// A node that announces SETTINGS_MAX_CONCURRENT_STREAMS 0 keeps every call waiting in the
// client. The client still pings it: once it stops answering, the connection ends, and the call
// goes out again (it never reached the node) on a new one, where it is the one call that goes
// out before the node's SETTINGS, and fails with that connection.
TEST(Channel, ACallWaitingBehindALimitOfZeroOutlivesNoDeadNode) {
  // SETTINGS with SETTINGS_MAX_CONCURRENT_STREAMS (3) = 0.
  MuteNode node(std::string("\x00\x00\x06\x04\x00\x00\x00\x00\x00" "\x00\x03\x00\x00\x00\x00", 15));
  g::ChannelOptions o = g::ChannelOptions::full_node();
  o.keepalive_interval = 100ms;
  o.keepalive_timeout = 400ms;
  auto connected = rt::block_on(g::Channel::connect(node.url(), o));
  ASSERT_TRUE(connected);
  ASSERT_TRUE(eventually([&] { return g::detail::connection_records(*connected).value_or(g::detail::ConnectionRecords{}).settings_received; }));
  auto waiting = asio::co_spawn(rt::executor(), g::unary<g::BytesCodec>(*connected, "/x.Y/Z", "waits"), asio::use_future);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the dead connection was kept";
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "keep-alive ping timed out");
  EXPECT_EQ(node.accepted(), 2);
}

TEST(Channel, EagerConnectErrors) {
  auto refused = rt::block_on(g::Channel::connect("http://127.0.0.1:1", {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "transport error");
  auto bad = rt::block_on(g::Channel::connect("", {}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid URI");
}

TEST(Channel, ClosedChannelSendsNothing) {
  auto ch = make("http://127.0.0.1:1");
  ch.close();
  auto r = call(ch, "/x.Y/Z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Unknown);
  EXPECT_EQ(r.error().message, "Service was not ready: transport error");
  EXPECT_FALSE(ch.ready());
}

// ---------------------------------------------------------------- TLS peer

TEST(Tls, VerifiesAgainstTrustedRootsAndHost) {
  PeerProcess peer("tls_peer.py", {"localhost", "127.0.0.1"}, 2);
  std::string ca = read_file(peer.line(1));

  // The peer's CA is not among the web roots: each call tries the handshake again.
  auto plain = make(peer.url("https", "localhost"));
  for (int i = 0; i < 2; ++i) {
    auto untrusted = call(plain, "/h2.Peer/Echo", "x");
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().code, Code::Unavailable);
    EXPECT_NE(untrusted.error().message.find("tls handshake error"), std::string::npos)
        << untrusted.error().message;
  }

  g::ChannelOptions o;
  o.extra_roots_pem = ca;
  for (const char* host : {"localhost", "127.0.0.1"}) {
    auto ch = make(peer.url("https", host), o);
    auto r = call(ch, "/h2.Peer/Headers", "x");
    ASSERT_TRUE(r) << host << ": " << r.error().to_string();
    EXPECT_NE(r->message.find("[\":scheme\", \"https\"]"), std::string::npos);
  }
}

TEST(Tls, WrongHostFails) {
  PeerProcess peer("tls_peer.py", {"other.example"}, 2);
  g::ChannelOptions o;
  o.extra_roots_pem = read_file(peer.line(1));
  auto r = call(make(peer.url("https", "localhost"), o), "/h2.Peer/Echo", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("tls handshake error"), std::string::npos) << r.error().message;
}

// Channels share the process's one TLS context (its roots read once); a channel given extra
// roots has its own, and an http channel none.
TEST(Tls, ChannelsShareOneContext) {
  auto first = make("https://127.0.0.1:1");
  auto second = make("https://localhost:2");
  ASSERT_NE(g::detail::tls_context(first), nullptr);
  EXPECT_EQ(g::detail::tls_context(first), g::detail::tls_context(second));
  EXPECT_EQ(g::detail::tls_context(make("http://127.0.0.1:1")), nullptr);
  g::ChannelOptions o;
  o.extra_roots_pem = std::string(platform::tls::web_roots_pem().substr(0, platform::tls::web_roots_pem().find(
                                                                              "-----END CERTIFICATE-----\n") + 26));
  auto own = make("https://127.0.0.1:1", o);
  ASSERT_NE(g::detail::tls_context(own), nullptr);
  EXPECT_NE(g::detail::tls_context(own), g::detail::tls_context(first));
  EXPECT_EQ(platform::tls::web_roots_reads(), 1u);
}

TEST(Tls, ExtraRootsMustBeCertificates) {
  g::ChannelOptions o;
  o.extra_roots_pem = "junk";
  auto ch = g::Channel::create("https://x", o);
  ASSERT_FALSE(ch);
  EXPECT_EQ(ch.error().code, Code::Unknown);
  EXPECT_EQ(ch.error().message, "invalid extra root certificates");
}

}  // namespace
