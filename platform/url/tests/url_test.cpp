// The client's own URL cases, the relative form and the decoding helpers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/url/url.h"
#include "testing/support/testsupport.h"

namespace skelvane::url {
namespace {

struct Case {
  const char* input;
  const char* href;
  const char* scheme;
  const char* hostname;
  const char* port;  // as the accessor gives it
  const char* pathname;
  HostKind kind;
};

TEST(Url, GameAndPageUrls) {
  const Case cases[] = {
      // Short IPv4 forms are written out in full.
      {"http://127.1:3000/play", "http://127.0.0.1:3000/play", "http", "127.0.0.1", "3000", "/play", HostKind::IPv4},
      {"http://0x7f.1:3000/", "http://127.0.0.1:3000/", "http", "127.0.0.1", "3000", "/", HostKind::IPv4},
      {"http://2130706433/", "http://127.0.0.1/", "http", "127.0.0.1", "", "/", HostKind::IPv4},
      // A default port is dropped, an explicit other one kept.
      {"http://localhost:80/play", "http://localhost/play", "http", "localhost", "", "/play", HostKind::Domain},
      {"https://play.skelvane.gg:443/launcher", "https://play.skelvane.gg/launcher", "https", "play.skelvane.gg", "",
       "/launcher", HostKind::Domain},
      {"https://play.skelvane.gg:8443/launcher", "https://play.skelvane.gg:8443/launcher", "https", "play.skelvane.gg",
       "8443", "/launcher", HostKind::Domain},
      {"ws://h:80/", "ws://h/", "ws", "h", "", "/", HostKind::Domain},
      {"wss://h:0443/", "wss://h/", "wss", "h", "", "/", HostKind::Domain},
      {"ftp://h:21/", "ftp://h/", "ftp", "h", "", "/", HostKind::Domain},
      // Dot segments, also percent-encoded ones.
      {"http://localhost:3000/hub/../shop", "http://localhost:3000/shop", "http", "localhost", "3000", "/shop",
       HostKind::Domain},
      {"https://h/a/%2e%2E/b/%2e/c", "https://h/b/c", "https", "h", "", "/b/c", HostKind::Domain},
      // The trailing dot stays: "localhost." is another host than "localhost".
      {"http://localhost.:3000/play", "http://localhost.:3000/play", "http", "localhost.", "3000", "/play",
       HostKind::Domain},
      // Upper-case schemes and hosts.
      {"HTTPS://PLAY.Skelvane.GG/Hub", "https://play.skelvane.gg/Hub", "https", "play.skelvane.gg", "", "/Hub",
       HostKind::Domain},
      {"SKELVANE://Open/Deck", "skelvane://Open/Deck", "skelvane", "Open", "", "/Deck", HostKind::Opaque},
      // User and password before a host.
      {"https://user:pa%20ss@play.skelvane.gg/", "https://user:pa%20ss@play.skelvane.gg/", "https", "play.skelvane.gg",
       "", "/", HostKind::Domain},
      {"https://a@b@h/", "https://a%40b@h/", "https", "h", "", "/", HostKind::Domain},
      {"http://[::1]:3000/", "http://[::1]:3000/", "http", "[::1]", "3000", "/", HostKind::IPv6},
      {"http://[0:0:0:0:0:ffff:7f00:1]/", "http://[::ffff:7f00:1]/", "http", "[::ffff:7f00:1]", "", "/",
       HostKind::IPv6},
      {"http://skelvane.localhost/x", "http://skelvane.localhost/x", "http", "skelvane.localhost", "", "/x",
       HostKind::Domain},
      {"file:///C|/x", "file:///C:/x", "file", "", "", "/C:/x", HostKind::Empty},
      {"about:blank", "about:blank", "about", "", "", "blank", HostKind::None},
      {"https://bücher.de/", "https://xn--bcher-kva.de/", "https", "xn--bcher-kva.de", "", "/", HostKind::Domain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = parse(c.input);
    ASSERT_TRUE(u.ok()) << u.message();
    EXPECT_EQ(u->href(), c.href);
    EXPECT_EQ(u->scheme(), c.scheme);
    EXPECT_EQ(u->hostname(), c.hostname);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->pathname(), c.pathname);
    EXPECT_EQ(u->host_kind(), c.kind);
  }
}

TEST(Url, Accessors) {
  const auto u = parse("https://u:p@h.example:8080/a/b?q=1#f");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_EQ(u->username(), "u");
  EXPECT_EQ(u->password(), "p");
  EXPECT_EQ(u->host(), "h.example:8080");
  EXPECT_EQ(u->port_number(), std::optional<uint16_t>(8080));
  EXPECT_EQ(u->effective_port(), std::optional<uint16_t>(8080));
  EXPECT_EQ(u->query(), std::optional<std::string>("q=1"));
  EXPECT_EQ(u->fragment(), std::optional<std::string>("f"));
  EXPECT_EQ(u->origin(), "https://h.example:8080");
  EXPECT_EQ(u->path_segments(), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(u->is_special());
  EXPECT_FALSE(u->has_opaque_path());

  // Empty query and fragment exist but read as "" through search/hash.
  const auto e = parse("https://h/?#");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->search(), "");
  EXPECT_EQ(e->hash(), "");
  EXPECT_EQ(e->query(), std::optional<std::string>(""));
  EXPECT_EQ(e->fragment(), std::optional<std::string>(""));
  EXPECT_EQ(e->href(), "https://h/?#");

  const auto d = parse("https://h:443/");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->port_number(), std::nullopt);
  EXPECT_EQ(d->effective_port(), std::optional<uint16_t>(443));
  const auto n = parse("foo://h/");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->effective_port(), std::nullopt);
  EXPECT_EQ(n->origin(), "null");
  EXPECT_EQ(parse("blob:https://h:1/uuid")->origin(), "https://h:1");
  EXPECT_EQ(parse("blob:ftp://h/uuid")->origin(), "null");

  EXPECT_EQ(default_port("https"), std::optional<uint16_t>(443));
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("skelvane"), std::nullopt);
  EXPECT_TRUE(is_special_scheme("ws"));
  EXPECT_FALSE(is_special_scheme("HTTP"));
}

TEST(Url, Failures) {
  const char* bad[] = {
      "",                 // nothing
      "play",             // no scheme, no base
      "http://",          // no host
      "http://h:65536/",  // port out of range
      "http://h:99999999999999999999/",
      "http://h:3x/",
      "http://[::1/",
      "http://1.2.3.256/",  // ends in a number, not an address
      "http://h%00/",
      "http://exa mple/",
      "https://\xC3/",  // a host that is invalid UTF-8
      "http://user@/",
  };
  for (const char* input : bad) {
    SCOPED_TRACE(input);
    const auto u = parse(input);
    EXPECT_FALSE(u.ok()) << u->href();
    if (!u.ok()) {
      EXPECT_EQ(u.message().rfind("invalid URL", 0), 0u) << u.message();
    }
  }
}

TEST(Url, InvalidUtf8AndLongInputs) {
  // Bytes that are not UTF-8 become U+FFFD before parsing.
  const auto u = parse("https://h/\xFF\xC3(?\xE2\x82#\xF0\x9F");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->href(), "https://h/%EF%BF%BD%EF%BF%BD(?%EF%BF%BD#%EF%BF%BD");

  const std::string long_path = "https://h/" + std::string(1 << 20, 'a') + "/../b";
  const auto l = parse(long_path);
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->href(), "https://h/b");
  std::string dots = "https://h/";
  for (int i = 0; i < 100000; ++i) dots += "x/../";
  EXPECT_EQ(parse(dots)->href(), "https://h/");
  EXPECT_FALSE(parse("https://" + std::string(100000, '.') + "1/").ok());
  // Every '@' but the last belongs to the user name: linear, not one copy each.
  const auto at = parse("https://" + std::string(1 << 20, '@') + "h/");
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at->username().size(), 3u * ((1 << 20) - 1));
  EXPECT_EQ(at->hostname(), "h");
}

TEST(Url, ParseAgainstBase) {
  const auto base = parse("https://play.skelvane.gg/hub/deck?x#y");
  ASSERT_TRUE(base.ok());
  const std::pair<const char*, const char*> cases[] = {
      {"/hub/../shop", "https://play.skelvane.gg/shop"},
      {"album", "https://play.skelvane.gg/hub/album"},
      {"?q", "https://play.skelvane.gg/hub/deck?q"},
      {"#f", "https://play.skelvane.gg/hub/deck?x#f"},
      {"", "https://play.skelvane.gg/hub/deck?x"},
      {"//other/", "https://other/"},
      {"\\\\other\\p", "https://other/p"},
      {"http:pvp", "http://pvp/"},  // another special scheme: "pvp" is the host
      {"https:pvp", "https://play.skelvane.gg/hub/pvp"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    const auto u = parse(in, &base.value());
    ASSERT_TRUE(u.ok()) << u.message();
    EXPECT_EQ(u->href(), out);
  }
}

TEST(UrlMakeRelative, Results) {
  struct R {
    const char* base;
    const char* target;
    std::optional<std::string> relative;
  };
  const R cases[] = {
      {"https://play.skelvane.gg/launcher", "https://play.skelvane.gg/hub", "hub"},
      {"https://play.skelvane.gg/launcher", "https://play.skelvane.gg:443/a/b?q#f", "a/b?q#f"},
      {"https://play.skelvane.gg/a/b/c", "https://play.skelvane.gg/a/x", "../x"},
      {"https://play.skelvane.gg/a/b/c", "https://play.skelvane.gg/a/b/", "./"},
      {"https://play.skelvane.gg/a/b/c", "https://play.skelvane.gg/a//x", "..//x"},
      {"https://play.skelvane.gg/a", "https://play.skelvane.gg//x", ".//x"},
      {"https://play.skelvane.gg/a", "https://u:p@play.skelvane.gg/a", "a"},
      {"https://play.skelvane.gg/a", "https://play.skelvane.gg/c:d", "./c:d"},
      {"foo://h", "foo://h?q", "//h?q"},
      // Scheme, host or port differ, or the base has no hierarchy.
      {"https://play.skelvane.gg/launcher", "http://play.skelvane.gg/launcher", std::nullopt},
      {"https://play.skelvane.gg/launcher", "https://play.skelvane.gg:8443/launcher", std::nullopt},
      {"https://play.skelvane.gg/launcher", "https://www.skelvane.gg/launcher", std::nullopt},
      {"https://play.skelvane.gg/launcher", "https://PLAY.skelvane.gg./launcher", std::nullopt},
      {"about:blank", "about:blank", std::nullopt},
      {"http://127.1/", "http://127.0.0.1/x", "x"},
  };
  for (const R& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " -> " + c.target);
    const auto b = parse(c.base);
    const auto t = parse(c.target);
    ASSERT_TRUE(b.ok() && t.ok());
    EXPECT_EQ(make_relative_url(*b, *t), c.relative);
  }
}

// Whatever the relative text is, it must lead back to the target. Pairs
// come from the shared URL data: every URL against every other with the
// same scheme and host.
TEST(UrlMakeRelative, ResolvesBackToTarget) {
  const auto cases =
      nlohmann::json::parse(testing::read_file(testing::testdata_path("wpt/urltestdata.json")), nullptr, false);
  ASSERT_FALSE(cases.is_discarded());
  std::vector<Url> urls;
  for (const auto& c : cases) {
    if (!c.is_object() || c.value("failure", false)) continue;
    auto u = parse(c["href"].get<std::string>());
    if (u.ok()) urls.push_back(std::move(u.value()));
  }
  for (const char* extra : {"https://h/a/b/c?x#y", "https://h/a/", "https://h/", "https://h//", "https://h/a//b/",
                            "https://h/%2E/x", "foo://h", "foo://h/", "foo:/a/b", "foo:/.//b", "file:///C:/a/b",
                            "file:///C:/", "file:///D:", "file://host/x/y"})
    urls.push_back(parse(extra).value());
  size_t checked = 0;
  for (const Url& b : urls) {
    for (const Url& t : urls) {
      const auto rel = make_relative_url(b, t);
      if (!rel) continue;
      ++checked;
      const auto back = parse(*rel, &b);
      ASSERT_TRUE(back.ok()) << b.href() << " + " << *rel;
      // The relative form carries no credentials: the base's are kept.
      if (b.username() == t.username() && b.password() == t.password()) {
        EXPECT_EQ(back->href(), t.href()) << "base " << b.href() << " relative " << *rel;
      }
    }
  }
  EXPECT_GT(checked, 0u);
}

TEST(UrlPercentDecode, Lossy) {
  const std::pair<const char*, const char*> cases[] = {
      {"plugin%3Ashell%7Copen", "plugin:shell|open"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"a%FFb",
       "a\xEF\xBF\xBD"
       "b"},
      {"%E2%82", "\xEF\xBF\xBD"},                             // cut short: one U+FFFD
      {"%C0%80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong: one each
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {"%2", "%2"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(percent_decode_lossy(in), out);
  }
}

TEST(UrlPercentEncode, Sets) {
  const std::string all = " \"#$%&'()*+,/:;<=>?@[\\]^_`{|}~!\x7F\xC3\xA9";
  EXPECT_EQ(percent_encode(all, EncodeSet::C0Control), " \"#$%&'()*+,/:;<=>?@[\\]^_`{|}~!%7F%C3%A9");
  EXPECT_EQ(percent_encode(all, EncodeSet::Fragment), "%20%22#$%&'()*+,/:;%3C=%3E?@[\\]^_%60{|}~!%7F%C3%A9");
  EXPECT_EQ(percent_encode(all, EncodeSet::Query), "%20%22%23$%&'()*+,/:;%3C=%3E?@[\\]^_`{|}~!%7F%C3%A9");
  EXPECT_EQ(percent_encode(all, EncodeSet::SpecialQuery), "%20%22%23$%&%27()*+,/:;%3C=%3E?@[\\]^_`{|}~!%7F%C3%A9");
  EXPECT_EQ(percent_encode(all, EncodeSet::Path), "%20%22%23$%&'()*+,/:;%3C=%3E%3F@[\\]%5E_%60%7B|%7D~!%7F%C3%A9");
  EXPECT_EQ(percent_encode(all, EncodeSet::Userinfo),
            "%20%22%23$%&'()*+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~!%7F%C3%A9");
  EXPECT_EQ(percent_encode(all, EncodeSet::Component),
            "%20%22%23%24%25%26'()*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~!%7F%C3%A9");
  EXPECT_EQ(percent_encode(all, EncodeSet::FormUrlencoded),
            "+%22%23%24%25%26%27%28%29*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%7E%21%7F%C3%A9");
}

TEST(UrlHost, ParseHostAndDomainToAscii) {
  EXPECT_EQ(parse_host("EXAMPLE.com", false).value(), "example.com");
  EXPECT_EQ(parse_host("0x7f.0.0.1", false).value(), "127.0.0.1");
  EXPECT_EQ(parse_host("[1:0::]", false).value(), "[1::]");
  EXPECT_EQ(parse_host("[1:0:0:2:0:0:0:3]", false).value(), "[1:0:0:2::3]");
  EXPECT_EQ(parse_host("Ex%41mple", true).value(), "Ex%41mple");
  EXPECT_FALSE(parse_host("a<b", true).ok());
  EXPECT_FALSE(parse_host("", false).ok());
  EXPECT_FALSE(parse_host("a%25b", false).ok());
  EXPECT_EQ(domain_to_ascii("xn--a.Example", false).value(), "xn--a.example");
  EXPECT_EQ(domain_to_ascii("a_b", false).value(), "a_b");
  EXPECT_FALSE(domain_to_ascii("a_b", true).ok());
  EXPECT_FALSE(domain_to_ascii("-ab", true).ok());
  EXPECT_EQ(domain_to_ascii("ab.cd.", true).value(), "ab.cd.");
  EXPECT_EQ(domain_to_unicode("xn--bcher-kva.DE"),
            "b\xC3\xBC"
            "cher.de");
}

}  // namespace
}  // namespace skelvane::url
