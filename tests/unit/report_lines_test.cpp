#include <gtest/gtest.h>

#include "probes/http_probes.h"
#include "probes/box_addresses.h"
#include "report/console_report.h"
#include "util/decode.h"
#include "util/failure.h"

using namespace vantor;

namespace {
// The line for a service's decoded answer (nullptr: no answer).
std::string serviceLine(const std::string& service, const util::Json* answer) {
  return report::serviceLine(probes::ServiceStatusFrom(service, answer));
}
// The line for a listen report entry {"port": <port>, "listen_status": <listening>}
// (no "port" member when port is null).
std::string portLine(const std::string& name, const util::Json* port, bool listening) {
  util::Json entry = {{"listen_status", listening}};
  if (port) entry["port"] = *port;
  util::Json data = {{"ret", 0}, {name, entry}};
  const api::PortListenReport listen = api::decodePortListenReport(&data);
  return listen.entries.empty() ? "(no line)" : report::portLine(probes::GetPortListenStatus(listen.entries.front()));
}
}  // namespace

TEST(ServiceLine, Composition) {
  struct Case { const char* service; const char* body; const char* line; };
  const Case cases[] = {
      {"rtsp", nullptr, "rtsp\t\t\t状态:不通"},
      {"rtsp", R"({"ret":0})", "rtsp\t\t\t状态:正常"},
      {"mcu", R"({"ret":1})", "mcu\t\t\t状态:正常"},
      {"media_mixer", R"({"ret":-1,"sqlStatus":true})", "media_mixer\t\t状态:不通"},
      {"lapis", R"({"ret":0,"sqlStatus":true,"redisStatus":false})", "lapis\t\t\t状态:正常,\t数据库连接:正常,\tredis连接:不通"},
      {"lapis", R"({"ret":0,"redisStatus":true})", "lapis\t\t\t状态:正常,\tredis连接:正常"},
      {"tms_transfer", R"({"ret":2.5,"sqlStatus":false})", "tms_transfer\t\t状态:正常,\t数据库连接:不通"},
  };
  for (const auto& c : cases) {
    std::optional<util::Json> obj;
    if (c.body) obj = util::decodeObject(c.body);
    EXPECT_EQ(serviceLine(c.service, obj ? &*obj : nullptr), c.line) << (c.body ? c.body : "no answer");
  }
}

TEST(ServiceLine, MalformedAnswersRaise) {
  for (const char* body : {R"({})", R"({"ret":"0"})", R"({"ret":null})", R"({"ret":0,"sqlStatus":null})",
                           R"({"ret":0,"redisStatus":"true"})"}) {
    auto obj = util::decodeObject(body);
    ASSERT_TRUE(obj);
    EXPECT_THROW(serviceLine("rtsp", &*obj), Failure) << body;
  }
  // a service that is down is not asked about its connections
  auto down = util::decodeObject(R"({"ret":-1,"sqlStatus":"bad"})");
  EXPECT_EQ(serviceLine("rtsp", &*down), "rtsp\t\t\t状态:不通");
}

TEST(PortLine, Composition) {
  struct Case { const char* port; bool listening; const char* line; };
  const Case cases[] = {
      {R"("10000")", true, "udp_port\t\t端口: 10000\t状态：正常"},
      {"10000", false, "udp_port\t\t端口: 10000\t状态：不通"},
      {"5000.5", true, "udp_port\t\t端口: 5000.5\t状态：正常"},
      {"null", true, "udp_port\t\t端口: <nil>\t状态：正常"},
      {"true", true, "udp_port\t\t端口: true\t状态：正常"},
      {nullptr, true, "udp_port\t\t端口: <nil>\t状态：正常"},
  };
  for (const auto& c : cases) {
    std::optional<util::Json> port;
    if (c.port) port = util::Json::parse(c.port);
    EXPECT_EQ(portLine("udp_port", port ? &*port : nullptr, c.listening), c.line);
  }
}

namespace {
results::CheckResult result(bool ok, results::FailureKind kind, const std::string& address = {}) {
  results::CheckResult r;
  r.ok = ok;
  r.kind = kind;
  r.address = address;
  return r;
}
}  // namespace

// The verdict words of the WebSocket and binary lines come from the failure
// kind alone, whatever the error text says.
TEST(ProbeLines, VerdictPerFailureKind) {
  using results::FailureKind;
  using report::Probe;
  using results::NetClass;
  const Probe wsFound{Probe::WebSocket, NetClass::None, true}, wsInner{Probe::WebSocket, NetClass::Inner, false},
      binOuter{Probe::Binary, NetClass::Outer, false}, bin{Probe::Binary, NetClass::None, true};
  struct Case { Probe probe; bool ok; FailureKind kind; const char* echo; const char* dialFailed; };
  const Case cases[] = {
      {wsFound, true, FailureKind::None, "Websocket地址: h:1 : 正常", nullptr},
      {wsFound, false, FailureKind::NoReply, "Websocket地址: h:1 : 不通(读取数据失败)", nullptr},
      {wsFound, false, FailureKind::WriteFailed, "Websocket地址: h:1 : 不通", nullptr},
      {wsFound, false, FailureKind::Unreachable, nullptr, "websocket地址: wss://h:1/ 不通"},
      {wsFound, false, FailureKind::TlsExpired, nullptr, "websocket地址: wss://h:1/ 不通(证书无效)"},
      {wsInner, false, FailureKind::TlsNotYetValid, nullptr, "websocket内网地址: wss://h:1/ 不通(证书无效)"},
      {wsInner, false, FailureKind::TlsUntrusted, nullptr, "websocket内网地址: wss://h:1/ 不通"},
      {wsInner, false, FailureKind::Refused, nullptr, "websocket内网地址: wss://h:1/ 不通"},
      {wsInner, false, FailureKind::BadAddress, nullptr, "websocket内网地址: wss://h:1/ 不通"},
      {wsInner, false, FailureKind::ReadFailed, "websocket内网地址: h:1 : 不通(读取数据失败)", nullptr},
      {binOuter, true, FailureKind::None, "binary外网地址: h:1 : 正常", nullptr},
      {binOuter, false, FailureKind::ReadFailed, "binary外网地址: h:1 : 不通(读取数据失败)", nullptr},
      {binOuter, false, FailureKind::WriteFailed, "binary外网地址: h:1 : 不通", nullptr},
      // a certificate kind means nothing to a plain TCP probe
      {bin, false, FailureKind::TlsExpired, nullptr, "binary地址: h:1 : 不通"},
      {bin, false, FailureKind::Unreachable, nullptr, "binary地址: h:1 : 不通"},
  };
  for (const auto& c : cases) {
    auto r = result(c.ok, c.kind);
    const std::string shown = c.probe.kind == Probe::WebSocket ? "wss://h:1/" : "h:1";
    if (c.echo) {
      EXPECT_EQ(report::echoLine(c.probe, "h:1", r), c.echo);
    }
    if (c.dialFailed) {
      EXPECT_EQ(report::dialFailedLine(c.probe, shown, r), c.dialFailed);
    }
  }
}

// A cluster box's services are read from the first class (inner, outer,
// private) where a host answered, its http URL before its https URL.
TEST(BoxServiceHosts, FirstAnsweringClassInReportOrder) {
  using results::FailureKind;
  auto pair = [](bool http, bool https, const std::string& name) {
    probes::HostPair p;
    p.http = result(http, http ? FailureKind::None : FailureKind::Unreachable, "http://" + name);
    p.https = result(https, https ? FailureKind::None : FailureKind::Unreachable, "https://" + name);
    return p;
  };
  struct Case { bool in[2], out[2], pri[2]; const char* hosts; };
  const Case cases[] = {
      {{true, true}, {true, true}, {true, true}, "http://inner"},
      {{false, true}, {true, true}, {true, true}, "https://inner"},
      {{false, false}, {false, true}, {true, false}, "https://outer"},
      {{false, false}, {false, false}, {true, false}, "http://private"},
      // the private class is checked before the outer one, but read after it
      {{false, false}, {true, false}, {true, true}, "http://outer"},
      {{false, false}, {false, false}, {false, false}, nullptr},
  };
  for (const auto& c : cases) {
    probes::BoxHosts hosts{pair(c.in[0], c.in[1], "inner"), pair(c.out[0], c.out[1], "outer"),
                                pair(c.pri[0], c.pri[1], "private")};
    auto chosen = probes::boxServiceHosts(hosts);
    if (c.hosts) {
      EXPECT_EQ(chosen.value_or("(none)"), c.hosts);
    } else {
      EXPECT_FALSE(chosen) << *chosen;
    }
  }
}

TEST(BoxHostLine, LabelsPresentAndEmpty) {
  using results::FailureKind;
  using report::HostClass;
  struct Case { HostClass c; bool https; const char* address; bool ok; const char* line; };
  const Case cases[] = {
      {HostClass::Inner, false, "http://a:1", true, "http  内网地址: http://a:1   状态:  正常"},
      {HostClass::Inner, true, "", false, "https 内网地址: 无"},
      // a present outer or private http address has its own label
      {HostClass::Outer, false, "http://a:1", false, "http  公网网地址: http://a:1   状态:  不通"},
      {HostClass::Outer, false, "", false, "http  公网地址: 无"},
      {HostClass::Outer, true, "https://a:2", true, "https 公网地址: https://a:2   状态:  正常"},
      {HostClass::Private, false, "http://a:1", true, "http  专网网地址: http://a:1   状态:  正常"},
      {HostClass::Private, false, "", false, "http  专网地址: 无"},
      {HostClass::Private, true, "", false, "https 专网地址: 无"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(report::boxHostLine(c.c, c.https, result(c.ok, c.ok ? FailureKind::None : FailureKind::Unreachable,
                                                       c.address)),
              c.line);
}

TEST(StatusWords, ResultAndStatus) {
  using namespace vantor::report;
  EXPECT_EQ(GetResult(true), "正常");
  EXPECT_EQ(GetResult(false), "不通");
  EXPECT_EQ(GetStatus(0), "离线");
  EXPECT_EQ(GetStatus(1), "正常");
  EXPECT_EQ(GetStatus(-1), "正常");
}
