#include <memory>
#include <optional>
#include <vector>

#include "probes/connection_probes.h"
#include "probes/http_probes.h"
#include "api/box_api.h"
#include "log/log.h"
#include "report/console_report.h"
#include "run/background.h"
#include "run/runs.h"
#include "util/failure.h"
#include "util/workers.h"

namespace vantor::run {

using probes::Net;
using probes::Settings;
using report::Probe;
using report::ProbeLines;

namespace {

constexpr const char* kServices[] = {
    "rtsp", "live", "mqtt",  "lapis", "mcu",         "link",           "sip",             "rtsp",
    "rtmp", "h323", "live",  "media_mixer", "video_transfer", "stream_importer", "stream_exporter", "tms_transfer",
};

using results::CheckResult;

// The report's stages run one after another; the checks within a stage run
// at the same time (each owns a copy of what it uses) and are reported in
// their order.
RunEnd fullReport(const Net& net, const Settings& cfg) {
  log::Release("start check HttpHost = %v HttpsHost = %v", cfg.httpHost, cfg.httpsHost);
  // Hosts and REST API: a box that is down costs one connect bound, not three.
  Stage hostsStage;
  Background<CheckResult> http(hostsStage, [net, cfg] { return probes::CheckHttpHost(net, cfg.httpHost); });
  Background<CheckResult> https(hostsStage,
                                [net, cfg] { return probes::CheckHttpsHost(net, cfg.httpsHost, cfg.isCertified); });
  Background<CheckResult> restApi(hostsStage, [net, cfg] { return probes::CheckRestApi(net, cfg.httpHost); });
  CheckResult httpResult = http.get();
  const auto hosts = probes::hostPairOf(std::move(httpResult), https.get());
  report::boxHosts(hosts.http, hosts.https);
  if (const CheckResult api = restApi.get(); !api.ok) {
    report::restApiDown(api);
    for (const char* name : kServices) results::notReached("services", name);
    results::notReached("ports", "service ports");
    results::notReached("ports", "port listen report");
    for (const char* probe : {"websocket", "binary", "udp"}) results::notReached("addresses", probe);
    // Nothing else can be checked without the REST API.
    return RunEnd::RestApiDown;
  }

  report::section(report::Section::Services);
  PrintBoxAllServiceStatus(net, cfg.httpsHost, cfg.isCertified);

  report::section(report::Section::Ports);
  Stage portsStage;
  Background<std::optional<results::ServicePorts>> portFetch(
      portsStage, [net, cfg] { return probes::GetServiceLinstenPort(net, cfg); });
  Background<std::optional<api::PortListenReport>> listenReport(
      portsStage, [net, cfg] { return probes::GetServicePortInfos(net, cfg); });
  const auto ports = portFetch.get();
  if (!ports)
    report::portFetchFailed("the service port request to " + api::servicePortsUrl(cfg.httpHost) +
                            " failed (the log says why)");
  if (auto listen = listenReport.get()) {
    if (!listen->listed) {
      report::portReportFailed();
    } else {
      // an entry of the wrong shape raises after the lines of those before it
      for (const auto& entry : listen->entries) report::port(probes::GetPortListenStatus(entry));
    }
  }

  report::section(report::Section::Addresses);
  // The WebSocket address is asked for first and its probe starts; the
  // binary address is asked for after it (a new token may end the one
  // before), and its probe and the UDP probes start with it.
  Stage probesStage;
  const std::string wsAddr = probes::getWebsocketAddr(net, cfg);
  // Each probe's lines and record come from its report (ProbeLines,
  // UdpLines) as the probe goes: its verdict line comes before the probe
  // has closed its connection.
  Background<void> wsProbe(probesStage, [net, cfg, wsAddr] {
    if (wsAddr.empty()) {
      report::notDiscovered("websocket");
      return;
    }
    auto t = probes::splitDiscoveredWsAddr(wsAddr);
    probes::CheckWebsocketConnection(net, cfg, wsAddr,
                                     std::make_shared<ProbeLines>(Probe{Probe::WebSocket, results::NetClass::None, true}, t.host));
  });
  Background<void> binaryProbe(probesStage, [net, cfg] {
    const std::string binaryAddr = probes::getBinaryAddr(net, cfg);
    if (binaryAddr.empty()) {
      report::notDiscovered("binary");
      return;
    }
    probes::CheckBinaryConnection(net, binaryAddr, std::make_shared<ProbeLines>(Probe{Probe::Binary, results::NetClass::None, true}, ""));
  });
  // The port fetch's UDP port; 0 when the fetch failed.
  const long long udpPort = ports ? ports->udp : 0;
  Background<void> udpProbes(probesStage, [net, cfg, udpPort] {
    auto list = probes::GetUdpAddresses(net, cfg, udpPort);
    if (list.bad) {
      // The failure is reported first; the probes of the elements before
      // the bad one run on meanwhile, and their lines follow the report.
      auto later = results::currentPlace()->tree().loose();
      auto probes = util::Job::start([net, later, addrs = std::move(list.addrs)]() mutable {
        os::SinkScope scope(std::move(later));
        report::UdpLines udpLines;
        probes::probeUdpAddresses(net, addrs, udpLines);
      });
      Failure failure = std::move(*list.bad);
      failure.setSequel([later = std::move(later), probes]() mutable {
        if (auto here = results::currentPlace()) here->adopt(*later);
        later.reset();  // the place closes when the probes are done with it
        probes->runOrWait();
      });
      throw failure;
    }
    report::UdpLines udpLines;
    probes::probeUdpAddresses(net, list.addrs, udpLines);
    if (!list.fetched || list.addrs.empty()) report::notDiscovered("udp");
  });
  wsProbe.get();
  binaryProbe.get();
  udpProbes.get();
  return RunEnd::Done;
}

}  // namespace

void PrintBoxAllServiceStatus(const Net& net, const std::string& hosts, bool isCertified) {
  Stage stage;
  std::vector<std::unique_ptr<Background<results::ServiceStatus>>> checks;
  for (const char* name : kServices)
    checks.push_back(std::make_unique<Background<results::ServiceStatus>>(
        stage, [net, name, hosts, isCertified] { return probes::GetServiceStatus(net, name, hosts, isCertified); }));
  for (auto& c : checks) report::service(c->get());
}

RunEnd CheckBoxInfo(const config::ServerConfigRecord& c, const RunOptions& run) {
  const Settings cfg = probes::settingsFrom(c);
  const Net& net = run.net;
  if (c.TestType == "ALL") return fullReport(net, cfg);
  const std::string path = api::gatePath(cfg.pathPrefix);
  if (c.TestType == "WEBSOCKET") {
    auto lines = std::make_shared<ProbeLines>(Probe{Probe::WebSocket, results::NetClass::None, false}, c.WebSocket + path,
                                              c.WebSocket + path);
    if (c.Echo)
      probes::CheckWebsocketConnectionByAddress(net, cfg, c.WebSocket, lines);
    else
      probes::CheckWebsocketConnectionByAddressNoEcho(net, cfg, c.WebSocket, lines);
  }
  if (c.TestType == "BINARY") {
    auto lines = std::make_shared<ProbeLines>(Probe{Probe::Binary, results::NetClass::None, false}, "", c.Binary);
    if (c.Echo)
      probes::CheckBinaryConnectionByAddr(net, c.Binary, lines);
    else
      probes::CheckBinaryConnectionByAddrNoEcho(net, c.Binary, lines);
  }
  return c.TestType == "WEBSOCKET" || c.TestType == "BINARY" ? RunEnd::Done : RunEnd::Nothing;
}

}  // namespace vantor::run
