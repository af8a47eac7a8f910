#include <gtest/gtest.h>

#include "check_model/check_http.h"
#include "report/console_report.h"
#include "support/decode.h"
#include "support/failure.h"

using namespace vantor;

namespace {
// The line for a service's decoded answer (nullptr: no answer).
std::string serviceLine(const std::string& service, const support::Json* answer) {
  return report::serviceLine(check_model::ServiceStatusFrom(service, answer));
}
// The line for a listen report entry {"port": <port>, "listen_status": <listening>}
// (no "port" member when port is null).
std::string portLine(const std::string& name, const support::Json* port, bool listening) {
  support::Json entry = {{"listen_status", listening}};
  if (port) entry["port"] = *port;
  support::Json data = {{name, entry}};
  auto status = check_model::GetPortListenStatus(data, name);
  return status ? report::portLine(*status) : "(no line)";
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
    std::optional<support::Json> obj;
    if (c.body) obj = support::decodeObject(c.body);
    EXPECT_EQ(serviceLine(c.service, obj ? &*obj : nullptr), c.line) << (c.body ? c.body : "no answer");
  }
}

TEST(ServiceLine, MalformedAnswersRaise) {
  for (const char* body : {R"({})", R"({"ret":"0"})", R"({"ret":null})", R"({"ret":0,"sqlStatus":null})",
                           R"({"ret":0,"redisStatus":"true"})"}) {
    auto obj = support::decodeObject(body);
    ASSERT_TRUE(obj);
    EXPECT_THROW(serviceLine("rtsp", &*obj), Failure) << body;
  }
  // a service that is down is not asked about its connections
  auto down = support::decodeObject(R"({"ret":-1,"sqlStatus":"bad"})");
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
    std::optional<support::Json> port;
    if (c.port) port = support::Json::parse(c.port);
    EXPECT_EQ(portLine("udp_port", port ? &*port : nullptr, c.listening), c.line);
  }
}
