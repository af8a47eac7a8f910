#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "check_model/check_connection.h"
#include "check_model/check_http.h"
#include "check_model/cluster.h"
#include "log/log.h"
#include "report/console_report.h"
#include "run/background.h"
#include "run/runs.h"
#include "support/decode.h"
#include "support/text.h"

namespace vantor::run {

using check_model::AddressMap;
using check_model::Net;
using check_model::Settings;
using log::Release;
using report::Probe;
using report::ProbeLines;
using support::Arg;
using support::Json;

namespace {

std::string at(const AddressMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

void boxHosts(const Net& net, const std::string& boxCode, const check_model::BoxHosts& hosts, bool isCertified) {
  if (auto services = check_model::boxServiceHosts(hosts)) {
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
void websocketAddresses(const Net& net, const Settings& cfg, const AddressMap& httpAddress) {
  const std::string host = at(httpAddress, "httpsOuterHost");
  const std::string path = cfg.pathPrefix + "/gate/ws";
  report::addressesOfBox();
  Stage stage;
  std::vector<std::unique_ptr<Background<bool>>> probes;
  for (const char* flag : {"内网", "公网", "专网"}) {
    probes.push_back(std::make_unique<Background<bool>>(stage, [net, cfg, host, path, flag] {
      Probe probe{Probe::WebSocket, flag, false};
      if (host.empty()) {
        report::noAddress(probe);
        return false;
      }
      check_model::CheckWebsocketConnectionByAddress(net, cfg, host,
                                                     std::make_shared<ProbeLines>(probe, host + path, host + path));
      return true;
    }));
  }
  for (auto& p : probes) p->get();
}

void binaryAddresses(const Net& net, const AddressMap& binaryAddress) {
  const std::pair<const char*, const char*> classes[] = {{"singal_channel_addr_inner", "内网"},
                                                         {"singal_channel_addr_outer", "外网"},
                                                         {"singal_channel_addr_private", "专网"}};
  Stage stage;
  std::vector<std::unique_ptr<Background<bool>>> probes;
  for (const auto& [key, flag] : classes) {
    const std::string addr = at(binaryAddress, key);
    probes.push_back(std::make_unique<Background<bool>>(stage, [net, addr, flag = flag] {
      Probe probe{Probe::Binary, flag, false};
      if (addr.empty()) {
        report::noAddress(probe);
        return false;
      }
      check_model::CheckBinaryConnectionByAddr(net, addr, std::make_shared<ProbeLines>(probe, ""));
      return true;
    }));
  }
  for (auto& p : probes) p->get();
}

// One box's section: its configuration, then its checks at the same time:
// the six hosts (services and host lines once the hosts are known) and its
// WebSocket, binary and UDP probes. A box that is down thus costs the
// longest bound of its checks, not the host bound and then the probe bound.
// False when the configuration did not come.
bool boxSection(const Net& net, const Settings& cfg, const std::string& sessionId, const std::string& name) {
  // The box code is the management API's text: escaped, it can only ever
  // be the value of box_code.
  auto cfgRsp = check_model::HttpsClientGet(net, cfg.httpsHost + "/cluster/box/get_config?session_id=" + sessionId +
                                                "&box_code=" + support::queryEscape(name),
                                            cfg.isCertified);
  if (cfgRsp.error) {
    report::boxConfigFailed(name, *cfgRsp.error);
    return false;
  }
  report::boxSeparator(name);
  const Json* cfgObj = cfgRsp.object ? &*cfgRsp.object : nullptr;
  const Json boxConfigInfo = support::requireObject(cfgObj, "data");
  const AddressMap httpAddress = check_model::GetHttpsAndHttpHost(boxConfigInfo);

  using check_model::BoxHostClass;
  using check_model::CheckResult;
  const bool certified = cfg.isCertified;
  Stage stage;
  // The six hosts, in the order the pairs were always checked: inner,
  // private, outer.
  auto startHost = [&](BoxHostClass c, bool https) {
    const auto target = check_model::boxHostTarget(httpAddress, c, https);
    return std::make_unique<Background<CheckResult>>(
        stage, [net, target, https, certified] { return check_model::CheckBoxHost(net, target, https, certified); });
  };
  std::unique_ptr<Background<CheckResult>> hostChecks[3][2];
  for (auto c : {BoxHostClass::Inner, BoxHostClass::Private, BoxHostClass::Outer})
    for (bool https : {false, true}) hostChecks[static_cast<int>(c)][https] = startHost(c, https);
  // The probes, their places after the hosts' (and the services' read
  // through them).
  Background<bool> websocket(stage, [net, cfg, httpAddress] {
    websocketAddresses(net, cfg, httpAddress);
    return true;
  });
  Background<bool> binary(stage, [net, name, httpAddress, boxConfigInfo] {
    Json httpJson = check_model::addressMapJson(httpAddress);
    Release("GetBoxList box config info box_code = %v httpAddress = %+v", name, Arg::ref(httpJson));
    AddressMap binaryAddress = check_model::GetBinaryAddress(boxConfigInfo);
    binaryAddresses(net, binaryAddress);
    Json binaryJson = check_model::addressMapJson(binaryAddress);
    Release("GetBoxList box config info box_code = %v binaryAddress = %+v", name, Arg::ref(binaryJson));
    return true;
  });
  Background<bool> udp(stage, [net, boxConfigInfo] {
    auto [udpAddress, udpPort] = check_model::ClusterGetBoxUdpAddress(boxConfigInfo);
    report::UdpLines udpLines;
    const auto targets = check_model::ClusterUdpTargets(udpAddress, udpPort);
    if (targets.empty()) report::notDiscovered("udp");
    check_model::probeUdpAddresses(net, targets, udpLines);
    return true;
  });

  auto pair = [&](BoxHostClass c) {
    CheckResult http = hostChecks[static_cast<int>(c)][0]->get();
    return check_model::hostPairOf(std::move(http), hostChecks[static_cast<int>(c)][1]->get());
  };
  check_model::BoxHosts hosts;
  hosts.inner = pair(BoxHostClass::Inner);
  hosts.priv = pair(BoxHostClass::Private);
  hosts.outer = pair(BoxHostClass::Outer);
  // In the last host's place: what follows it in the report comes out after.
  boxHosts(net, name, hosts, cfg.isCertified);
  websocket.get();
  binary.get();
  udp.get();
  return true;
}

std::vector<std::string> GetBoxList(const Settings& cfg, const std::string& sessionId, const RunOptions& run) {
  std::string url = cfg.httpsHost + "/cluster/box/get?session_id=" + sessionId + "&site_id=1";
  // The URL is the whole message; it is not a format (a '%' in it stays as it is).
  Release("%v", url);
  report::boxListHeading();
  auto r = check_model::HttpsClientGet(run.net, url, cfg.isCertified);
  const Json* obj = r.object ? &*r.object : nullptr;
  const Json* ret = support::member(obj, "ret");
  bool ok = !r.error && ret && ret->is_number() && ret->get<double>() == 0;
  if (!ok) {
    Release("GetBoxList url = %v rsp = %+v err = %+v", url, obj ? Arg::ref(*obj) : Arg::emptyMap(),
            Arg::error(r.error));
    report::boxListFailed(r.error ? *r.error : "the box list answer's \"ret\" is not 0");
    return {};
  }
  const Json& data = support::requireArray(obj, "data");
  for (const auto& box : data) {
    Release("box_code %+v", Arg::ref(box));
    if (!box.is_object()) continue;
    std::string name = support::requireString(&box, "name");
    double status = support::requireNumber(&box, "status");
    double online = support::requireNumber(&box, "online_status");
    report::boxListed(name, status, online);
    Release("box_code %s", name);
  }
  std::vector<std::string> names;
  auto chosen = [&run](const std::string& name) {
    return run.boxes.empty() || std::find(run.boxes.begin(), run.boxes.end(), name) != run.boxes.end();
  };
  std::vector<std::string> listed;
  for (const auto& box : data)
    if (box.is_object()) {
      std::string name = support::requireString(&box, "name");
      listed.push_back(name);
      if (chosen(name)) names.push_back(std::move(name));
    }
  std::vector<std::string> unknown;
  for (const auto& code : run.boxes)
    if (std::find(listed.begin(), listed.end(), code) == listed.end()) unknown.push_back(code);
  // Several boxes at once, each in its place in the report; the next box
  // starts when the first of those running has been reported.
  Stage stage;
  std::deque<std::unique_ptr<Background<bool>>> running;
  size_t next = 0;
  auto startNext = [&] {
    running.push_back(std::make_unique<Background<bool>>(
        stage, [net = run.net, cfg, sessionId, name = names[next]] { return boxSection(net, cfg, sessionId, name); }));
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
  const Settings cfg = check_model::settingsFrom(c);
  Release("start check HttpHost = %v HttpsHost = %v", cfg.httpHost, cfg.httpsHost);
  auto session = check_model::GetSessionByAccessKey(run.net, cfg, report::sessionFailed);
  report::clusterHosts(session.hosts.http, session.hosts.https);
  if (session.id.empty()) return {};
  return GetBoxList(cfg, session.id, run);
}

}  // namespace vantor::run
