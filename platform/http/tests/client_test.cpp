// The HTTP client against the Python peer in tests/peers/http_peer.py.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/core/tests/peak_rss.hpp"
#include "platform/grpc/tests/peer_process.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tls.hpp"

namespace platform::http {
namespace {

namespace rt = platform::runtime;
using platform::grpc::testing::PeerProcess;
using namespace std::chrono_literals;

std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

class Http : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new PeerProcess("http_peer.py"); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  static std::string at(const std::string& path) { return peer_->url() + path; }

  static Client client(ClientOptions o = {}) {
    if (!o.proxy) o.proxy = ProxySettings{};
    auto c = Client::build(std::move(o));
    EXPECT_TRUE(c);
    return *c;
  }

  static Result<Response, Error> get(const Client& c, const std::string& u, RequestOptions o = {}) {
    auto parsed = url::parse(u);
    EXPECT_TRUE(parsed) << u;
    return rt::block_on(c.get(*parsed, o));
  }

  static PeerProcess* peer_;
};
PeerProcess* Http::peer_ = nullptr;

TEST_F(Http, WholeBodyWithAndWithoutReservation) {
  auto c = client();
  for (bool reserve : {false, true}) {
    auto r = get(c, at("/bytes/300000"), {.reserve_content_length = reserve});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->content_length, 300000u);
    ASSERT_TRUE(r->body);
    ASSERT_EQ(r->body->size(), 300000u);
    for (std::size_t i = 0; i < r->body->size(); i += 997) ASSERT_EQ((*r->body)[i], i % 251) << i;
  }
}

TEST_F(Http, FailureStatusesComeBackWithTheirBodies) {
  auto c = client();
  auto nf = get(c, at("/status/404?body=not%20found"));
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->status, 404);
  EXPECT_EQ(text(*nf->body), "not found");
  auto empty = get(c, at("/status/204"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_TRUE(empty->body->empty());
}

TEST_F(Http, BodyCutShortIsABodyError) {
  auto c = client();
  auto r = get(c, at("/broken/500"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  ASSERT_FALSE(r->body);
  EXPECT_EQ(r->body.error().to_string(), "request or response body error for url (" + at("/broken/500") + ")");
}

TEST_F(Http, AbsurdContentLengthIsNotReserved) {
  auto c = client();
  auto r = get(c, at("/huge-length"), {.reserve_content_length = true});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content_length, 1000000000000000u);
  ASSERT_FALSE(r->body);
  EXPECT_EQ(r->body.error().kind(), Error::Kind::Body);
}

// 2^40 bytes announced and ten sent: a body error, with the peak resident set barely moved
// whether or not the body buffer is reserved from the announcement.
TEST_F(Http, AnnouncedTerabyteAllocatesNothingBig) {
  auto c = client();
  const std::string url = at("/huge-length/1099511627776");
  for (bool reserve : {false, true}) {
    auto peak = platform::testing::peak_rss_in_process([&] {
      auto r = get(c, url, {.reserve_content_length = reserve});
      if (!r) return r.error().to_string();
      if (r->content_length != 1099511627776u) return std::string("another length");
      return r->body ? std::string("a whole body") : r->body.error().to_string();
    });
    EXPECT_EQ(peak.result, "request or response body error for url (" + url + ")") << reserve;
    if (peak.growth < 0) GTEST_SKIP() << "this kernel does not let the test reset the peak resident set";
    EXPECT_LT(peak.growth, platform::testing::kBombRssBudget) << reserve;
  }
}

TEST_F(Http, FollowsUpToTenRedirects) {
  auto c = client();
  auto r = get(c, at("/redirect/10"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(text(*r->body), "redirected");
  EXPECT_EQ(r->url, at("/redirect/0"));

  auto eleven = get(c, at("/redirect/11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().to_string(), "error following redirect for url (" + at("/redirect/1") + ")");

  auto absolute = get(c, at("/redirect-to?url=") + at("/text/there"));
  ASSERT_TRUE(absolute);
  EXPECT_EQ(text(*absolute->body), "there");
}

TEST_F(Http, OnlyHttpAndHttpsAreRequested) {
  auto c = client();
  auto direct = get(c, "ftp://127.0.0.1/x");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().to_string(), "builder error for url (ftp://127.0.0.1/x)");
  auto redirected = get(c, at("/redirect-to?url=file:///etc/passwd"));
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().to_string(), "builder error for url (file:///etc/passwd)");
}

TEST_F(Http, TimeLimitBeforeTheHeadIsASendError) {
  auto c = client();
  auto start = std::chrono::steady_clock::now();
  auto r = get(c, at("/hang"), {.timeout = 300ms});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "error sending request for url (" + at("/hang") + ")");
  EXPECT_LT(took, 3s);
}

TEST_F(Http, TimeLimitCoversTheWholeBody) {
  auto c = client();
  auto start = std::chrono::steady_clock::now();
  auto r = get(c, at("/trickle"), {.timeout = 600ms});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 200);
  ASSERT_FALSE(r->body);
  EXPECT_EQ(r->body.error().to_string(), "request or response body error for url (" + at("/trickle") + ")");
  EXPECT_LT(took, 3s);
}

TEST_F(Http, ClientWideTimeoutAppliesWhenTheRequestSetsNone) {
  auto c = client({.timeout = 300ms});
  auto r = get(c, at("/hang"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Request);
}

TEST_F(Http, ZstdBodiesAreDecompressed) {
  auto c = client();
  auto r = get(c, at("/zstd"));
  ASSERT_TRUE(r);
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "hello zstd ";
  EXPECT_EQ(text(*r->body), expected);

  auto bad = get(c, at("/zstd-bad"));
  ASSERT_TRUE(bad);
  ASSERT_FALSE(bad->body);
  EXPECT_EQ(bad->body.error().to_string(), "error decoding response body for url (" + at("/zstd-bad") + ")");
}

// What /bomb/... decodes to: the peer's default unit repeated to `size` bytes.
std::string repeated(std::size_t size, std::string_view unit = "0123456789abcdef") {
  std::string s;
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

// Every encoding the client decodes, announced or not (requests announce zstd only).
const char* const kEncodings[] = {"zstd", "gzip", "x-gzip", "deflate", "br"};

// A bound on the decoded size applies to bodies received with a content encoding, at the
// byte: a plain body is kept whatever its length, as is an encoded one without a bound.
TEST_F(Http, EncodedBodiesFailPastTheirDecodedBound) {
  auto c = client();
  for (const char* enc : kEncodings) {
    const std::string base = at(std::string("/bomb/") + enc + "?size=");
    auto at_bound = get(c, base + "1000", {.max_decoded_body = 1000});
    ASSERT_TRUE(at_bound && at_bound->body) << enc;
    EXPECT_EQ(text(*at_bound->body), repeated(1000)) << enc;

    auto past = get(c, base + "1001", {.max_decoded_body = 1000});
    ASSERT_TRUE(past) << enc;
    EXPECT_EQ(past->status, 200);
    ASSERT_FALSE(past->body) << enc;
    EXPECT_EQ(past->body.error().kind(), Error::Kind::TooLong) << enc;
    EXPECT_EQ(past->body.error().to_string(), "response body decodes past its size limit for url (" + base + "1001)");
    EXPECT_EQ(past->body.error().detail(), "decoded past 1000 bytes");

    auto unbounded = get(c, base + "300000");
    ASSERT_TRUE(unbounded && unbounded->body) << enc;
    EXPECT_EQ(text(*unbounded->body), repeated(300000)) << enc;
  }
  auto plain = get(c, at("/bomb/identity?size=300000"), {.max_decoded_body = 1000});
  ASSERT_TRUE(plain && plain->body);
  EXPECT_EQ(text(*plain->body), repeated(300000));
}

// An error body keeps its first bytes up to the bound, exactly; a longer one is cut there,
// whatever its encoding, and its transfer stopped.
TEST_F(Http, ErrorBodiesAreKeptUpToTheirBound) {
  auto c = client();
  struct Row {
    std::string path;
    std::size_t kept;
    bool cut;
  };
  const Row rows[] = {
      {"/bomb/identity?status=404&size=100", 100, false},
      {"/bomb/identity?status=500&size=65536", 65536, false},
      {"/bomb/identity?status=500&size=65537", 65536, true},
      {"/bomb/gzip?status=503&size=65536", 65536, false},
      {"/bomb/br?status=404&size=300000", 65536, true},
      {"/bomb/zstd?status=200&size=300000", 300000, false},  // a success keeps its body
  };
  for (const auto& row : rows) {
    auto r = get(c, at(row.path), {.max_error_body = 65536});
    ASSERT_TRUE(r && r->body) << row.path;
    EXPECT_EQ(text(*r->body), repeated(row.kept)) << row.path;
    EXPECT_EQ(r->body_cut, row.cut) << row.path;
  }
  // Without a bound the whole error body comes back.
  auto whole = get(c, at("/bomb/identity?status=500&size=300000"));
  ASSERT_TRUE(whole && whole->body);
  EXPECT_EQ(whole->body->size(), 300000u);
  EXPECT_FALSE(whole->body_cut);
}

// A GiB in each encoding, sent with a success and with an error status: the transfer stops
// at the bound, so the peak resident set stays far below what the body decodes to.
TEST_F(Http, BombsAreStoppedWithoutHoldingWhatTheyDecodeTo) {
  auto c = client();
  constexpr std::size_t kGiB = std::size_t{1} << 30;
  for (const char* enc : kEncodings) {
    for (int status : {200, 404}) {
      const std::string url = at("/bomb/" + std::string(enc) + "?size=" + std::to_string(kGiB) + "&status=" +
                                 std::to_string(status));
      get(c, url + "&warm", {.max_decoded_body = 1, .max_error_body = 1});  // the peer makes the body now
      auto peak = platform::testing::peak_rss_in_process([&] {
        auto r = get(c, url, {.reserve_content_length = true, .max_decoded_body = 1 << 20, .max_error_body = 65536});
        if (!r) return r.error().to_string();
        if (!r->body) return r->body.error().to_string();
        return std::to_string(r->body->size()) + (r->body_cut ? " bytes, cut" : " bytes");
      });
      const std::string want = status == 200 ? "response body decodes past its size limit for url (" + url + ")"
                                             : std::string("65536 bytes, cut");
      EXPECT_EQ(peak.result, want) << enc << " " << status;
      if (peak.growth < 0) GTEST_SKIP() << "this kernel does not let the test reset the peak resident set";
      EXPECT_LT(peak.growth, platform::testing::kBombRssBudget) << enc << " " << status;
      RecordProperty(std::string("peak_growth_kib_") + enc + "_" + std::to_string(status), peak.growth / 1024);
    }
  }
}

// What a response came back as, in one line: the error, the body's error, or the status and
// the body (its length past 100 bytes).
std::string outcome(const Result<Response, Error>& r) {
  if (!r) return r.error().to_string();
  if (!r->body) return r->body.error().to_string();
  const auto& b = *r->body;
  return std::to_string(r->status) + " " +
         (b.size() > 100 ? std::to_string(b.size()) + " bytes" : text(b)) + (r->body_cut ? ", cut" : "");
}

// A body's coding counts wherever the peer names it, and however it frames the body: as a
// transfer coding (chunked, or ended by closing the connection), or as a content coding
// followed by a field that looks like a status line; a gzip body may be a series of members.
// Each decodes to its bound exactly and fails one byte past it.
TEST_F(Http, EveryFramingOfACodedBodyIsDecodedAndBounded) {
  auto c = client();
  const char* const framings[] = {
      "/framed/chunked/gzip?transfer=1",
      "/framed/close/gzip?transfer=1",
      "/framed/close/zstd?transfer=1",
      "/framed/length/gzip?field=HTTP/1.1:x",
      "/framed/chunked/br?field=HTTP/1.1:x",
      "/framed/length/gzip?members=2",
      "/framed/chunked/x-gzip?members=3",
      "/framed/chunked/gzip?transfer=1&members=2",
      "/framed/close/x-gzip?transfer=1&members=3",
  };
  for (const char* framing : framings) {
    const std::string base = at(framing) + "&size=";
    EXPECT_EQ(outcome(get(c, base + "1000", {.max_decoded_body = 1000})), "200 1000 bytes") << framing;
    EXPECT_EQ(outcome(get(c, base + "1001", {.max_decoded_body = 1000})),
              "response body decodes past its size limit for url (" + base + "1001)")
        << framing;
  }
  // A zstd frame may declare any window up to zstd's limit of 128 MiB, as a streaming encoder
  // writes it (no content size), whatever the body's bound and framing.
  const RequestOptions by_received{.max_expansion = RequestOptions::Expansion{64, 1 << 20}};
  for (const std::string framing : {"length", "chunked"}) {
    for (const std::string window_log : {"23", "24", "27"}) {
      const std::string wide = at("/framed/" + framing + "/zstd?window_log=" + window_log + "&size=100000");
      for (const RequestOptions& options : {RequestOptions{.max_decoded_body = 100000}, by_received, RequestOptions{}})
        EXPECT_EQ(outcome(get(c, wide, options)), "200 100000 bytes") << wide;
    }
  }
  // A coding the client does not know fails the body, as does a second coding.
  const std::string unknown = at("/framed/length/identity?size=10&field=Content-Encoding:compress");
  EXPECT_EQ(outcome(get(c, unknown)), "error decoding response body for url (" + unknown + ")");
  const std::string twice = at("/framed/chunked/gzip?size=10&field=Content-Encoding:gzip&transfer=1");
  EXPECT_EQ(outcome(get(c, twice)), "response body is encoded more than once for url (" + twice + ")");
  const std::string stacked = at("/stacked-zstd/2?skip=10");
  EXPECT_EQ(outcome(get(c, stacked)), "response body is encoded more than once for url (" + stacked + ")");
}

// Without a size, a bound in proportion to what was received: 64 times the coded bytes plus
// 1 MiB. A body within it comes back whole, a bomb fails.
TEST_F(Http, CodedBodiesCanBeBoundedByWhatWasReceived) {
  auto c = client();
  const RequestOptions options{.max_expansion = RequestOptions::Expansion{64, 1 << 20}};
  EXPECT_EQ(outcome(get(c, at("/bomb/gzip?size=1048576"), options)), "200 1048576 bytes");
  EXPECT_EQ(outcome(get(c, at("/bomb/identity?size=3000000"), options)), "200 3000000 bytes");
  const std::string bomb = at("/bomb/gzip?size=104857600");
  auto r = get(c, bomb, options);
  EXPECT_EQ(outcome(r), "response body decodes past its size limit for url (" + bomb + ")");
  ASSERT_TRUE(r && !r->body);
  EXPECT_TRUE(r->body.error().detail().starts_with("decoded past 64 times the ")) << r->body.error().detail();
  EXPECT_TRUE(r->body.error().detail().ends_with(" bytes received plus 1048576")) << r->body.error().detail();
}

// Trailers after a chunked body change nothing: a 200 followed by the trailer "HTTP/1.1: 500"
// is a 200 with its whole body, whatever its size and coding, not an error body.
TEST_F(Http, TrailersChangeNeitherStatusNorCoding) {
  auto c = client();
  const RequestOptions options{.max_decoded_body = 300000, .max_error_body = 65536};
  EXPECT_EQ(outcome(get(c, at("/framed/chunked/identity?size=204800&trailer=HTTP/1.1:500"), options)),
            "200 204800 bytes");
  auto coded = get(c, at("/framed/chunked/gzip?size=204800&trailer=HTTP/1.1:500&trailer=Content-Encoding:br"),
                   options);
  ASSERT_EQ(outcome(coded), "200 204800 bytes");
  EXPECT_EQ(text(*coded->body), repeated(204800));
}

// The one place trailers change an outcome: libcurl refuses a trailer line of 4096 bytes or more, its
// line ending included ("Out of memory in chunked-encoding"), and the body, whole by then, fails as
// one cut short. The README says so.
TEST_F(Http, ATrailerLineOf4KiBFailsTheBody) {
  auto c = client();
  for (std::size_t line : {4095, 4096}) {
    // "X-T: " (5 bytes), the value, and CR LF
    const std::string path = "/framed/chunked/identity?size=5&trailer=X-T:" + std::string(line - 7, 't');
    const std::string want =
        line < 4096 ? "200 01234" : "request or response body error for url (" + at(path) + ")";
    EXPECT_EQ(outcome(get(c, at(path))), want) << line;
  }
}

// Trailer lines that never end after a chunked body, 64 MiB sent: libcurl keeps each one in its
// header store, where its cap on heads does not reach them (the peak rose by twice what was sent).
// Past a cap like a head's the rest are not read: the response is what it was, its body whole by
// then. The first row measures; the allocator keeps the small blocks of such a store resident
// once freed, so later rows show a rise only of their own (tests/test_client_models.py measures
// each in a fresh process).
TEST_F(Http, TrailersPastTheirCapAreNotRead) {
  auto c = client();
  const std::string trailers = "&trailer_bytes=" + std::to_string(64 << 20);
  const std::pair<std::string, std::string> rows[] = {
      {"/framed/chunked/identity?size=5", "200 01234"},
      {"/framed/chunked/identity?status=500&size=10", "500 0123456789"},
      {"/framed/chunked/gzip?size=1000", "200 1000 bytes"},
      {"/framed/chunked/gzip?transfer=1&size=1000", "200 1000 bytes"},
  };
  bool measured = true;
  for (const auto& [path, want] : rows) {
    auto peak = platform::testing::peak_rss_in_process(
        [&] { return outcome(get(c, at(path + trailers), {.max_decoded_body = 1000, .max_error_body = 65536})); });
    EXPECT_EQ(peak.result, want) << path;
    if (peak.growth < 0) {
      measured = false;  // the other rows' outcomes are still checked
      continue;
    }
    EXPECT_LT(peak.growth, platform::testing::kBombRssBudget) << path;
  }
  if (!measured) GTEST_SKIP() << "this kernel does not let the test reset the peak resident set";
}

// Content-Length fields that libcurl could read otherwise than the head does are refused,
// whatever the status and even beside chunked framing, before the body is read, and the
// connection is not kept. Values that differ, in two fields or in one: the transfer took the last
// field's 7 bytes or the list's first value. Values that are not decimal lengths: libcurl took
// "7, +8" as 7 bytes, the fields 7 and 8x or +8 as 8, 0x7 as an empty body, and 2^63 as no length
// at all (the peer sends 300,000 bytes and closes); it refuses some itself (",7", "-7", none),
// which read the same. One value repeated stands.
TEST_F(Http, FaultyLengthsAreRefused) {
  auto c = client();
  const std::string conflicting = "response has conflicting Content-Length values for url (";
  const std::string invalid = "response has an invalid Content-Length value for url (";
  const std::string close = "/framed/close/identity?size=300000&field=Content-Length:";
  const std::pair<std::string, std::string> rows[] = {
      {close + "300000&field=Content-Length:7", conflicting},
      {close + "300000,%207", conflicting},
      {"/framed/close/gzip?size=300000&status=404&field=Content-Length:7&field=Content-Length:300000", conflicting},
      {close + "7,%20%2B8", invalid},
      {close + "7&field=Content-Length:8x", invalid},
      {close + "7&field=Content-Length:%2B8", invalid},
      {close + "0x7", invalid},
      {close + "9223372036854775808", invalid},
      {close + ",7", invalid},
      {close + "-7", invalid},
      {close, invalid},
      {"/framed/close/identity?size=300000&status=404&field=Content-Length:0x7", invalid},
      {"/framed/chunked/identity?size=7&field=Content-Length:8x", invalid},
      {"/framed/length/identity?size=7&field=Content-Length:%2B7", invalid},
      {"/framed/length/identity?size=7&field=Content-Length:-7", invalid},
      {"/framed/length/identity?size=7&field=Content-Length:7&field=Content-Length:8", conflicting},
      {"/framed/close/identity?size=7&field=Content-Length:7,%207", "200 0123456"},
      {"/framed/length/identity?size=7&field=Content-Length:7", "200 0123456"},
      {"/framed/length/identity?size=7&field=Content-Length:007,%097%09,", "200 0123456"},
  };
  for (const auto& [path, want] : rows) {
    const std::string before = outcome(get(c, at("/conn")));
    const std::string got = outcome(get(c, at(path)));
    const std::string after = outcome(get(c, at("/conn")));
    const bool refused = want == conflicting || want == invalid;
    EXPECT_EQ(got, refused ? want + at(path) + ")" : want) << path;
    // A body framed by its length leaves the connection open for the next request, unless the
    // response was refused.
    if (path.starts_with("/framed/length")) {
      EXPECT_EQ(after == before, !refused) << path << ": " << after;
    }
  }
}

// A GiB behind each hostile framing: a transfer coding (chunked, or ended by closing), a field
// that looks like a status line, 1024 gzip members, no stated size (the bound by what was
// received), five zstd codings stacked, each naming a 128 MiB window, and a redirect whose own
// body is a bomb. Each stops at its bound, is refused, or is dropped undecoded, and the peak
// resident set stays far below what it decodes to.
TEST_F(Http, HostileFramingsAreStoppedWithoutHoldingWhatTheyDecodeTo) {
  auto c = client();
  const std::string gib = "&size=" + std::to_string(std::size_t{1} << 30);
  const RequestOptions stated{.reserve_content_length = true, .max_decoded_body = 1 << 20, .max_error_body = 65536};
  const RequestOptions unstated{.reserve_content_length = true,
                                .max_expansion = RequestOptions::Expansion{64, 1 << 20},
                                .max_error_body = 65536};
  struct Row {
    const char* name;
    std::string url;
    RequestOptions options;
    std::string want;  // "" for the size limit's text
  };
  const Row rows[] = {
      {"transfer_coding_chunked", at("/framed/chunked/gzip?transfer=1" + gib), stated, ""},
      {"transfer_coding_closed", at("/framed/close/gzip?transfer=1" + gib), stated, ""},
      {"field_like_a_status_line", at("/framed/length/gzip?field=HTTP/1.1:x" + gib), stated, ""},
      {"gzip_members", at("/framed/chunked/gzip?transfer=1&members=1024" + gib), stated, ""},
      {"gzip_members_no_stated_size", at("/framed/length/x-gzip?members=1024" + gib), unstated, ""},
      {"no_stated_size", at("/framed/chunked/zstd?window_log=27" + gib), unstated, ""},
      {"stacked_zstd", at("/stacked-zstd/5?skip=104857600"), stated, "encoded more than once"},
      {"redirect_body", at("/framed/length/zstd?status=302&window_log=27&field=Location:/text/redirected" + gib),
       stated, "200 redirected"},
  };
  for (const auto& row : rows) {
    get(c, row.url + "&warm", {.max_decoded_body = 1, .max_error_body = 1});  // the peer makes the body now
    auto peak = platform::testing::peak_rss_in_process([&] { return outcome(get(c, row.url, row.options)); });
    if (row.want.empty()) {
      EXPECT_EQ(peak.result, "response body decodes past its size limit for url (" + row.url + ")") << row.name;
    } else if (row.want == "encoded more than once") {
      EXPECT_EQ(peak.result, "response body is encoded more than once for url (" + row.url + ")") << row.name;
    } else {
      EXPECT_EQ(peak.result, row.want) << row.name;
    }
    if (peak.growth < 0) GTEST_SKIP() << "this kernel does not let the test reset the peak resident set";
    EXPECT_LT(peak.growth, platform::testing::kBombRssBudget) << row.name;
    RecordProperty(std::string("peak_growth_kib_") + row.name, peak.growth / 1024);
  }
}

TEST_F(Http, SendsNoHeaderOfItsOwnBesidesAcceptEncoding) {
  auto c = client();
  auto r = get(c, at("/headers"));
  ASSERT_TRUE(r);
  std::string port = std::to_string(peer_->port());
  EXPECT_EQ(text(*r->body), "[[\"Host\", \"127.0.0.1:" + port + "\"], [\"Accept\", \"*/*\"], "
                            "[\"Accept-Encoding\", \"zstd\"]]");
}

TEST_F(Http, ConnectionsAreReused) {
  auto c = client();
  auto a = get(c, at("/conn"));
  auto copy = c;
  auto b = get(copy, at("/conn"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(text(*a->body), text(*b->body));
}

TEST_F(Http, ConcurrentRequestsShareOnePool) {
  auto c = client();
  std::vector<std::future<Result<Response, Error>>> fs;
  for (int i = 0; i < 16; ++i) {
    auto u = url::parse(at("/bytes/" + std::to_string(1000 + i)));
    fs.push_back(asio::co_spawn(rt::executor(), c.get(*u), asio::use_future));
  }
  for (int i = 0; i < 16; ++i) {
    auto r = fs[i].get();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->body->size(), 1000u + i);
  }
}

// Requests that follow one another: each is submitted as the driver finds itself idle
// after the previous one, which is when a second driver could be started on the same pool.
TEST_F(Http, RequestsOneAfterAnotherWhileTheDriverGoesIdle) {
  auto c = client();
  auto chain = [](Client c, std::string base, int stream) -> asio::awaitable<int> {
    int ok = 0;
    for (int i = 0; i < 500; ++i) {
      std::string body = std::to_string(stream) + "-" + std::to_string(i);
      auto u = url::parse(base + "/text/" + body);
      auto r = co_await c.get(*u);
      if (r && r->body && text(*r->body) == body) ++ok;
    }
    co_return ok;
  };
  std::vector<std::future<int>> chains;
  for (int stream = 0; stream < 4; ++stream)
    chains.push_back(asio::co_spawn(rt::executor(), chain(c, peer_->url(), stream), asio::use_future));
  for (auto& f : chains) {
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready) << "a request never completed";
    EXPECT_EQ(f.get(), 500);
  }
}

TEST_F(Http, NoThreadForTheDriverFailsTheWaitingRequestsOnly) {
  auto c = client();
  testing::fail_driver_starts(1);
  auto refused = get(c, at("/text/first"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "builder error for url (" + at("/text/first") + ")");
  EXPECT_EQ(refused.error().detail(), "cannot start a transfer thread");
  // The pool is not left waiting for a driver that never came.
  auto next = get(c, at("/text/second"));
  ASSERT_TRUE(next) << next.error().debug_string();
  EXPECT_EQ(text(*next->body), "second");

  // Requests that arrive together with a failing start: each one either fails at once or
  // is served; none waits forever.
  for (int round = 0; round < 20; ++round) {
    testing::fail_driver_starts(1);
    std::vector<std::future<Result<Response, Error>>> fs;
    for (int i = 0; i < 8; ++i) {
      auto u = url::parse(at("/text/r" + std::to_string(i)));
      fs.push_back(asio::co_spawn(rt::executor(), c.get(*u), asio::use_future));
    }
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(fs[i].wait_for(30s), std::future_status::ready) << "round " << round << ", request " << i;
      auto r = fs[i].get();
      if (r) EXPECT_EQ(text(*r->body), "r" + std::to_string(i));
      else EXPECT_EQ(r.error().detail(), "cannot start a transfer thread");
    }
  }
  testing::fail_driver_starts(0);
}

TEST_F(Http, RefusedConnectionIsASendError) {
  auto c = client();
  auto r = get(c, "http://127.0.0.1:1/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "error sending request for url (http://127.0.0.1:1/x)");
}

// Cancels the awaiting operation after `after`, as the Python layer does: the operation
// runs on a strand, and the signal is emitted on that strand (a cancellation signal is
// not safe to emit from another thread than the one running the operation).
template <class T>
T cancel_after(asio::awaitable<T> aw, std::chrono::milliseconds after) {
  auto strand = asio::make_strand(rt::executor());
  asio::cancellation_signal sig;
  auto fut = asio::co_spawn(strand, std::move(aw), asio::bind_cancellation_slot(sig.slot(), asio::use_future));
  std::this_thread::sleep_for(after);
  std::promise<void> emitted;
  asio::post(strand, [&] {
    sig.emit(asio::cancellation_type::terminal);
    emitted.set_value();
  });
  emitted.get_future().wait();
  return fut.get();
}

TEST_F(Http, CancellingTheCallerStopsTheTransfer) {
  auto c = client();
  for (const char* path : {"/hang", "/trickle"}) {
    auto u = url::parse(at(path));
    auto start = std::chrono::steady_clock::now();
    auto r = cancel_after(c.get(*u), 200ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind(), Error::Kind::Cancelled);
    EXPECT_LT(took, 2s);
  }
  auto after = get(c, at("/text/still-fine"));
  ASSERT_TRUE(after);
  EXPECT_EQ(text(*after->body), "still-fine");
}

// An https request through the peer as its proxy: the peer answers CONNECT as the target's host
// says (tests/peers/http_peer.py).
ProxySettings https_through_the_peer(const std::string& peer_url) {
  ProxySettings s;
  s.https = peer_url + "/";
  return s;
}

// The peer's log (its /log) once it holds `entry`, or after 10 s whatever it holds.
std::string peer_log_with(const Client& c, const std::string& log_url, const std::string& entry) {
  std::string log;
  for (int i = 0; i < 100 && log.find(entry) == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    auto r = rt::block_on(c.get(*url::parse(log_url)));
    log = r && r->body ? text(*r->body) : "";
  }
  return log;
}

// A proxy's answer to CONNECT that is not 2xx ends the attempt once its status line is read, with
// the text of any failure to send. libcurl would read the body of such an answer inside one step of
// its own for as long as it comes, checking no time limit there, on the one thread that drives all of
// a client's transfers; it would wait out the time limit for an answer that stops after its status
// line. A status among the fields counts as libcurl reads it. None is read to its end here: each
// ends at its status line (its detail says so), not at the time limit, and the proxy sees the
// connection closed.
TEST_F(Http, AProxysRefusalOfConnectEndsAtItsStatusLine) {
  auto c = client({.proxy = https_through_the_peer(peer_->url()), .longest_turn = 60s});
  const std::pair<std::string, long> rows[] = {
      {"refused.test", 407},         // a body that never ends
      {"refused-silent.test", 407},  // nothing after the status line
      {"disguised.test", 407},       // "200", then a 407 line among the fields, then a body that never ends
      {"refused-short.test", 407},   // a body of 7 bytes, as a refusal usually comes
      {"bad-gateway.test", 502},
  };
  for (const auto& [host, status] : rows) {
    const std::string target = "https://" + host + "/x";
    auto r = get(c, target, {.timeout = 3s});
    ASSERT_FALSE(r) << host;
    EXPECT_EQ(r.error().to_string(), "error sending request for url (" + target + ")");
    EXPECT_EQ(r.error().detail(), "CONNECT tunnel failed, response " + std::to_string(status)) << host;
    const std::string closed = "CONNECT " + host + ":443 closed";
    EXPECT_NE(peer_log_with(c, at("/log"), closed).find(closed), std::string::npos) << host;
  }
}

// A transfer that keeps the transfer thread busy within one step before its response head fails
// once that step has used `longest_turn` of the thread's processor time, and the client's other
// transfers go on. A proxy's 2xx answer to CONNECT is read so, a byte at a time for as long as it
// comes, up to libcurl's cap on a head (300 KiB, some 80 ms of processor time here); the guard is
// set far below that.
TEST_F(Http, AStepThatKeepsTheThreadBusyFailsByItsProcessorTime) {
  auto c = client({.proxy = https_through_the_peer(peer_->url()), .longest_turn = 5ms});
  const std::string target = "https://endless-head.test/x";
  auto endless = asio::co_spawn(rt::executor(), c.get(*url::parse(target), {.timeout = 30s}), asio::use_future);
  auto plain = get(c, at("/text/meanwhile"));  // plain http: not through the proxy
  ASSERT_TRUE(plain && plain->body) << (plain ? plain->body.error() : plain.error()).debug_string();
  EXPECT_EQ(text(*plain->body), "meanwhile");
  ASSERT_EQ(endless.wait_for(20s), std::future_status::ready);
  auto r = endless.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "error sending request for url (" + target + ")");
  EXPECT_EQ(r.error().detail(), "held the transfer thread for more than 5 ms of processor time in one turn");
}

TEST_F(Http, CancellingStopsATransferWaitingOnItsProxy) {
  auto c = client({.proxy = https_through_the_peer(peer_->url())});
  auto start = std::chrono::steady_clock::now();
  auto r = cancel_after(c.get(*url::parse("https://silent.test/x"), {.timeout = 60s}), 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The proxy sees the connection closed.
  EXPECT_NE(peer_log_with(c, at("/log"), "CONNECT silent.test:443 closed").find("CONNECT silent.test:443 closed"),
            std::string::npos);
}

TEST_F(Http, ProxyFromSettingsAndNoProxyBypass) {
  // The peer answers forward-proxy requests itself; the target is never contacted.
  ProxySettings via;
  via.http = peer_->url() + "/";
  auto c = client({.proxy = via});
  auto r = get(c, "http://127.0.0.2:9/model/x");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(text(*r->body), "via proxy http://127.0.0.2:9/model/x");

  via.no_proxy = {"127.0.0.2"};
  auto bypass = client({.proxy = via});
  auto direct = get(bypass, "http://127.0.0.2:9/model/x");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind(), Error::Kind::Request);
}

TEST_F(Http, EnvironmentIsReadWhenTheClientIsBuilt) {
  ::setenv("HTTP_PROXY", (peer_->url() + "/").c_str(), 1);
  auto built_with = Client::build();
  ::unsetenv("HTTP_PROXY");
  ASSERT_TRUE(built_with);
  auto r = get(*built_with, "http://127.0.0.2:9/a");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(text(*r->body), "via proxy http://127.0.0.2:9/a");

  auto built_without = Client::build();
  ASSERT_TRUE(built_without);
  ::setenv("http_proxy", (peer_->url() + "/").c_str(), 1);
  auto direct = get(*built_without, "http://127.0.0.2:9/a");
  ::unsetenv("http_proxy");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind(), Error::Kind::Request);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(HttpTls, TrustsOnlyTheCompiledInRootsAndGivenAnchors) {
  PeerProcess peer("http_peer.py", {"--tls"}, 2);
  std::string u = peer.url("https") + "/text/secure";
  auto parsed = url::parse(u);

  auto plain = Client::build({.proxy = ProxySettings{}});
  ASSERT_TRUE(plain);
  auto refused = rt::block_on(plain->get(*parsed));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "error sending request for url (" + u + ")");

  // The TLS library's default locations are never consulted.
  ::setenv("SSL_CERT_FILE", peer.line(1).c_str(), 1);
  auto env = Client::build({.proxy = ProxySettings{}});
  auto still_refused = rt::block_on(env->get(*parsed));
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_FALSE(still_refused);

  auto trusting = Client::build({.proxy = ProxySettings{}, .extra_roots_pem = read_file(peer.line(1))});
  ASSERT_TRUE(trusting);
  auto ok = rt::block_on(trusting->get(*parsed));
  ASSERT_TRUE(ok) << ok.error().debug_string();
  EXPECT_EQ(text(*ok->body), "secure");
}

// The process exits at once while a transfer waits on its proxy: exit never waits on a peer.
TEST(HttpExit, ExitDoesNotWaitForATransferInFlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto in_flight_at_exit = [] {
    static PeerProcess* peer = new PeerProcess("http_peer.py");
    auto c = Client::build({.proxy = https_through_the_peer(peer->url())});
    rt::spawn(c->get(*url::parse("https://silent.test/x"), {.timeout = 60s}));
    std::this_thread::sleep_for(300ms);
    std::exit(0);
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(in_flight_at_exit(), ::testing::ExitedWithCode(0), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

// Puts every thread of this process on one processor at nice 19, beside `loops` busy loops of the
// default priority, and returns the loops' ids; threads started later inherit both.
std::vector<pid_t> starve_on_one_processor(int loops) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  EXPECT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &allowed)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  std::vector<pid_t> busy;
  for (int i = 0; i < loops; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::sched_setaffinity(0, sizeof one, &one);
      volatile unsigned spin = 0;
      for (;;) spin = spin + 1;
    }
    busy.push_back(pid);
  }
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    EXPECT_EQ(::sched_setaffinity(tid, sizeof one, &one), 0);
    EXPECT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19), 0);
  }
  return busy;
}

// An honest proxy answers CONNECT with 20 KB of fields, and the client runs on a processor it
// shares, at nice 19, with a busy loop. libcurl reads that head a byte at a time in one step,
// which takes a few milliseconds of processor time but far longer on the wall clock there (half a
// second and more): the guard against a step that keeps the transfer thread busy counts the
// former, and the download goes through. The guard is set to 100 ms to keep the test quick.
TEST(HttpStarved, AnHonestProxyGoesThroughOnAStarvedProcessor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto starved = [] {
    PeerProcess origin("http_peer.py", {"--tls"}, 2);
    PeerProcess proxy("http_peer.py", {"--connect-fields", "20000"});
    auto c = Client::build({.proxy = https_through_the_peer(proxy.url()),
                            .extra_roots_pem = read_file(origin.line(1)),
                            .longest_turn = 100ms});
    const std::string target = "https://localhost:" + std::to_string(origin.port()) + "/text/starved";
    const auto busy = starve_on_one_processor(1);
    auto r = rt::block_on(c->get(*url::parse(target), {.timeout = 60s}));
    for (pid_t pid : busy) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (!r || !r->body) {
      std::fprintf(stderr, "%s\n", (r ? r->body.error() : r.error()).debug_string().c_str());
      std::exit(1);
    }
    std::exit(text(*r->body) == "starved" ? 0 : 2);
  };
  EXPECT_EXIT(starved(), ::testing::ExitedWithCode(0), "");
}

// Every client trusts through the process's one store of the web roots: building clients,
// with extra roots or without, never reads the compiled-in bundle again.
TEST(HttpBuild, ClientsShareTheRootsReadOnce) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Client::build({.proxy = ProxySettings{}}));
  const auto pem = platform::tls::web_roots_pem();
  const std::string first_root(pem.substr(0, pem.find("-----END CERTIFICATE-----\n") + 26));
  ASSERT_TRUE(Client::build({.proxy = ProxySettings{}, .extra_roots_pem = first_root}));
  EXPECT_EQ(platform::tls::web_roots_reads(), 1u);
}

// Extra roots that hold no certificate are refused rather than trusting nothing more.
TEST(HttpBuild, ExtraRootsMustBeCertificates) {
  const std::pair<const char*, const char*> cases[] = {
      {"junk", "builder error: no certificate in the bundle"},
      {"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", "builder error: unreadable certificate bundle"},
  };
  for (const auto& [pem, text] : cases) {
    auto c = Client::build({.proxy = ProxySettings{}, .extra_roots_pem = pem});
    ASSERT_FALSE(c) << pem;
    EXPECT_EQ(c.error().kind(), Error::Kind::Builder);
    EXPECT_EQ(c.error().debug_string(), text);
  }
}

TEST(HttpBuild, ProxySettingsAreKept) {
  ProxySettings s;
  s.https = "http://127.0.0.1:1/";
  auto c = Client::build({.proxy = s});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->proxy_settings(), s);
}

}  // namespace
}  // namespace platform::http
