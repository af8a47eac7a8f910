/*
 * Runs the box report or a single connection probe, as ServerConfig.TestType selects. The full
 * report checks HTTP and HTTPS first, then the REST API, which gates the service states, listening
 * ports and signalling and media connections after it. Each service state is fetched over HTTPS,
 * turned into a line by serviceLine and printed before the next is requested.
 */
#include "check_model/box.h"

#include "check_model/check_connection.h"
#include "check_model/check_http.h"
#include "config/config.h"
#include "log/log.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "support/decode.h"

namespace vantor::check_model {

using config::GetResult;
using config::ServerConfig;
using platform::printLine;

namespace {

// Queried and printed in this order, one request per entry, so a repeated name gives a repeated
// line.
constexpr const char* kServices[] = {
    "rtsp", "live", "mqtt",  "lapis", "mcu",         "link",           "sip",             "rtsp",
    "rtmp", "h323", "live",  "media_mixer", "video_transfer", "stream_importer", "stream_exporter", "tms_transfer",
};

void fullReport() {
  log::Release("start check HttpHost = %v HttpsHost = %v", ServerConfig.HttpHost, ServerConfig.HttpsHost);
  auto [httpRet, httpsRet] = CheckHttpOrHttps(ServerConfig.HttpHost, ServerConfig.HttpsHost);
  printLine("Http host\t\t状态:" + GetResult(httpRet));
  printLine("Https host\t\t状态:" + GetResult(httpsRet));
  if (!CheckRestApi()) {
    printLine("lapis\t\t\t状态:不通");
    // Nothing else can be checked without the REST API; keep the report on
    // screen until the operator ends the program (no signal is taken).
    platform::blockForever();
  }
  printLine(kSeparator);
  printLine("box服务状态:");
  PrintBoxAllServiceStatus(ServerConfig.HttpsHost);
  printLine(kSeparator);
  printLine("box端口监听状态:");
  // An error here is printed but does not end the report; the port lines and connection checks
  // still follow.
  if (auto err = GetServiceLinstenPort()) printLine(*err);
  PrintServicePortInfos();
  printLine(kSeparator);
  printLine("box信令及媒体地址状态:");
  CheckWebsocketConnection();
  CheckBinaryConnection();
  CheckUdpConnection();
}

}  // namespace

// TestType is matched exactly, case included; a value other than the three handled here prints
// nothing.
void CheckBoxInfo() {
  const auto& c = ServerConfig;
  if (c.TestType == "ALL") {
    fullReport();
    return;
  }
  if (c.TestType == "WEBSOCKET") {
    if (c.Echo)
      CheckWebsocketConnectionByAddress(c.WebSocket, c.PathPrefix, "");
    else
      CheckWebsocketConnectionByAddressNoEcho(c.WebSocket, c.PathPrefix);
  }
  if (c.TestType == "BINARY") {
    if (c.Echo)
      CheckBinaryConnectionByAddr(c.Binary, "");
    else
      CheckBinaryConnectionByAddrNoEcho(c.Binary);
  }
}

// Empty both when the request fails and when the reply held no decoded object, so callers see one
// "no answer" case.
std::optional<support::Json> GetServiceStatus(const std::string& service, const std::string& hosts) {
  auto r = HttpsClientGet(hosts + "/box/detect/check_service?service=" + service);
  if (r.error) return std::nullopt;
  return r.object;
}

std::string serviceLine(const std::string& service, const support::Json* result) {
  // Lines up the status column at 8-column tabs: "rtsp" (4 characters) needs three tabs to reach
  // column 24, "media_mixer" (11) only two.
  std::string line = service + (service.find('_') == std::string::npos ? "\t\t\t状态:" : "\t\t状态:");
  if (!result) return line + "不通";
  double ret = support::requireNumber(result, "ret");
  // Only -1 counts as down; 0 or any other number is reported as normal.
  if (ret == -1) return line + "不通";
  line += "正常";
  // both are checked before either is appended
  std::optional<bool> sql, redis;
  // A member missing from the answer leaves its part out of the line instead of showing it as
  // failed.
  if (result->contains("sqlStatus")) sql = support::requireBool(result, "sqlStatus");
  if (result->contains("redisStatus")) redis = support::requireBool(result, "redisStatus");
  if (sql) line += ",\t数据库连接:" + GetResult(*sql);
  if (redis) line += ",\tredis连接:" + GetResult(*redis);
  return line;
}

void PrintServiceStatus(const std::string& service, const std::string& hosts) {
  auto result = GetServiceStatus(service, hosts);
  printLine(serviceLine(service, result ? &*result : nullptr));
}

void PrintBoxAllServiceStatus(const std::string& hosts) {
  for (const char* name : kServices) PrintServiceStatus(name, hosts);
}

}  // namespace vantor::check_model
