#pragma once
// Multiaddr: self-describing network addresses ("/ip4/127.0.0.1/tcp/8080").
// A value is kept in its canonical byte form (varint protocol codes followed by
// their values); the text form is printed from it.
//
// Protocols: ip4, ip6, ip6zone, dns, dns4, dns6, dnsaddr, tcp, udp, dccp,
// sctp, quic, quic-v1, webtransport, http, https, ws, wss, tls, sni, noise,
// p2p (a multihash, written in Base58), p2p-circuit, udt, utp, webrtc,
// webrtc-direct.
//
// Text rules: "" is the empty multiaddr; anything else starts with "/" and has
// no empty segment (so no "//" and no trailing "/"); ports are decimal digits
// up to 65535; ip4 is four decimal octets without leading zeros; host names
// are any non-empty UTF-8 without "/".
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::multiaddr {

struct Error {
  std::string message;  // "invalid multiaddr: unknown protocol 'foo'"

  const std::string& to_string() const { return message; }
  const std::string& debug_string() const { return message; }
  bool operator==(const Error&) const = default;
};

class Multiaddr {
 public:
  // The empty multiaddr (no components).
  Multiaddr() = default;
  static Multiaddr empty() { return Multiaddr(); }

  static Result<Multiaddr, Error> parse(std::string_view text);
  static Result<Multiaddr, Error> from_bytes(std::span<const std::uint8_t> bytes);

  // The canonical text; "" for the empty multiaddr.
  std::string to_string() const;
  // The same text, without quotes.
  std::string debug_string() const { return to_string(); }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  bool is_empty() const { return bytes_.empty(); }

  friend bool operator==(const Multiaddr&, const Multiaddr&) = default;
  friend std::strong_ordering operator<=>(const Multiaddr& a, const Multiaddr& b) {
    return a.bytes_ <=> b.bytes_;
  }

 private:
  explicit Multiaddr(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes_;
};

}  // namespace platform::multiaddr
