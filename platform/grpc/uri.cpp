/*
 * Splits an endpoint URI into scheme, host, port and authority, working from left to right and
 * returning an error at the first check that fails. Length and characters are checked up front, so
 * the later steps see only ASCII. Whatever follows the authority is dropped.
 */
#include "platform/grpc/uri.hpp"

#include <charconv>

namespace platform::grpc {

namespace {

bool uri_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                                  // unreserved
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':    // gen-delims
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
    case '+': case ',': case ';': case '=':                                  // sub-delims
    case '%':
      return true;
    default:
      return false;
  }
}

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Folds only `a` to lower case, so `b` must already be lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// What remains after taking out the URI's structural delimiters; ':' is among them because it
// separates the port.
bool reg_name_char(char c) {
  return uri_char(static_cast<unsigned char>(c)) && c != '/' && c != '?' && c != '#' && c != '[' &&
         c != ']' && c != '@' && c != ':';
}

}  // namespace

Result<Endpoint, std::string> parse_endpoint(std::string_view uri) {
  if (uri.empty()) return unexpected(std::string("empty string"));
  if (uri.size() > 65534) return unexpected(std::string("uri too long"));
  for (char c : uri) {
    if (!uri_char(static_cast<unsigned char>(c))) return unexpected(std::string("invalid uri character"));
  }
  Endpoint ep;
  std::string_view rest = uri;
  // Without a scheme the text starts at the authority: "localhost:50051" gives http, host
  // "localhost" and port 50051.
  auto sep = rest.find("://");
  if (sep != std::string_view::npos) {
    auto scheme = rest.substr(0, sep);
    if (scheme.empty() || !((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) {
      return unexpected(std::string("invalid scheme"));
    }
    for (char c : scheme) {
      if (!scheme_char(c)) return unexpected(std::string("invalid scheme"));
    }
    ep.tls = iequals(scheme, "https");
    rest.remove_prefix(sep + 3);
  }
  ep.scheme = ep.tls ? "https" : "http";
  auto end = rest.find_first_of("/?#");
  std::string_view auth = rest.substr(0, end);
  // An '@' would mean user information, which endpoints do not accept.
  if (auth.empty() || auth.find('@') != std::string_view::npos) {
    return unexpected(std::string("invalid authority"));
  }
  ep.authority = std::string(auth);
  std::string_view host, port;
  if (auth[0] == '[') {
    auto close = auth.find(']');
    // close == 1 is the empty pair "[]".
    if (close == std::string_view::npos || close == 1) return unexpected(std::string("invalid authority"));
    host = auth.substr(1, close - 1);
    // Checks the characters only, not whether they form a valid IPv6 address.
    for (char c : host) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
      if (!ok) return unexpected(std::string("invalid authority"));
    }
    auto after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return unexpected(std::string("invalid authority"));
      port = after.substr(1);
      // An empty `port` means "use the default" further down, so a bare trailing colon has to be
      // refused here.
      if (port.empty()) return unexpected(std::string("invalid port"));
    }
  } else {
    auto colon = auth.find(':');
    host = auth.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = auth.substr(colon + 1);
      // A second colon usually means IPv6 without brackets: "::1" splits into an empty host and
      // port ":1", and fails as an invalid port.
      if (port.empty() || port.find(':') != std::string_view::npos) return unexpected(std::string("invalid port"));
    }
    if (host.empty()) return unexpected(std::string("invalid authority"));
    for (char c : host) {
      if (!reg_name_char(c)) return unexpected(std::string("invalid authority"));
    }
  }
  ep.host = std::string(host);
  if (port.empty()) {
    ep.port = ep.tls ? 443 : 80;
  } else {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    // The whole text must be digits: "80a" stops early and fails. 65536 fits in `v`, so the range
    // check must come before the cast, which would wrap it to 0.
    if (ec != std::errc() || p != port.data() + port.size() || v > 65535) {
      return unexpected(std::string("invalid port"));
    }
    ep.port = static_cast<std::uint16_t>(v);
  }
  return ep;
}

}  // namespace platform::grpc
