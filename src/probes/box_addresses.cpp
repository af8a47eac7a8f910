#include "probes/box_addresses.h"

#include "probes/http_probes.h"
#include "api/box_api.h"
#include "log/log.h"
#include "net/endpoint.h"

namespace vantor::probes {

using log::Release;
using util::Arg;
using util::Json;

namespace {

const char* hostKey(results::NetClass c, bool https) {
  return https ? (c == results::NetClass::Inner     ? "httpsInnerHost"
                  : c == results::NetClass::Private ? "httpsPrivateHost"
                                               : "httpsOuterHost")
               : (c == results::NetClass::Inner     ? "httpInnerHost"
                  : c == results::NetClass::Private ? "httpPrivateHost"
                                               : "httpOuterHost");
}

const api::ClassHosts& classHosts(const api::BoxHostAddresses& hosts, results::NetClass c) {
  return c == results::NetClass::Inner ? hosts.inner : c == results::NetClass::Private ? hosts.priv : hosts.outer;
}

}  // namespace

Json hostsJson(const api::BoxHostAddresses& hosts) {
  Json j = Json::object();
  for (auto c : {results::NetClass::Inner, results::NetClass::Private, results::NetClass::Outer}) {
    j[hostKey(c, false)] = classHosts(hosts, c).http;
    j[hostKey(c, true)] = classHosts(hosts, c).https;
  }
  return j;
}

Json binaryJson(const api::BinaryAddresses& binary) {
  return Json{{"singal_channel_addr_inner", binary.inner},
              {"singal_channel_addr_outer", binary.outer},
              {"singal_channel_addr_private", binary.priv}};
}

BoxHostTarget boxHostTarget(const api::BoxHostAddresses& httpAddress, results::NetClass c, bool https) {
  const char* key = hostKey(c, https);
  const std::string& host = https ? classHosts(httpAddress, c).https : classHosts(httpAddress, c).http;
  BoxHostTarget t;
  t.configured = host.empty() ? host : api::hostUrl(host, https);
  // What is requested: only hosts in host[:port] form; any other text from
  // the box configuration is reported as not answering, never requested.
  if (host.empty() || net::isHostPort(host))
    t.requested = t.configured;
  else
    Release("CheckHtppInfo %v = %v: not in host[:port] form", std::string(key), host);
  return t;
}

results::CheckResult CheckBoxHost(const Net& net, const BoxHostTarget& target, bool https, bool isCertified) {
  results::CheckResult r = https ? CheckHttpsHost(net, target.requested, isCertified) : CheckHttpHost(net, target.requested);
  r.address = target.configured;  // the line names the configured URL, also where it was not requested
  return r;
}

HostPair CheckBoxHostPair(const Net& net, const api::BoxHostAddresses& httpAddress, results::NetClass c, bool isCertified) {
  const BoxHostTarget http = boxHostTarget(httpAddress, c, false);
  const BoxHostTarget https = boxHostTarget(httpAddress, c, true);
  results::CheckResult httpResult = CheckBoxHost(net, http, false, isCertified);
  return hostPairOf(std::move(httpResult), CheckBoxHost(net, https, true, isCertified));
}

BoxHosts CheckHtppInfo(const Net& net, const api::BoxHostAddresses& httpAddress, bool isCertified) {
  BoxHosts out;
  out.inner = CheckBoxHostPair(net, httpAddress, results::NetClass::Inner, isCertified);
  out.priv = CheckBoxHostPair(net, httpAddress, results::NetClass::Private, isCertified);
  out.outer = CheckBoxHostPair(net, httpAddress, results::NetClass::Outer, isCertified);
  return out;
}

std::optional<std::string> boxServiceHosts(const BoxHosts& hosts) {
  for (const HostPair* p : {&hosts.inner, &hosts.outer, &hosts.priv}) {
    if (p->http.ok) return p->http.address;
    if (p->https.ok) return p->https.address;
  }
  return std::nullopt;
}

std::vector<std::string> ClusterUdpTargets(const api::BoxUdpAddresses& udp) {
  std::vector<std::string> addrs;
  for (const auto& ip : udp.ips) addrs.push_back(ip + ":" + udp.port);
  return addrs;
}

}  // namespace vantor::probes
