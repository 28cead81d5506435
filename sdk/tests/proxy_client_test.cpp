// The download client: error texts, construction, and downloads against the HTTP peer
// in tests/peers/http_peer.py (direct, through proxies, and the fallback between them).
#include <gtest/gtest.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/core/tests/peak_rss.hpp"
#include "platform/grpc/tests/peer_process.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/proxy_client.hpp"

namespace sdk::proxy_client {
namespace {

namespace rt = platform::runtime;
using platform::grpc::testing::PeerProcess;
using namespace std::chrono_literals;

// 66 characters: the prefix and 64 hex digits, the text of a 32-byte id. Tests that share the peer
// put it in their paths, so a test that searches the peer's log for an id needs one with a
// different ending, as DirectSuccessAsksNoProxy has.
const std::string kId = "0x" + std::string(62, '0') + "ab";
const std::string kZeroKey = "k#" + std::string(192, '0');

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// What the HTTP peer's /bomb/... decodes to: `unit` repeated to `size` bytes.
std::string repeated(std::size_t size, std::string_view unit = "0123456789abcdef") {
  // Whole units are appended until the text is long enough, so `unit` must not be empty when
  // `size` is above zero, or the loop would not end.
  std::string s;
  while (s.size() < size) s += unit;
  // Cuts by bytes, not characters. A multi-byte unit stays whole at the end only if `size` is a
  // multiple of its length: 65535 bytes of the three-byte euro sign are 21845 complete characters,
  // while 65536 would end in a stray lead byte.
  s.resize(size);
  return s;
}

// ---- values ----------------------------------------------------------------------------

struct ErrorText {
  ProxyError error;
  const char* text;
};

class ProxyErrorText : public ::testing::TestWithParam<ErrorText> {};

// Compares the complete display text. The other tests in this file match these same texts inside
// longer messages and log lines, so changing a wording here means changing those as well.
TEST_P(ProxyErrorText, Displays) { EXPECT_EQ(GetParam().error.to_string(), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Variants, ProxyErrorText,
    ::testing::Values(
        ErrorText{ProxyError::no_proxy_addresses(), "No validators have proxy addresses configured"},
        ErrorText{ProxyError::all_failed(3, "Network error: x"), "All 3 validators failed, last error: Network error: x"},
        ErrorText{ProxyError::http_client("builder error"), "Failed to build HTTP client: builder error"},
        ErrorText{ProxyError::network("error sending request for url (http://127.0.0.1:9/)"),
                  "Network error: error sending request for url (http://127.0.0.1:9/)"},
        ErrorText{ProxyError::validator_error(404, "not found"), "Validator returned error 404: not found"},
        ErrorText{ProxyError::validator_error(500, ""), "Validator returned error 500: "},
        ErrorText{ProxyError::invalid_proxy_address("x: relative URL without a base"),
                  "Invalid proxy address format: x: relative URL without a base"}));

TEST(LossyUtf8, ReplacesEachMaximalIllFormedPart) {
  // The example of the Unicode Standard, section 3.9 (U+FFFD substitution of maximal subparts).
  Bytes in = {0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64};
  // F1 80 80 is a good start of a four-byte sequence that E1 breaks off, so three bytes give one
  // replacement. E1 80 and C2 give one each in the same way. After b and c, the continuation bytes
  // 80, 80 and BF have no lead byte and are replaced one by one.
  EXPECT_EQ(lossy_utf8(in), "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
  EXPECT_EQ(lossy_utf8(bytes("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80")), "gr\u00FC\u00DF \U0001F600");
  EXPECT_EQ(lossy_utf8({0xED, 0xA0, 0x80}), "\uFFFD\uFFFD\uFFFD");  // a surrogate: no valid prefix past ED
  EXPECT_EQ(lossy_utf8({0xC0, 0xAF}), "\uFFFD\uFFFD");              // overlong
  EXPECT_EQ(lossy_utf8({0x41, 0xF0, 0x9F, 0x98}), "A\uFFFD");        // cut short at the end
  EXPECT_EQ(lossy_utf8({}), "");
}

// The first bytes of a longer body: a sequence they leave incomplete is not the sender's
// fault, and is dropped; one that is ill-formed already is still replaced.
TEST(LossyUtf8, CutShortDropsOnlyTheSequenceTheCutLeftIncomplete) {
  // The same bytes without the flag give "A" and one replacement, as the test above checks. With
  // the flag, the three bytes that could still have become a four-byte character vanish.
  EXPECT_EQ(lossy_utf8({0x41, 0xF0, 0x9F, 0x98}, true), "A");
  EXPECT_EQ(lossy_utf8({0x41, 0xE2}, true), "A");
  EXPECT_EQ(lossy_utf8({0x41, 0xE0, 0x80}, true), "A\uFFFD\uFFFD");  // E0 80 begins nothing
  EXPECT_EQ(lossy_utf8({0x41, 0xFF}, true), "A\uFFFD");
  // F0 9F 98 is incomplete too, but 0x41 follows it, so the cut is not what broke it and it is
  // replaced. C3 is the last byte and may have lost its partner to the cut, so it is dropped.
  EXPECT_EQ(lossy_utf8({0xF0, 0x9F, 0x98, 0x41, 0xC3}, true), "\uFFFDA");
  EXPECT_EQ(lossy_utf8(bytes("gr\xC3\xBC\xC3\x9F"), true), "gr\u00FC\u00DF");
}

TEST(ProxyClientBuild, FromUrl) {
  auto bad = ProxyClient::from_url("not a url");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Invalid proxy address format: not a url: relative URL without a base");
  // A port has 16 bits, so the highest is 65535. The client reports the parser's reason after the
  // address as it was given, which lets the reader of the message see which entry was refused.
  auto port = ProxyClient::from_url("http://host:99999");
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().to_string(), "Invalid proxy address format: http://host:99999: invalid port number");

  auto ok = ProxyClient::from_url("http://127.0.0.1:9000");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->validators().size(), 1u);
  // The parsed form gains the root path "/". Log lines and error texts built from the client's
  // URLs show this form rather than the string that was passed in.
  EXPECT_EQ(ok->validators()[0].url.href(), "http://127.0.0.1:9000/");
  EXPECT_EQ(ok->validators()[0].authority_key, types::AuthorityPublicKeyBytes());
  // These are the defaults when no config is given. Tests further down rely on the 30 s request
  // limit being long: they require an end within a few seconds to show that something else stopped
  // the request.
  EXPECT_EQ(ok->config().request_timeout, 30s);
  EXPECT_EQ(ok->config().client_timeout, 600s);
}

TEST(ProxyClientBuild, GivenProxySettingsReplaceTheEnvironment) {
  platform::http::ProxySettings given;
  given.https = "http://proxy.example:3128/";
  given.no_proxy = {"localhost"};
  auto c = ProxyClient::from_url("http://127.0.0.1:9000", ProxyConfig{.proxy_settings = given});
  ASSERT_TRUE(c);
  // Comparing the settings as a whole, and not just the two fields filled in above, also catches a
  // proxy variable of the environment being merged into a field left unset.
  EXPECT_EQ(c->http_client().proxy_settings(), given);
}

TEST(ProxyClientBuild, EmptyListIsRefused) {
  auto r = ProxyClient::make({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ProxyError::Kind::NoProxyAddresses);
}

TEST(ProxyClientBuild, UnresolvablePathCountsAsAnAttempt) {
  auto c = ProxyClient::from_url("http://127.0.0.1:9000/");
  ASSERT_TRUE(c);
  // The path goes through URL resolution against the proxy's address, and the unclosed bracket
  // makes that fail before a request can be sent. The pass still counts the proxy, so the text
  // says 1 failed and carries the parser's reason.
  auto r = rt::block_on(c->fetch_with_retry("http://[::1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "All 1 validators failed, last error: Invalid URL: invalid IPv6 address");
}

// ---- downloads -------------------------------------------------------------------------

// Collects the download client's log events as "level|message".
class Events {
 public:
  // The buffer keeps the newest 64 lines and drops older ones. A test that compares the full list
  // must therefore log fewer than that while its Events object lives; the longest list compared
  // here has three lines.
  Events() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%l|%v");
    // The logger is shared by the process and its sink list is changed without a lock. Construct
    // and destroy an Events object while no download is logging, and construct it before the fetch
    // whose events are wanted.
    logger()->sinks().push_back(sink_);
  }
  ~Events() {
    auto& sinks = logger()->sinks();
    // Takes out this object's sink and leaves the others in place, so the logger goes on writing
    // to wherever it wrote before the test.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::vector<std::string> all() const {
    auto lines = sink_->last_formatted();
    // The formatter ends a line with the platform's line break, one or two characters. Stripping
    // it lets tests compare with plain strings.
    for (auto& l : lines)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return lines;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Fills all 96 bytes with one value, so that proxies given different numbers can be told apart in
// the log by their keys.
types::AuthorityPublicKeyBytes key(std::uint8_t b) {
  std::array<std::uint8_t, 96> k{};
  k.fill(b);
  return types::AuthorityPublicKeyBytes(k);
}

// Uses the key type's own debug text, which is the form the download client's log lines are
// expected to contain.
std::string key_text(std::uint8_t b) {
  std::string s;
  key(b).debug_fmt(s);
  return s;
}

// `u` must parse, since the result is dereferenced below. `k` matters where a test has to see from
// the log which proxy was meant; otherwise the default will do.
ValidatorProxy proxy_at(const std::string& u, std::uint8_t k = 0) {
  auto parsed = platform::url::parse(u);
  EXPECT_TRUE(parsed) << u;
  return ValidatorProxy{*parsed, key(k)};
}

// The peer is started once per suite and shared by its tests, so its request log and open
// connections carry over from one test to the next. ProxyStatus inherits the set-up functions and
// gets a peer process of its own; the suites run one after another, which is why a single static
// pointer is enough.
class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new PeerProcess("http_peer.py"); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  // Usable only while the suite's peer runs. Parameter lists are built before that, so StatusCase
  // holds bare paths and the test body resolves them through the client.
  static std::string at(const std::string& path) { return peer_->url() + path; }

  static ProxyClient client(std::vector<ValidatorProxy> v, ProxyConfig config = {}) {
    auto c = ProxyClient::make(std::move(v), config);
    EXPECT_TRUE(c);
    return *c;
  }
  static ProxyClient peer_proxy(ProxyConfig config = {}) { return client({proxy_at(at("/"))}, config); }

  // Asks the peer for its record of requests, through a separate client so that the one under test
  // is left alone. A failed fetch gives an empty text.
  static std::string log_text() {
    auto c = ProxyClient::from_url(at("/"));
    auto r = rt::block_on(c->fetch_with_retry("/log"));
    return r ? text(*r) : "";
  }

  static PeerProcess* peer_;
};
PeerProcess* Download::peer_ = nullptr;

TEST_F(Download, ProxyPathReplacesTheBasePath) {
  // The requested path starts with a slash, so resolving it against the base discards the base's
  // path, query and fragment. With plain concatenation the peer would see /some/prefix in front of
  // /model.
  auto c = client({proxy_at(at("/some/prefix?q=1#frag"))});
  for (bool streamed : {false, true}) {
    auto r = rt::block_on(streamed ? c.fetch_with_retry_streaming("/model/" + kId) : c.fetch_with_retry("/model/" + kId));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(text(*r), "proxy /model/" + kId);
  }
}

struct StatusCase {
  const char* name;
  std::string path;
  Result<std::string, std::string> expected;  // body, or the error's display text
};

class ProxyStatus : public Download, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ProxyStatus, OneProxy) {
  const auto& c = GetParam();
  auto pc = peer_proxy();
  // The buffered and the streaming call run on the same client and must agree, in the body on
  // success and in the full error text on failure.
  for (bool streamed : {false, true}) {
    auto r = rt::block_on(streamed ? pc.fetch_with_retry_streaming(c.path) : pc.fetch_with_retry(c.path));
    if (c.expected) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(text(*r), *c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.expected.error());
    }
  }
}

// The "ok" body needs its length spelled out because it starts with a zero byte, where a plain C
// string would end. For the euro case, 65536 bytes hold 21845 characters of three bytes and one
// byte more; that byte is the start of a split character and is dropped, which leaves 65535. The
// 65536 and 65537 byte bodies give the same text, as the extra byte lies past the limit.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ProxyStatus,
    ::testing::Values(
        StatusCase{"ok", "/bytes/5", std::string("\0\1\2\3\4", 5)},
        StatusCase{"empty_200", "/status/200", std::string()},
        StatusCase{"no_content", "/status/204", std::string()},
        StatusCase{"other_2xx", "/status/206?body=part", std::string("part")},
        StatusCase{"not_found", "/status/404?body=not%20found",
                   tl::unexpected(std::string("All 1 validators failed, last error: Validator returned error 404: not found"))},
        StatusCase{"body_kept_whole", "/status/503?body=%20%20busy%0A",
                   tl::unexpected(std::string("All 1 validators failed, last error: Validator returned error 503:   busy\n"))},
        StatusCase{"invalid_utf8", "/invalid-utf8/500",
                   tl::unexpected(std::string("All 1 validators failed, last error: Validator returned error 500: "
                                              "bad \uFFFD\uFFFD end \uFFFD"))},
        // An error body is read to its first 64 KiB, whatever its encoding; a character
        // the cut splits is left out.
        StatusCase{"error_body_at_64_kib", "/bomb/identity?status=500&size=65536",
                   tl::unexpected("All 1 validators failed, last error: Validator returned error 500: " +
                                  repeated(65536))},
        StatusCase{"error_body_past_64_kib", "/bomb/identity?status=500&size=65537",
                   tl::unexpected("All 1 validators failed, last error: Validator returned error 500: " +
                                  repeated(65536))},
        StatusCase{"encoded_error_body", "/bomb/deflate?status=404&size=300000",
                   tl::unexpected("All 1 validators failed, last error: Validator returned error 404: " +
                                  repeated(65536))},
        StatusCase{"error_body_cut_in_a_character", "/bomb/identity?status=503&size=100000&unit=%E2%82%AC",
                   tl::unexpected("All 1 validators failed, last error: Validator returned error 503: " +
                                  repeated(65535, "\u20AC"))},
        StatusCase{"unreadable_body", "/broken/500",
                   tl::unexpected(std::string("All 1 validators failed, last error: Validator returned error 500: "))},
        StatusCase{"redirects", "/redirect/3", std::string("redirected")},
        StatusCase{"zstd", "/zstd", [] {
                     std::string s;
                     // 11 characters a thousand times: the decoded body is 11000 bytes, and the
                     // caller receives it decoded.
                     for (int i = 0; i < 1000; ++i) s += "hello zstd ";
                     return s;
                   }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, BrokenSuccessBodyIsANetworkError) {
  auto pc = peer_proxy();
  // The status was a success, so a body that breaks off is a network error. Under a 500, the
  // "unreadable_body" case above, the status wins and the body text is left empty. This call makes
  // a single request, hence no "All 1 validators failed" in front.
  auto r = rt::block_on(pc.fetch_from_url_streaming(*platform::url::parse(at("/broken/200")), 5s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Network error: request or response body error for url (" + at("/broken/200") + ")");
}

TEST_F(Download, RequestTimeoutBoundsEveryRequest) {
  // The limit covers the whole request, and the text shows where it struck: /hang fails while the
  // request is being sent and answered, /trickle after the body has begun.
  auto pc = peer_proxy({.request_timeout = 400ms});
  auto start = std::chrono::steady_clock::now();
  auto hang = rt::block_on(pc.fetch_with_retry("/hang"));
  ASSERT_FALSE(hang);
  EXPECT_EQ(hang.error().to_string(),
            "All 1 validators failed, last error: Network error: error sending request for url (" + at("/hang") + ")");
  // Data still arriving does not extend the limit.
  auto trickle = rt::block_on(pc.fetch_with_retry_streaming("/trickle"));
  ASSERT_FALSE(trickle);
  EXPECT_EQ(trickle.error().to_string(),
            "All 1 validators failed, last error: Network error: request or response body error for url (" +
                at("/trickle") + ")");
  auto given = rt::block_on(pc.fetch_with_retry_and_timeout("/hang", 200ms));
  ASSERT_FALSE(given);
  // The three limits add up to about 1 s (400, 400 and 200 ms). Five seconds leaves room for a
  // slow machine and is still far below the default limit of 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(Download, FirstSuccessfulProxyWinsAndFailuresAreLogged) {
  // Two refusing proxies and the peer, in random order.
  auto pc = client({proxy_at("http://127.0.0.1:1/", 1), proxy_at("http://127.0.0.1:2/", 2), proxy_at(at("/"), 3)});
  // The order is drawn anew for a fetch, so one run might reach the peer first and log no failure
  // at all. Repeating makes runs with one or two failures before the success likely.
  for (int run = 0; run < 5; ++run) {
    Events ev;
    auto r = rt::block_on(pc.fetch_with_retry("/model/" + kId));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(text(*r), "proxy /model/" + kId);
    auto events = ev.all();
    ASSERT_FALSE(events.empty());
    // The success must be the last event, which shows that no further proxy is asked once one has
    // answered.
    EXPECT_EQ(events.back(), "info|Successfully fetched " + std::to_string(r->size()) + " bytes from validator " +
                                 key_text(3));
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      // The number serves as both key and port, so the key found in the line tells which URL must
      // stand in it. A line that paired one proxy's key with the other's address would fail the
      // comparison.
      int port = events[i].find(key_text(1)) != std::string::npos ? 1 : 2;
      EXPECT_EQ(events[i], "warning|Failed to fetch from validator " + key_text(port) +
                               ": Network error: error sending request for url (http://127.0.0.1:" +
                               std::to_string(port) + "/model/" + kId + ")");
    }
  }
}

TEST_F(Download, AllFailingCountsEveryProxyAndKeepsTheLastError) {
  auto pc = client({proxy_at("http://127.0.0.1:1/", 1), proxy_at("http://127.0.0.1:2/", 2),
                    proxy_at("http://127.0.0.1:3/", 3)});
  std::set<std::string> orders;
  for (int run = 0; run < 120; ++run) {
    Events ev;
    auto r = rt::block_on(pc.fetch_with_retry("/x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().count(), 3u);
    auto events = ev.all();
    ASSERT_EQ(events.size(), 3u);
    std::string order;
    for (const auto& e : events) order += e.substr(e.size() - 4, 1);  // the port before "/x)"
    orders.insert(order);
    // Ties the returned error to the proxy tried last: the final digit of the order is turned back
    // into its key, and the last event must carry exactly the text that last_error() returns.
    EXPECT_EQ("warning|Failed to fetch from validator " + key_text(order.back() - '0') + ": " + r.error().last_error(),
              events.back());
  }
  // Every order of three proxies comes up (missing one by chance: about 1 in 10^9).
  EXPECT_EQ(orders.size(), 6u) << ::testing::PrintToString(orders);
  // The client's own list keeps its order.
  EXPECT_EQ(pc.validators()[0].url.href(), "http://127.0.0.1:1/");
  EXPECT_EQ(pc.validators()[2].url.href(), "http://127.0.0.1:3/");
}

TEST_F(Download, DirectSuccessAsksNoProxy) {
  // Ends in "cd" where kId ends in "ab". Other tests fetch /model/ with kId from the same peer, so
  // looking for kId in the shared log could find their requests.
  const std::string id = "0x" + std::string(62, '0') + "cd";
  auto pc = client({proxy_at(at("/"))});
  Events ev;
  auto direct = *platform::url::parse(at("/text/direct-bytes"));
  auto r = rt::block_on(pc.fetch_url_with_proxy_fallback(direct, "/model/" + id));
  ASSERT_TRUE(r);
  EXPECT_EQ(text(*r), "direct-bytes");
  EXPECT_EQ(ev.all(), (std::vector<std::string>{"info|Attempting direct download from " + at("/text/direct-bytes"),
                                               "info|Direct download succeeded: 12 bytes from " +
                                                   at("/text/direct-bytes")}));
  EXPECT_EQ(log_text().find(id), std::string::npos);
}

TEST_F(Download, DirectFailureFallsBackToTheProxy) {
  auto pc = client({proxy_at(at("/"))});
  Events ev;
  std::string direct_url = at("/status/404?body=gone");
  auto r = rt::block_on(pc.fetch_url_with_proxy_fallback(*platform::url::parse(direct_url), "/data/" + kId));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(text(*r), "proxy /data/" + kId);
  // The direct failure appears in the log with its status and body, without the count of
  // validators, because it is no part of the proxy pass. The caller sees just the proxy's bytes.
  EXPECT_EQ(ev.all(),
            (std::vector<std::string>{
                "info|Attempting direct download from " + direct_url,
                "warning|Direct download from " + direct_url + " failed: Validator returned error 404: gone, falling back to proxy",
                "info|Successfully fetched " + std::to_string(r->size()) + " bytes from validator " + kZeroKey}));
}

// The size the manifest states bounds what a body received with a content encoding may
// decode to, on the direct URL and on every proxy; the pass goes on after such a failure as
// after any other. A plain body is returned whatever its length.
TEST_F(Download, EncodedBodyPastTheStatedSizeIsANetworkError) {
  auto pc = client({proxy_at(at("/"))});
  const std::string past = at("/bomb/br?size=1001");
  // Left open after the bracket so that each check can add its own URL and close it. The bodies
  // are 1001 bytes long, one past the stated 1000, so the limit is tested at its edge.
  const std::string too_long = "Network error: response body decodes past the 1000 bytes the manifest states for url (";
  {
    Events ev;
    auto r = rt::block_on(pc.fetch_url_with_proxy_fallback(*platform::url::parse(past), "/model/" + kId, 1000));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(text(*r), "proxy /model/" + kId);
    EXPECT_EQ(ev.all(), (std::vector<std::string>{
                            "info|Attempting direct download from " + past,
                            "warning|Direct download from " + past + " failed: " + too_long + past +
                                "), falling back to proxy",
                            "info|Successfully fetched " + std::to_string(r->size()) + " bytes from validator " +
                                kZeroKey}));
  }
  for (bool streamed : {false, true}) {
    auto r = rt::block_on(streamed ? pc.fetch_with_retry_streaming("/bomb/zstd?size=1001", 1000)
                                   : pc.fetch_with_retry("/bomb/zstd?size=1001", 1000));
    ASSERT_FALSE(r);
    // The closing bracket of the message is written inside the argument of at(), which simply
    // appends it to the URL.
    EXPECT_EQ(r.error().to_string(), "All 1 validators failed, last error: " + too_long + at("/bomb/zstd?size=1001)"));
  }
  auto one = rt::block_on(pc.fetch_from_url_streaming(*platform::url::parse(past), 5s, 1000));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().to_string(), too_long + past + ")");

  struct Row {
    const char* path;
    std::optional<std::uint64_t> stated;
    std::size_t size;
  };
  const Row returned[] = {
      {"/bomb/gzip?size=1000", 1000, 1000},           // decodes to the stated size exactly
      {"/bomb/identity?size=300000", 1000, 300000},   // sent as it is: returned whole
      {"/bomb/deflate?size=300000", std::nullopt, 300000},  // no stated size: within 64 times plus 1 MiB
  };
  // The third row decodes to 300000 bytes, which the fixed allowance of 1 MiB (1048576) covers by
  // itself, however few bytes were received.
  for (const auto& row : returned) {
    auto r = rt::block_on(pc.fetch_url_with_proxy_fallback(*platform::url::parse(at(row.path)), "/none", row.stated));
    ASSERT_TRUE(r) << row.path << ": " << r.error().to_string();
    EXPECT_EQ(text(*r), repeated(row.size)) << row.path;
  }
}

// A GiB in each encoding the client decodes, at the direct URL and at the proxy, with a success
// status and with a failure status: each transfer stops at the bound, and the peak resident
// set stays far below what the bodies decode to.
TEST_F(Download, BombsAreRefusedWithoutHoldingWhatTheyDecodeTo) {
  auto pc = client({proxy_at(at("/"))});
  const std::string size = std::to_string(std::size_t{1} << 30);
  for (const char* enc : {"zstd", "gzip", "x-gzip", "deflate", "br"}) {
    for (int status : {200, 404}) {
      const std::string path = "/bomb/" + std::string(enc) + "?size=" + size + "&status=" + std::to_string(status);
      // The outcome is ignored. With a stated size of 1 the client gives up on a success body
      // almost at once, so this request costs little on its side, and the work of making the body
      // stays out of the measured fetch below.
      rt::block_on(pc.fetch_with_retry(path + "&warm", 1));  // the peer makes the body now
      auto peak = platform::testing::peak_rss_in_process([&] {
        // The direct URL and the proxy path lead to the same body, so both attempts meet it and
        // the reported error is the proxy's. The stated size, 1 << 20, is the 1048576 in the
        // expected text.
        auto r = rt::block_on(pc.fetch_url_with_proxy_fallback(*platform::url::parse(at(path)), path, 1 << 20));
        return r ? std::to_string(r->size()) + " bytes" : r.error().to_string();
      });
      const std::string want =
          status == 200 ? "All 1 validators failed, last error: Network error: response body decodes past the "
                          "1048576 bytes the manifest states for url (" + at(path) + ")"
                        : "All 1 validators failed, last error: Validator returned error 404: " + repeated(65536);
      EXPECT_EQ(peak.result, want) << enc << " " << status;
      // Stands after the comparison of the result, so the refusal itself is still checked where
      // memory can't be measured. Skipping leaves the whole test, so the remaining encodings and
      // statuses are not run then.
      if (peak.growth < 0) GTEST_SKIP() << "this kernel does not let the test reset the peak resident set";
      EXPECT_LT(peak.growth, platform::testing::kBombRssBudget) << enc << " " << status;
      RecordProperty(std::string("peak_growth_kib_") + enc + "_" + std::to_string(status), peak.growth / 1024);
    }
  }
}

// Without a stated size (no manifest), a coded body may decode to 64 times the bytes received
// plus 1 MiB: a GiB bomb fails on every path, in whichever framing, without the process holding
// it; a second coding is refused outright. A body within the bound comes back whole.
TEST_F(Download, WithoutAStatedSizeACodedBodyIsBoundedByWhatWasReceived) {
  auto pc = client({proxy_at(at("/"))});
  const std::string gib = "size=" + std::to_string(std::size_t{1} << 30);
  const std::string bound = "Network error: response body decodes past 64 times the bytes received plus 1 MiB for url (";
  const std::string twice = "Network error: response body is encoded more than once for url (";
  struct Row {
    std::string path;
    std::string want;  // the Network text's start
  };
  const Row rows[] = {
      {"/bomb/gzip?" + gib, bound},
      {"/framed/chunked/br?transfer=1&" + gib, bound},
      {"/framed/close/zstd?window_log=27&" + gib, bound},
      {"/stacked-zstd/5?skip=104857600", twice},
  };
  for (const auto& row : rows) {
    rt::block_on(pc.fetch_with_retry(row.path + "&warm", 1));  // the peer makes the body now
    // Variants 0 and 1 are the buffered and the streaming pass over the proxies; 2 fetches one URL
    // directly, so its error comes without the "All 1 validators failed" prefix.
    for (int variant = 0; variant < 3; ++variant) {
      auto peak = platform::testing::peak_rss_in_process([&] {
        auto r = rt::block_on(variant == 0   ? pc.fetch_with_retry(row.path)
                              : variant == 1 ? pc.fetch_with_retry_streaming(row.path)
                                             : pc.fetch_from_url_streaming(*platform::url::parse(at(row.path)), 30s));
        return r ? std::to_string(r->size()) + " bytes" : r.error().to_string();
      });
      const std::string want = (variant == 2 ? "" : "All 1 validators failed, last error: ") + row.want + at(row.path) + ")";
      EXPECT_EQ(peak.result, want) << row.path << " " << variant;
      if (peak.growth < 0) GTEST_SKIP() << "this kernel does not let the test reset the peak resident set";
      EXPECT_LT(peak.growth, platform::testing::kBombRssBudget) << row.path << " " << variant;
    }
  }
  // 1048576 decoded bytes are exactly the fixed 1 MiB. The 64 bytes allowed per byte received come
  // on top, so the body is within the bound by a small margin.
  auto within = rt::block_on(pc.fetch_with_retry("/bomb/zstd?size=1048576"));  // a few hundred bytes received
  ASSERT_TRUE(within) << within.error().to_string();
  EXPECT_EQ(text(*within), repeated(1048576));
}

// A trailer after a 200's chunked body changes nothing: not "Validator returned error 0: "
// with the whole body, and on the direct URL not a failure that sends the fetch to the proxy.
TEST_F(Download, TrailersLeaveASuccessASuccess) {
  auto pc = client({proxy_at(at("/"))});
  for (const char* coding : {"identity", "gzip"}) {
    const std::string path =
        "/framed/chunked/" + std::string(coding) + "?size=204800&trailer=HTTP/1.1:500&trailer=Content-Encoding:br";
    auto pass = rt::block_on(pc.fetch_with_retry(path));
    // The failure this guards against would carry the body in its text, up to 204800 bytes, so the
    // message is cut to its first 200 characters.
    ASSERT_TRUE(pass) << pass.error().to_string().substr(0, 200);
    EXPECT_EQ(text(*pass), repeated(204800));
    Events ev;
    // States the exact decoded size, so the gzip body must pass the size check at its limit while
    // trailers follow it.
    auto direct = rt::block_on(pc.fetch_url_with_proxy_fallback(*platform::url::parse(at(path)), "/model/" + kId, 204800));
    ASSERT_TRUE(direct) << direct.error().to_string().substr(0, 200);
    EXPECT_EQ(text(*direct), repeated(204800));
    EXPECT_EQ(ev.all(), (std::vector<std::string>{"info|Attempting direct download from " + at(path),
                                                  "info|Direct download succeeded: 204800 bytes from " + at(path)}));
  }
}

// A Content-Length that differs from another or is not a decimal length fails the attempt: the
// fetch goes on to the next source.
TEST_F(Download, FaultyLengthsFailTheAttempt) {
  auto pc = client({proxy_at(at("/"))});
  // Ends in an unfinished field, which each row completes. The first adds a second Content-Length
  // of 7 beside 300000, two valid lengths that disagree. The second decodes to "7, +8", where the
  // plus sign makes a value that is no plain decimal number, so it is reported as invalid and not
  // as conflicting.
  const std::string close = "/framed/close/identity?size=300000&field=Content-Length:";
  const std::pair<std::string, std::string> rows[] = {
      {close + "300000&field=Content-Length:7", "response has conflicting Content-Length values"},
      {close + "7,%20%2B8", "response has an invalid Content-Length value"},
  };
  for (const auto& [path, text_of_the_failure] : rows) {
    Events ev;
    const std::string direct = at(path);
    auto r = rt::block_on(pc.fetch_url_with_proxy_fallback(*platform::url::parse(direct), "/model/" + kId));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(text(*r), "proxy /model/" + kId);
    EXPECT_EQ(ev.all(), (std::vector<std::string>{
                            "info|Attempting direct download from " + direct,
                            "warning|Direct download from " + direct + " failed: Network error: " +
                                text_of_the_failure + " for url (" + direct + "), falling back to proxy",
                            "info|Successfully fetched " + std::to_string(r->size()) + " bytes from validator " +
                                kZeroKey}));
  }
}

TEST_F(Download, DirectErrorNeverReachesTheCaller) {
  auto pc = client({proxy_at("http://127.0.0.1:1/")});
  // Both sources fail, with different texts: the peer answers 500 with the body "direct", and the
  // proxy address can't be reached. The error returned must name the proxy's URL and hold nothing
  // of the direct answer.
  auto r = rt::block_on(pc.fetch_url_with_proxy_fallback(*platform::url::parse(at("/status/500?body=direct")), "/model/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "All 1 validators failed, last error: Network error: error sending request for url (http://127.0.0.1:1/model/x)");
}

TEST_F(Download, CopiesShareTheConnectionPool) {
  auto pc = peer_proxy();
  auto a = rt::block_on(pc.fetch_with_retry("/conn"));
  ProxyClient copy = pc;
  auto b = rt::block_on(copy.fetch_with_retry("/conn"));
  ASSERT_TRUE(a && b);
  // The peer's answer to /conn stands for the connection it came over, so equal texts mean that
  // the copy reused the one opened by the original. The first fetch has to be finished before the
  // second starts, or its connection would still be busy.
  EXPECT_EQ(text(*a), text(*b));
}

TEST_F(Download, CancellingStopsThePassAtOnce) {
  auto pc = client({proxy_at(at("/")), proxy_at(at("/"))});
  Events ev;
  // The operation runs on a strand and the signal is emitted there, as the Python layer
  // does: a cancellation signal must not be emitted concurrently with the operation.
  auto strand = asio::make_strand(rt::executor());
  asio::cancellation_signal sig;
  auto start = std::chrono::steady_clock::now();
  auto fut = asio::co_spawn(strand, pc.fetch_with_retry("/hang"),
                            asio::bind_cancellation_slot(sig.slot(), asio::use_future));
  // Time for the first request to get under way, so that the signal meets a download waiting for
  // its answer and not one yet to start.
  std::this_thread::sleep_for(200ms);
  std::promise<void> emitted;
  asio::post(strand, [&] {
    // Coroutines started with co_spawn react to terminal cancellation by default; the weaker kinds
    // would be ignored unless the coroutine asked for them.
    sig.emit(asio::cancellation_type::terminal);
    emitted.set_value();
  });
  // The posted handler refers to locals of this test, so the test waits here until it has run.
  emitted.get_future().wait();
  auto r = fut.get();
  EXPECT_FALSE(r);
  // /hang would keep the request open until the 30 s default limit. Ending within 3 s shows that
  // the signal stopped it, and not the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(ev.all().empty());  // the second proxy was not tried
}

// ---- process exit ----------------------------------------------------------------------

asio::awaitable<void> download_forever(ProxyClient client, platform::url::Url url) {
  // Does not return: results are thrown away and the next download starts at once. Client and URL
  // are taken by value, so the coroutine owns them after the loop that spawned it has moved on.
  for (;;) co_await client.fetch_url_with_proxy_fallback(url, "/fallback");
}

// The process exits while downloads run on the runtime's threads: refused ones that log
// three events each and start again at once, TLS handshakes that fail and start again,
// and a body that trickles in. Static destructors and the TLS layer's exit handler run
// under them; the process must end cleanly (under the sanitizers too).
TEST(ProxyClientExit, ExitWithDownloadsAndLoggingInFlight) {
  // Runs the child by starting the test program again instead of just forking. Earlier tests may
  // have started the runtime's threads, and a forked child would have their locks but not the
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto downloads = [] {
    // Held by pointers that are not deleted, so std::exit destroys neither peer object while
    // downloads are still using the servers.
    static PeerProcess* plain = new PeerProcess("http_peer.py");
    static PeerProcess* tls = new PeerProcess("http_peer.py", {"--tls"}, 2);
    const std::string targets[][2] = {
        {"http://127.0.0.1:1/x", "http://127.0.0.1:1/"},
        {"http://127.0.0.1:1/y", "http://127.0.0.1:1/"},
        {tls->url("https") + "/text/x", tls->url("https") + "/"},
        {plain->url() + "/trickle", plain->url() + "/"},
    };
    for (const auto& [direct, proxy] : targets) {
      auto client = ProxyClient::make({proxy_at(proxy)});
      rt::spawn(download_forever(*client, *platform::url::parse(direct)));
    }
    // Lets the loops get going, so that the exit comes in the middle of connects, handshakes and
    // log calls.
    std::this_thread::sleep_for(300ms);
    // An ordinary exit, which runs static destructors and exit handlers while the runtime's
    // threads go on working. A quick exit would skip the very steps this test is about.
    std::exit(0);
  };
  // A sanitizer's report ends the process with another status (its text is shown then).
  EXPECT_EXIT(downloads(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Download, ProxyVariablesAreReadWhenTheClientIsBuilt) {
  ::setenv("HTTP_PROXY", at("/").c_str(), 1);
  auto pc = ProxyClient::from_url("http://127.0.0.2:9/");
  ::unsetenv("HTTP_PROXY");
  ASSERT_TRUE(pc);
  auto r = rt::block_on(pc->fetch_with_retry("/model/" + kId));
  ASSERT_TRUE(r) << r.error().to_string();
  // The peer answers with the absolute URL it was asked for, which is how a client addresses an
  // HTTP proxy; a direct request would have named the path alone.
  EXPECT_EQ(text(*r), "via proxy http://127.0.0.2:9/model/" + kId);
}

}  // namespace
}  // namespace sdk::proxy_client
