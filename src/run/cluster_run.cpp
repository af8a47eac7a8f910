#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "probes/connection_probes.h"
#include "probes/http_probes.h"
#include "probes/box_addresses.h"
#include "api/answers.h"
#include "log/log.h"
#include "report/console_report.h"
#include "run/background.h"
#include "run/runs.h"
#include "util/text.h"

namespace vantor::run {

using probes::Net;
using probes::Settings;
using log::Release;
using report::Probe;
using report::ProbeLines;
using util::Arg;
using util::Json;

namespace {

void boxHosts(const Net& net, const std::string& boxCode, const probes::BoxHosts& hosts, bool isCertified) {
  if (auto services = probes::boxServiceHosts(hosts)) {
    report::boxServicesHeading(boxCode);
    PrintBoxAllServiceStatus(net, *services, isCertified);
  }
  report::boxPortsHeading(boxCode);
  using report::HostClass;
  report::boxHost(HostClass::Inner, false, hosts.inner.http);
  report::boxHost(HostClass::Inner, true, hosts.inner.https);
  report::boxHost(HostClass::Outer, false, hosts.outer.http);
  report::boxHost(HostClass::Outer, true, hosts.outer.https);
  report::boxHost(HostClass::Private, false, hosts.priv.http);
  report::boxHost(HostClass::Private, true, hosts.priv.https);
}

// Every class probes the box's outer HTTPS host: the room server's WebSocket
// is reached there. The three probes run at the same time.
void websocketAddresses(const Net& net, const Settings& cfg, const api::BoxHostAddresses& httpAddress) {
  const std::string host = httpAddress.outer.https;
  const std::string path = api::gatePath(cfg.pathPrefix);
  report::addressesOfBox();
  Stage stage;
  std::vector<std::unique_ptr<Background<void>>> probes;
  for (const auto netClass : {results::NetClass::Inner, results::NetClass::Outer, results::NetClass::Private}) {
    probes.push_back(std::make_unique<Background<void>>(stage, [net, cfg, host, path, netClass] {
      Probe probe{Probe::WebSocket, netClass, false};
      if (host.empty()) {
        report::noAddress(probe);
        return;
      }
      probes::CheckWebsocketConnectionByAddress(net, cfg, host,
                                                std::make_shared<ProbeLines>(probe, host + path, host + path));
    }));
  }
  for (auto& p : probes) p->get();
}

void binaryAddresses(const Net& net, const api::BinaryAddresses& binaryAddress) {
  const std::pair<const std::string*, results::NetClass> classes[] = {{&binaryAddress.inner, results::NetClass::Inner},
                                                                     {&binaryAddress.outer, results::NetClass::Outer},
                                                                     {&binaryAddress.priv, results::NetClass::Private}};
  Stage stage;
  std::vector<std::unique_ptr<Background<void>>> probes;
  for (const auto& [address, netClass] : classes) {
    const std::string addr = *address;
    probes.push_back(std::make_unique<Background<void>>(stage, [net, addr, netClass = netClass] {
      Probe probe{Probe::Binary, netClass, false};
      if (addr.empty()) {
        report::noAddress(probe);
        return;
      }
      probes::CheckBinaryConnectionByAddr(net, addr, std::make_shared<ProbeLines>(probe, ""));
    }));
  }
  for (auto& p : probes) p->get();
}

// One box's section: its configuration, then its checks at the same time:
// the six hosts (services and host lines once the hosts are known) and its
// WebSocket, binary and UDP probes. A box that is down thus costs the
// longest bound of its checks, not the host bound and then the probe bound.
void boxSection(const Net& net, const Settings& cfg, const std::string& sessionId, const std::string& name) {
  auto cfgRsp = api::getBoxConfig({*net.network, cfg.isCertified}, cfg.httpsHost, sessionId, name);
  if (cfgRsp.error) {
    report::boxConfigFailed(name, *cfgRsp.error);
    return;
  }
  report::boxSeparator(name);
  // A configuration whose "data" is not an object raises here, one whose
  // hosts are of the wrong type right after; its binary and UDP addresses
  // raise where their probes read them.
  const api::BoxConfig boxConfig = api::decodeBoxConfig(api::answerOf(cfgRsp));
  const api::BoxHostAddresses httpAddress = boxConfig.hosts.get();

  using results::CheckResult;
  const bool certified = cfg.isCertified;
  Stage stage;
  // The six hosts, in the order the pairs were always checked: inner,
  // private, outer.
  auto startHost = [&](results::NetClass c, bool https) {
    const auto target = probes::boxHostTarget(httpAddress, c, https);
    return std::make_unique<Background<CheckResult>>(
        stage, [net, target, https, certified] { return probes::CheckBoxHost(net, target, https, certified); });
  };
  std::unique_ptr<Background<CheckResult>> hostChecks[3][2];  // by class (Inner, Outer, Private) and https
  auto slot = [](results::NetClass c) { return static_cast<int>(c) - static_cast<int>(results::NetClass::Inner); };
  for (auto c : {results::NetClass::Inner, results::NetClass::Private, results::NetClass::Outer})
    for (bool https : {false, true}) hostChecks[slot(c)][https] = startHost(c, https);
  // The probes, their places after the hosts' (and the services' read
  // through them).
  Background<void> websocket(stage, [net, cfg, httpAddress] { websocketAddresses(net, cfg, httpAddress); });
  Background<void> binary(stage, [net, name, httpAddress, binaryPart = boxConfig.binary] {
    Json httpJson = probes::hostsJson(httpAddress);
    Release("GetBoxList box config info box_code = %v httpAddress = %+v", name, Arg::ref(httpJson));
    const api::BinaryAddresses& binaryAddress = binaryPart.get();
    binaryAddresses(net, binaryAddress);
    Json binaryJson = probes::binaryJson(binaryAddress);
    Release("GetBoxList box config info box_code = %v binaryAddress = %+v", name, Arg::ref(binaryJson));
  });
  Background<void> udp(stage, [net, udpPart = boxConfig.udp] {
    const api::BoxUdpAddresses& udpAddress = udpPart.get();
    report::UdpLines udpLines;
    const auto targets = probes::ClusterUdpTargets(udpAddress);
    if (targets.empty()) report::notDiscovered("udp");
    probes::probeUdpAddresses(net, targets, udpLines);
  });

  auto pair = [&](results::NetClass c) {
    CheckResult http = hostChecks[slot(c)][0]->get();
    return probes::hostPairOf(std::move(http), hostChecks[slot(c)][1]->get());
  };
  probes::BoxHosts hosts;
  hosts.inner = pair(results::NetClass::Inner);
  hosts.priv = pair(results::NetClass::Private);
  hosts.outer = pair(results::NetClass::Outer);
  // In the last host's place: what follows it in the report comes out after.
  boxHosts(net, name, hosts, cfg.isCertified);
  websocket.get();
  binary.get();
  udp.get();
}

std::vector<std::string> GetBoxList(const Settings& cfg, const std::string& sessionId, const RunOptions& run) {
  std::string url = api::boxListUrl(cfg.httpsHost, sessionId);
  // The URL is the whole message; it is not a format (a '%' in it stays as it is).
  Release("%v", url);
  report::boxListHeading();
  auto r = api::get(*run.net.network, url, cfg.isCertified);
  const Json* answer = api::answerOf(r);
  // Raises when the list is there but "data" is not a list.
  const api::BoxList list = api::decodeBoxList(answer);
  if (!list.listed) {
    Release("GetBoxList url = %v rsp = %+v err = %+v", url, answer ? Arg::ref(*answer) : Arg::emptyMap(),
            Arg::error(r.error));
    report::boxListFailed(r.error ? *r.error : "the box list answer's \"ret\" is not 0");
    return {};
  }
  // Each box is logged before the next is read: a box of the wrong shape
  // raises after the lines of those before it.
  for (const auto& entry : list.entries) {
    Release("box_code %+v", Arg::ref(entry.element));
    if (!entry.isObject) continue;
    const api::ListedBox& box = entry.box.get();
    report::boxListed(box.name, box.status, box.onlineStatus);
    Release("box_code %s", box.name);
  }
  std::vector<std::string> names;
  auto chosen = [&run](const std::string& name) {
    return run.boxes.empty() || std::find(run.boxes.begin(), run.boxes.end(), name) != run.boxes.end();
  };
  std::vector<std::string> listed;
  for (const auto& entry : list.entries)
    if (entry.isObject) {
      const std::string& name = entry.box.get().name;
      listed.push_back(name);
      if (chosen(name)) names.push_back(name);
    }
  std::vector<std::string> unknown;
  for (const auto& code : run.boxes)
    if (std::find(listed.begin(), listed.end(), code) == listed.end()) unknown.push_back(code);
  // Several boxes at once, each in its place in the report; the next box
  // starts when the first of those running has been reported.
  Stage stage;
  std::deque<std::unique_ptr<Background<void>>> running;
  size_t next = 0;
  auto startNext = [&] {
    running.push_back(std::make_unique<Background<void>>(
        stage, [net = run.net, cfg, sessionId, name = names[next]] { boxSection(net, cfg, sessionId, name); }));
    ++next;
  };
  const size_t atOnce = std::max<size_t>(run.boxesAtOnce, 1);
  while (running.size() < atOnce && next < names.size()) startNext();
  while (!running.empty()) {
    running.front()->get();
    running.pop_front();
    if (next < names.size()) startNext();
  }
  return unknown;
}

}  // namespace

std::vector<std::string> CheckClusterInfo(const config::ServerConfigRecord& c, const RunOptions& run) {
  const Settings cfg = probes::settingsFrom(c);
  Release("start check HttpHost = %v HttpsHost = %v", cfg.httpHost, cfg.httpsHost);
  auto session = probes::GetSessionByAccessKey(run.net, cfg, report::sessionFailed);
  report::clusterHosts(session.hosts.http, session.hosts.https);
  if (session.id.empty()) return {};
  return GetBoxList(cfg, session.id, run);
}

}  // namespace vantor::run
