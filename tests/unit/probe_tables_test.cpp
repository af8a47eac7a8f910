// Each probe and the management API client over a scripted network
// (scripted_network.h): a fault at each step, and the verdict, the failure
// kind and the events the report is told of. No socket is opened and no
// wait is longer than the shortened probe waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "probes/connection_probes.h"
#include "probes/http_probes.h"
#include "scripted_network.h"
#include "probes/binary_wire.h"
#include "util/text.h"

namespace vantor::probes {
namespace {

using namespace std::chrono_literals;
using net::HttpOutcome;
using net::NetFailure;
using net::HttpResponse;
using test_support::netError;
using test_support::ScriptedNetwork;
using test_support::scriptedNet;
using test_support::TcpScript;
using test_support::Then;
using test_support::UdpScript;
using test_support::WsScript;

std::string kindOf(const results::CheckResult& r) { return r.ok ? "ok" : std::string(results::failureKindName(r.kind)); }

// What the report hears, in order, as "event kind" words, and the probe's
// result: what its failed dial or its verdict carried.
class Heard : public results::ProbeEvents {
 public:
  void connecting(const std::string&) override { add("connecting"); }
  void dialFailed(const results::CheckResult& r) override { add("dial-failed " + kindOf(r), r); }
  void established() override { add("established"); }
  void readerFailed(const results::CheckResult& r) override { add("reader-failed " + kindOf(r)); }
  void verdict(const results::CheckResult& r) override { add("verdict " + kindOf(r), r); }
  void holdEnded(const std::string& signal) override { add("hold-ended " + signal); }
  void taskFailed(const std::string& what) override { add("task-failed " + what); }
  // What was heard once `n` events are in (a reader reports after the
  // probe has returned), or after a second.
  std::string all(size_t n = 0) const {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(1), [&] { return events_.size() >= n; });
    std::string out;
    for (const auto& e : events_) out += (out.empty() ? "" : ", ") + e;
    return out;
  }
  // The probe's result; none when it told none. A second one fails the test.
  std::optional<results::CheckResult> result() const {
    std::lock_guard lock(m_);
    EXPECT_LE(results_.size(), 1u) << "a probe told its result more than once";
    if (results_.empty()) return std::nullopt;
    return results_.back();
  }

 private:
  void add(std::string e, std::optional<results::CheckResult> r = std::nullopt) {
    std::lock_guard lock(m_);
    events_.push_back(std::move(e));
    if (r) results_.push_back(*r);
    cv_.notify_all();
  }
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<results::CheckResult> results_;
};


// A probe that gets its echo ends at once, however long it would wait: the
// wait is long where the echo comes, short where the case wants none.
Net netFor(ScriptedNetwork& network, std::string_view kind) {
  Net net = scriptedNet(network);
  net.echoWait = kind == "ok" ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(30);
  return net;
}

net::WsDialResult dialed(std::optional<long long> certNotAfter = 1800000000) {
  net::WsDialResult d;
  d.certNotAfter = certNotAfter;
  return d;
}
net::WsDialResult dialFailed(NetFailure kind, std::string text) {
  net::WsDialResult d;
  d.error = netError(kind, std::move(text));
  return d;
}

// ---------------------------------------------------------------- WebSocket

TEST(WebSocketProbeTable, AFaultAtEachStep) {
  struct Case {
    const char* name;
    std::string address;
    std::optional<WsScript> script;  // none: nothing listens there
    const char* kind;
    const char* events;
  };
  const Case cases[] = {
      {"answers", "box:8443", WsScript{.dial = dialed()}, "ok", "connecting, established, verdict ok"},
      {"bad address", "box 8443", std::nullopt, "bad-address", "connecting, dial-failed bad-address"},
      {"name does not resolve", "box:8443",
       WsScript{.dial = dialFailed(NetFailure::Resolve, "dial tcp: lookup box: no such host")}, "resolve",
       "connecting, dial-failed resolve"},
      {"connection refused", "box:8443", std::nullopt, "refused", "connecting, dial-failed refused"},
      {"connect times out", "box:8443", WsScript{.dial = dialFailed(NetFailure::TimedOut, "tcp connect: i/o timeout")},
       "timed-out", "connecting, dial-failed timed-out"},
      {"certificate expired", "box:8443",
       WsScript{.dial = dialFailed(NetFailure::TlsExpired, "tls handshake: certificate verify failed: certificate has expired")},
       "tls-expired", "connecting, dial-failed tls-expired"},
      {"upgrade refused", "box:8443",
       WsScript{.dial = dialFailed(NetFailure::BadUpgrade, "websocket handshake: bad status 200")}, "bad-upgrade",
       "connecting, dial-failed bad-upgrade"},
      {"send fails", "box:8443", WsScript{.dial = dialed(), .send = netError(NetFailure::PeerClosed, "write: broken pipe")},
       "write-failed", "connecting, established, verdict write-failed"},
      {"silence", "box:8443", WsScript{.dial = dialed(), .replies = 0, .then = Then::Silence}, "no-reply",
       "connecting, established, verdict no-reply"},
      {"close frame instead of the echo", "box:8443", WsScript{.dial = dialed(), .replies = 0, .then = Then::Close}, "no-reply",
       "connecting, established, verdict no-reply"},
      {"peer resets instead of the echo", "box:8443",
       WsScript{.dial = dialed(), .replies = 0, .then = Then::Fail, .readError = netError(NetFailure::PeerClosed, "read: connection reset by peer")},
       "no-reply", "connecting, established, verdict no-reply"},
      {"echo, then the peer closes", "box:8443", WsScript{.dial = dialed(), .replies = 1, .then = Then::Close}, "ok",
       "connecting, established, verdict ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNetwork network;
    if (c.script) network.ws["box:8443"] = *c.script;
    auto heard = std::make_shared<Heard>();
    CheckWebsocketConnectionByAddress(netFor(network, c.kind), Settings{}, c.address, heard);
    EXPECT_EQ(heard->all(), c.events);
    const auto r = heard->result();
    ASSERT_TRUE(r);
    EXPECT_EQ(kindOf(*r), c.kind) << r->detail;
    EXPECT_EQ(r->address, "wss://" + c.address + "/gate/ws");
    if (!r->ok) {
      EXPECT_FALSE(r->detail.empty());
    }
    // a dial that was made carries the certificate the peer presented
    if (c.script && !c.script->dial.error.failed()) {
      EXPECT_EQ(r->certNotAfter, 1800000000);
    }
    if (std::string(c.kind) == "bad-address") {
      EXPECT_TRUE(network.asked().empty());
    }
  }
}

TEST(WebSocketProbeTable, WhatIsDialled) {
  ScriptedNetwork network;
  network.ws["room.example:443"] = WsScript{.dial = dialed()};
  Settings cfg;
  cfg.isCertified = true;  // nothing verified
  auto heard = std::make_shared<Heard>();
  // a discovered address: the path's first segment, 443 after a bare ':'
  CheckWebsocketConnection(scriptedNet(network), cfg, "room.example:/ws", heard);
  const auto r = heard->result();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok) << r->detail;
  const std::vector<std::string> expected = {
      "ws dial room.example:443/ws no-verify",
      "ws send room.example:443 " + std::to_string(probes::echoFrame().size())};
  EXPECT_EQ(network.asked(), expected);
  // no address, no probe
  auto none = std::make_shared<Heard>();
  CheckWebsocketConnection(scriptedNet(network), cfg, "", none);
  EXPECT_EQ(none->all(), "");
  EXPECT_FALSE(none->result());
  EXPECT_EQ(network.asked(), expected);
}

// ---------------------------------------------------------------- binary

TEST(BinaryProbeTable, AFaultAtEachStep) {
  const std::string reply = std::string("\x00\x07", 2) + "qorecho";
  struct Case {
    const char* name;
    std::string address;
    std::optional<TcpScript> script;
    const char* kind;
    const char* events;
  };
  const Case cases[] = {
      {"answers", "box:9000", TcpScript{.reads = {reply}}, "ok", "verdict ok"},
      {"bad address", "box:port", std::nullopt, "bad-address", "dial-failed bad-address"},
      {"name does not resolve", "box:9000",
       TcpScript{.dial = netError(NetFailure::Resolve, "dial tcp: lookup box: no such host")}, "resolve",
       "dial-failed resolve"},
      {"connection refused", "box:9000", std::nullopt, "refused", "dial-failed refused"},
      {"connect times out", "box:9000", TcpScript{.dial = netError(NetFailure::TimedOut, "dial tcp box:9000: i/o timeout")},
       "timed-out", "dial-failed timed-out"},
      {"write fails", "box:9000", TcpScript{.write = netError(NetFailure::PeerClosed, "write: broken pipe")},
       "write-failed", "verdict write-failed"},
      // the reader's read ends when the probe closes the connection after its
      // verdict: its own line follows
      {"silence", "box:9000", TcpScript{}, "no-reply", "verdict no-reply, reader-failed read-failed"},
      {"closes at once", "box:9000", TcpScript{.then = Then::Close}, "no-reply",
       "reader-failed read-failed, verdict no-reply"},
      {"half a length, then closes", "box:9000", TcpScript{.reads = {std::string(1, '\0')}, .then = Then::Close}, "no-reply",
       "reader-failed read-failed, verdict no-reply"},
      {"a length, then resets", "box:9000",
       TcpScript{.reads = {std::string("\x00\x07", 2)}, .then = Then::Fail, .readError =
                 netError(NetFailure::PeerClosed, "read: connection reset by peer")},
       "no-reply", "reader-failed read-failed, verdict no-reply"},
      {"a length announcing nothing", "box:9000", TcpScript{.reads = {std::string("\x00\x00", 2)}, .then = Then::Close},
       "no-reply", "reader-failed read-failed, verdict no-reply"},
      {"one byte of the body is enough", "box:9000", TcpScript{.reads = {std::string("\x00\x07q", 3)}}, "ok",
       "verdict ok"},
      // the verdict waits for the echo, and only as long as the probe's wait
      {"the echo takes a while", "box:9000", TcpScript{.reads = {reply}, .replyDelay = 150ms}, "ok", "verdict ok"},
      {"the echo comes after the wait", "box:9000", TcpScript{.reads = {reply}, .replyDelay = 300ms}, "no-reply",
       "verdict no-reply, reader-failed read-failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNetwork network;
    if (c.script) network.tcp["box:9000"] = *c.script;
    auto heard = std::make_shared<Heard>();
    CheckBinaryConnectionByAddr(netFor(network, c.kind), c.address, heard);
    const std::string events = c.events;
    EXPECT_EQ(heard->all(std::count(events.begin(), events.end(), ',') + 1), c.events);
    const auto r = heard->result();
    ASSERT_TRUE(r);
    EXPECT_EQ(kindOf(*r), c.kind) << r->detail;
    if (std::string(c.kind) == "bad-address") {
      EXPECT_TRUE(network.asked().empty());
    }
  }
}

// The reply split at every byte, over two reads and one byte per read: the
// probe reads as many times as it takes.
TEST(BinaryProbeTable, AReplySplitAnywhere) {
  const std::string reply = std::string("\x00\x07", 2) + "qorecho";
  std::vector<std::vector<std::string>> splits;
  for (size_t k = 1; k < reply.size(); ++k) splits.push_back({reply.substr(0, k), reply.substr(k)});
  std::vector<std::string> bytes;
  for (char ch : reply) bytes.emplace_back(1, ch);
  splits.push_back(bytes);
  for (const auto& chunks : splits) {
    SCOPED_TRACE(chunks.size() == 2 ? "split after byte " + std::to_string(chunks[0].size()) : "a byte per read");
    ScriptedNetwork network;
    network.tcp["box:9000"] = TcpScript{.reads = chunks};
    auto heard = std::make_shared<Heard>();
    CheckBinaryConnectionByAddr(scriptedNet(network), "box:9000/room", heard);
    const auto r = heard->result();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok) << r->detail;
    EXPECT_EQ(r->address, "box:9000");  // what follows '/' is not dialled
  }
}

// ---------------------------------------------------------------- holds

// A hold test keeps its connection until the peer ends it (or a signal,
// which the end-to-end cases send): a dial that fails holds nothing.
TEST(HoldProbeTable, ThePeerEndsTheHold) {
  {
    ScriptedNetwork network;
    network.ws["box:8443"] = WsScript{.dial = dialed(), .replies = 0, .then = Then::Close};
    auto heard = std::make_shared<Heard>();
    CheckWebsocketConnectionByAddressNoEcho(scriptedNet(network), Settings{}, "box:8443", heard);
    EXPECT_EQ(heard->all(), "connecting, established, hold-ended ");
    EXPECT_FALSE(heard->result());  // a hold has no verdict of its own
  }
  {
    ScriptedNetwork network;
    network.ws["box:8443"] = WsScript{.dial = dialFailed(NetFailure::TlsUntrusted, "tls handshake: self-signed certificate")};
    auto heard = std::make_shared<Heard>();
    CheckWebsocketConnectionByAddressNoEcho(scriptedNet(network), Settings{}, "box:8443", heard);
    EXPECT_EQ(heard->all(), "connecting, dial-failed tls-untrusted");
  }
  {
    ScriptedNetwork network;
    network.tcp["box:9000"] = TcpScript{.reads = {"anything"}, .then = Then::Close};
    auto heard = std::make_shared<Heard>();
    CheckBinaryConnectionByAddrNoEcho(scriptedNet(network), "box:9000", heard);
    EXPECT_EQ(heard->all(), "established, hold-ended ");
    EXPECT_FALSE(heard->result());
    // nothing is sent on a hold
    EXPECT_EQ(network.asked(), std::vector<std::string>{"tcp dial box:9000"});
  }
}

// ---------------------------------------------------------------- UDP

TEST(UdpProbeTable, AFaultAtEachStep) {
  struct Case {
    const char* name;
    std::string address;
    UdpScript script;
    const char* kind;    // "": no result (a send that failed has neither line nor record)
    const char* events;
  };
  const Case cases[] = {
      {"answers", "10.0.0.5:10000", UdpScript{.reply = "qorecho"}, "ok", "verdict ok"},
      {"bad address", "10.0.0.5:port", UdpScript{}, "bad-address", "verdict bad-address"},
      {"name does not resolve", "box:10000",
       UdpScript{.open = netError(NetFailure::Resolve, "dial udp: lookup box: no such host")}, "resolve", "verdict resolve"},
      {"send fails", "10.0.0.5:10000", UdpScript{.send = netError(NetFailure::Unreachable, "write: network is unreachable")},
       "", ""},
      {"silence", "10.0.0.5:10000", UdpScript{}, "no-reply", "verdict no-reply"},
      {"port unreachable", "10.0.0.5:10000",
       UdpScript{.receive = netError(NetFailure::Refused, "read: connection refused")}, "read-failed",
       "verdict read-failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNetwork network;
    network.udp[c.address] = c.script;
    Heard heard;
    sendUdpPing(scriptedNet(network), c.address, heard);
    EXPECT_EQ(heard.all(), c.events);
    const auto r = heard.result();
    if (std::string(c.kind).empty()) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(kindOf(*r), c.kind) << r->detail;
    EXPECT_EQ(r->address, c.address);
  }
}

TEST(UdpProbeTable, AnEmptyHostIsThisSystem) {
  ScriptedNetwork network;
  network.udp["127.0.0.1:10000"] = UdpScript{.reply = "qorecho"};
  Heard heard;
  sendUdpPing(scriptedNet(network), ":10000", heard);
  const auto r = heard.result();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok) << r->detail;
  EXPECT_EQ(r->address, ":10000");
  const std::vector<std::string> expected = {"udp open 127.0.0.1:10000", "udp send 127.0.0.1:10000 qorecho"};
  EXPECT_EQ(network.asked(), expected);
}

// ---------------------------------------------------------------- bounds

// Each probe hands the network the run's bound for each step (the dials',
// the UDP answer's), and the echo probes wait for their echo as long as the
// run says and no longer: an echo a little after the wait is too late.
TEST(ProbeBounds, EachStepAsksForTheRunsBound) {
  const std::string reply = std::string("\x00\x07", 2) + "qorecho";
  ScriptedNetwork network;
  network.tcp["box:9000"] = TcpScript{.reads = {reply}};
  network.ws["box:8443"] = WsScript{.dial = dialed()};
  network.udp["10.0.0.5:10000"] = UdpScript{.reply = "qorecho"};
  Net net;  // the run's own waits (run::RunOptions)
  net.network = &network;
  EXPECT_EQ(net.echoWait, 2000ms);
  auto binaryHeard = std::make_shared<Heard>(), wsHeard = std::make_shared<Heard>();
  CheckBinaryConnectionByAddr(net, "box:9000", binaryHeard);
  ASSERT_TRUE(binaryHeard->result() && binaryHeard->result()->ok);
  CheckWebsocketConnectionByAddress(net, Settings{}, "box:8443", wsHeard);
  ASSERT_TRUE(wsHeard->result() && wsHeard->result()->ok);
  Heard udpHeard;
  sendUdpPing(net, "10.0.0.5:10000", udpHeard);
  ASSERT_TRUE(udpHeard.result() && udpHeard.result()->ok);
  const std::vector<std::string> expected = {"tcp dial box:9000 3000 ms", "ws dial box:8443 45000 ms",
                                             "udp wait 10.0.0.5:10000 5000 ms"};
  EXPECT_EQ(network.boundsAsked(), expected);
}

TEST(ProbeBounds, AnEchoAfterTheWaitIsNoReply) {
  const std::string reply = std::string("\x00\x07", 2) + "qorecho";
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
    const char* kind;
  };
  // the wait is 300 ms: an echo at 150 ms is in time, one at 450 ms (within
  // twice the wait) is not
  const Case cases[] = {{"in time", 150ms, "ok"}, {"half a wait late", 450ms, "no-reply"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNetwork network;
    network.tcp["box:9000"] = TcpScript{.reads = {reply}, .replyDelay = c.delay};
    network.ws["box:8443"] = WsScript{.dial = dialed(), .replyDelay = c.delay};
    Net net = scriptedNet(network);
    net.echoWait = 300ms;
    auto binaryHeard = std::make_shared<Heard>(), wsHeard = std::make_shared<Heard>();
    CheckBinaryConnectionByAddr(net, "box:9000", binaryHeard);
    const auto binary = binaryHeard->result();
    ASSERT_TRUE(binary);
    EXPECT_EQ(kindOf(*binary), c.kind) << "binary: " << binary->detail;
    CheckWebsocketConnectionByAddress(net, Settings{}, "box:8443", wsHeard);
    const auto ws = wsHeard->result();
    ASSERT_TRUE(ws);
    EXPECT_EQ(kindOf(*ws), c.kind) << "websocket: " << ws->detail;
  }
}

// ---------------------------------------------------------------- discovery

HttpResponse answer(int status, std::string body) {
  HttpResponse r;
  r.outcome = HttpOutcome::Ok;
  r.status = status;
  r.statusLine = std::to_string(status);
  r.body = std::move(body);
  return r;
}
HttpResponse noAnswer(NetFailure kind, std::string error) {
  HttpResponse r;
  r.failure = kind;
  r.error = std::move(error);
  return r;
}

TEST(DiscoveryTable, EachStepCanEndIt) {
  const std::string token = "https://mgmt:443/sdkapi/v2/app/get_token?access_key=ak&secret_key=sk";
  const std::string info =
      "https://mgmt:443/sdk/config/serverinfo?uri_encode=yes&is_use_cascade=false&client_info=%7B%22access_tocken%22%3A%22t1%22%7D";
  struct Case {
    const char* name;
    std::optional<HttpResponse> tokenAnswer, infoAnswer;
    const char* found;
  };
  const Case cases[] = {
      {"found", answer(200, R"({"token":"t1"})"), answer(200, R"({"room_server":{"protocol":"wss","uri":"room:8443/ws"}})"),
       "room:8443/ws"},
      {"token request fails", noAnswer(NetFailure::TimedOut, "timeout"), std::nullopt, ""},
      {"no token in the answer", answer(200, R"({"ret":-1})"), std::nullopt, ""},
      {"server info request fails", answer(200, R"({"token":"t1"})"), noAnswer(NetFailure::Refused, "refused"), ""},
      {"no room server", answer(200, R"({"token":"t1"})"), answer(200, R"({"ret":0})"), ""},
  };
  Settings cfg;
  cfg.httpsHost = "https://mgmt:443";
  cfg.accessKey = "ak";
  cfg.secretKey = "sk";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNetwork network;
    if (c.tokenAnswer) network.answers[token] = *c.tokenAnswer;
    if (c.infoAnswer) network.answers[info] = *c.infoAnswer;
    EXPECT_EQ(getWebsocketAddr(scriptedNet(network), cfg), c.found);
    // one box-TLS client with the discovery's own bounds, asked in this order
    const auto asked = network.asked();
    ASSERT_GE(asked.size(), 1u);
    EXPECT_EQ(asked[0], "http box-tls connect=10000 total=30000 GET " + token);
  }
  // the binary address is asked for as the SDK asks
  ScriptedNetwork network;
  network.answers[token] = answer(200, R"({"token":"t1"})");
  network.answers[info] = answer(200, R"({"room_server":{"protocol":"binary","uri":"room:9000/"}})");
  EXPECT_EQ(getBinaryAddr(scriptedNet(network), cfg), "room:9000/");
  ASSERT_EQ(network.asked().size(), 2u);
  EXPECT_EQ(network.asked()[1], "http box-tls connect=10000 total=30000 GET " + info + " ua=SDK");
}

// ---------------------------------------------------------------- the box's HTTP checks

TEST(BoxApiTable, HostsRestApiAndServices) {
  struct Case {
    const char* name;
    std::optional<HttpResponse> response;  // none: refused
    const char* http;                      // CheckHttpHost's verdict
    const char* https;                     // CheckHttpsHost's
    const char* restApi;                   // CheckRestApi's (its own URL)
    const char* service;                   // GetServiceStatus's kind, "up" or "down"
  };
  const Case cases[] = {
      {"200 with a service up", answer(200, R"({"ret":0})"), "ok", "ok", "ok", "up"},
      {"a service down", answer(200, R"({"ret":-1})"), "ok", "ok", "ok", "down"},
      {"503: an answer, but not the REST API's", answer(503, "busy"), "ok", "ok", "bad-answer", "bad-answer"},
      {"refused", std::nullopt, "refused", "refused", "refused", "refused"},
      {"timed out", noAnswer(NetFailure::TimedOut, "Get: timeout"), "timed-out", "timed-out", "timed-out", "timed-out"},
      {"certificate for another host", noAnswer(NetFailure::TlsWrongHost, "x509: not valid for box"), "tls-wrong-host",
       "tls-wrong-host", "tls-wrong-host", "tls-wrong-host"},
      {"body cut short", [] {
         HttpResponse r = answer(200, R"({"ret")");
         r.outcome = HttpOutcome::BodyReadFailed;
         r.failure = NetFailure::PeerClosed;
         r.error = "unexpected EOF";
         return r;
       }(),
       "ok", "ok", "ok", "peer-closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNetwork network;
    const Net net = scriptedNet(network);
    for (const char* url : {"http://box:8080", "https://box:8443", "http://box:8080/box/detect/check",
                            "https://box:8443/box/detect/check_service?service=mcu"})
      if (c.response) network.answers[url] = *c.response;
    EXPECT_EQ(kindOf(CheckHttpHost(net, "http://box:8080")), c.http);
    EXPECT_EQ(kindOf(CheckHttpsHost(net, "https://box:8443", false)), c.https);
    EXPECT_EQ(kindOf(CheckRestApi(net, "http://box:8080")), c.restApi);
    const results::ServiceStatus s = GetServiceStatus(net, "mcu", "https://box:8443", false);
    const std::string service = s.up ? "up" : s.kind == results::FailureKind::None ? "down" : std::string(results::failureKindName(s.kind));
    EXPECT_EQ(service, c.service) << s.detail;
    // which client asked what: the shared one for the plain host and the
    // REST API, a box-TLS one (head only) for the HTTPS host
    const std::vector<std::string> expected = {
        "http default GET http://box:8080", "http box-tls GET https://box:8443 head-only",
        "http default GET http://box:8080/box/detect/check",
        "http box-tls GET https://box:8443/box/detect/check_service?service=mcu"};
    EXPECT_EQ(network.asked(), expected);
  }
  // nothing configured: nothing asked, nothing passed
  ScriptedNetwork network;
  const auto none = CheckHttpHost(scriptedNet(network), "");
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(network.asked().empty());
}

// The box's port fetch, its listen report and its UDP addresses: an answer,
// a failed request, and an answer of the wrong shape each.
TEST(BoxApiTable, PortsListenReportAndUdpAddresses) {
  Settings cfg;
  cfg.httpHost = "http://box:8080";
  cfg.httpsHost = "https://box:8443";
  const std::string ports = "http://box:8080/box/detect/service_all_port";
  const std::string listen = "https://box:8443/box/detect/detect_service_port_all";
  const std::string addrs = "https://box:8443/box/detect/get_network_addr";
  {
    ScriptedNetwork network;
    network.answers[ports] = answer(
        200, R"({"box_lapis_port":8080,"udp_port":10000,"web_port":443,"websocket_port":8443,"binary_port":9000.7})");
    network.answers[listen] = answer(200, R"({"ret":0,"udp_port":{"port":"10000","listen_status":true}})");
    network.answers[addrs] = answer(200, R"({"ret":0,"data":{"/box/base/ip":["10.0.0.5","10.0.0.6"]}})");
    const Net net = scriptedNet(network);
    const auto p = GetServiceLinstenPort(net, cfg);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->udp, 10000);
    EXPECT_EQ(p->binary, 9000);  // a fraction is cut off
    const auto l = GetServicePortInfos(net, cfg);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->listed);
    const auto u = GetUdpAddresses(net, cfg, 10000);
    EXPECT_TRUE(u.fetched);
    EXPECT_EQ(u.addrs, (std::vector<std::string>{"10.0.0.5:10000", "10.0.0.6:10000"}));
    EXPECT_FALSE(u.bad);
  }
  {
    ScriptedNetwork network;  // nothing answers
    const Net net = scriptedNet(network);
    EXPECT_FALSE(GetServiceLinstenPort(net, cfg));
    EXPECT_FALSE(GetServicePortInfos(net, cfg));
    const auto u = GetUdpAddresses(net, cfg, 10000);
    EXPECT_FALSE(u.fetched);
    EXPECT_TRUE(u.addrs.empty());
  }
  {
    ScriptedNetwork network;
    network.answers[ports] = answer(200, R"({"box_lapis_port":true})");
    network.answers[listen] = answer(200, R"({"ret":1})");
    network.answers[addrs] = answer(200, R"({"ret":0,"data":{"/box/base/ip":["10.0.0.5",7,"10.0.0.6"]}})");
    const Net net = scriptedNet(network);
    EXPECT_THROW(GetServiceLinstenPort(net, cfg), Failure);  // a member of the wrong type raises
    const auto l = GetServicePortInfos(net, cfg);
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->listed);  // an answer that says no
    // the element before the one that is not text is kept, the failure handed back
    const auto u = GetUdpAddresses(net, cfg, 10000);
    EXPECT_EQ(u.addrs, (std::vector<std::string>{"10.0.0.5:10000"}));
    EXPECT_TRUE(u.bad);
  }
}

// The cluster's session: no request while its HTTPS host is down; an id; a
// failed request or a refusal told to the report as it happens.
TEST(ClusterApiTable, Session) {
  Settings cfg;
  cfg.httpsHost = "https://mgmt:443";
  cfg.accessKey = "ak";
  cfg.secretKey = "sk";
  const std::string url = "https://mgmt:443/sdkapi/v2/app/get_session_id?access_key=ak&secret_key=sk";
  struct Case {
    const char* name;
    bool hostUp;
    std::optional<HttpResponse> sessionAnswer;
    const char* id;
    const char* failure;  // "", "request", "refusal ret msg"
  };
  const Case cases[] = {
      {"session", true, answer(200, R"({"ret":0,"session_id":"s1"})"), "s1", ""},
      {"host down: nothing asked", false, std::nullopt, "", ""},
      {"request fails", true, noAnswer(NetFailure::TimedOut, "timeout"), "", "request"},
      {"refused", true, answer(200, R"({"ret":401,"msg":"bad key"})"), "", "refusal 401 bad key"},
      {"no ret", true, answer(200, R"({"msg":"?"})"), "", "refusal <nil> ?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNetwork network;
    if (c.hostUp) network.answers["https://mgmt:443"] = answer(200, "up");
    if (c.sessionAnswer) network.answers[url] = *c.sessionAnswer;
    std::string told;
    const Session s = GetSessionByAccessKey(scriptedNet(network), cfg, [&told](const Session& f) {
      told = f.requestError ? "request" : f.refusal ? "refusal " + f.refusal->first + " " + f.refusal->second : "?";
    });
    EXPECT_EQ(s.id, c.id);
    EXPECT_EQ(told, c.failure);
    EXPECT_EQ(s.hosts.https.ok, c.hostUp);
    const auto asked = network.asked();
    const bool sessionAsked = std::find(asked.begin(), asked.end(), "http box-tls GET " + url) != asked.end();
    EXPECT_EQ(sessionAsked, c.hostUp);
  }
}

}  // namespace
}  // namespace vantor::probes
