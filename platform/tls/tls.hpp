#pragma once
// TLS for our clients: the web root certificates compiled into the library, and client
// contexts that trust them (never the system's default paths).
//
// The roots are Mozilla's CA bundle as a pinned certifi release ships it (roots.pem beside
// this file, rewritten by scripts/update-roots). Two clients use them: the gRPC channels
// through make_client_context, and the HTTP downloads, which put them into the trust store
// that libcurl's TLS context receives (add_certificates).
//
// OpenSSL's exit handler: the first initialisation of the library decides whether OpenSSL
// registers one (OPENSSL_INIT_NO_ATEXIT). In the module's process CPython's ssl and
// hashlib modules (asyncio imports ssl) initialise it before we do, so the handler is there
// whatever we ask; code that may still use TLS while the process exits must stop before it
// runs (see platform/http/client.cpp and platform/runtime).
#include <memory>
#include <string>
#include <string_view>

#include <openssl/ossl_typ.h>

#include "platform/core/result.hpp"

namespace asio::ssl {
class context;
}

namespace platform::tls {

// The compiled-in PEM bundle of web root certificates.
std::string_view web_roots_pem();
// Number of certificates in a PEM bundle (0 for text without any, or that does not read).
std::size_t count_certificates(std::string_view pem);

// Adds every certificate of a PEM bundle to `store`; returns how many. Empty text adds
// none; text that does not read as PEM ("unreadable certificate bundle") or holds no
// certificate ("no certificate in the bundle") is refused.
Result<std::size_t, std::string> add_certificates(X509_STORE* store, std::string_view pem);

// A client context: TLS 1.2 or later, the peer verified against the web roots and
// `extra_roots_pem` (further trust anchors, for tests against a private CA), ALPN offering
// `alpn` when not empty, no client certificate. Failures: "invalid extra root
// certificates", "invalid compiled-in root certificates", or OpenSSL's texts.
Result<std::shared_ptr<asio::ssl::context>, std::string> make_client_context(std::string_view extra_roots_pem = {},
                                                                             std::string_view alpn = {});

}  // namespace platform::tls
