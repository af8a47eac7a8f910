#include <memory>

#include "check_model/check_connection.h"
#include "check_model/check_http.h"
#include "log/log.h"
#include "platform/signals.h"
#include "report/console_report.h"
#include "run/background.h"
#include "run/runs.h"

namespace vantor::run {

using check_model::Settings;
using report::Probe;
using report::ProbeLines;

namespace {

constexpr const char* kServices[] = {
    "rtsp", "live", "mqtt",  "lapis", "mcu",         "link",           "sip",             "rtsp",
    "rtmp", "h323", "live",  "media_mixer", "video_transfer", "stream_importer", "stream_exporter", "tms_transfer",
};

void fullReport(const Settings& cfg) {
  log::Release("start check HttpHost = %v HttpsHost = %v", cfg.httpHost, cfg.httpsHost);
  // The two hosts and the REST API are asked at the same time: a box that is
  // down costs one connect bound, not three.
  Background<check_model::CheckResult> http([&cfg] { return check_model::CheckHttpHost(cfg.httpHost); });
  Background<check_model::CheckResult> https(
      [&cfg] { return check_model::CheckHttpsHost(cfg.httpsHost, cfg.isCertified); });
  Background<check_model::CheckResult> restApi([&cfg] { return check_model::CheckRestApi(cfg.httpHost); });
  check_model::CheckResult httpResult = http.get();  // in report order
  const auto hosts = check_model::hostPairOf(std::move(httpResult), https.get());
  report::boxHosts(hosts.http, hosts.https);
  if (!restApi.get().ok) {
    report::restApiDown();
    // Nothing else can be checked without the REST API; keep the report on
    // screen until the operator ends the program (no signal is taken).
    platform::blockForever();
  }
  report::section(report::Section::Services);
  PrintBoxAllServiceStatus(cfg.httpsHost, cfg.isCertified);

  report::section(report::Section::Ports);
  const auto ports = check_model::GetServiceLinstenPort(cfg);
  if (!ports) report::portFetchFailed();
  if (auto listen = check_model::GetServicePortInfos(cfg)) {
    if (!listen->ok) {
      report::portReportFailed();
    } else {
      for (const auto& name : check_model::portReportNames())
        if (auto p = check_model::GetPortListenStatus(listen->answer, name)) report::port(*p);
    }
  }

  report::section(report::Section::Addresses);
  const std::string wsAddr = check_model::getWebsocketAddr(cfg);
  if (!wsAddr.empty()) {
    auto t = check_model::splitDiscoveredWsAddr(wsAddr);
    check_model::CheckWebsocketConnection(cfg, wsAddr, std::make_shared<ProbeLines>(Probe{Probe::WebSocket, "", true}, t.host));
  }
  const std::string binaryAddr = check_model::getBinaryAddr(cfg);
  check_model::CheckBinaryConnection(binaryAddr, std::make_shared<ProbeLines>(Probe{Probe::Binary, "", true}, ""));
  report::UdpLines udpLines;
  // The port fetch's UDP port; 0 when the fetch failed.
  check_model::CheckUdpConnection(cfg, ports ? ports->udp : 0, udpLines);
}

}  // namespace

void PrintBoxAllServiceStatus(const std::string& hosts, bool isCertified) {
  for (const char* name : kServices) report::service(check_model::GetServiceStatus(name, hosts, isCertified));
}

void CheckBoxInfo(const config::ServerConfigRecord& c) {
  const Settings cfg = check_model::settingsFrom(c);
  if (c.TestType == "ALL") {
    fullReport(cfg);
    return;
  }
  const std::string path = cfg.pathPrefix + "/gate/ws";
  if (c.TestType == "WEBSOCKET") {
    auto lines = std::make_shared<ProbeLines>(Probe{Probe::WebSocket, "", false}, c.WebSocket + path,
                                              c.WebSocket + path);
    if (c.Echo)
      check_model::CheckWebsocketConnectionByAddress(cfg, c.WebSocket, lines);
    else
      check_model::CheckWebsocketConnectionByAddressNoEcho(cfg, c.WebSocket, lines);
  }
  if (c.TestType == "BINARY") {
    auto lines = std::make_shared<ProbeLines>(Probe{Probe::Binary, "", false}, "", c.Binary);
    if (c.Echo)
      check_model::CheckBinaryConnectionByAddr(c.Binary, lines);
    else
      check_model::CheckBinaryConnectionByAddrNoEcho(c.Binary, lines);
  }
}

}  // namespace vantor::run
