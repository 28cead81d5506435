#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/core/tests/golden.hpp"

namespace platform::url {
namespace {

std::string search_of(const Url& u) {
  auto q = u.query();
  return q && !q->empty() ? "?" + std::string(*q) : "";
}
std::string hash_of(const Url& u) {
  auto f = u.fragment();
  return f && !f->empty() ? "#" + std::string(*f) : "";
}

// Inputs where our result knowingly differs from the corpus. Each entry gives what we
// produce instead: a serialization, or "" for a failure.
struct Divergence {
  const char* href;
  const char* why;
};
const std::map<std::string, Divergence>& known_divergences() {
  static const std::map<std::string, Divergence> table = {
      // libidn2 applies the IDNA2008 code point table on top of UTS #46 mapping, so
      // symbols and punctuation that UTS #46 keeps valid are refused.
      {"http://\u2010.com/", {"", "U+2010 HYPHEN is DISALLOWED in IDNA2008"}},
      {"http://\u2615.us/", {"", "emoji are DISALLOWED in IDNA2008"}},
      {"http://\u1100.com/", {"", "conjoining Hangul jamo are DISALLOWED in IDNA2008"}},
      // libidn2's Bidi rule misses "an RTL label holds European or Arabic-Indic digits,
      // not both" and accepts this label (its Punycode agrees with Python's codec).
      {"http://\u05d1\u0663\u0031/", {"http://xn--1-1hc25b/", "CheckBidi: EN and AN mixed"}},
      // The oracle accepts a ZWNJ that follows another ZWNJ; the joiner rules only allow
      // one after a virama (or between joining letters), and libidn2 refuses it.
      {"http://\u0915\u094d\u200c\u200c\u0937/", {"", "CheckJoiners: ZWNJ after ZWNJ"}},
      // libidn2 always checks hyphens in non-ASCII labels; the URL Standard turns
      // CheckHyphens off. (ASCII labels never reach libidn2 and are accepted.)
      {"http://\u00fc-.de/", {"", "CheckHyphens: trailing hyphen"}},
      {"http://ab--\u00fc.de/", {"", "CheckHyphens: hyphens in positions 3 and 4"}},
      // The oracle skips IDNA for all-ASCII hosts, which an older revision of the URL
      // Standard allowed; the current one validates "xn--" labels, and these are not
      // valid Punycode.
      {"http://xn--abc-.com/", {"", "invalid Punycode after xn--"}},
      {"http://xn--/", {"", "empty Punycode after xn--"}},
  };
  return table;
}

TEST(UrlCorpus, MatchesIndependentParser) {
  const auto& cases = golden::rows("url.json", "cases");
  ASSERT_GT(cases.size(), 100u);
  for (const auto& c : cases) {
    const std::string input = c.at("input");
    SCOPED_TRACE("input: " + c.at("input").dump() +
                 (c.contains("base") ? " base: " + c.at("base").dump() : ""));
    auto got = c.contains("base") ? parse(input, std::string_view(c.at("base").get<std::string>()))
                                  : parse(input);
    if (auto it = known_divergences().find(input);
        it != known_divergences().end()) {
      SCOPED_TRACE(it->second.why);
      if (*it->second.href == '\0')
        EXPECT_FALSE(got) << "parsed as " << got->href();
      else if (!got)
        ADD_FAILURE() << "failed: " << got.error().to_string();
      else
        EXPECT_EQ(got->href(), it->second.href);
      continue;
    }
    if (c.contains("failure")) {
      EXPECT_FALSE(got) << "parsed as " << got->href();
      continue;
    }
    if (!got) {
      ADD_FAILURE() << "failed: " << got.error().to_string();
      continue;
    }
    EXPECT_EQ(got->href(), c.at("href").get<std::string>());
    EXPECT_EQ(std::string(got->scheme()) + ":", c.at("protocol").get<std::string>());
    EXPECT_EQ(got->username(), c.at("username").get<std::string>());
    EXPECT_EQ(got->password(), c.at("password").get<std::string>());
    EXPECT_EQ(got->host(), c.at("hostname").get<std::string>());
    EXPECT_EQ(got->port() ? std::to_string(*got->port()) : "", c.at("port").get<std::string>());
    EXPECT_EQ(got->path(), c.at("pathname").get<std::string>());
    EXPECT_EQ(search_of(*got), c.at("search").get<std::string>());
    EXPECT_EQ(hash_of(*got), c.at("hash").get<std::string>());
  }
}

}  // namespace
}  // namespace platform::url

namespace platform::url {
namespace {

// --- Failure reasons ------------------------------------------------------------------------

struct FailureCase {
  std::string input;
  std::string reason;
};

class UrlFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UrlFailure, ReportsReason) {
  auto got = parse(GetParam().input);
  ASSERT_FALSE(got) << "parsed as " << got->href();
  EXPECT_EQ(got.error().to_string(), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, UrlFailure,
    ::testing::Values(
        FailureCase{"example.com/path", "relative URL without a base"},
        FailureCase{"", "relative URL without a base"},
        FailureCase{"//example.com/", "relative URL without a base"},
        FailureCase{"http://", "empty host"},
        FailureCase{"http://user@/", "empty host"},
        FailureCase{"http://:80/", "empty host"},
        FailureCase{"http://h:65536/", "invalid port number"},
        FailureCase{"http://h:8a/", "invalid port number"},
        FailureCase{"http://h:99999999999999999999999/", "invalid port number"},
        FailureCase{"http://256.0.0.1/", "invalid IPv4 address"},
        FailureCase{"http://1.2.3.4.5/", "invalid IPv4 address"},
        FailureCase{"http://0x100000000/", "invalid IPv4 address"},
        FailureCase{"http://1.2.3.09/", "invalid IPv4 address"},
        FailureCase{"http://[::1/", "invalid IPv6 address"},
        FailureCase{"http://[1::2::3]/", "invalid IPv6 address"},
        FailureCase{"http://[::1.2.3.256]/", "invalid IPv6 address"},
        FailureCase{"sc://[x]/", "invalid IPv6 address"},
        FailureCase{"http://a b/", "invalid domain character"},
        FailureCase{"http://a%00b/", "invalid domain character"},
        FailureCase{"http://a%25b/", "invalid domain character"},
        FailureCase{"http://a<b/", "invalid domain character"},
        FailureCase{"sc://a b/", "invalid domain character"},
        FailureCase{"sc://a^b/", "invalid domain character"},
        FailureCase{"http://%ff/", "invalid international domain name"},
        FailureCase{"http://\xcc\x81x.example/", "invalid international domain name"},
        FailureCase{"http://%C2%AD/", "invalid international domain name"},
        FailureCase{"http://xn--abc-.com/", "invalid international domain name"}),
    [](const auto& info) { return std::to_string(info.index); });

// Bytes that are not UTF-8 are refused, wherever they sit.
TEST(UrlFailure, RefusesMalformedUtf8) {
  for (std::string input : {std::string("http://h/\xff"), std::string("http://h/\xc3"),
                            std::string("http://h/\xc0\xaf"), std::string("http://h/\xed\xa0\x80"),
                            std::string("http://h/\xf4\x90\x80\x80"), std::string("\xe9t\xe9:x"),
                            std::string("http://\xc3\x28.com/"), std::string("sc:x#\x80")}) {
    auto got = parse(input);
    ASSERT_FALSE(got) << input;
    EXPECT_EQ(got.error().to_string(), "invalid UTF-8 input");
  }
  // Well-formed multi-byte text at the edges of the ranges is fine.
  EXPECT_TRUE(parse("http://h/\xf4\x8f\xbf\xbf\xee\x80\x80\xc2\x80"));
}

// --- Components -----------------------------------------------------------------------------

TEST(UrlComponents, SpecialUrl) {
  auto u = parse("HTTPS://User:P%40ss@[2001:DB8::1]:8443/a/./b/../c?x=1&y#frag");
  ASSERT_TRUE(u) << u.error().to_string();
  EXPECT_EQ(u->href(), "https://User:P%40ss@[2001:db8::1]:8443/a/c?x=1&y#frag");
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_TRUE(u->is_special());
  EXPECT_EQ(u->username(), "User");
  EXPECT_EQ(u->password(), "P%40ss");
  EXPECT_EQ(u->host_kind(), HostKind::IPv6);
  EXPECT_EQ(u->host(), "[2001:db8::1]");
  EXPECT_EQ(u->hostname(), "2001:db8::1");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->port_or_default(), 8443);
  EXPECT_EQ(u->path(), "/a/c");
  EXPECT_FALSE(u->has_opaque_path());
  EXPECT_EQ(u->query(), "x=1&y");
  EXPECT_EQ(u->fragment(), "frag");
}

TEST(UrlComponents, DefaultPortIsDroppedButKnown) {
  auto u = parse("http://example.com:80");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "http://example.com/");
  EXPECT_EQ(u->port(), std::nullopt);
  EXPECT_EQ(u->port_or_default(), 80);
  EXPECT_EQ(u->host_kind(), HostKind::Domain);
  auto s = parse("sc://h/");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->port_or_default(), std::nullopt);
  EXPECT_EQ(s->host_kind(), HostKind::Opaque);
}

// An empty query or fragment is present; a missing one is absent.
TEST(UrlComponents, EmptyVersusAbsentQueryAndFragment) {
  auto with = parse("http://h/p?#");
  ASSERT_TRUE(with);
  EXPECT_EQ(with->query(), "");
  EXPECT_EQ(with->fragment(), "");
  EXPECT_EQ(with->href(), "http://h/p?#");
  auto without = parse("http://h/p");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->query(), std::nullopt);
  EXPECT_EQ(without->fragment(), std::nullopt);
}

TEST(UrlComponents, HostKinds) {
  const std::pair<const char*, HostKind> cases[] = {
      {"mailto:a@b", HostKind::None},       {"sc:/p", HostKind::None},
      {"file:///p", HostKind::Empty},       {"file://localhost/p", HostKind::Empty},
      {"sc:///p", HostKind::Empty},         {"http://0x7f.1/", HostKind::IPv4},
      {"http://[::]/", HostKind::IPv6},     {"sc://[::]/", HostKind::IPv6},
      {"http://b\xc3\xbc.de/", HostKind::Domain},
  };
  for (const auto& [input, kind] : cases) {
    auto u = parse(input);
    ASSERT_TRUE(u) << input;
    EXPECT_EQ(u->host_kind(), kind) << input;
  }
  EXPECT_TRUE(parse("mailto:a@b")->has_opaque_path());
}

// The serialization parses back to itself.
TEST(UrlComponents, SerializationIsStable) {
  for (const char* input : {"HTTP://EXAMPLE.COM", "sc:/..//p", "http://h/a/%2e%2E/b?'#`",
                            "file:C|\\a", "http://B\xc3\xbc" "cher.de:0/", "sc://a:b@[::1]:1?q"}) {
    auto u = parse(input);
    ASSERT_TRUE(u) << input;
    auto again = parse(u->href());
    ASSERT_TRUE(again) << u->href();
    EXPECT_EQ(again->href(), u->href());
  }
}

// A Unicode label holding ASCII punctuation serializes as an A-label with that punctuation in
// its Punycode; the A-label used to be refused (libidn2 decodes no such Punycode), so the
// serialization did not parse. The serializations are ada_url's, the corpus oracle. The last
// A-label decodes to a C1 control character and stays refused.
TEST(UrlComponents, PunycodeWithPunctuationParsesBack) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://\xc3\xbc*/", "http://xn--*-dha/"},
      {"wss:\xd1\xbexn--bch;", "wss://xn--xn--bch;-csh/"},
  };
  for (const auto& [input, href] : cases) {
    auto u = parse(input);
    ASSERT_TRUE(u) << input;
    EXPECT_EQ(u->href(), href);
    auto again = parse(href);
    ASSERT_TRUE(again) << href << ": " << again.error().reason;
    EXPECT_EQ(again->href(), href);
  }
  auto mapped = parse("http://xn--*-tba/");
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().reason, "invalid international domain name");
}

// --- Relative references --------------------------------------------------------------------

TEST(UrlRelative, AgainstParsedBase) {
  auto base = parse("https://node.example:9000/rpc/v1?x#y");
  ASSERT_TRUE(base);
  auto model = parse("/model/0xab", &*base);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->href(), "https://node.example:9000/model/0xab");
  auto sibling = parse("v2", &*base);
  ASSERT_TRUE(sibling);
  EXPECT_EQ(sibling->href(), "https://node.example:9000/rpc/v2");
  auto absolute = parse("http://other/", &*base);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->href(), "http://other/");
}

TEST(UrlRelative, OpaqueBaseOnlyTakesFragments) {
  auto base = parse("mailto:someone@example.com?subject=x");
  ASSERT_TRUE(base);
  auto frag = parse("#top", &*base);
  ASSERT_TRUE(frag);
  EXPECT_EQ(frag->href(), "mailto:someone@example.com?subject=x#top");
  auto rel = parse("other", &*base);
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().to_string(), "relative URL with a cannot-be-a-base base");
}

TEST(UrlRelative, BadBaseTextIsReported) {
  auto got = parse("x", std::string_view("http://h:99999/"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "invalid port number");
}

// --- Size ----------------------------------------------------------------------------------
// Inputs of a few megabytes finish quickly; the parser does no work per character that
// grows with the input.

TEST(UrlLarge, LongInputsStayLinear) {
  const std::size_t n = 1 << 18;
  std::string dots = "http://h/";
  for (std::size_t i = 0; i < n / 5; ++i) dots += "a/../";
  auto a = parse(dots);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->href() == "http://h/");

  std::string ats = "http://";
  ats.append(n, '@');
  ats += "h/";
  auto b = parse(ats);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->username().size(), (n - 1) * 3);

  std::string host = "http://";
  for (std::size_t i = 0; i < n / 2; ++i) host += "a.";
  host += "com/";
  ASSERT_TRUE(parse(host));

  std::string idn = "http://";
  for (std::size_t i = 0; i < n / 8; ++i) idn += "b\xc3\xbc.";
  idn += "de/";
  auto c = parse(idn);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->host().substr(0, 16), "xn--b-eha.xn--b-");

  std::string spaces = "sc:";
  spaces.append(n, ' ');
  spaces += "x?";
  ASSERT_TRUE(parse(spaces));

  std::string v6 = "http://[" + std::string(n, ':') + "]/";
  EXPECT_FALSE(parse(v6));
  std::string v4 = "http://" + std::string(n, '0') + "1/";
  auto d = parse(v4);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->host(), "0.0.0.1");
}

}  // namespace
}  // namespace platform::url
