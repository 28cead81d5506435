#include <gtest/gtest.h>

#include <functional>

#include "platform/grpc/tests/h2_test_server.hpp"

namespace g = platform::grpc;
using g::Code;
using g::testing::Headers;
using g::testing::TestServer;

namespace {

g::RequestHead head(std::string path = "/pkg.Svc/Call") {
  return g::RequestHead{"http", "node.example:9000", std::move(path), {}};
}

// The request frame of one message.
g::Frame request(std::string_view message) {
  std::string framed = g::frame_message(message);
  return g::Frame(framed.begin(), framed.end());
}

g::SessionOptions full_node_options() {
  g::SessionOptions o;
  o.accept_encodings = {"zstd", "identity"};
  return o;
}

const Headers kOkHeaders = {{":status", "200"}, {"content-type", "application/grpc"}};
const Headers kOkTrailers = {{"grpc-status", "0"}};

struct Fixture : ::testing::Test {
  g::ClientSession client{full_node_options()};
  TestServer server;

  std::int32_t open(std::string payload = "req") {
    auto id = client.submit(head(), request(payload));
    EXPECT_TRUE(id.has_value());
    g::testing::pump(client, server);
    return *id;
  }
  g::StreamEvents& ev(std::int32_t id) { return *client.events(id); }
};

TEST_F(Fixture, RequestCarriesGrpcHeadersAndOneFrame) {
  g::RequestHead h = head("/mirn.rpc.LedgerService/GetObject");
  h.metadata.append("x-extra", "1");
  auto id = *client.submit(h, request("abc"));
  g::testing::pump(client, server);
  const auto& req = server.requests[id];
  Headers want = {{":method", "POST"},
                  {":scheme", "http"},
                  {":path", "/mirn.rpc.LedgerService/GetObject"},
                  {":authority", "node.example:9000"},
                  {"content-type", "application/grpc"},
                  {"te", "trailers"},
                  {"grpc-accept-encoding", "zstd,identity"},
                  {"x-extra", "1"}};
  EXPECT_EQ(req.headers, want);
  EXPECT_EQ(req.body, std::string("\x00\x00\x00\x00\x03" "abc", 8));
  EXPECT_TRUE(req.ended);
}

TEST_F(Fixture, SettingsRefusePushAndBoundHeaders) {
  open();
  EXPECT_EQ(server.remote_setting(NGHTTP2_SETTINGS_ENABLE_PUSH), 0u);
  EXPECT_EQ(server.remote_setting(NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE), 64u << 10);
  EXPECT_EQ(server.remote_setting(NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE), 1u << 20);
}

TEST(Session, NoAcceptEncodingWhenNoneConfigured) {
  g::ClientSession client{g::SessionOptions{}};
  TestServer server;
  auto id = *client.submit(head(), request(""));
  g::testing::pump(client, server);
  for (const auto& [k, v] : server.requests[id].headers) {
    EXPECT_NE(k, "grpc-accept-encoding");
    EXPECT_NE(k, "grpc-encoding");
  }
  EXPECT_EQ(server.requests[id].body, std::string(5, '\0'));
}

class FrameSizes : public Fixture, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FrameSizes, UnaryAnswerAcrossDataFrames) {
  auto id = open();
  server.headers(id, {{":status", "200"}, {"content-type", "application/grpc"}, {"x-h", "1"}});
  server.data(id, g::frame_message("first") + g::frame_message("second"), GetParam(),
              Headers{{"grpc-status", "0"}, {"x-t", "2"}});
  g::testing::pump(client, server, GetParam() == 1 ? 1 : 0);
  auto& e = ev(id);
  ASSERT_TRUE(e.headers_ready);
  EXPECT_EQ(e.headers.get("x-h"), "1");
  EXPECT_EQ(e.headers.get("content-type"), "application/grpc");
  ASSERT_EQ(e.messages.size(), 2u);
  EXPECT_EQ(e.messages[0], "first");
  EXPECT_EQ(e.messages[1], "second");
  ASSERT_TRUE(e.final);
  EXPECT_EQ(e.final->code, Code::Ok);
  EXPECT_EQ(e.final->metadata.get("x-t"), "2");
  EXPECT_FALSE(e.final->metadata.get("grpc-status"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameSizes, ::testing::Values(1, 3, 5, 6, 16384));

// A call's record is built from hand-overs: each event reaches it once, in order, and the
// session still knows how its stream ended.
TEST_F(Fixture, HandOverGivesEachEventOnce) {
  auto id = open();
  server.headers(id, {{":status", "200"}, {"x-h", "1"}});
  g::testing::pump(client, server);
  g::StreamEvents call;
  auto first = client.take_events(id);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->headers_ready);
  EXPECT_FALSE(first->final);
  call.merge(std::move(*first));

  server.data(id, g::frame_message("a") + g::frame_message("b"), 100, kOkTrailers);
  g::testing::pump(client, server);
  auto second = client.take_events(id);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->headers_ready) << "headers are handed over once";
  call.merge(std::move(*second));
  EXPECT_EQ(call.headers.get("x-h"), "1");
  EXPECT_EQ(call.messages, (std::deque<std::string>{"a", "b"}));
  ASSERT_TRUE(call.final);
  EXPECT_EQ(call.final->code, Code::Ok);
  EXPECT_EQ(client.open_streams(), 0u);
  auto third = client.take_events(id);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->messages.empty());
  EXPECT_FALSE(third->final);
  client.release(id);
  EXPECT_FALSE(client.take_events(id));
}

TEST_F(Fixture, TrailersOnlyAnswer) {
  auto id = open();
  server.headers(id, {{":status", "200"}, {"grpc-status", "5"}, {"grpc-message", "gone%21"},
                      {"x-m", "v"}}, true);
  g::testing::pump(client, server);
  auto& e = ev(id);
  EXPECT_TRUE(e.headers_ready);
  EXPECT_TRUE(e.trailers_only);
  EXPECT_TRUE(e.headers.empty());
  ASSERT_TRUE(e.final);
  EXPECT_EQ(e.final->code, Code::NotFound);
  EXPECT_EQ(e.final->message, "gone!");
  EXPECT_EQ(e.final->metadata.get("x-m"), "v");
}

struct HttpStatusCase {
  const char* name;
  Headers headers;
  bool end_stream;  // else a body follows
  Code code;
  std::string message;
  bool reset;  // the client resets the stream
};
class HttpStatus : public Fixture, public ::testing::WithParamInterface<HttpStatusCase> {};

// The HTTP status decides only when the answer carries no grpc-status.
TEST_P(HttpStatus, GrpcStatusWinsOverTheHttpStatus) {
  const auto& c = GetParam();
  auto id = open();
  server.headers(id, c.headers, c.end_stream);
  if (!c.end_stream) server.data(id, "busy", 100, std::nullopt);
  g::testing::pump(client, server);
  ASSERT_TRUE(ev(id).final);
  EXPECT_EQ(ev(id).final->code, c.code);
  EXPECT_EQ(ev(id).final->message, c.message);
  EXPECT_EQ(server.requests[id].reset_code.has_value(), c.reset);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpStatus,
    ::testing::Values(
        HttpStatusCase{"ProxyPage503", {{":status", "503"}, {"content-type", "text/plain"}}, false,
                       Code::Unavailable, "unexpected HTTP status code 503", true},
        HttpStatusCase{"Bare429", {{":status", "429"}}, true, Code::Unavailable,
                       "unexpected HTTP status code 429", false},
        HttpStatusCase{"TrailersOnly503WithStatus8",
                       {{":status", "503"}, {"content-type", "application/grpc"}, {"grpc-status", "8"},
                        {"grpc-message", "slow%20down"}},
                       true, Code::ResourceExhausted, "slow down", false},
        HttpStatusCase{"TrailersOnly404WithStatus5", {{":status", "404"}, {"grpc-status", "5"}}, true,
                       Code::NotFound, "", false},
        HttpStatusCase{"Headers500WithStatusThenBody", {{":status", "500"}, {"grpc-status", "14"}, {"grpc-message", "down"}},
                       false, Code::Unavailable, "down", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fixture, TrailersOnlyNon200KeepsTheNodeMetadata) {
  auto id = open();
  server.headers(id, {{":status", "503"}, {"grpc-status", "8"}, {"x-retry", "later"}}, true);
  g::testing::pump(client, server);
  ASSERT_TRUE(ev(id).final);
  EXPECT_TRUE(ev(id).trailers_only);
  EXPECT_EQ(ev(id).final->metadata.get("x-retry"), "later");
  EXPECT_FALSE(ev(id).final->metadata.get("grpc-status"));
}

TEST_F(Fixture, EndOfStreamWithoutStatusIsAnError) {
  auto id = open();
  server.headers(id, kOkHeaders);
  server.data(id, g::frame_message("m"), 100, std::nullopt);
  g::testing::pump(client, server);
  ASSERT_TRUE(ev(id).final);
  EXPECT_EQ(ev(id).final->code, Code::Internal);
  EXPECT_EQ(ev(id).messages.size(), 1u);
}

TEST_F(Fixture, TooLargeMessageFailsAndResetsTheStream) {
  auto id = open();
  server.headers(id, kOkHeaders);
  server.data(id, std::string("\x00\xff\xff\xff\xff", 5), 100, std::nullopt);
  g::testing::pump(client, server);
  ASSERT_TRUE(ev(id).final);
  EXPECT_EQ(ev(id).final->code, Code::OutOfRange);
  EXPECT_EQ(server.requests[id].reset_code, NGHTTP2_CANCEL);
}

struct ResetCase {
  std::uint32_t h2;
  Code code;
  bool unprocessed;  // the request is handed back to go out again
};
class Resets : public Fixture, public ::testing::WithParamInterface<ResetCase> {};

// Only REFUSED_STREAM says the node did not process the stream; ENHANCE_YOUR_CALM does not.
TEST_P(Resets, ServerResetMapsToCodeAndConnectionSurvives) {
  auto id = open();
  server.reset(id, GetParam().h2);
  g::testing::pump(client, server);
  ASSERT_TRUE(ev(id).final);
  EXPECT_EQ(ev(id).final->code, GetParam().code);
  EXPECT_EQ(ev(id).final->message.rfind("stream reset by server: ", 0), 0u);
  auto back = client.take_unprocessed(id);
  EXPECT_EQ(back.has_value(), GetParam().unprocessed);
  if (back) {
    EXPECT_EQ(*back, request("req"));
  }
  client.release(id);

  auto id2 = open();
  server.headers(id2, kOkHeaders);
  server.data(id2, g::frame_message("ok"), 100, kOkTrailers);
  g::testing::pump(client, server);
  ASSERT_TRUE(ev(id2).final);
  EXPECT_EQ(ev(id2).final->code, Code::Ok);
}

INSTANTIATE_TEST_SUITE_P(Codes, Resets,
                         ::testing::Values(ResetCase{NGHTTP2_CANCEL, Code::Cancelled, false},
                                           ResetCase{NGHTTP2_REFUSED_STREAM, Code::Unavailable, true},
                                           ResetCase{NGHTTP2_ENHANCE_YOUR_CALM, Code::ResourceExhausted, false},
                                           ResetCase{NGHTTP2_INADEQUATE_SECURITY, Code::PermissionDenied, false},
                                           ResetCase{NGHTTP2_INTERNAL_ERROR, Code::Internal, false},
                                           ResetCase{NGHTTP2_PROTOCOL_ERROR, Code::Internal, false}));

TEST_F(Fixture, GoawayFailsLaterStreamsAndLetsEarlierOnesFinish) {
  auto a = open();
  auto b = open();
  ASSERT_LT(a, b);
  server.goaway(a);
  g::testing::pump(client, server);
  ASSERT_TRUE(ev(b).final);
  EXPECT_EQ(ev(b).final->code, Code::Unavailable);
  EXPECT_FALSE(ev(a).final);
  EXPECT_TRUE(client.going_away());
  EXPECT_FALSE(client.submit(head(), request("x")).has_value());
  server.headers(a, kOkHeaders);
  server.data(a, g::frame_message("done"), 100, kOkTrailers);
  g::testing::pump(client, server);
  ASSERT_TRUE(ev(a).final);
  EXPECT_EQ(ev(a).final->code, Code::Ok);
  EXPECT_EQ(ev(a).messages.front(), "done");
}

// Which ended streams the node never processed, so that their requests may go out again, and
// which it may have processed. Each case is a script of the node's (and the connection's) moves
// on streams "a" (sent first), "b" (sent next, or held back by a limit of one stream).
struct NeverProcessedCase {
  const char* name;
  std::uint32_t limit;  // the node's SETTINGS_MAX_CONCURRENT_STREAMS
  std::function<void(TestServer&, g::ClientSession&, std::int32_t a, std::int32_t b)> moves;
  bool a_unprocessed;
  bool b_unprocessed;
  const char* b_end;  // b's end as the call sees it, unchanged by the hand-back
};
class NeverProcessed : public ::testing::TestWithParam<NeverProcessedCase> {};

const g::Status kClosedByServer(Code::Unavailable, "connection closed by server");

TEST_P(NeverProcessed, OnlyAnUnprocessedStreamHandsItsRequestBack) {
  const auto& c = GetParam();
  g::ClientSession client{full_node_options()};
  TestServer server(c.limit);
  auto a = *client.submit(head(), request("first"));
  g::testing::pump(client, server);
  auto b = *client.submit(head(), request("second"));
  g::testing::pump(client, server);
  EXPECT_EQ(server.requests.count(b), c.limit > 1 ? 1u : 0u);
  c.moves(server, client, a, b);
  g::testing::pump(client, server);
  // The connection is gone in the end: every stream has ended.
  client.fail_all(kClosedByServer);
  ASSERT_EQ(client.events(b)->final->message, c.b_end);
  auto a_back = client.take_unprocessed(a);
  auto b_back = client.take_unprocessed(b);
  EXPECT_EQ(a_back.has_value(), c.a_unprocessed);
  EXPECT_EQ(b_back.has_value(), c.b_unprocessed);
  // The request as it was submitted, whether it went out or not; the stream is forgotten.
  if (a_back) {
    EXPECT_EQ(*a_back, request("first"));
  }
  if (b_back) {
    EXPECT_EQ(*b_back, request("second"));
    EXPECT_EQ(client.events(b), nullptr);
  }
  if (c.limit == 1) {
    EXPECT_EQ(server.requests.count(b), 0u) << "the held-back stream went out";
  }
}

// The stream held back ends at the GOAWAY, not once the open one ends (which may be never);
// then the open one ends and its slot frees.
void end_after_goaway(TestServer& s, g::ClientSession& c, std::int32_t a, std::int32_t b) {
  g::testing::pump(c, s);
  EXPECT_TRUE(c.events(b)->final) << "the held-back stream waits behind the open one";
  s.headers(a, kOkHeaders);
  s.data(a, g::frame_message("done"), 100, kOkTrailers);
}

const auto kNoMoves = [](TestServer&, g::ClientSession&, std::int32_t, std::int32_t) {};

INSTANTIATE_TEST_SUITE_P(
    Ends, NeverProcessed,
    ::testing::Values(
        NeverProcessedCase{"ConnectionLostWithoutGoaway", 100, kNoMoves, false, false,
                           "connection closed by server"},
        NeverProcessedCase{"HeldBackWhenTheConnectionIsLost", 1, kNoMoves, false, true,
                           "connection closed by server"},
        NeverProcessedCase{"Refused", 100,
                           [](TestServer& s, g::ClientSession&, std::int32_t, std::int32_t b) {
                             s.reset(b, NGHTTP2_REFUSED_STREAM);
                           },
                           false, true, "stream reset by server: REFUSED_STREAM"},
        NeverProcessedCase{"RefusedAfterItsHeaders", 100,
                           [](TestServer& s, g::ClientSession& c, std::int32_t, std::int32_t b) {
                             s.headers(b, kOkHeaders);
                             g::testing::pump(c, s);
                             s.reset(b, NGHTTP2_REFUSED_STREAM);
                           },
                           false, false, "stream reset by server: REFUSED_STREAM"},
        NeverProcessedCase{"AboveTheLastStreamOfAGoaway", 100,
                           [](TestServer& s, g::ClientSession&, std::int32_t a, std::int32_t) {
                             s.goaway(a);
                           },
                           false, true, "connection going away (GOAWAY)"},
        NeverProcessedCase{"AboveTheLastStreamOfAGoawayAfterItsHeaders", 100,
                           [](TestServer& s, g::ClientSession& c, std::int32_t a, std::int32_t b) {
                             s.headers(b, kOkHeaders);
                             g::testing::pump(c, s);
                             s.goaway(a);
                           },
                           false, false, "connection going away (GOAWAY)"},
        NeverProcessedCase{"AtTheLastStreamOfAGoaway", 100,
                           [](TestServer& s, g::ClientSession&, std::int32_t, std::int32_t b) {
                             s.goaway(b);
                           },
                           false, false, "connection closed by server"},
        NeverProcessedCase{"HeldBackWhenAGoawayArrives", 1,
                           [](TestServer& s, g::ClientSession& c, std::int32_t a, std::int32_t b) {
                             s.goaway(a);
                             end_after_goaway(s, c, a, b);
                           },
                           false, true, "connection going away (GOAWAY)"},
        // A GOAWAY that names every stream (the first of a graceful shutdown): nothing new goes
        // out, and the stream held back ends at once without having gone out.
        NeverProcessedCase{"HeldBackWhenAGoawayOfTheLargestIdArrives", 1,
                           [](TestServer& s, g::ClientSession& c, std::int32_t a, std::int32_t b) {
                             s.goaway(0x7fffffff);
                             end_after_goaway(s, c, a, b);
                           },
                           false, true, "connection going away (GOAWAY)"},
        NeverProcessedCase{"ResetWithEnhanceYourCalm", 100,
                           [](TestServer& s, g::ClientSession&, std::int32_t, std::int32_t b) {
                             s.reset(b, NGHTTP2_ENHANCE_YOUR_CALM);
                           },
                           false, false, "stream reset by server: ENHANCE_YOUR_CALM"}),
    [](const auto& info) { return std::string(info.param.name); });

// Until the node's first SETTINGS arrive, one stream goes out; the SETTINGS then set the limit,
// to the node's SETTINGS_MAX_CONCURRENT_STREAMS, or to none when they do not name it (nghttp2
// 1.52 lifts its assumed value then as well).
TEST(Session, OneStreamUntilTheNodesSettingsThenTheirLimit) {
  const std::pair<std::optional<std::uint32_t>, std::size_t> cases[] = {
      {std::nullopt, 5}, {2u, 2}, {100u, 5}};
  for (const auto& [limit, then] : cases) {
    SCOPED_TRACE(limit ? std::to_string(*limit) : "no limit named");
    g::ClientSession client{full_node_options()};
    TestServer server(limit);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.submit(head(), request(std::to_string(i))));
    server.receive(client.take_output());  // nothing of the node's has arrived
    EXPECT_EQ(server.requests.size(), 1u);
    g::testing::pump(client, server);
    EXPECT_EQ(server.requests.size(), then);
  }
}

// A stream submitted while can_open() goes out at once: the streams nghttp2 has not closed are
// fewer than the node's limit (one until its SETTINGS). A stream the client resets counts until
// its RST_STREAM is taken to send, and so does one withdrawn before its HEADERS left (nghttp2
// closes it when it reaches it in its queue); a GOAWAY ends it all.
TEST(Session, CanOpenWhileTheStreamsNotClosedAreFewerThanTheLimit) {
  {
    g::ClientSession client{full_node_options()};
    TestServer server(2);
    EXPECT_TRUE(client.can_open());
    ASSERT_TRUE(client.submit(head(), request("first")));
    EXPECT_FALSE(client.can_open()) << "one stream until the node's SETTINGS";
    g::testing::pump(client, server);
    EXPECT_TRUE(client.can_open());
    server.goaway(0x7fffffff);
    g::testing::pump(client, server);
    EXPECT_FALSE(client.can_open());
  }
  struct Case {
    const char* name;
    bool sent;  // the stream went out before it was freed
    std::function<void(TestServer&, g::ClientSession&, std::int32_t)> free;
    bool at_once;  // free before the client's output is taken
  };
  const Case cases[] = {
      {"answered", true,
       [](TestServer& s, g::ClientSession& c, std::int32_t id) {
         s.headers(id, kOkHeaders);
         s.data(id, g::frame_message("done"), 100, kOkTrailers);
         g::testing::pump(c, s);
       },
       true},
      {"reset by the node", true,
       [](TestServer& s, g::ClientSession& c, std::int32_t id) {
         s.reset(id, NGHTTP2_CANCEL);
         g::testing::pump(c, s);
       },
       true},
      {"reset by the client", true, [](TestServer&, g::ClientSession& c, std::int32_t id) { c.cancel(id); }, false},
      {"withdrawn before its HEADERS left", false,
       [](TestServer&, g::ClientSession& c, std::int32_t id) { c.cancel(id); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g::ClientSession client{full_node_options()};
    TestServer server(1);
    g::testing::pump(client, server);  // the SETTINGS both ways
    auto id = *client.submit(head(), request("one"));
    EXPECT_FALSE(client.can_open());
    if (c.sent) g::testing::pump(client, server);
    c.free(server, client, id);
    EXPECT_EQ(client.can_open(), c.at_once);
    g::testing::pump(client, server);
    EXPECT_TRUE(client.can_open());
    EXPECT_EQ(server.requests.count(id), c.sent ? 1u : 0u);
    EXPECT_EQ(client.unsent_frames(), 0u);
  }
}

TEST_F(Fixture, CancelSendsRstCancel) {
  auto id = open();
  client.cancel(id);
  g::testing::pump(client, server);
  EXPECT_EQ(server.requests[id].reset_code, NGHTTP2_CANCEL);
  EXPECT_EQ(client.events(id), nullptr);
}

// A stream beyond the peer's SETTINGS_MAX_CONCURRENT_STREAMS waits inside nghttp2 for a slot.
// Cancelled there, it must never go out: sent once a slot frees, it would hold that slot on
// the peer with nobody listening.
TEST(Session, AStreamHeldBackByThePeersLimitAndCancelledNeverGoesOut) {
  g::ClientSession client{full_node_options()};
  TestServer server(1);
  auto first = *client.submit(head(), request("first"));
  g::testing::pump(client, server);  // the peer's limit is known from here on
  auto held = *client.submit(head(), request("held"));
  g::testing::pump(client, server);
  ASSERT_EQ(server.requests.count(held), 0u) << "the limit did not hold the stream back";
  client.cancel(held);
  EXPECT_EQ(client.events(held), nullptr);

  // The first stream ends: its slot is free again.
  server.headers(first, kOkHeaders);
  server.data(first, g::frame_message("done"), 16384, kOkTrailers);
  g::testing::pump(client, server);
  EXPECT_EQ(client.events(first)->final->code, Code::Ok);
  client.release(first);
  auto later = *client.submit(head(), request("later"));
  g::testing::pump(client, server);

  EXPECT_EQ(server.requests.count(held), 0u) << "the cancelled stream went out";
  ASSERT_EQ(server.requests.count(later), 1u);
  EXPECT_EQ(server.requests[later].body, g::frame_message("later"));
}

TEST_F(Fixture, FlowControlWaitsForTheCallToTakeMessages) {
  auto id = open();
  server.headers(id, kOkHeaders);
  std::string payload(256 << 10, 'z');
  std::string all;
  for (int i = 0; i < 16; ++i) all += g::frame_message(payload);  // 4 MiB in all
  server.data(id, all, 16384, kOkTrailers);
  g::testing::pump(client, server);
  auto& e = ev(id);
  // Without the messages being taken, at most about one stream window more arrives.
  EXPECT_LT(e.messages.size(), 16u);
  EXPECT_FALSE(e.final);
  std::size_t got = 0;
  for (int round = 0; round < 100 && !e.final; ++round) {
    got += e.messages.size();
    client.message_taken(id, e.messages.size());
    e.messages.clear();
    g::testing::pump(client, server);
  }
  got += e.messages.size();
  EXPECT_EQ(got, 16u);
  ASSERT_TRUE(e.final);
  EXPECT_EQ(e.final->code, Code::Ok);
}

TEST_F(Fixture, ConnectionLossFailsOpenStreams) {
  auto id = open();
  client.fail_all(g::Status(Code::Unavailable, "connection closed"));
  ASSERT_TRUE(ev(id).final);
  EXPECT_EQ(ev(id).final->code, Code::Unavailable);
  std::string junk = "this is not HTTP/2 at all, not even close to a frame header....";
  g::ClientSession c2{g::SessionOptions{}};
  TestServer s2;
  auto id2 = *c2.submit(head(), request("x"));
  g::testing::pump(c2, s2);
  c2.receive(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size());
  EXPECT_FALSE(c2.take_output().empty());  // GOAWAY
  EXPECT_FALSE(c2.alive());
  ASSERT_TRUE(c2.events(id2)->final);
  EXPECT_EQ(c2.events(id2)->final->code, Code::Unavailable);
}

TEST(Session, OversizedHeaderListFailsTheStream) {
  g::SessionOptions o;
  o.max_header_list = 4096;
  g::ClientSession client{o};
  TestServer server;
  auto id = *client.submit(head(), request("x"));
  g::testing::pump(client, server);
  server.headers(id, {{":status", "200"}, {"x-big", std::string(5000, 'h')}});
  g::testing::pump(client, server);
  ASSERT_TRUE(client.events(id)->final);
  EXPECT_EQ(client.events(id)->final->code, Code::Internal);
  EXPECT_EQ(client.events(id)->final->message, "response header list too large");
}

// A header block that breaks HTTP's rules (an upper-case field name) is a stream error, and a
// PING of seven bytes right after it a connection error. The stream ends with its own error
// however the bytes are cut: nghttp2 drops the queued RST_STREAM when the connection fails in
// the same bytes, which used to turn the stream's end into "HTTP/2 connection closed".
TEST(Session, StreamErrorBeforeAConnectionErrorKeepsItsStatus) {
  const std::string settings("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9);
  // HEADERS on stream 1, END_HEADERS: ":status: 200" (static index 8), then "X-Bad: 1" literal.
  const std::string headers("\x00\x00\x0a\x01\x04\x00\x00\x00\x01"
                            "\x88\x00\x05X-Bad\x01\x31", 19);
  const std::string ping("\x00\x00\x07\x06\x00\x00\x00\x00\x00" "1234567", 16);
  const std::string bytes = settings + headers + ping;
  for (std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{20}}) {
    g::ClientSession client{full_node_options()};
    auto id = client.submit(head(), request("req"));
    ASSERT_TRUE(id);
    client.take_output();
    bool alive = true;
    for (std::size_t off = 0; off < bytes.size() && alive; off += piece) {
      alive = client.receive(reinterpret_cast<const std::uint8_t*>(bytes.data()) + off,
                             std::min(piece, bytes.size() - off));
      client.take_output();
    }
    EXPECT_FALSE(client.alive()) << piece;
    auto ev = client.take_events(*id);
    ASSERT_TRUE(ev && ev->final) << piece;
    EXPECT_EQ(ev->final->code, Code::Internal) << piece;
    EXPECT_EQ(ev->final->message, "stream error: PROTOCOL_ERROR") << piece;
  }
}

// Response headers in a HEADERS and a CONTINUATION frame, read a byte at a time. nghttp2 (1.52
// as patched in Debian) counted each piece of a CONTINUATION frame's header as a frame against
// its CONTINUATION limit and failed the connection ("Too many CONTINUATION frames following a
// HEADER frame"); the session now hands it frame headers whole.
TEST(Session, ContinuationReadByteByByte) {
  static const char kBytes[] =
      "\x00\x00\x00\x04\x00\x00\x00\x00\x00"                 // SETTINGS
      "\x00\x00\x01\x01\x00\x00\x00\x00\x01\x88"             // HEADERS: ":status: 200"
      "\x00\x00\x1f\x09\x04\x00\x00\x00\x01"                  // CONTINUATION, END_HEADERS:
      "\x00\x0c" "content-type" "\x10" "application/grpc"      //   a literal field
      "\x00\x00\x0f\x01\x05\x00\x00\x00\x01"                  // trailers, END_STREAM:
      "\x00\x0b" "grpc-status" "\x01" "0";                     //   "grpc-status: 0"
  const std::string bytes(kBytes, sizeof kBytes - 1);
  g::ClientSession client{full_node_options()};
  auto id = client.submit(head(), request("req"));
  ASSERT_TRUE(id);
  client.take_output();
  for (std::size_t off = 0; off < bytes.size(); ++off) {
    ASSERT_TRUE(client.receive(reinterpret_cast<const std::uint8_t*>(bytes.data()) + off, 1)) << off;
    client.take_output();
  }
  auto ev = client.take_events(*id);
  ASSERT_TRUE(ev && ev->headers_ready && ev->final);
  EXPECT_EQ(ev->headers.get("content-type"), "application/grpc");
  EXPECT_EQ(ev->final->code, Code::Ok);
}

}  // namespace
