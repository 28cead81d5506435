#pragma once
// Proxy settings of an HTTP client, taken from the environment once, when the client is
// built: ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each upper case first, then
// lower case.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/url/url.hpp"

namespace platform::http {

struct ProxySettings {
  // Proxy URLs (normalised, with a scheme) for http and https targets.
  std::optional<std::string> http;
  std::optional<std::string> https;
  // NO_PROXY entries, lower case, without a leading '.'; "*" bypasses every target.
  std::vector<std::string> no_proxy;

  // Looks variables up with `lookup` (nullopt: unset).
  using Lookup = std::function<std::optional<std::string>(const char* name)>;
  static ProxySettings from_lookup(const Lookup& lookup);
  // From the process environment.
  static ProxySettings from_env();

  // The proxy URL to use for `target`; nullopt to connect directly.
  std::optional<std::string> proxy_for(const url::Url& target) const;
  // Whether NO_PROXY exempts `target`.
  bool bypassed(const url::Url& target) const;

  bool operator==(const ProxySettings&) const = default;
};

}  // namespace platform::http
