#pragma once
// TLS for our clients: the web root certificates compiled into the library, and client
// contexts that trust them (never the system's default paths).
//
// The roots are Mozilla's CA bundle as a pinned certifi release ships it (roots.pem beside
// this file, rewritten by scripts/update-roots). Two clients use them: the gRPC channels
// through shared_client_context (make_client_context with extra roots), and the HTTP
// downloads, which hand trust_store's store to every TLS context libcurl makes.
//
// Reading the bundle is most of what a TLS client costs to set up (some 150 certificates
// parsed, half a megabyte), so a process reads it once: the first use makes one trust store,
// and every context and client of the process shares it; shared_client_context shares a
// whole client context the same way. Both are read-only once made (OpenSSL locks a store's
// own lookups) and live until the process ends. A child made by fork() reads the bundle
// again on its first use: a parent's thread may have held the store's lock when the child
// was made; the parent's objects are left alone there.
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

// A trust store of the web roots and `extra_roots_pem` (further trust anchors, for tests
// against a private CA), for the caller to free (X509_STORE_free): the process's shared store
// itself, one more reference to it, when there are no extra roots; else a new store holding
// the shared store's certificates and the extra ones. Failures: "invalid compiled-in root
// certificates", "out of memory", or add_certificates' refusal of the extra roots.
Result<X509_STORE*, std::string> trust_store(std::string_view extra_roots_pem = {});

// A new client context: TLS 1.2 or later, the peer verified against trust_store(extra_roots_pem),
// ALPN offering `alpn` when not empty, no client certificate. Failures: "invalid extra root
// certificates", "invalid compiled-in root certificates", "out of memory", or OpenSSL's texts.
Result<std::shared_ptr<asio::ssl::context>, std::string> make_client_context(std::string_view extra_roots_pem = {},
                                                                             std::string_view alpn = {});

// The process's client context offering `alpn` (as make_client_context without extra roots),
// made by the first call for that ALPN and the same object for every later one.
Result<std::shared_ptr<asio::ssl::context>, std::string> shared_client_context(std::string_view alpn = {});

// How many times this process has read the compiled-in bundle into a trust store.
std::size_t web_roots_reads();

}  // namespace platform::tls
