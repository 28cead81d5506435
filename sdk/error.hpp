#pragma once
// The client library's error: a variant with a fixed display text built when it is made.
#include <string>
#include <string_view>

namespace sdk {

class Error {
 public:
  enum class Kind {
    Rpc,
    Data,
    ApiVersionMismatch,
    ClientInit,
    Key,
    ServiceNotConfigured,
    Grpc,
    TransactionFailed,
    Fetch,
  };

  // An RpcError's own display text, without a prefix.
  static Error rpc(std::string rpc_error_text) { return {Kind::Rpc, std::move(rpc_error_text)}; }
  static Error data(std::string_view text) { return {Kind::Data, "Data error: " + std::string(text)}; }
  static Error api_version_mismatch(std::string_view client, std::string_view server) {
    return {Kind::ApiVersionMismatch, "Client/Server api version mismatch, client api version : " + std::string(client) +
                                          ", server api version : " + std::string(server)};
  }
  static Error client_init(std::string_view text) {
    return {Kind::ClientInit, "Error initializing RPC client: " + std::string(text)};
  }
  static Error key(std::string_view text) { return {Kind::Key, "Key error: " + std::string(text)}; }
  static Error service_not_configured(std::string_view text) {
    return {Kind::ServiceNotConfigured, "Service not configured: " + std::string(text)};
  }
  static Error grpc(std::string_view text) { return {Kind::Grpc, "gRPC error: " + std::string(text)}; }
  static Error transaction_failed(std::string_view text) {
    return {Kind::TransactionFailed, "Transaction failed: " + std::string(text)};
  }
  // A look-up that a signing operation made before submitting (auto_fetch.hpp), failing when a
  // retry makes it again: its text alone, as the first look-up's failure reads.
  static Error fetch(std::string text) { return {Kind::Fetch, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }
  bool operator==(const Error&) const = default;

 private:
  Error(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace sdk
