#include "platform/tls/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <asio/ssl/context.hpp>

#include <climits>
#include <vector>

namespace platform::tls {

namespace {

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

// Every certificate of `pem` to `store` (when not null); how many there were.
Result<std::size_t, std::string> read_certificates(X509_STORE* store, std::string_view pem) {
  if (pem.empty()) return std::size_t{0};
  if (pem.size() > INT_MAX) return unexpected(std::string("unreadable certificate bundle"));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return unexpected(std::string("out of memory"));
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ERR_clear_error();
  if (!infos) return unexpected(std::string("unreadable certificate bundle"));
  std::size_t found = 0;
  bool added = true;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (!info->x509) continue;
    ++found;
    // A certificate already in the store is no failure.
    if (store && X509_STORE_add_cert(store, info->x509) != 1) {
      auto err = ERR_peek_last_error();
      if (ERR_GET_REASON(err) != X509_R_CERT_ALREADY_IN_HASH_TABLE) added = false;
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  ERR_clear_error();
  if (!added) return unexpected(std::string("cannot add a certificate to the trust store"));
  if (found == 0) return unexpected(std::string("no certificate in the bundle"));
  return found;
}

}  // namespace

std::size_t count_certificates(std::string_view pem) { return read_certificates(nullptr, pem).value_or(0); }

Result<std::size_t, std::string> add_certificates(X509_STORE* store, std::string_view pem) {
  return read_certificates(store, pem);
}

Result<std::shared_ptr<asio::ssl::context>, std::string> make_client_context(std::string_view extra_roots_pem,
                                                                             std::string_view alpn) {
  try {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = ctx->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
      return unexpected(openssl_error("cannot set the TLS version"));
    }
    X509_STORE* store = SSL_CTX_get_cert_store(native);
    if (!add_certificates(store, web_roots_pem())) {
      return unexpected(std::string("invalid compiled-in root certificates"));
    }
    if (!add_certificates(store, extra_roots_pem)) {
      return unexpected(std::string("invalid extra root certificates"));
    }
    if (!alpn.empty()) {
      if (alpn.size() > 255) return unexpected(std::string("cannot set ALPN"));
      std::vector<unsigned char> wire;
      wire.push_back(static_cast<unsigned char>(alpn.size()));
      wire.insert(wire.end(), alpn.begin(), alpn.end());
      if (SSL_CTX_set_alpn_protos(native, wire.data(), static_cast<unsigned>(wire.size())) != 0) {
        return unexpected(openssl_error("cannot set ALPN"));
      }
    }
    ctx->set_verify_mode(asio::ssl::verify_peer);
    return ctx;
  } catch (const std::exception& e) {
    return unexpected(std::string("cannot create the TLS context: ") + e.what());
  }
}

}  // namespace platform::tls
