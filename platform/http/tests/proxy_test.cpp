// Proxy settings from the environment: which variable wins, and which targets NO_PROXY
// exempts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/http/proxy.hpp"

namespace platform::http {
namespace {

using Env = std::map<std::string, std::string>;

ProxySettings settings(const Env& env) {
  return ProxySettings::from_lookup([&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

std::string proxy(const Env& env, const std::string& target) {
  auto u = url::parse(target);
  EXPECT_TRUE(u) << target;
  return settings(env).proxy_for(*u).value_or("direct");
}

struct Case {
  const char* name;
  Env env;
  const char* target;
  const char* expected;  // proxy URL or "direct"
};

class ProxyChoice : public ::testing::TestWithParam<Case> {};

TEST_P(ProxyChoice, PicksTheRightProxy) {
  const auto& c = GetParam();
  EXPECT_EQ(proxy(c.env, c.target), c.expected);
}

const char* kHttpTarget = "http://files.example.org/model/0x01";
const char* kHttpsTarget = "https://files.example.org/model/0x01";

INSTANTIATE_TEST_SUITE_P(
    Env, ProxyChoice,
    ::testing::Values(
        Case{"none", {}, kHttpTarget, "direct"},
        Case{"http_for_http", {{"HTTP_PROXY", "http://127.0.0.1:3128"}}, kHttpTarget, "http://127.0.0.1:3128/"},
        Case{"http_not_for_https", {{"HTTP_PROXY", "http://127.0.0.1:3128"}}, kHttpsTarget, "direct"},
        Case{"https_for_https", {{"HTTPS_PROXY", "http://127.0.0.1:3129"}}, kHttpsTarget, "http://127.0.0.1:3129/"},
        Case{"https_not_for_http", {{"HTTPS_PROXY", "http://127.0.0.1:3129"}}, kHttpTarget, "direct"},
        Case{"upper_before_lower",
             {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"http_proxy", "http://127.0.0.1:2"}},
             kHttpTarget, "http://127.0.0.1:1/"},
        Case{"lower_alone", {{"https_proxy", "http://127.0.0.1:2"}}, kHttpsTarget, "http://127.0.0.1:2/"},
        Case{"empty_upper_falls_to_lower",
             {{"HTTP_PROXY", ""}, {"http_proxy", "http://127.0.0.1:2"}}, kHttpTarget, "http://127.0.0.1:2/"},
        Case{"all_for_both_http", {{"ALL_PROXY", "socks5h://127.0.0.1:1080"}}, kHttpTarget,
             "socks5h://127.0.0.1:1080"},
        Case{"all_for_both_https", {{"all_proxy", "socks5://127.0.0.1:1080"}}, kHttpsTarget,
             "socks5://127.0.0.1:1080"},
        Case{"scheme_specific_before_all",
             {{"ALL_PROXY", "http://127.0.0.1:1"}, {"HTTPS_PROXY", "http://127.0.0.1:2"}},
             kHttpsTarget, "http://127.0.0.1:2/"},
        Case{"all_fills_the_other_scheme",
             {{"ALL_PROXY", "http://127.0.0.1:1"}, {"HTTPS_PROXY", "http://127.0.0.1:2"}},
             kHttpTarget, "http://127.0.0.1:1/"},
        Case{"no_scheme_means_http", {{"HTTP_PROXY", "127.0.0.1:3128"}}, kHttpTarget, "http://127.0.0.1:3128/"},
        Case{"unusable_value_ignored", {{"HTTP_PROXY", "ftp://127.0.0.1:21"}}, kHttpTarget, "direct"},
        Case{"unusable_upper_falls_to_lower",
             {{"HTTP_PROXY", "http://[bad"}, {"http_proxy", "http://127.0.0.1:2"}}, kHttpTarget,
             "http://127.0.0.1:2/"},
        Case{"credentials_kept", {{"HTTP_PROXY", "http://u:p@127.0.0.1:3128"}}, kHttpTarget,
             "http://u:p@127.0.0.1:3128/"},
        Case{"cgi_ignores_upper_http", {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://127.0.0.1:1"}},
             kHttpTarget, "direct"},
        Case{"cgi_keeps_lower_http", {{"REQUEST_METHOD", "GET"}, {"http_proxy", "http://127.0.0.1:2"}},
             kHttpTarget, "http://127.0.0.1:2/"},
        Case{"no_proxy_exact", {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "files.example.org"}},
             kHttpTarget, "direct"},
        Case{"no_proxy_parent_domain", {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "example.org"}},
             kHttpTarget, "direct"},
        Case{"no_proxy_leading_dot", {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", ".example.org"}},
             kHttpTarget, "direct"},
        Case{"no_proxy_suffix_not_label", {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "ample.org"}},
             kHttpTarget, "http://127.0.0.1:1/"},
        Case{"no_proxy_case_and_spaces",
             {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "other.net , EXAMPLE.ORG"}}, kHttpTarget,
             "direct"},
        Case{"no_proxy_star", {{"HTTPS_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "*"}}, kHttpsTarget,
             "direct"},
        Case{"no_proxy_lower", {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"no_proxy", "example.org"}},
             kHttpTarget, "direct"},
        Case{"no_proxy_upper_before_lower",
             {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "other.net"}, {"no_proxy", "example.org"}},
             kHttpTarget, "http://127.0.0.1:1/"},
        Case{"no_proxy_ip", {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "127.0.0.9"}},
             "http://127.0.0.9:8080/x", "direct"},
        Case{"no_proxy_cidr", {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "127.0.0.0/8"}},
             "http://127.3.2.1/x", "direct"},
        Case{"no_proxy_cidr_outside", {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "10.0.0.0/8"}},
             "http://127.3.2.1/x", "http://127.0.0.1:1/"},
        Case{"no_proxy_ipv6", {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "::1"}},
             "http://[::1]:9000/x", "direct"},
        Case{"no_proxy_ip_entry_not_domain", {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "127.0.0.1"}},
             kHttpTarget, "http://127.0.0.1:1/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxySettings, FromEnvReadsTheProcessEnvironment) {
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:4444", 1);
  ::setenv("NO_PROXY", "a.example,b.example", 1);
  auto s = ProxySettings::from_env();
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("NO_PROXY");
  EXPECT_EQ(s.https, "http://127.0.0.1:4444/");
  EXPECT_EQ(s.no_proxy, (std::vector<std::string>{"a.example", "b.example"}));
}

}  // namespace
}  // namespace platform::http
