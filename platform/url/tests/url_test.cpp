#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace platform::url {
namespace {

nlohmann::json load_corpus() {
  std::ifstream in(std::string(MIRN_SOURCE_DIR) + "/tests/vectors/url.json");
  return nlohmann::json::parse(in);
}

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
  const auto doc = load_corpus();
  ASSERT_GT(doc.at("cases").size(), 100u);
  for (const auto& c : doc.at("cases")) {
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
