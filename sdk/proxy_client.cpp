#include "sdk/proxy_client.hpp"

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <random>
#include <utility>

#include "platform/core/utf8.hpp"
#include "platform/runtime/log.hpp"

namespace sdk::proxy_client {

std::string ProxyError::to_string() const {
  switch (kind_) {
    case Kind::NoProxyAddresses: return "No validators have proxy addresses configured";
    case Kind::AllFailed: return "All " + std::to_string(count_) + " validators failed, last error: " + text_;
    case Kind::HttpClient: return "Failed to build HTTP client: " + text_;
    case Kind::Network: return "Network error: " + text_;
    case Kind::ValidatorError: return "Validator returned error " + std::to_string(status_) + ": " + text_;
    case Kind::InvalidProxyAddress: return "Invalid proxy address format: " + text_;
  }
  return {};
}

std::string lossy_utf8(const Bytes& bytes, bool cut_short) {
  std::string_view in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    char32_t cp = 0;
    if (std::size_t n = platform::utf8::decode(in, i, cp); n > 0) {
      out.append(in.substr(i, n));
      i += n;
      continue;
    }
    // One U+FFFD for the lead byte and the continuation bytes that could still have
    // belonged to a well-formed sequence (Unicode's "maximal subpart").
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    unsigned char lead = b(i);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) need = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    std::size_t j = i + 1;
    std::size_t k = 0;
    for (; k < need && j < in.size(); ++k, ++j) {
      unsigned char c = b(j);
      if (c < lo || c > hi) break;
      lo = 0x80;
      hi = 0xBF;
    }
    if (cut_short && k < need && j == in.size()) break;
    out += "\xEF\xBF\xBD";
    i = j;
  }
  return out;
}

std::shared_ptr<spdlog::logger> logger() {
  // Never destroyed: downloads log from runtime threads until the process ends, after
  // static destructors have run.
  static const auto* const instance = platform::runtime::lasting_logger("sdk::proxy_client");
  return *instance;
}

namespace {

// Made when the library is loaded, so that spdlog's registry (a static object destroyed
// at exit) is used then and never by a download still running at exit.
[[maybe_unused]] const bool g_logger_made = (logger(), true);

}  // namespace

namespace {

using platform::url::Url;
using Clock = std::chrono::steady_clock;

void log_info(const std::string& text) {
  try {
    logger()->info("{}", text);
  } catch (...) {  // logging never fails a download
  }
}

void log_warn(const std::string& text) {
  try {
    logger()->warn("{}", text);
  } catch (...) {
  }
}

std::string proxy_name(const ValidatorProxy& v) {
  std::string s;
  v.authority_key.debug_fmt(s);
  return s;
}

// The outcome of one request; `cancelled` when the awaiting operation was cancelled, in
// which case nothing more should be attempted.
struct Attempt {
  Result<Bytes, ProxyError> result;
  bool cancelled = false;
};

// The Network text of a body that decoded past its bound: the manifest's size, or without one
// the bound by the bytes received.
std::string too_long_text(std::optional<std::uint64_t> stated_size, const platform::http::Error& e) {
  std::string s = stated_size ? "response body decodes past the " + std::to_string(*stated_size) +
                                    " bytes the manifest states"
                              : "response body decodes past " + std::to_string(kExpansionFactor) +
                                    " times the bytes received plus 1 MiB";
  if (e.url()) s += " for url (" + *e.url() + ")";
  return s;
}

// Both passes reserve the body buffer from an announced Content-Length (capped
// by the HTTP client), the one-piece pass too: growing it doubling costs copies.
asio::awaitable<Attempt> request(platform::http::Client http, Url url, std::chrono::milliseconds timeout,
                                 [[maybe_unused]] bool streamed, std::optional<std::uint64_t> stated_size) {
  platform::http::RequestOptions options{.timeout = timeout,
                                         .reserve_content_length = true,
                                         .max_decoded_body = stated_size,
                                         .max_error_body = kErrorBodyKept};
  if (!stated_size) options.max_expansion = {kExpansionFactor, kExpansionAllowance};
  auto r = co_await http.get(std::move(url), options);
  if (!r) {
    bool cancelled = r.error().kind() == platform::http::Error::Kind::Cancelled;
    co_return Attempt{tl::unexpected(ProxyError::network(r.error().to_string())), cancelled};
  }
  if (r->status >= 200 && r->status <= 299) {
    if (!r->body) {
      const auto& e = r->body.error();
      std::string text =
          e.kind() == platform::http::Error::Kind::TooLong ? too_long_text(stated_size, e) : e.to_string();
      co_return Attempt{tl::unexpected(ProxyError::network(std::move(text)))};
    }
    co_return Attempt{std::move(*r->body)};
  }
  std::string message;
  if (r->body) {
    // The HTTP client keeps no more than that; should a longer body come back all the same,
    // the message still holds its first kErrorBodyKept bytes only.
    auto& body = *r->body;
    const bool cut = r->body_cut || body.size() > kErrorBodyKept;
    if (body.size() > kErrorBodyKept) body.resize(kErrorBodyKept);
    message = lossy_utf8(body, cut);
  }
  co_return Attempt{tl::unexpected(ProxyError::validator_error(r->status, std::move(message)))};
}

// Every proxy once, in a fresh uniformly random order.
asio::awaitable<Result<Bytes, ProxyError>> proxy_pass(ProxyClient client, std::string path,
                                                      std::chrono::milliseconds timeout, bool streamed,
                                                      std::optional<std::uint64_t> stated_size) {
  std::vector<ValidatorProxy> order = client.validators();
  thread_local std::mt19937_64 rng{std::random_device{}()};
  for (std::size_t i = order.size(); i-- > 1;) {
    std::uniform_int_distribution<std::size_t> pick(0, i);
    std::swap(order[i], order[pick(rng)]);
  }
  std::string last_error;
  std::uint32_t count = 0;
  for (const auto& proxy : order) {
    ++count;
    auto target = platform::url::parse(path, &proxy.url);
    if (!target) {
      last_error = "Invalid URL: " + target.error().reason;
      continue;
    }
    auto attempt = co_await request(client.http_client(), std::move(*target), timeout, streamed, stated_size);
    if (attempt.cancelled) co_return std::move(attempt.result);
    if (attempt.result) {
      log_info("Successfully fetched " + std::to_string(attempt.result->size()) + " bytes from validator " +
               proxy_name(proxy));
      co_return std::move(attempt.result);
    }
    last_error = attempt.result.error().to_string();
    log_warn("Failed to fetch from validator " + proxy_name(proxy) + ": " + last_error);
  }
  co_return tl::unexpected(ProxyError::all_failed(count, std::move(last_error)));
}

asio::awaitable<Result<Bytes, ProxyError>> direct_then_proxies(ProxyClient client, Url url, std::string proxy_path,
                                                               std::optional<std::uint64_t> stated_size) {
  log_info("Attempting direct download from " + url.href());
  auto attempt = co_await request(client.http_client(), url, client.config().request_timeout, true, stated_size);
  if (attempt.cancelled) co_return std::move(attempt.result);
  if (attempt.result) {
    log_info("Direct download succeeded: " + std::to_string(attempt.result->size()) + " bytes from " + url.href());
    co_return std::move(attempt.result);
  }
  log_warn("Direct download from " + url.href() + " failed: " + attempt.result.error().to_string() +
           ", falling back to proxy");
  auto timeout = client.config().request_timeout;
  co_return co_await proxy_pass(std::move(client), std::move(proxy_path), timeout, true, stated_size);
}

asio::awaitable<Result<Bytes, ProxyError>> one_streamed(ProxyClient client, Url url, std::chrono::milliseconds timeout,
                                                        std::optional<std::uint64_t> stated_size) {
  auto attempt = co_await request(client.http_client(), std::move(url), timeout, true, stated_size);
  co_return std::move(attempt.result);
}

}  // namespace

Result<ProxyClient, ProxyError> ProxyClient::make(std::vector<ValidatorProxy> validators, ProxyConfig config) {
  if (validators.empty()) return tl::unexpected(ProxyError::no_proxy_addresses());
  platform::http::ClientOptions options;
  options.timeout = config.client_timeout;
  options.max_idle_connections = 10;
  options.proxy = config.proxy_settings;
  auto http = platform::http::Client::build(std::move(options));
  if (!http) return tl::unexpected(ProxyError::http_client(http.error().to_string()));
  return ProxyClient(config, std::move(validators), std::move(*http));
}

Result<ProxyClient, ProxyError> ProxyClient::from_url(std::string_view url, ProxyConfig config) {
  auto parsed = platform::url::parse(url);
  if (!parsed) return tl::unexpected(ProxyError::invalid_proxy_address(std::string(url) + ": " + parsed.error().reason));
  std::vector<ValidatorProxy> list;
  list.push_back(ValidatorProxy{std::move(*parsed), types::AuthorityPublicKeyBytes()});
  return make(std::move(list), std::move(config));
}

// The public operations copy the client before they return, so the awaitable owns what it
// uses whatever becomes of the client it was made from.
asio::awaitable<Result<Bytes, ProxyError>> ProxyClient::fetch_with_retry(
    std::string path, std::optional<std::uint64_t> stated_size) const {
  return proxy_pass(*this, std::move(path), config_.request_timeout, false, stated_size);
}

asio::awaitable<Result<Bytes, ProxyError>> ProxyClient::fetch_with_retry_and_timeout(
    std::string path, std::chrono::milliseconds timeout, std::optional<std::uint64_t> stated_size) const {
  return proxy_pass(*this, std::move(path), timeout, false, stated_size);
}

asio::awaitable<Result<Bytes, ProxyError>> ProxyClient::fetch_with_retry_streaming(
    std::string path, std::optional<std::uint64_t> stated_size) const {
  return proxy_pass(*this, std::move(path), config_.request_timeout, true, stated_size);
}

asio::awaitable<Result<Bytes, ProxyError>> ProxyClient::fetch_from_url_streaming(
    platform::url::Url url, std::chrono::milliseconds timeout, std::optional<std::uint64_t> stated_size) const {
  return one_streamed(*this, std::move(url), timeout, stated_size);
}

asio::awaitable<Result<Bytes, ProxyError>> ProxyClient::fetch_url_with_proxy_fallback(
    platform::url::Url url, std::string proxy_path, std::optional<std::uint64_t> stated_size) const {
  return direct_then_proxies(*this, std::move(url), std::move(proxy_path), stated_size);
}

}  // namespace sdk::proxy_client
