// The compiled-in web roots against Python's ssl module reading the certifi bundle they come
// from, and the refusals of bad trust anchors.
#include "platform/tls/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <asio/ssl/context.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/core/tests/paths.hpp"

namespace tls = platform::tls;

namespace {

// The certificates Python's ssl module loads from the pinned certifi's bundle.
std::size_t certifi_count() {
  const std::string cmd = std::string(platform::testing::test_python()) +
                          " -c \"import certifi, ssl; c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); "
                          "c.load_verify_locations(certifi.where()); print(len(c.get_ca_certs()))\"";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  if (!pipe) return 0;
  char buf[64] = {};
  if (!std::fgets(buf, sizeof buf, pipe.get())) return 0;
  return std::stoul(buf);
}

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

TEST(ClientContext, ExtraRootsMustBeCertificates) {
  EXPECT_TRUE(tls::make_client_context());
  EXPECT_TRUE(tls::make_client_context({}, "h2"));
  auto bad = tls::make_client_context("junk", "h2");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid extra root certificates");
}

}  // namespace
