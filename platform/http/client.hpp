#pragma once
// An HTTP/1.1 and HTTP/2 client over libcurl for whole-body GET downloads.
//
// One client holds one connection pool (a curl multi handle); copies share it, and it
// closes when the last copy and the last request using it are gone. Transfers run on a
// thread of the runtime's blocking pool while any are in flight, never on a runtime
// worker. Redirects are followed here (at most `max_redirects` in a row); a redirect's own
// body is read and dropped, never decoded. Requests announce zstd, and a body sent in one
// coding, as Content-Encoding or as Transfer-Encoding, is decoded here, announced or not:
// zstd, gzip, deflate or br (platform/http/decoder.hpp bounds the decoder's memory); one
// sent in two or more fails (Error::Kind::Stacked), as does a zstd frame declaring a window
// past zstd's limit (Error::Kind::Window). libcurl itself decodes nothing but chunked
// framing, so what it hands over is what the bounds of a request count. A request can bound
// the decoded size of a body, and the part of an error body it keeps. What the response says
// is read from its final head only (platform/http/head.hpp): trailers change nothing, and no
// more than 300 KiB of them are read (as much as a head may hold): past that the transfer
// stops, the response being what it was, its body whole by then. TLS servers are verified
// against the compiled-in web roots only.
// Proxy settings come from the environment, read once when the client is built.
// libcurl reads a proxy's answer to CONNECT a byte at a time within one step for as long as bytes
// come, checking no time limit meanwhile: its head up to libcurl's cap on a head (300 KiB), and
// the body of one that is not 2xx without end. Such an answer fails the request once its status
// line is read (Error::Kind::Request, as when it is read whole), its body never read. A request's
// time limit and its cancellation take effect whatever libcurl is doing, even inside such a step.
// One thread drives all of a client's transfers: one that keeps it busy for more than
// ClientOptions::longest_turn of processor time in one step before its response head fails as a
// time limit makes it fail, and the others go on.
// When the process exits, transfers stop where they are (at once, even inside such a step)
// and their handles are leaked rather than closed: the TLS layer's own exit handler may be
// about to free its state.
// The trust store of the web roots is the process's one (platform/tls), shared by every
// client. A client belongs to the process that built it: a child made by fork() builds its
// own and leaves the parent's alone (neither used nor destroyed: its connections are the
// parent's too).
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/http/proxy.hpp"
#include "platform/url/url.hpp"

namespace platform::http {

// A failure of the HTTP client. The display text is the kind's text, then
// " for url (URL)" when the failure belongs to a request.
class Error {
 public:
  enum class Kind {
    Builder,    // the client could not be built, or a request was refused before sending
    Request,    // connecting, TLS, sending, or a time limit before the response head
    Body,       // reading the response body (a time limit after the head included)
    Decode,     // undoing the response's content encoding
    Redirect,   // too many redirects, or a redirect to an unusable location
    Cancelled,  // the awaiting operation was cancelled
    TooLong,    // a body received with a content encoding decoded past its bound
    Stacked,    // a body sent in more than one coding
    Length,     // a response head whose Content-Length values differ (refused, its body unread)
    InvalidLength,  // a response head with a Content-Length that is not a decimal length, or a
                    // list of one (refused, its body unread)
    Window,     // a zstd frame of the body declares a window past zstd's limit; the detail
                // is that window in bytes, which the display text names
  };

  Error(Kind kind, std::optional<std::string> url, std::string detail = {})
      : kind_(kind), url_(std::move(url)), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  const std::optional<std::string>& url() const { return url_; }
  // The underlying cause (for logs and debugging); not part of the display text.
  const std::string& detail() const { return detail_; }
  std::string to_string() const;
  // The display text and the cause.
  std::string debug_string() const;

 private:
  Kind kind_;
  std::optional<std::string> url_;
  std::string detail_;
};

struct ClientOptions {
  // Total time limit of a request when the request sets none.
  std::chrono::milliseconds timeout{std::chrono::seconds(600)};
  // Idle connections kept open for reuse.
  long max_idle_connections = 10;
  unsigned max_redirects = 10;
  // Proxy settings; nullopt reads them from the environment when the client is built.
  std::optional<ProxySettings> proxy{};
  // Further trust anchors (PEM), next to the web roots; for tests against a private CA.
  std::string extra_roots_pem{};
  // How much of the processor's time one transfer may keep the client's transfer thread, which
  // drives all of its transfers, busy inside one step of libcurl's before its response head. Past
  // it, the transfer fails as a time limit would make it fail. The processor time, so that a
  // transfer is never cut for waiting on a busy processor. Ordinary steps take microseconds to
  // milliseconds; the longest known, a proxy's 2xx answer to CONNECT of the 300 KiB libcurl lets
  // a head hold, read a byte at a time, tens of milliseconds. Steps of the body read a bounded
  // amount and are not held to it.
  std::chrono::milliseconds longest_turn{std::chrono::seconds(1)};
};

struct RequestOptions {
  // Total time limit for the request: connecting, sending, every redirect, the response
  // head and the whole body. nullopt: the client's timeout.
  std::optional<std::chrono::milliseconds> timeout{};
  // Reserve the body buffer from the announced Content-Length before reading.
  bool reserve_content_length = false;
  // A 2xx body received in a coding (content or transfer) fails (Error::Kind::TooLong) as
  // soon as it decodes past this many bytes: the transfer stops there. A body sent without
  // one is kept whatever its length: its bytes cost the sender as much as us. nullopt: no
  // bound.
  std::optional<std::uint64_t> max_decoded_body{};
  // Likewise, as soon as it decodes past `factor` times the coded bytes received so far,
  // plus `allowance`: what the sender makes us hold stays in proportion to what it sends.
  struct Expansion {
    std::uint64_t factor;
    std::uint64_t allowance;
  };
  std::optional<Expansion> max_expansion{};
  // A response whose status is outside 200-299 keeps at most this many bytes of its
  // (decoded) body: once they are kept and more arrives, the transfer stops and
  // Response::body_cut is set. nullopt: the whole body.
  std::optional<std::size_t> max_error_body{};
};

struct Response {
  std::uint16_t status = 0;
  // The URL that answered (after redirects).
  std::string url;
  std::optional<std::uint64_t> content_length;
  // The decoded body, or why it could not be read whole.
  Result<std::vector<std::uint8_t>, Error> body = std::vector<std::uint8_t>{};
  // The body is the first max_error_body bytes of a longer one.
  bool body_cut = false;
};

class Client {
 public:
  static Result<Client, Error> build(ClientOptions options = {});

  // GET `url`. Fails with an error when no response head arrived (or the request was
  // refused, cancelled, or redirected too often, or a head's Content-Length values differ:
  // "response has conflicting Content-Length values", or one is not a decimal length: "response
  // has an invalid Content-Length value"); otherwise returns the final response
  // whatever its status. Cancelling the awaiting operation stops the transfer. The
  // arguments are taken by value: the coroutine outlives the caller's expression.
  asio::awaitable<Result<Response, Error>> get(url::Url url, RequestOptions options = {}) const;

  const ProxySettings& proxy_settings() const;

  struct Shared;

 private:
  explicit Client(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
  std::shared_ptr<Shared> shared_;
};

namespace testing {
// Makes the next `n` starts of a transfer thread fail as when the system has no thread
// to give: the requests waiting for it fail with a builder error. For tests.
void fail_driver_starts(unsigned n);
}  // namespace testing

}  // namespace platform::http
