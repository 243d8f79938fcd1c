// Which proxy the environment names for a request, and how a proxy URL is
// split for the client.
#include "update/proxy_rules.h"

#include <gtest/gtest.h>

#include <map>

using namespace skelvane::update;

namespace {

EnvironmentLookup lookup_in(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

TEST(EnvironmentProxy, ChosenByTheRequestsSchemeWithAllProxyAsFallback) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string scheme, host;
    std::optional<std::string> variable;  // none: direct
  } cases[] = {
      {{{"HTTPS_PROXY", "http://p:1"}, {"HTTP_PROXY", "http://q:2"}}, "https", "a.test", "HTTPS_PROXY"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"HTTP_PROXY", "http://q:2"}}, "http", "a.test", "HTTP_PROXY"},
      {{{"https_proxy", "http://p:1"}}, "https", "a.test", "https_proxy"},
      {{{"ALL_PROXY", "http://r:3"}}, "https", "a.test", "ALL_PROXY"},
      {{{"all_proxy", "http://r:3"}, {"HTTP_PROXY", "http://q:2"}}, "http", "a.test", "HTTP_PROXY"},
      // Only the scheme's own variable or ALL_PROXY: an http proxy does not carry https requests.
      {{{"HTTP_PROXY", "http://q:2"}}, "https", "a.test", std::nullopt},
      {{{"HTTP_PROXY", ""}}, "http", "a.test", std::nullopt},
      {{{"ALL_PROXY", "http://r:3"}, {"NO_PROXY", "a.test"}}, "https", "a.test", std::nullopt},
      {{{"ALL_PROXY", "http://r:3"}, {"no_proxy", "*"}}, "https", "b.test", std::nullopt},
      {{{"ALL_PROXY", "http://r:3"}, {"NO_PROXY", "other.test"}}, "https", "a.test", "ALL_PROXY"},
  };
  for (const auto& c : cases) {
    auto chosen = environment_proxy(c.scheme, c.host, lookup_in(c.vars));
    EXPECT_EQ(chosen ? std::optional(chosen->variable) : std::nullopt, c.variable) << c.scheme << "://" << c.host;
    if (chosen) {
      EXPECT_EQ(chosen->url, c.vars.at(chosen->variable));
    }
  }
  EXPECT_FALSE(environment_sets_proxies(lookup_in({{"NO_PROXY", "x"}})));
  EXPECT_TRUE(environment_sets_proxies(lookup_in({{"all_proxy", "http://r:3"}})));
}

TEST(NoProxy, NamesSubdomainsNetworksAndLiterals) {
  struct Case {
    const char* list;
    const char* host;
    bool covered;
  } cases[] = {
      {"example.com", "example.com", true},
      {"example.com", "updates.example.com", true},
      {".example.com", "updates.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil.test", false},
      {" a.test , example.com ", "EXAMPLE.com", true},
      {"*", "anything.test", true},
      {"*.example.com", "a.example.com", false},  // no wildcards but "*" alone
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.1.2.3", false},
      {"192.168.1.7/32", "192.168.1.7", true},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"10.0.0.0/8", "ten.example", false},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"::1", "[::1]", true},
      {"[::1]", "[::1]", true},
      {"", "a.test", false},
      {",,", "a.test", false},
  };
  for (const auto& c : cases) EXPECT_EQ(no_proxy_covers(c.list, c.host), c.covered) << c.list << " / " << c.host;
}

TEST(ProxyEndpoint, SplitsServerAndCredentials) {
  auto plain = proxy_endpoint("http://proxy.test:8080/ignored", false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->server, "proxy.test:8080");
  EXPECT_EQ(plain->username, "");
  auto with_user = proxy_endpoint("http://us%40er:p%3Ass@proxy.test:3128", false);
  ASSERT_TRUE(with_user.ok());
  EXPECT_EQ(with_user->server, "proxy.test:3128");
  EXPECT_EQ(with_user->username, "us@er");
  EXPECT_EQ(with_user->password, "p:ss");
  auto bare = proxy_endpoint("proxy.test:3128", true);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->server, "proxy.test:3128");
  EXPECT_EQ(proxy_endpoint("http://proxy.test", false)->server, "proxy.test:80");
  EXPECT_EQ(proxy_endpoint("https://[::1]", false)->server, "[::1]:443");
  EXPECT_EQ(proxy_endpoint("proxy.test:3128", false).message(),
            "builder error: unknown proxy scheme in `proxy.test:3128`");
  EXPECT_EQ(proxy_endpoint("socks5://127.0.0.1:1080", true).message(),
            "builder error: unknown proxy scheme in `socks5://127.0.0.1:1080`");
  EXPECT_FALSE(proxy_endpoint("http://", true).ok());
}

}  // namespace
