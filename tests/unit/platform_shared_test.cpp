// The platform pieces both backends share: proxy choice from the
// environment, URL scheme rule, status lines.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/http_common.h"
#include "platform/proxy.h"

using namespace vantor::platform;

TEST(Proxy, NoProxyListMatching) {
  struct Case { const char* list; const char* host; const char* port; bool bypass; };
  const Case cases[] = {
      {"", "example.com", "443", false},
      {"*", "anything.at.all", "1", true},
      {"example.com", "example.com", "443", true},
      {"example.com", "api.example.com", "443", true},       // sub-domains too
      {".example.com", "api.example.com", "443", true},      // leading dot optional
      {"example.com", "badexample.com", "443", false},       // not a suffix at a dot
      {"EXAMPLE.com", "Example.COM", "443", true},           // letter case ignored
      {"example.com:8443", "example.com", "8443", true},     // port-bound entry
      {"example.com:8443", "example.com", "443", false},
      {" a.org , example.com ", "example.com", "80", true},  // blanks around entries
      {"127.0.0.1", "127.0.0.1", "9000", true},
      {"127.0.0.1", "127.0.0.10", "9000", false},            // addresses match whole
      {"0.0.1", "127.0.0.1", "9000", false},                 // no suffix matching on addresses
      {"[::1]:8080", "::1", "8080", true},
      {"::1", "::1", "443", true},
      {"localhost", "127.0.0.1", "443", false},              // names are not resolved
  };
  for (const auto& c : cases)
    EXPECT_EQ(noProxyMatches(c.list, c.host, c.port), c.bypass) << "list=" << c.list << " host=" << c.host;
}

TEST(Proxy, ProxyAddressForms) {
  struct Case { const char* value; const char* host; const char* port; };
  const Case cases[] = {
      {"http://proxy.lan:3128", "proxy.lan", "3128"},
      {"proxy.lan:3128", "proxy.lan", "3128"},
      {"proxy.lan", "proxy.lan", "80"},
      {"http://user:pw@proxy.lan:8080/", "proxy.lan", "8080"},
      {"http://[::1]:3128", "::1", "3128"},
      {"  http://127.0.0.1:1  ", "127.0.0.1", "1"},
  };
  for (const auto& c : cases) {
    auto p = parseProxy(c.value);
    ASSERT_TRUE(p) << c.value;
    EXPECT_EQ(p->host, c.host) << c.value;
    EXPECT_EQ(p->port, c.port) << c.value;
  }
  EXPECT_FALSE(parseProxy(""));
  EXPECT_FALSE(parseProxy("http://"));
  EXPECT_FALSE(parseProxy("[::1"));
}

TEST(Proxy, ChosenFromTheEnvironmentLowerCaseFirst) {
  for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) unsetenv(n);
  EXPECT_FALSE(proxyFor(true, "box.lan", "443"));

  setenv("HTTPS_PROXY", "http://upper:1", 1);
  setenv("HTTP_PROXY", "http://plain:2", 1);
  ASSERT_TRUE(proxyFor(true, "box.lan", "443"));
  EXPECT_EQ(proxyFor(true, "box.lan", "443")->host, "upper");
  EXPECT_EQ(proxyFor(false, "box.lan", "80")->host, "plain");  // plain HTTP takes HTTP_PROXY

  setenv("https_proxy", "http://lower:3", 1);
  EXPECT_EQ(proxyFor(true, "box.lan", "443")->host, "lower");

  setenv("NO_PROXY", "box.lan", 1);
  EXPECT_FALSE(proxyFor(true, "box.lan", "443"));
  EXPECT_TRUE(proxyFor(true, "other.lan", "443"));
  setenv("no_proxy", "other.lan", 1);  // the lower-case list wins over the upper-case one
  EXPECT_FALSE(proxyFor(true, "other.lan", "443"));
  EXPECT_TRUE(proxyFor(true, "box.lan", "443"));

  for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) unsetenv(n);
}

TEST(HttpCommon, UrlSchemeRule) {
  struct Case { const char* url; bool ok; const char* why; };
  const Case cases[] = {
      {"http://127.0.0.1:8080/x", true, ""},
      {"HTTPS://box.lan", true, ""},
      {"127.0.0.1:8080/x", false, "unsupported protocol scheme \"\""},  // never guessed as http
      {"box.lan/x", false, "unsupported protocol scheme \"\""},
      {"ftp://box.lan/", false, "unsupported protocol scheme \"ftp\""},
      {"Ws://box.lan/", false, "unsupported protocol scheme \"ws\""},
      {"", false, "unsupported protocol scheme \"\""},
      {"http:", false, "unsupported protocol scheme \"\""},
      {"1http://box.lan", false, "unsupported protocol scheme \"\""},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(hasHttpScheme(c.url, why), c.ok) << c.url;
    EXPECT_EQ(why, c.why) << c.url;
  }
}

TEST(HttpCommon, StatusLines) {
  EXPECT_EQ(statusLineText(200, ""), "200 OK");                        // HTTP/2: no reason phrase sent
  EXPECT_EQ(statusLineText(404, "Not Found"), "404 Not Found");
  EXPECT_EQ(statusLineText(500, "Boom"), "500 Boom");                  // the peer's own phrase is kept
  EXPECT_EQ(statusLineText(407, ""), "407 Proxy Authentication Required");
  EXPECT_EQ(statusLineText(599, ""), "599");                           // unknown code: the number alone
}
