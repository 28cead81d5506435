// The compiled-in web roots against Python's ssl module reading the certifi bundle they come
// from, the refusals of bad trust anchors, and the trust store and contexts a process shares.
#include "platform/tls/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/ssl/context.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/core/tests/paths.hpp"

namespace tls = platform::tls;

namespace {

// The certificates Python's ssl module loads from the pinned certifi's bundle.
std::size_t certifi_count() {
  // The child prints one number and a newline. Every failure to start it or to read a line becomes
  // 0, which the caller's lower bound turns into a test failure.
  const std::string cmd = std::string(platform::testing::test_python()) +
                          " -c \"import certifi, ssl; c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); "
                          "c.load_verify_locations(certifi.where()); print(len(c.get_ca_certs()))\"";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  if (!pipe) return 0;
  char buf[64] = {};
  if (!std::fgets(buf, sizeof buf, pipe.get())) return 0;
  return std::stoul(buf);
}

// Python and our reader count the same bundle independently. The second half adds it to a real
// store, so the two paths through the reader, with and without a store, must agree.
TEST(WebRoots, AreTheCertificatesOfThePinnedCertifiBundle) {
  const auto want = certifi_count();
  ASSERT_GT(want, 100u) << "python could not read certifi's bundle";
  EXPECT_EQ(tls::count_certificates(tls::web_roots_pem()), want);
  std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), X509_STORE_free);
  auto added = tls::add_certificates(store.get(), tls::web_roots_pem());
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, want);
}

TEST(TrustAnchors, BadBundlesAreRefused) {
  // Cuts the first PEM block out of the bundle, from its BEGIN line through the newline after its
  // END line, so that copies can be joined end to end.
  const std::string first_root = [] {
    const auto pem = tls::web_roots_pem();
    const auto begin = pem.find("-----BEGIN CERTIFICATE-----");
    const std::string end_line = "-----END CERTIFICATE-----\n";
    return std::string(pem.substr(begin, pem.find(end_line, begin) + end_line.size() - begin));
  }();
  struct Case {
    std::string pem;
    bool ok;
    std::string text;  // the error, or the count
  };
  // The repeated root gives 2 because the result counts the certificates found in the text, not
  // the distinct ones the store ends up with. The halved root keeps its BEGIN line but loses its
  // END line, so it fails as unreadable and not as text without a certificate.
  const Case cases[] = {
      {"", true, "0"},
      {first_root, true, "1"},
      {"# a comment\n" + first_root + first_root, true, "2"},
      {"junk", false, "no certificate in the bundle"},
      {"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", false, "unreadable certificate bundle"},
      {first_root.substr(0, first_root.size() / 2), false, "unreadable certificate bundle"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), X509_STORE_free);
    auto r = tls::add_certificates(store.get(), c.pem);
    ASSERT_EQ(r.has_value(), c.ok) << c.pem;
    EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.text) << c.pem;
  }
}

// The context replaces the reader's own refusal of "junk" ("no certificate in the bundle") with
// one fixed text, so callers can tell bad extra roots from other failures.
TEST(ClientContext, ExtraRootsMustBeCertificates) {
  EXPECT_TRUE(tls::make_client_context());
  EXPECT_TRUE(tls::make_client_context({}, "h2"));
  auto bad = tls::make_client_context("junk", "h2");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid extra root certificates");
}

// A self-signed certificate that is no web root.
std::string private_anchor_pem() {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), X509_free);
  if (!key || !cert) return {};
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  // This points into the certificate, so adding the entry edits the subject in place and nothing
  // has to be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("a private anchor"), -1,
                             -1, 0);
  // The issuer equals the subject, and the signature below uses the certificate's own key: that
  // makes it self-signed.
  X509_set_issuer_name(cert.get(), name);
  // Ed25519 hashes internally, so the digest argument must be null. Signing comes last because it
  // covers the fields set above.
  if (X509_sign(cert.get(), key.get(), nullptr) == 0) return {};
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  char* data = nullptr;
  // `data` points into the BIO's buffer, so the text is copied out before `bio` frees it.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The store is borrowed from the context; the caller must not free it.
X509_STORE* store_of(const std::shared_ptr<asio::ssl::context>& ctx) { return SSL_CTX_get_cert_store(ctx->native_handle()); }

// Counts what the store holds, so a certificate added twice counts once, unlike in
// count_certificates.
int certificates_in(X509_STORE* store) { return sk_X509_OBJECT_num(X509_STORE_get0_objects(store)); }

// Every context of the process trusts through one store read from the bundle once; the same
// ALPN gets the same context. Extra roots get a store of their own, made without reading the
// bundle again.
TEST(SharedTrust, TheProcessReadsTheRootsOnce) {
  auto h2 = tls::shared_client_context("h2");
  auto again = tls::shared_client_context("h2");
  auto plain = tls::shared_client_context();
  // Built anew even for the same ALPN, so it must differ from `h2` as a context and still trust
  // through the same store.
  auto fresh = tls::make_client_context({}, "h2");
  ASSERT_TRUE(h2 && again && plain && fresh);
  EXPECT_EQ(h2->get(), again->get());
  EXPECT_NE(h2->get(), plain->get());
  EXPECT_NE(h2->get(), fresh->get());

  auto roots = tls::trust_store();
  ASSERT_TRUE(roots);
  for (const auto* ctx : {&*h2, &*plain, &*fresh}) EXPECT_EQ(store_of(*ctx), *roots);
  const int web = certificates_in(*roots);
  EXPECT_EQ(static_cast<std::size_t>(web), tls::count_certificates(tls::web_roots_pem()));
  // Gives back the reference trust_store added. The pointer stays usable below because the process
  // keeps its own reference.
  X509_STORE_free(*roots);

  const std::string anchor = private_anchor_pem();
  ASSERT_FALSE(anchor.empty());
  auto with_anchor = tls::make_client_context(anchor, "h2");
  ASSERT_TRUE(with_anchor) << with_anchor.error();
  EXPECT_NE(store_of(*with_anchor), store_of(*h2));
  // One more than the web roots: the copied certificates plus the anchor, which shows that the
  // copy is complete.
  EXPECT_EQ(certificates_in(store_of(*with_anchor)), web + 1);
  EXPECT_EQ(certificates_in(store_of(*h2)), web);  // the shared store took nothing in

  // count_certificates parses the bundle without a store and is not counted here, nor is the copy
  // made for the anchor.
  EXPECT_EQ(tls::web_roots_reads(), 1u);
}

// A child made by fork() reads the bundle again and shares contexts of its own; the parent
// keeps its own.
TEST(SharedTrust, AForkedChildReadsTheRootsAgain) {
  auto parents = tls::shared_client_context("h2");
  ASSERT_TRUE(parents);
  const auto* parents_ctx = parents->get();
  pid_t pid = fork();
  if (pid == 0) {
    // If the child hangs, for instance on a lock inherited from the parent, SIGALRM ends it and
    // the WIFEXITED check below fails.
    alarm(20);
    // The fork handler has already reset the count, before any TLS call in the child. Each exit
    // code names the step that failed, and _exit keeps the child from running the parent's exit
    // handlers.
    if (tls::web_roots_reads() != 0) _exit(1);
    auto own = tls::shared_client_context("h2");
    if (!own || own->get() == parents_ctx) _exit(2);
    _exit(tls::web_roots_reads() == 1 && tls::shared_client_context("h2")->get() == own->get() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child worked on its own copy of the memory, so the parent's context and count are as they
  // were.
  EXPECT_EQ(tls::shared_client_context("h2")->get(), parents_ctx);
  EXPECT_EQ(tls::web_roots_reads(), 1u);
}

}  // namespace
