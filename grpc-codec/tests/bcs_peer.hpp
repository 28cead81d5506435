#pragma once
// The fake BCS services of tests/peers/bcs_service_peer.py, shared by the scoring, admin and
// faucet client tests: one peer process per test binary, scripted per call.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/grpc/channel.hpp"
#include "platform/grpc/tests/peer_process.hpp"
#include "platform/runtime/runtime.hpp"

namespace bcs_peer {

inline std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The bytes of an outgoing frame (or part of one) as text.
inline std::string text(const platform::grpc::Frame& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

inline std::string json_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

class Peer {
 public:
  Peer() : process_("bcs_service_peer.py") {
    auto ch = platform::grpc::Channel::create(url(), {});
    if (!ch) throw std::runtime_error(ch.error().to_string());
    control_ = *ch;
  }
  std::string url() const { return process_.url(); }

  // The next call on `path` answers `body` (nullopt: no message at all), then `code`/`message`.
  void script(const std::string& path, std::optional<std::string> body, int code = 0,
              const std::string& message = "") {
    std::string json = "{\"path\": " + json_quoted(path) + ", \"code\": " + std::to_string(code) +
                       ", \"message\": " + json_quoted(message) +
                       ", \"body\": " + (body ? json_quoted(hex(*body)) : std::string("null")) + "}";
    auto r = platform::runtime::block_on(
        platform::grpc::unary<platform::grpc::BytesCodec>(control_, "/control.Control/Script", json));
    ASSERT_TRUE(r) << r.error().to_string();
  }

  // The next call on `path` answers `size` zero bytes with OK.
  void script_fill(const std::string& path, std::size_t size) {
    std::string json = "{\"path\": " + json_quoted(path) + ", \"fill\": " + std::to_string(size) + "}";
    auto r = platform::runtime::block_on(
        platform::grpc::unary<platform::grpc::BytesCodec>(control_, "/control.Control/Script", json));
    ASSERT_TRUE(r) << r.error().to_string();
  }

  // The last request body the peer received on `path`.
  std::string last(const std::string& path) {
    auto r = platform::runtime::block_on(
        platform::grpc::unary<platform::grpc::BytesCodec>(control_, "/control.Control/Last", path));
    if (!r) return "<" + r.error().to_string() + ">";
    return r->message;
  }

 private:
  platform::grpc::testing::PeerProcess process_;
  platform::grpc::Channel control_;
};

// One peer for the whole test binary, started on first use.
inline Peer& peer() {
  static Peer* p = new Peer();
  return *p;
}

}  // namespace bcs_peer
