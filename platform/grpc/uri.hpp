#pragma once
// Endpoint URIs of gRPC channels: "[scheme://]host[:port][/...]".
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform::grpc {

struct Endpoint {
  std::string scheme;     // "https" (TLS) or "http" (everything else)
  std::string host;       // without brackets for IPv6
  std::uint16_t port = 0; // the URI's port, or 443 / 80
  std::string authority;  // as written in the URI (the :authority header)
  bool tls = false;
};

// Errors: "empty string", "invalid uri character", "invalid scheme", "invalid authority",
// "invalid port", "uri too long".
Result<Endpoint, std::string> parse_endpoint(std::string_view uri);

}  // namespace platform::grpc
