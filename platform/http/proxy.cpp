/*
 * Turns proxy environment variables into settings and decides from them which proxy, if any, a
 * request goes through. Building the settings normalises the proxy URLs and splits the exemption
 * list once. Each later decision picks the URL by the target's scheme, then drops it if an
 * exemption matches. Exemptions are tried as addresses or CIDR blocks first and as domain suffixes
 * second, so both sides of a comparison must be lower case.
 */
#include "platform/http/proxy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace platform::http {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The result is a view into the argument's characters, so it must not outlive them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A proxy variable's value as a proxy URL: a missing scheme means http; only schemes the
// transfer layer can speak are taken. Empty or unusable values count as unset.
std::optional<std::string> proxy_url(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view v = trim(*value);
  if (v.empty()) return std::nullopt;
  std::string text(v);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto u = url::parse(text);
  if (!u || !u->has_host() || u->host().empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 5> kSchemes = {"http", "https", "socks4", "socks5", "socks5h"};
  if (std::find(kSchemes.begin(), kSchemes.end(), u->scheme()) == kSchemes.end()) return std::nullopt;
  return u->href();
}

// The first usable value among the upper- and lower-case forms of `name`.
std::optional<std::string> from_pair(const ProxySettings::Lookup& lookup, const char* upper, const char* lower_name) {
  if (auto p = proxy_url(lookup(upper))) return p;
  return proxy_url(lookup(lower_name));
}

// Parses an IPv4 or IPv6 address (IPv6 without brackets) into 16 bytes, IPv4 mapped.
std::optional<std::array<unsigned char, 16>> parse_ip(std::string_view text, bool& v4) {
  // inet_pton needs a terminated string, which a view does not guarantee.
  std::string s(text);
  std::array<unsigned char, 16> out{};
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    v4 = true;
    // The address is in network order, so byte 12 is its most significant and prefix bits can be
    // counted from there.
    std::memcpy(out.data() + 12, &a4, 4);
    return out;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    v4 = false;
    std::memcpy(out.data(), &a6, 16);
    return out;
  }
  return std::nullopt;
}

// Whether `host` (an IP address) lies in `entry`, an address or a CIDR block.
std::optional<bool> ip_entry_matches(std::string_view entry, std::string_view host) {
  std::string_view addr = entry;
  std::optional<unsigned> prefix;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    addr = entry.substr(0, slash);
    std::string_view bits = entry.substr(slash + 1);
    // At most three digits keeps std::stoul from throwing.
    if (bits.empty() || bits.size() > 3 || !std::all_of(bits.begin(), bits.end(), ::isdigit)) return std::nullopt;
    prefix = static_cast<unsigned>(std::stoul(std::string(bits)));
  }
  if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
  bool entry_v4 = false, host_v4 = false;
  auto e = parse_ip(addr, entry_v4);
  if (!e) return std::nullopt;  // not an address entry
  auto h = parse_ip(host, host_v4);
  if (!h || entry_v4 != host_v4) return false;
  unsigned max = entry_v4 ? 32 : 128;
  unsigned bits = prefix.value_or(max);
  if (bits > max) return false;
  unsigned offset = entry_v4 ? 96 : 0;
  for (unsigned i = 0; i < bits; ++i) {
    unsigned b = offset + i;
    unsigned mask = 0x80u >> (b % 8);
    if (((*e)[b / 8] & mask) != ((*h)[b / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

ProxySettings ProxySettings::from_lookup(const Lookup& lookup) {
  ProxySettings s;
  auto all = from_pair(lookup, "ALL_PROXY", "all_proxy");
  // Under CGI, HTTP_PROXY may come from a request's "Proxy" header: only the lower-case
  // form is trusted there.
  bool cgi = lookup("REQUEST_METHOD").has_value();
  s.http = cgi ? proxy_url(lookup("http_proxy")) : from_pair(lookup, "HTTP_PROXY", "http_proxy");
  if (!s.http) s.http = all;
  s.https = from_pair(lookup, "HTTPS_PROXY", "https_proxy");
  if (!s.https) s.https = all;
  auto no = lookup("NO_PROXY");
  // A blank NO_PROXY counts as unset; otherwise the two lists are not merged.
  if (!no || trim(*no).empty()) no = lookup("no_proxy");
  if (no) {
    std::string_view rest = *no;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view item = trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      while (!item.empty() && item.front() == '.') item.remove_prefix(1);
      if (!item.empty()) s.no_proxy.push_back(lower(item));
    }
  }
  return s;
}

ProxySettings ProxySettings::from_env() {
  return from_lookup([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

bool ProxySettings::bypassed(const url::Url& target) const {
  std::string host = lower(target.hostname());
  bool host_is_ip = target.host_kind() == url::HostKind::IPv4 || target.host_kind() == url::HostKind::IPv6;
  for (const auto& entry : no_proxy) {
    if (entry == "*") return true;
    if (auto ip = ip_entry_matches(entry, host)) {
      if (*ip) return true;
      continue;
    }
    // Suffix rules are for names: an entry "0.1" must not exempt 10.0.0.1.
    if (host_is_ip) continue;
    if (host == entry) return true;
    // The dot check keeps matches on label boundaries: "example.com" covers "api.example.com" but
    // not "badexample.com", where the character before the suffix is 'd'.
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

std::optional<std::string> ProxySettings::proxy_for(const url::Url& target) const {
  const std::optional<std::string>* p = nullptr;
  if (target.scheme() == "http") p = &http;
  else if (target.scheme() == "https") p = &https;
  // Schemes other than http and https connect directly, even when ALL_PROXY is set.
  if (!p || !*p) return std::nullopt;
  if (bypassed(target)) return std::nullopt;
  return **p;
}

}  // namespace platform::http
