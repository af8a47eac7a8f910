// The platform pieces both backends share: proxy choice from the
// environment, URL scheme rule, status lines.
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/http_common.h"
#include "net/proxy.h"
#include "os/files.h"

#include "../support/env_scope.h"

using namespace vantor::net;
using vantor::test_support::EnvScope;

TEST(Proxy, NoProxyListMatching) {
  struct Case { const char* list; const char* host; const char* port; bool bypass; };
  const Case cases[] = {
      {"", "example.com", "443", false},
      {"*", "anything.at.all", "1", true},
      {"a.org,*", "anything.at.all", "1", true},             // "*" anywhere in the list
      {"example.com", "example.com", "443", true},
      {"example.com", "api.example.com", "443", true},       // sub-domains too
      {".example.com", "api.example.com", "443", true},      // leading dot optional
      {".example.com", "example.com", "443", true},
      {"*.example.com", "api.example.com", "443", true},     // "*." reads as "."
      {"*.example.com", "example.com", "443", true},
      {"*.example.com", "api.badexample.com", "443", false},
      {"example.com", "badexample.com", "443", false},       // not a suffix at a dot
      {"example.com.", "api.example.com.", "443", true},     // trailing dots ignored
      {"EXAMPLE.com", "Example.COM", "443", true},           // letter case ignored
      {"example.com:8443", "example.com", "8443", true},     // port-bound entry
      {"example.com:8443", "example.com", "443", false},
      {" a.org , example.com ", "example.com", "80", true},  // blanks around entries
      {"a.org example.com", "example.com", "80", true},      // blanks between entries
      {"127.0.0.1", "127.0.0.1", "9000", true},
      {"127.0.0.1", "127.0.0.10", "9000", false},            // addresses match whole
      {"0.0.1", "127.0.0.1", "9000", false},                 // no suffix matching on addresses
      {"127.0.0.1:9000", "127.0.0.1", "9000", true},
      {"127.0.0.1:9000", "127.0.0.1", "9001", false},
      {"10.0.0.0/8", "10.200.3.4", "80", true},               // CIDR blocks
      {"10.0.0.0/8", "11.0.0.1", "80", false},
      {"192.168.1.0/23", "192.168.0.77", "80", true},
      {"192.168.1.0/24", "192.168.0.77", "80", false},
      {"10.0.0.0/8", "ten.example", "80", false},            // blocks never match names
      {"10.0.0.0/33", "10.0.0.1", "80", false},              // no such prefix length
      {"[::1]:8080", "::1", "8080", true},
      {"[::1]:8080", "::1", "8081", false},
      {"::1", "::1", "443", true},
      {"::1", "[::1]", "443", true},                         // a bracketed host reads the same
      {"::1/128", "::1", "443", true},
      {"::1/128", "::2", "443", false},
      {"fd00::/8", "fd12:3456::1", "443", true},
      {"fd00::/8", "fe80::1", "443", false},
      {"2001:db8::/32", "2001:0db8:ffff::1", "443", true},
      {"[2001:db8::]/32", "2001:db8:1::1", "443", true},
      {"fe80::/10", "fe80::1%eth0", "443", true},             // a zone keeps an address in its block
      {"10.0.0.1/8", "10.9.9.9", "80", true},                 // host bits in the block are ignored
      {"10.0.0.0/0", "10.0.0.0", "80", true},                 // length 0: the whole address
      {"10.0.0.0/0", "10.0.0.1", "80", false},
      {"::ffff:10.0.0.0/104", "10.0.0.1", "80", false},       // families never mix
      {"::ffff:10.0.0.0/104", "::ffff:10.9.8.7", "443", true},  // v4 tail in a v6 block
      {"10.0.0.0/8", "::ffff:10.0.0.1", "80", false},        // families never mix
      {"::1", "127.0.0.1", "443", false},
      {"localhost", "127.0.0.1", "443", false},              // names are not resolved
      {"127.0.0.1", "localhost", "443", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(noProxyMatches(c.list, c.host, c.port), c.bypass) << "list=" << c.list << " host=" << c.host;
}

TEST(Proxy, ProxyAddressForms) {
  struct Case {
    const char* value;
    const char* scheme;
    const char* host;
    const char* port;
    bool credentials;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"http://proxy.lan:3128", "http", "proxy.lan", "3128", false, "", ""},
      {"proxy.lan:3128", "http", "proxy.lan", "3128", false, "", ""},  // no scheme: http
      {"proxy.lan", "http", "proxy.lan", "80", false, "", ""},
      {"HTTP://Proxy.lan", "http", "Proxy.lan", "80", false, "", ""},
      {"https://proxy.lan", "https", "proxy.lan", "443", false, "", ""},
      {"socks5://proxy.lan", "socks5", "proxy.lan", "1080", false, "", ""},
      {"socks5h://proxy.lan:9050", "socks5h", "proxy.lan", "9050", false, "", ""},
      {"socks4a://proxy.lan", "socks4a", "proxy.lan", "1080", false, "", ""},
      {"gopher://proxy.lan:70", "gopher", "proxy.lan", "70", false, "", ""},  // kept; clients refuse it
      {"http://user:pw@proxy.lan:8080/", "http", "proxy.lan", "8080", true, "user", "pw"},
      {"http://user:p%40ss@127.0.0.1:3128", "http", "127.0.0.1", "3128", true, "user", "p@ss"},
      {"http://us%3Aer:a%2Fb%25c@h:1", "http", "h", "1", true, "us:er", "a/b%c"},
      {"http://user:p@ss@h:1", "http", "h", "1", true, "user", "p@ss"},  // the last '@' ends the user info
      {"http://user:x%zz%4@h:1", "http", "h", "1", true, "user", "x%zz%4"},  // bad escapes kept as they are
      {"http://user@h:1", "http", "h", "1", true, "user", ""},
      {"http://:secret@h:1", "http", "h", "1", true, "", "secret"},
      {"http://user:pw@[::1]:3128", "http", "::1", "3128", true, "user", "pw"},
      {"http://[::1]:3128", "http", "::1", "3128", false, "", ""},
      {"http://h:1/path?q@x", "http", "h", "1", false, "", ""},  // '@' after the authority is no user info
      {"  http://127.0.0.1:1  ", "http", "127.0.0.1", "1", false, "", ""},
  };
  for (const auto& c : cases) {
    auto p = parseProxy(c.value);
    ASSERT_TRUE(p) << c.value;
    EXPECT_EQ(p->scheme, c.scheme) << c.value;
    EXPECT_EQ(p->host, c.host) << c.value;
    EXPECT_EQ(p->port, c.port) << c.value;
    EXPECT_EQ(p->hasCredentials, c.credentials) << c.value;
    EXPECT_EQ(p->user, c.user) << c.value;
    EXPECT_EQ(p->password, c.password) << c.value;
  }
  for (const char* bad : {"", "   ", "http://", "http://user:pw@", "[::1", "http://:8080"})
    EXPECT_FALSE(parseProxy(bad)) << bad;
}

TEST(Proxy, SchemesEachClientCanSpeak) {
  struct Case { const char* value; const char* refusal; };
  const Case cases[] = {
      {"proxy.lan:1", ""},
      {"http://proxy.lan:1", ""},
      {"socks5://proxy.lan:1", "proxy scheme \"socks5\" is not supported"},
      {"https://proxy.lan:1", "proxy scheme \"https\" is not supported"},
      {"ftp://proxy.lan:1", "proxy scheme \"ftp\" is not supported"},
  };
  for (const auto& c : cases) {
    auto p = parseProxy(c.value);
    ASSERT_TRUE(p) << c.value;
    EXPECT_EQ(proxySchemeRefusal(*p, {"http"}), c.refusal) << c.value;
  }
  auto socks = parseProxy("socks5h://user:pw@proxy.lan");
  ASSERT_TRUE(socks);
  EXPECT_EQ(proxySchemeRefusal(*socks, {"http", "https", "socks5", "socks5h"}), "");
  // The refusal never carries the user info.
  EXPECT_EQ(proxySchemeRefusal(*parseProxy("socks4://user:topsecret@h"), {"http"}),
            "proxy scheme \"socks4\" is not supported");
}

TEST(Proxy, BasicAuthorizationValue) {
  struct Case { const char* value; const char* header; };
  const Case cases[] = {
      {"http://Aladdin:open%20sesame@h", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},  // RFC 7617's example
      {"http://user:p%40ss@h", "Basic dXNlcjpwQHNz"},
      {"http://u:@h", "Basic dTo="},
      {"http://u@h", "Basic dTo="},
      {"http://ab:c@h", "Basic YWI6Yw=="},
      {"http://ab:cd@h", "Basic YWI6Y2Q="},
      {"http://%E4%BD%A0:x@h", "Basic 5L2gOng="},  // UTF-8 bytes as they are
  };
  for (const auto& c : cases) {
    auto p = parseProxy(c.value);
    ASSERT_TRUE(p) << c.value;
    EXPECT_EQ(basicProxyAuthorization(*p), c.header) << c.value;
  }
}

TEST(Proxy, ChosenFromTheEnvironmentLowerCaseFirst) {
  // Every proxy variable unset here; the old values come back at the end.
  EnvScope env;
  for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
    env.set(n, std::nullopt);
  EXPECT_FALSE(proxyFor(true, "box.lan", "443"));
  EXPECT_FALSE(proxyFor(false, "box.lan", "80"));

  env.set("HTTPS_PROXY", "http://upper:1");
  env.set("HTTP_PROXY", "http://plain:2");
  ASSERT_TRUE(proxyFor(true, "box.lan", "443"));
  EXPECT_EQ(proxyFor(true, "box.lan", "443")->host, "upper");
  EXPECT_EQ(proxyFor(false, "box.lan", "80")->host, "plain");  // plain HTTP takes HTTP_PROXY

  env.set("https_proxy", "socks5://lower:3");
  env.set("http_proxy", "http://u:pw@plainlower:4");
  ASSERT_TRUE(proxyFor(true, "box.lan", "443"));
  EXPECT_EQ(proxyFor(true, "box.lan", "443")->host, "lower");  // both cases set: lower case wins
  EXPECT_EQ(proxyFor(true, "box.lan", "443")->scheme, "socks5");
  ASSERT_TRUE(proxyFor(false, "box.lan", "80"));
  EXPECT_EQ(proxyFor(false, "box.lan", "80")->host, "plainlower");
  EXPECT_EQ(proxyFor(false, "box.lan", "80")->password, "pw");
  env.set("http_proxy", "");  // set but empty: the other case is taken
  EXPECT_EQ(proxyFor(false, "box.lan", "80")->host, "plain");

  env.set("NO_PROXY", "box.lan");
  EXPECT_FALSE(proxyFor(true, "box.lan", "443"));
  EXPECT_TRUE(proxyFor(true, "other.lan", "443"));
  env.set("no_proxy", "other.lan");  // the lower-case list wins over the upper-case one
  EXPECT_FALSE(proxyFor(true, "other.lan", "443"));
  EXPECT_TRUE(proxyFor(true, "box.lan", "443"));
  env.set("no_proxy", "10.0.0.0/8");
  EXPECT_FALSE(proxyFor(false, "10.1.2.3", "80"));
  EXPECT_TRUE(proxyFor(false, "11.1.2.3", "80"));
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

// FILETIME counts 100 ns steps from 1601: whole seconds, rounded down.
TEST(UnixSecondsOfFileTime, FromThe1601Epoch) {
  constexpr unsigned long long kPerSecond = 10000000ULL;
  constexpr unsigned long long k1970 = 11644473600ULL * kPerSecond;
  EXPECT_EQ(unixSecondsOfFileTime(k1970), 0);
  EXPECT_EQ(unixSecondsOfFileTime(k1970 + 1800000000ULL * kPerSecond), 1800000000);
  EXPECT_EQ(unixSecondsOfFileTime(k1970 + 1800000000ULL * kPerSecond + kPerSecond - 1), 1800000000);
  EXPECT_EQ(unixSecondsOfFileTime(k1970 + 4102444799ULL * kPerSecond), 4102444799);
}

// A document named for a Windows device goes straight to the device, never
// to a temporary file renamed over it.
TEST(WindowsDeviceNames, ReservedNamesAndDevicePaths) {
  struct Case { const char* path; bool device; };
  const Case cases[] = {
      {"NUL", true},          {"nul", true},           {"Nul.json", true},        {"C:\\out\\nul.txt", true},
      {"CON", true},          {"aux", true},           {"PRN.prom", true},        {"COM1", true},
      {"com9.log", true},     {"LPT1", true},          {"lpt9", true},            {"CONIN$", true},
      {"conout$", true},      {"NUL .txt", true},      {"\\\\.\\COM10", true},    {"\\\\.\\pipe\\x", true},
      {"dir/NUL", true},      {"COM0", false},         {"COM10", false},          {"LPT", false},
      {"NULL", false},        {"nul2", false},         {"console", false},        {"run.json", false},
      {"C:\\nul\\run.json", false}, {"\\\\?\\C:\\run.json", false}, {"CONIN", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vantor::os::isWindowsDeviceName(c.path), c.device) << c.path;
}
