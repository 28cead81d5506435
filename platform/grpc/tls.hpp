#pragma once
// TLS client contexts: TLS 1.2 or later, ALPN "h2", server verified against the web roots
// compiled into the library (never the system's default paths), no client certificate.
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace asio::ssl {
class context;
}

namespace platform::grpc {

// The compiled-in PEM bundle of web root certificates.
std::string_view web_roots_pem();
// Number of certificates in a PEM bundle (0 for text without any).
std::size_t count_certificates(std::string_view pem);

// `extra_roots_pem`: further trust anchors (for tests against a private CA).
Result<std::shared_ptr<asio::ssl::context>, std::string> make_tls_context(
    std::string_view extra_roots_pem = {});

}  // namespace platform::grpc
