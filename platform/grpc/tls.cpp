/*
 * Builds the TLS context for outgoing gRPC connections by creating an Asio context and configuring
 * the OpenSSL object inside it. Both root bundles pass through one PEM reader, which can also just
 * count certificates. Failures, including Asio's exceptions, reach the caller as error strings.
 */
#include "platform/grpc/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <asio/ssl/context.hpp>

namespace platform::grpc {

namespace {

// Reports the oldest queued error, then empties this thread's queue so that leftovers are not
// blamed on a later call.
std::string openssl_error(std::string_view what) {
  std::string out(what);
  unsigned long e = ERR_get_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    out += ": ";
    out += buf;
  }
  ERR_clear_error();
  return out;
}

// Adds every certificate of `pem` to `store`; returns how many, or -1 on a bad entry.
long add_pem(X509_STORE* store, std::string_view pem) {
  if (pem.empty()) return 0;
  // The BIO reads the caller's memory without copying it, so `pem` must stay valid until BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  long n = 0;
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!cert) {
      // The reader returns null both at the end and on a broken entry; only "no start line" means
      // the end. Certificates added before a broken entry stay in the store.
      auto err = ERR_peek_last_error();
      bool end = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
      ERR_clear_error();
      if (!end) n = -1;
      break;
    }
    // The store takes its own reference, so the X509_free below drops only ours.
    if (store) X509_STORE_add_cert(store, cert);
    X509_free(cert);
    ++n;
  }
  BIO_free(bio);
  return n;
}

}  // namespace

std::size_t count_certificates(std::string_view pem) {
  long n = add_pem(nullptr, pem);
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

Result<std::shared_ptr<asio::ssl::context>, std::string> make_tls_context(
    std::string_view extra_roots_pem) {
  try {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = ctx->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
      return unexpected(openssl_error("cannot set the TLS version"));
    }
    X509_STORE* store = SSL_CTX_get_cert_store(native);
    if (add_pem(store, web_roots_pem()) < 0) {
      return unexpected(openssl_error("invalid compiled-in root certificates"));
    }
    auto extra = add_pem(store, extra_roots_pem);
    // Empty text means no extra roots, but non-empty text without a certificate is an error.
    if (extra < 0 || (!extra_roots_pem.empty() && extra == 0)) {
      return unexpected(std::string("invalid extra root certificates"));
    }
    // ALPN wire format: a length byte, then the protocol name.
    static const unsigned char kAlpn[] = {2, 'h', '2'};
    // Unlike most OpenSSL calls, this one returns 0 on success.
    if (SSL_CTX_set_alpn_protos(native, kAlpn, sizeof kAlpn) != 0) {
      return unexpected(openssl_error("cannot set ALPN"));
    }
    ctx->set_verify_mode(asio::ssl::verify_peer);
    return ctx;
  } catch (const std::exception& e) {
    return unexpected(std::string("cannot create the TLS context: ") + e.what());
  }
}

}  // namespace platform::grpc
