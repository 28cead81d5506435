#pragma once
// Host parsing of URLs: domains (with IDNA), IPv4, IPv6 and opaque hosts.
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/url/url.hpp"

namespace platform::url::detail {

struct Host {
  HostKind kind = HostKind::None;
  std::string text;  // serialized form
};

// The host parser. `opaque` is true for non-special schemes.
Result<Host, ParseError> parse_host(std::string_view input, bool opaque);

// Domain to ASCII (UTS #46, non-transitional, without the strict checks).
Result<std::string, ParseError> domain_to_ascii(std::string_view domain);

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view s);

namespace reason {
inline constexpr const char* kNotUtf8 = "invalid UTF-8 input";
inline constexpr const char* kNoBase = "relative URL without a base";
inline constexpr const char* kOpaqueBase = "relative URL with a cannot-be-a-base base";
inline constexpr const char* kEmptyHost = "empty host";
inline constexpr const char* kBadPort = "invalid port number";
inline constexpr const char* kBadIPv4 = "invalid IPv4 address";
inline constexpr const char* kBadIPv6 = "invalid IPv6 address";
inline constexpr const char* kBadDomainChar = "invalid domain character";
inline constexpr const char* kBadIdn = "invalid international domain name";
}  // namespace reason

}  // namespace platform::url::detail
