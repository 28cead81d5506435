/*
 * Parses PEM bundles into OpenSSL trust stores and builds client contexts on top of them. One
 * mutex-guarded object holds the web root store, the contexts by ALPN and the read count; a fork
 * handler replaces it in a child. A context request first asks for a store: without extra roots it
 * gets another reference to the shared one, otherwise a copy with the extra certificates added.
 * The context then takes over that reference. The mutex is not recursive, so no function may call
 * one that locks it while holding it.
 */
#include "platform/tls/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <asio/ssl/context.hpp>

#include <pthread.h>

#include <climits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace platform::tls {

namespace {

// Reports the oldest error in the thread's queue, usually the root cause, and drops the rest so
// that a later failure does not report them.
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
  // Empty text is a valid bundle of nothing, whereas text without a certificate is refused at the
  // end.
  if (pem.empty()) return std::size_t{0};
  // The BIO takes its length as an int, so a larger size would not survive the cast below.
  if (pem.size() > INT_MAX) return unexpected(std::string("unreadable certificate bundle"));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return unexpected(std::string("out of memory"));
  // The whole bundle is parsed before anything is added, so text that does not read leaves the
  // store unchanged.
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ERR_clear_error();
  if (!infos) return unexpected(std::string("unreadable certificate bundle"));
  std::size_t found = 0;
  bool added = true;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    // The reader also returns entries for CRLs and private keys, which carry no certificate.
    if (!info->x509) continue;
    ++found;
    // A certificate already in the store is no failure.
    if (store && X509_STORE_add_cert(store, info->x509) != 1) {
      auto err = ERR_peek_last_error();
      if (ERR_GET_REASON(err) != X509_R_CERT_ALREADY_IN_HASH_TABLE) added = false;
    }
  }
  // Frees the parsed certificates too; the store holds its own references to those it took.
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  ERR_clear_error();
  if (!added) return unexpected(std::string("cannot add a certificate to the trust store"));
  if (found == 0) return unexpected(std::string("no certificate in the bundle"));
  return found;
}

// What the process shares: made on first use, never freed (contexts may be in use until
// the process ends). The mutex guards the making; the objects are read-only once made.
struct Shared {
  std::mutex mutex;
  // This reference is never given up, which is why the pointer may be used after the mutex is
  // released.
  X509_STORE* roots = nullptr;
  std::vector<std::pair<std::string, std::shared_ptr<asio::ssl::context>>> contexts;  // by ALPN
  // Counts attempts: it goes up before the parse, so a failed read counts too.
  std::size_t reads = 0;
};
// Allocated and never deleted, so no destructor runs at exit while other threads may still use it.
// It must be defined before the fork hook that refers to it.
Shared* const g_shared = new Shared();

// In a child made by fork(): the parent's store and contexts are forgotten, unfreed.
void forget_the_parents_roots() { new (g_shared) Shared(); }
// Only the child gets a handler. Constructing a new Shared in place gives it an unlocked mutex,
// even if another thread of the parent held the old one during the fork, and sets the read count
// back to 0.
[[maybe_unused]] const int g_fork_hook = ::pthread_atfork(nullptr, nullptr, &forget_the_parents_roots);

// The shared store of the web roots, made under the lock when missing (borrowed).
Result<X509_STORE*, std::string> roots_locked(Shared& shared) {
  // The caller must hold the mutex. A failure leaves `roots` null, so the next call tries again.
  if (shared.roots != nullptr) return shared.roots;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return unexpected(std::string("out of memory"));
  ++shared.reads;
  if (!read_certificates(store, web_roots_pem())) {
    X509_STORE_free(store);
    return unexpected(std::string("invalid compiled-in root certificates"));
  }
  shared.roots = store;
  return store;
}

// A new store with the certificates of `from`, whose lock is taken while they are read.
X509_STORE* copy_of(X509_STORE* from) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  // The object list belongs to `from` and is not a copy, so it may only be walked while that store
  // is locked.
  bool ok = X509_STORE_lock(from) == 1;
  if (ok) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(from);
    for (int i = 0; ok && i < sk_X509_OBJECT_num(objects); ++i) {
      X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      // Adds a reference to the same certificate, so nothing is parsed again.
      if (cert != nullptr && X509_STORE_add_cert(store, cert) != 1) ok = false;
    }
    X509_STORE_unlock(from);
  }
  ERR_clear_error();
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

}  // namespace

// Without a store the reader only counts; a refusal becomes 0, the same as empty text.
std::size_t count_certificates(std::string_view pem) { return read_certificates(nullptr, pem).value_or(0); }

Result<std::size_t, std::string> add_certificates(X509_STORE* store, std::string_view pem) {
  return read_certificates(store, pem);
}

namespace {

// Keeps apart whose roots failed: make_client_context words a refusal of the extra ones itself,
// while trust_store passes the reader's text on.
struct StoreError {
  bool extra;  // the extra roots were refused
  std::string text;
};

Result<X509_STORE*, StoreError> make_trust_store(std::string_view extra_roots_pem) {
  X509_STORE* roots = nullptr;
  {
    // Held only while the store is found or made; the copying below needs only the store's own
    // lock.
    std::lock_guard lk(g_shared->mutex);
    auto made = roots_locked(*g_shared);
    if (!made) return unexpected(StoreError{false, std::move(made.error())});
    roots = *made;
  }
  if (extra_roots_pem.empty()) {
    // The caller frees what it gets, so it needs a reference of its own; without this, its free
    // would use up the process's.
    X509_STORE_up_ref(roots);
    return roots;
  }
  // Extra roots go into a copy, since adding them to the shared store would make every other
  // context trust them.
  X509_STORE* store = copy_of(roots);
  if (store == nullptr) return unexpected(StoreError{false, "out of memory"});
  if (auto added = read_certificates(store, extra_roots_pem); !added) {
    X509_STORE_free(store);
    return unexpected(StoreError{true, std::move(added.error())});
  }
  return store;
}

}  // namespace

Result<X509_STORE*, std::string> trust_store(std::string_view extra_roots_pem) {
  auto store = make_trust_store(extra_roots_pem);
  if (!store) return unexpected(std::move(store.error().text));
  return *store;
}

std::size_t web_roots_reads() {
  std::lock_guard lk(g_shared->mutex);
  return g_shared->reads;
}

Result<std::shared_ptr<asio::ssl::context>, std::string> make_client_context(std::string_view extra_roots_pem,
                                                                             std::string_view alpn) {
  // Creating the asio context and allocating memory can throw; callers get these failures as a
  // Result like the others.
  try {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = ctx->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
      return unexpected(openssl_error("cannot set the TLS version"));
    }
    auto store = make_trust_store(extra_roots_pem);
    if (!store) {
      return unexpected(store.error().extra ? std::string("invalid extra root certificates") : store.error().text);
    }
    // Nothing may return between getting the store and this line, or the reference would leak.
    SSL_CTX_set_cert_store(native, *store);  // takes the reference
    if (!alpn.empty()) {
      if (alpn.size() > 255) return unexpected(std::string("cannot set ALPN"));
      std::vector<unsigned char> wire;
      // ALPN's wire form puts a length byte before each name: "h2" becomes the three bytes 2, 'h',
      // '2'. That byte is the reason for the limit of 255.
      wire.push_back(static_cast<unsigned char>(alpn.size()));
      wire.insert(wire.end(), alpn.begin(), alpn.end());
      // Unlike most OpenSSL setters, this one returns 0 on success.
      if (SSL_CTX_set_alpn_protos(native, wire.data(), static_cast<unsigned>(wire.size())) != 0) {
        return unexpected(openssl_error("cannot set ALPN"));
      }
    }
    // A client context does not enforce verification by default; without this the handshake would
    // go on despite an untrusted certificate.
    ctx->set_verify_mode(asio::ssl::verify_peer);
    return ctx;
  } catch (const std::exception& e) {
    return unexpected(std::string("cannot create the TLS context: ") + e.what());
  }
}

Result<std::shared_ptr<asio::ssl::context>, std::string> shared_client_context(std::string_view alpn) {
  // Call only with the mutex held. It returns a shared_ptr copy, which stays valid when the vector
  // grows.
  auto find = [alpn]() -> std::shared_ptr<asio::ssl::context> {
    for (const auto& [offered, ctx] : g_shared->contexts) {
      if (offered == alpn) return ctx;
    }
    return nullptr;
  };
  {
    std::lock_guard lk(g_shared->mutex);
    if (auto ctx = find()) return ctx;
  }
  // Made outside the lock (making it takes the lock for the store); a context another thread
  // made meanwhile wins.
  auto made = make_client_context({}, alpn);
  // Failures are not stored, so a later call tries again.
  if (!made) return made;
  std::lock_guard lk(g_shared->mutex);
  // Looks again because the lock was released in between. If another thread was first, its context
  // is returned and ours is dropped, which keeps one object per ALPN.
  if (auto ctx = find()) return ctx;
  try {
    g_shared->contexts.emplace_back(std::string(alpn), *made);
  } catch (const std::bad_alloc&) {
    return unexpected(std::string("out of memory"));
  }
  return made;
}

}  // namespace platform::tls
