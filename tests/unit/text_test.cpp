#include <gtest/gtest.h>

#include "probes/connection_probes.h"
#include "util/mask.h"
#include "util/text.h"
#include "net/endpoint.h"
#include "probes/binary_wire.h"

using namespace vantor::util;
using vantor::net::isHostPort;
using vantor::net::wssUrlText;
using vantor::probes::echoFrame;

// Masking here goes by parameter name, so no secret has to be remembered first. secret_key and
// session_id lose their values while access_key and site_id keep theirs. The rows fix where a
// value ends: at &, #, a quote, a comma, a space or the end of the text. An empty value also
// becomes ***.
TEST(Mask, CredentialQueryValuesAreHidden) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"https://h/x?access_key=ak&secret_key=s3cr3t", "https://h/x?access_key=ak&secret_key=***"},
      {"https://h/c?session_id=abc&site_id=1", "https://h/c?session_id=***&site_id=1"},
      {"Get \"https://h/x?secret_key=s3cr3t\": refused", "Get \"https://h/x?secret_key=***\": refused"},
      {"a?secret_key=&b", "a?secret_key=***&b"},
      {"u?session_id=1&secret_key=2#frag", "u?session_id=***&secret_key=***#frag"},
      {"twice secret_key=a and secret_key=b", "twice secret_key=*** and secret_key=***"},
      {"url:https://h/x?secret_key=s3cr3t, status:403 Forbidden", "url:https://h/x?secret_key=***, status:403 Forbidden"},
      {"no credentials here", "no credentials here"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskQueryCredentials(c.in), c.out) << c.in;
}

TEST(Mask, RememberedSecretsAreHiddenByValue) {
  Secrets secrets;
  secrets.remember("topsecretvalue");
  secrets.remember("ab");  // too short to hide sensibly
  EXPECT_EQ(mask("body {\"echo\":\"topsecretvalue\"} ab", &secrets), "body {\"echo\":\"***\"} ab");
}

// Two runs in one process: each hides its own credentials and nobody
// else's, so one run's output never depends on what another learned.
TEST(Mask, EachRunHidesItsOwnCredentials) {
  Secrets first, second;
  first.remember("sess-of-the-first-run");
  second.remember("token-of-the-second-run");
  const std::string text = "echo sess-of-the-first-run and token-of-the-second-run";
  EXPECT_EQ(mask(text, &first), "echo *** and token-of-the-second-run");
  EXPECT_EQ(mask(text, &second), "echo sess-of-the-first-run and ***");
  EXPECT_EQ(mask(text, nullptr), text);
  EXPECT_EQ(first.size(), 1u);
}

TEST(Mask, SecretsAreHiddenHoweverJsonSpellsThem) {
  Secrets secrets;
  secrets.remember("tok/en+A\xc3\xa9");  // "tok/en+Aé"
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {R"({"token":"tok\/en+A\u00e9"})", R"({"token":"***"})"},
      {R"({"token":"\u0074\u006f\u006b\u002f\u0065\u006e\u002b\u0041\u00E9","x":1})", R"({"token":"***","x":1})"},
      {R"(rsp {"a":"x","t":"pre tok\/en+A\u00e9 post"} end)", R"(rsp {"a":"x","t":"pre *** post"} end)"},
      {R"({"t":"tok\/en+A\u00e9tok\/en+A\u00e9"})", R"({"t":"******"})"},
      {R"({"t":"tok\/en+B\u00e9"})", R"({"t":"tok\/en+B\u00e9"})"},        // another value: kept as spelt
      {R"({"t":"C:\temp\new","u":"\ud83d\ude00"})", R"({"t":"C:\temp\new","u":"\ud83d\ude00"})"},
      {R"(not JSON "tok\/en+A\u00e9 \q")", R"(not JSON "tok\/en+A\u00e9 \q")"},  // \q: no JSON string
      {R"(cut short "tok\/en+A\u00e9)", R"(cut short "***)"},
      {R"(cut short "tok\/en+A\)", R"(cut short "tok\/en+A\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask(c.in, &secrets), c.out) << c.in;
  Secrets emoji;
  emoji.remember("\xf0\x9f\x98\x80xyzw");  // an emoji then xyzw, spelt as a surrogate pair
  EXPECT_EQ(mask(R"({"t":"a\ud83d\ude00xyzw"})", &emoji), R"({"t":"a***"})");
}

// A login page or a proxy may echo the request URL percent-encoded, in
// either hex case, '+' for a space, inside a JSON text or not: the secret is
// found in the decoded text and the span that spelled it is hidden.
TEST(Mask, SecretsAreHiddenHoweverAUrlEncoderSpellsThem) {
  Secrets secrets;
  secrets.remember("Sk+9=zSecretValue");
  secrets.remember("my long secret");
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"login?next=%2Fapi%3Fsecret_key%3DSk%2B9%3DzSecretValue%26a%3D1", "login?next=%2Fapi%3Fsecret_key%3D***%26a%3D1"},
      {"next=secret_key%3dSk%2b9%3dzSecretValue", "next=secret_key%3d***"},
      {"echo: Sk%2B9%3DzSecretValue!", "echo: ***!"},                    // not after its key: found by value
      {"echo: Sk+9=zSecretValue", "echo: ***"},                          // a '+' that is a '+'
      {"q=my+long+secret&x=1", "q=***&x=1"},                            // a '+' that is a space
      {"q=my%20long%20secret", "q=***"},
      {R"({"url":"https:\/\/h\/x?k=Sk%2B9\u003dzSecretValue"})", R"({"url":"https:\/\/h\/x?k=***"})"},  // both at once
      {"%7B%22k%22%3A%22Sk%2B9%3DzSecretV%5Cu0061lue%22%7D", "%7B%22k%22%3A%22***%22%7D"},  // JSON sent percent-encoded
      {"secret_key%3Dother%26b", "secret_key%3D***%26b"},                // a query value, remembered or not
      {"100% sure, 50%off, %zz and a+b", "100% sure, 50%off, %zz and a+b"},  // nothing to decode into a secret
  };
  for (const auto& c : cases) EXPECT_EQ(mask(c.in, &secrets), c.out) << c.in;
}

// A credential shorter than a remembered one is hidden only where it
// stands as the credential: the same characters elsewhere (an address, a
// box code) are the report's own text.
TEST(Mask, ShortCredentialsAreHiddenWhereTheyStandAsOne) {
  Secrets secrets;
  secrets.remember("127");  // a session id this short is not remembered
  secrets.remember("ab");
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"https://h/c?session_id=127&site_id=1", "https://h/c?session_id=***&site_id=1"},
      {"udp地址: 127.0.0.1:5000 box编号: BOX-127", "udp地址: 127.0.0.1:5000 box编号: BOX-127"},
      {R"(rsp body {"token":"ab","x":"ab"})", R"(rsp body {"token":"***","x":"ab"})"},
      {R"({"token" : "a\"b"})", R"({"token" : "***"})"},
      {R"({"token":null,"tokens":"ab","my_token":"ab"})", R"({"token":null,"tokens":"ab","my_token":"ab"})"},
      {"client_info=%7B%22access_tocken%22%3A%22x1%22%7D&a=1", "client_info=%7B%22access_tocken%22%3A%22***%22%7D&a=1"},
      {R"(client_info={"access_tocken":"x1"})", R"(client_info={"access_tocken":"***"})"},
      {R"({\"token\":\"ab\"})", R"({\"token\":\"***\"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask(c.in, &secrets), c.out) << c.in;
}

TEST(Text, PeerTextIsMadeVisible) {
  // The fields are std::string because one row holds a NUL; its length of 8 is given so the text
  // does not end there.
  struct Case { std::string in, out; };
  // Bytes that do not form valid UTF-8 are shown one by one, including a cut sequence, an encoded
  // surrogate and an overlong form. A backslash already in the text is not doubled.
  const Case cases[] = {
      {"rtsp\t\t\t状态:正常", "rtsp\t\t\t状态:正常"},                       // the report's own text stays
      {"BOX-\x1b[2J\x1b[31mRED\x07", "BOX-\\x1b[2J\\x1b[31mRED\\x07"},  // escape sequences and a bell
      {"a\r\nfake 2026/12/17 log line", "a\\r\\nfake 2026/12/17 log line"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"c1 \xc2\x9b[31m \xc2\x85 \xc2\xa0", "c1 \\u009b[31m \\u0085 \xc2\xa0"},  // NBSP is no control
      {"bad \xff \xc3( \xe2\x82 \xed\xa0\x80 \xc0\xaf", "bad \\xff \\xc3( \\xe2\\x82 \\xed\\xa0\\x80 \\xc0\\xaf"},
      {"emoji \xf0\x9f\x98\x80 ok", "emoji \xf0\x9f\x98\x80 ok"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(visible(c.in), c.out) << c.in;
}

TEST(Text, PeerAddressesMustBeHostPort) {
  struct Case { const char* in; bool ok; };
  const Case cases[] = {
      {"box.example:8443", true}, {"10.0.0.5:80", true}, {"[::1]:8443", true}, {"[fd00::1]", true},
      {"box_1.local", true},      {"box:", true},         {"localhost:65535", true},
      {"1.2.3.4:1@x/", false},    {"evil.example/x", false}, {"http://box:80", false}, {"box name:80", false},
      {"box:80:81", false},       {"box:65536", false},       {"box:8o", false},         {"", false},
      {":80", false},             {"[::1]x", false},          {"[]:80", false},          {"[v6]:80", false},
      {"box\r\nHost: x", false}, {"b\xc3\xa9x:80", false},
      {"[::ffff:1.2.3.4]:80", true}, {"[:::::]:80", false},   {"[1:2:3:4:5:6:7:8:9]", false},  // IPv6 as written
      {"[fe80::1%25eth0]:80", false}, {"user@box:80", false}, {"%62ox:80", false}, {"box:000080", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHostPort(c.in), c.ok) << c.in;
}

TEST(Text, QueryEscapeAndClientInfo) {
  EXPECT_EQ(queryEscape("a b+c/~-_."), "a+b%2Bc%2F~-_.");
  EXPECT_EQ(jsonQuoteHtmlSafe("t<o>k&\"\\\n"), R"("t\u003co\u003ek\u0026\"\\\n")");
  // JSON quoting comes first and query escaping second, so the quotes become %22 and the space a
  // plus sign.
  std::string info = "{\"access_tocken\":" + jsonQuoteHtmlSafe("tok en") + "}";
  EXPECT_EQ(queryEscape(info), "%7B%22access_tocken%22%3A%22tok+en%22%7D");
  // The length of 10 is needed because the frame starts with a NUL byte.
  EXPECT_EQ(echoFrame(), std::string("\x00\x08\x00qorecho", 10));
}

TEST(Text, WebSocketUrlText) {
  struct Case { const char* host; const char* path; const char* out; };
  // A slash is added only before a non-empty path that lacks one.
  const Case cases[] = {
      {"h:1", "/gate/ws", "wss://h:1/gate/ws"},
      {"h:1", "x/gate/ws", "wss://h:1/x/gate/ws"},
      {"h:1", "", "wss://h:1"},
      {"h:1", "ws", "wss://h:1/ws"},
      {"h:1", "/a b!", "wss://h:1/a%20b%21"},
  };
  for (const auto& c : cases) EXPECT_EQ(wssUrlText(c.host, c.path), c.out);
}

TEST(Text, DiscoveredWebSocketAddressSplit) {
  using vantor::probes::splitDiscoveredWsAddr;
  struct Case { const char* in; const char* host; const char* path; };
  const Case cases[] = {
      {"h:9/ws", "h:9", "ws"},        {"h:/ws", "h:443", "ws"}, {"h/ws", "h", "ws"},
      {"h:9/", "h:9", ""},            {"h:9/a/b", "h:9", "a"},  {"h:9", "h:9", ""},  // no path: dialled like "h:9/"
      {"/ws", "", "ws"},
      {"[::1]:8443/ws", "[::1]:8443", "ws"},  {"[::1]:/ws", "[::1]:443", "ws"}, {"[::1]/ws", "[::1]", "ws"},
  };
  for (const auto& c : cases) {
    auto t = splitDiscoveredWsAddr(c.in);
    EXPECT_EQ(t.host, c.host) << c.in;
    EXPECT_EQ(t.path, c.path) << c.in;
  }
  EXPECT_EQ(splitAll("", ',').size(), 1u);
  EXPECT_EQ(splitAll("a,,b", ',').size(), 3u);
}
