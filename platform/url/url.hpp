#pragma once
// URLs as browsers parse them (WHATWG URL Standard): parsing, the normal serialization
// (`href`) and read access to the components.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform::url {

// Why a text is not a URL. The display text is the reason alone; callers wrap it with the
// input as they need (`{reason}: "{text}"`).
struct ParseError {
  std::string reason;
  const std::string& to_string() const { return reason; }
  bool operator==(const ParseError&) const = default;
};

enum class HostKind : std::uint8_t {
  None,    // no host at all ("mailto:x", "sc:/p")
  Empty,   // the empty host ("file:///p", "sc:///p")
  Domain,  // an ASCII domain (special schemes)
  IPv4,
  IPv6,
  Opaque,  // a percent-encoded host of a non-special scheme
};

class Url {
 public:
  // The serialization: the normal form of the URL.
  const std::string& href() const { return href_; }

  // Lower-case scheme without the ':'.
  std::string_view scheme() const { return scheme_; }
  // http, https, ws, wss, ftp and file.
  bool is_special() const;

  std::string_view username() const { return username_; }
  std::string_view password() const { return password_; }

  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::None; }
  // The serialized host without port; IPv6 addresses keep their brackets. Empty when the
  // URL has no host or an empty one.
  std::string_view host() const { return host_; }
  // The host as a name resolver wants it: IPv6 addresses without brackets.
  std::string_view hostname() const;

  // The port when the URL carries one that is not the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, or the scheme's default port when there is one.
  std::optional<std::uint16_t> port_or_default() const;

  // The serialized path ("/a/b", or the opaque path of "mailto:x").
  std::string_view path() const { return path_; }
  bool has_opaque_path() const { return opaque_path_; }

  // Query and fragment without their leading '?' / '#'; absent when the URL has none.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

  // The parser fills the fields; `finish` builds the serialization.
  struct Builder;

 private:
  friend struct Builder;
  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  std::string path_;
  std::string query_;
  std::string fragment_;
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::None;
  bool opaque_path_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

// Parses `input` as a URL, relative to `base` when one is given. Without a base the input
// must be an absolute URL. Input that is not valid UTF-8 is refused.
// Failure reasons: "invalid UTF-8 input", "relative URL without a base",
// "relative URL with a cannot-be-a-base base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character" (hosts of
// special and non-special schemes alike), "invalid international domain name".
Result<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// Parses `input` against the base URL text `base`.
Result<Url, ParseError> parse(std::string_view input, std::string_view base);

}  // namespace platform::url
