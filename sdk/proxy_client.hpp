#pragma once
// The download client: whole-body GET downloads of model weights and submission data,
// directly from a URL or through an ordered list of download proxies.
//
// A fetch by path tries every proxy once, in a fresh random order, and returns the first
// body served with a 2xx status. A fetch from a direct URL tries that URL once and falls
// back to a fetch by path. Bodies are returned as received (after the HTTP client undid
// any content encoding); nothing checks them against a size or checksum.
//
// Each fetch takes the size the manifest states, when the caller knows it: a body that
// arrives with a content encoding and decodes past it is refused as it passes it (Network,
// "response body decodes past the {n} bytes the manifest states for url ({url})"), and the
// pass goes on as after any failed attempt. Without a stated size, a coded body may decode
// to at most 64 times the bytes received plus 1 MiB (Network, "response body decodes past 64
// times the bytes received plus 1 MiB for url ({url})"): encrypted weights do not compress,
// and what a peer makes us hold stays in proportion to what it sends. A body sent in more
// than one coding is refused (Network, "response body is encoded more than once for url
// ({url})"). A body sent without an encoding is returned whatever its length. The body of a
// failure status is read to its first 64 KiB at most, and the ValidatorError carries that
// much of it.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/http/client.hpp"
#include "platform/http/proxy.hpp"
#include "platform/url/url.hpp"
#include "types/crypto.hpp"

namespace spdlog {
class logger;
}

namespace sdk::proxy_client {

using platform::Result;

using Bytes = std::vector<std::uint8_t>;

struct ProxyConfig {
  // Total time limit of every single request: connecting, sending, the head and the body.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  // The HTTP client's own limit; every request sets its own, so it never takes effect.
  std::chrono::milliseconds client_timeout{std::chrono::seconds(600)};
  // The HTTP client's proxy settings; nullopt reads the proxy environment variables when the
  // client is built. A caller that must not read the environment from its own thread (it may
  // change under an interpreter's lock) reads it there and passes the settings in.
  std::optional<platform::http::ProxySettings> proxy_settings{};
};

struct ValidatorProxy {
  // Base against which request paths are resolved.
  platform::url::Url url;
  // Names the proxy in log texts only.
  types::AuthorityPublicKeyBytes authority_key;
};

class ProxyError {
 public:
  enum class Kind { NoProxyAddresses, AllFailed, HttpClient, Network, ValidatorError, InvalidProxyAddress };

  static ProxyError no_proxy_addresses() { return ProxyError(Kind::NoProxyAddresses); }
  static ProxyError all_failed(std::uint32_t count, std::string last_error) {
    ProxyError e(Kind::AllFailed);
    e.count_ = count;
    e.text_ = std::move(last_error);
    return e;
  }
  static ProxyError http_client(std::string text) { return ProxyError(Kind::HttpClient, std::move(text)); }
  static ProxyError network(std::string text) { return ProxyError(Kind::Network, std::move(text)); }
  static ProxyError validator_error(std::uint16_t status, std::string message) {
    ProxyError e(Kind::ValidatorError, std::move(message));
    e.status_ = status;
    return e;
  }
  static ProxyError invalid_proxy_address(std::string text) {
    return ProxyError(Kind::InvalidProxyAddress, std::move(text));
  }

  Kind kind() const { return kind_; }
  // AllFailed: the number of proxies attempted and the last one's error text.
  std::uint32_t count() const { return count_; }
  const std::string& last_error() const { return text_; }
  // ValidatorError: the HTTP status and the response body (lossy UTF-8).
  std::uint16_t status() const { return status_; }
  const std::string& message() const { return text_; }
  // HttpClient, Network, InvalidProxyAddress: the text carried.
  const std::string& text() const { return text_; }

  std::string to_string() const;
  bool operator==(const ProxyError&) const = default;

 private:
  explicit ProxyError(Kind k, std::string text = {}) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::uint32_t count_ = 0;
  std::uint16_t status_ = 0;
};

class ProxyClient {
 public:
  // `new`: an empty list gives NoProxyAddresses; no network traffic takes place. The
  // HTTP client reads the proxy environment variables here.
  static Result<ProxyClient, ProxyError> make(std::vector<ValidatorProxy> validators, ProxyConfig config = {});
  // One proxy at the absolute URL `url`, with an all-zero key and `config` (the default
  // timeouts unless the caller changes them).
  static Result<ProxyClient, ProxyError> from_url(std::string_view url, ProxyConfig config = {});

  // `stated_size`: the size the manifest states, bounding what an encoded body may decode
  // to (see above); nullopt: the bound by the bytes received.
  //
  // The proxy pass with `request_timeout`, each body received in one piece.
  asio::awaitable<Result<Bytes, ProxyError>> fetch_with_retry(std::string path,
                                                              std::optional<std::uint64_t> stated_size = {}) const;
  asio::awaitable<Result<Bytes, ProxyError>> fetch_with_retry_and_timeout(
      std::string path, std::chrono::milliseconds timeout, std::optional<std::uint64_t> stated_size = {}) const;
  // The proxy pass with `request_timeout`, each body received as a stream.
  asio::awaitable<Result<Bytes, ProxyError>> fetch_with_retry_streaming(
      std::string path, std::optional<std::uint64_t> stated_size = {}) const;
  // One streamed request: Network or ValidatorError on failure.
  asio::awaitable<Result<Bytes, ProxyError>> fetch_from_url_streaming(
      platform::url::Url url, std::chrono::milliseconds timeout, std::optional<std::uint64_t> stated_size = {}) const;
  // The direct URL first; on any failure of it, the streamed proxy pass for `proxy_path`.
  asio::awaitable<Result<Bytes, ProxyError>> fetch_url_with_proxy_fallback(
      platform::url::Url url, std::string proxy_path, std::optional<std::uint64_t> stated_size = {}) const;

  const ProxyConfig& config() const { return config_; }
  const std::vector<ValidatorProxy>& validators() const { return validators_; }
  const platform::http::Client& http_client() const { return http_; }

 private:
  ProxyClient(ProxyConfig c, std::vector<ValidatorProxy> v, platform::http::Client h)
      : config_(c), validators_(std::move(v)), http_(std::move(h)) {}

  ProxyConfig config_;
  std::vector<ValidatorProxy> validators_;
  platform::http::Client http_;
};

// How much of the body of a failure status is read and kept for its ValidatorError.
inline constexpr std::size_t kErrorBodyKept = std::size_t{64} << 10;

// Without a stated size, what a coded body may decode to: this many times the bytes received,
// plus kExpansionAllowance.
inline constexpr std::uint64_t kExpansionFactor = 64;
inline constexpr std::uint64_t kExpansionAllowance = std::uint64_t{1} << 20;

// The response body of a failure status as text: UTF-8 with every ill-formed sequence
// (its maximal part) replaced by U+FFFD. `cut_short`: the bytes are the start of a longer
// body, and a sequence they leave incomplete at their end is dropped, not replaced: its
// rest was never read.
std::string lossy_utf8(const Bytes& bytes, bool cut_short = false);

// The logger the download client's events go to (target "sdk::proxy_client"); it has no
// sink until one is attached.
std::shared_ptr<spdlog::logger> logger();

}  // namespace sdk::proxy_client
