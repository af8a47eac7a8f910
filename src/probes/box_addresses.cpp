#include "probes/box_addresses.h"

#include "probes/http_probes.h"
#include "api/box_api.h"
#include "log/log.h"
#include "util/decode.h"
#include "net/endpoint.h"
#include "util/text.h"

namespace vantor::probes {

using log::Release;
using util::Arg;
using util::Json;

namespace {

// Absent reads as empty; a value that is present must be text (null included).
std::string valueAt(const Json& cfg, const char* path) {
  return cfg.contains(path) ? util::requireString(&cfg, path) : std::string();
}

std::string at(const AddressMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

Json addressMapJson(const AddressMap& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

AddressMap GetHttpsAndHttpHost(const Json& cfg) {
  std::string outerDomain = valueAt(cfg, "/box/base/domain_name");
  std::string innerDomain = valueAt(cfg, "/box/base/domain_name_inner");
  std::string privateDomain = valueAt(cfg, "/box/base/domain_name_private");
  std::string innerHttpPort = valueAt(cfg, "/box/base/http_port");
  std::string outerHttpPort = valueAt(cfg, "/box/base/http_outer_port");
  std::string privateHttpPort = valueAt(cfg, "/box/base/http_port_private");
  std::string innerHttpsPort = valueAt(cfg, "/box/base/https_port");
  std::string outerHttpsPort = valueAt(cfg, "/box/base/https_outer_port");
  std::string privateHttpsPort = valueAt(cfg, "/box/base/https_port_private");
  if (outerHttpPort.empty()) outerHttpPort = innerHttpPort;
  if (privateHttpPort.empty()) privateHttpPort = innerHttpPort;
  if (outerHttpsPort.empty()) outerHttpsPort = innerHttpsPort;
  if (privateHttpsPort.empty()) privateHttpsPort = innerHttpsPort;

  AddressMap hosts{{"httpsInnerHost", ""}, {"httpInnerHost", ""},   {"httpsOuterHost", ""},
                   {"httpOuterHost", ""},  {"httpsPrivateHost", ""}, {"httpPrivateHost", ""}};
  if (!innerDomain.empty()) {
    hosts["httpsInnerHost"] = innerDomain + ":" + innerHttpsPort;
    hosts["httpInnerHost"] = innerDomain + ":" + innerHttpPort;
  }
  if (!outerDomain.empty()) {
    if (!outerHttpsPort.empty()) {
      hosts["httpsOuterHost"] = outerDomain + ":" + outerHttpsPort;
      hosts["httpOuterHost"] = outerDomain + ":" + outerHttpPort;
    } else {
      hosts["httpsOuterHost"] = outerDomain + ":" + innerHttpsPort;
      hosts["httpOuterHost"] = outerDomain + ":" + innerHttpPort;
    }
  }
  if (!privateDomain.empty()) {
    if (!privateHttpsPort.empty()) {
      hosts["httpsPrivateHost"] = privateDomain + ":" + privateHttpsPort;
      hosts["httpPrivateHost"] = privateDomain + ":" + privateHttpPort;
    } else {
      hosts["httpsPrivateHost"] = privateDomain + ":" + innerHttpsPort;
      hosts["httpPrivateHost"] = privateDomain + ":" + innerHttpPort;
    }
  }
  return hosts;
}

AddressMap GetBinaryAddress(const Json& cfg) {
  std::string outerDomain = valueAt(cfg, "/box/base/domain_name");
  std::string innerDomain = valueAt(cfg, "/box/base/domain_name_inner");
  std::string privateDomain = valueAt(cfg, "/box/base/domain_name_private");
  std::string outerHost = valueAt(cfg, "/box/base/tcp_singal_channel_addr");
  std::string innerHost = valueAt(cfg, "/box/base/tcp_singal_channel_addr_inner");
  std::string privateHost = valueAt(cfg, "/box/base/tcp_singal_channel_addr_private");
  std::string innerPort = valueAt(cfg, "/box/mcu/binary_port");
  std::string outerPort = valueAt(cfg, "/box/mcu/binary_outer_port");
  std::string privatePort = valueAt(cfg, "/box/mcu/binary_port_private");
  if (outerPort.empty()) outerPort = innerPort;
  if (privatePort.empty()) privatePort = innerPort;
  auto address = [](const std::string& host, const std::string& domain, const std::string& port) {
    if (!host.empty()) return host + ":" + port;
    if (!domain.empty()) return domain + ":" + port;
    return std::string();
  };
  return {{"singal_channel_addr_inner", address(innerHost, innerDomain, innerPort)},
          {"singal_channel_addr_outer", address(outerHost, outerDomain, outerPort)},
          {"singal_channel_addr_private", address(privateHost, privateDomain, privatePort)}};
}

std::pair<std::vector<std::string>, std::string> ClusterGetBoxUdpAddress(const Json& cfg) {
  std::vector<std::string> udpAddress;
  if (cfg.contains("/box/base/ip")) udpAddress = util::splitAll(valueAt(cfg, "/box/base/ip"), ',');
  return {udpAddress, valueAt(cfg, "/box/mcu/udp_port")};
}

BoxHostTarget boxHostTarget(const AddressMap& httpAddress, BoxHostClass c, bool https) {
  const char* key = https ? (c == BoxHostClass::Inner     ? "httpsInnerHost"
                             : c == BoxHostClass::Private ? "httpsPrivateHost"
                                                          : "httpsOuterHost")
                          : (c == BoxHostClass::Inner     ? "httpInnerHost"
                             : c == BoxHostClass::Private ? "httpPrivateHost"
                                                          : "httpOuterHost");
  const std::string host = at(httpAddress, key);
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

HostPair CheckBoxHostPair(const Net& net, const AddressMap& httpAddress, BoxHostClass c, bool isCertified) {
  const BoxHostTarget http = boxHostTarget(httpAddress, c, false);
  const BoxHostTarget https = boxHostTarget(httpAddress, c, true);
  results::CheckResult httpResult = CheckBoxHost(net, http, false, isCertified);
  return hostPairOf(std::move(httpResult), CheckBoxHost(net, https, true, isCertified));
}

BoxHosts CheckHtppInfo(const Net& net, const AddressMap& httpAddress, bool isCertified) {
  BoxHosts out;
  out.inner = CheckBoxHostPair(net, httpAddress, BoxHostClass::Inner, isCertified);
  out.priv = CheckBoxHostPair(net, httpAddress, BoxHostClass::Private, isCertified);
  out.outer = CheckBoxHostPair(net, httpAddress, BoxHostClass::Outer, isCertified);
  return out;
}

std::optional<std::string> boxServiceHosts(const BoxHosts& hosts) {
  for (const HostPair* p : {&hosts.inner, &hosts.outer, &hosts.priv}) {
    if (p->http.ok) return p->http.address;
    if (p->https.ok) return p->https.address;
  }
  return std::nullopt;
}

std::vector<std::string> ClusterUdpTargets(const std::vector<std::string>& udpAddress, const std::string& udpPort) {
  std::vector<std::string> addrs;
  for (const auto& ip : udpAddress) addrs.push_back(ip + ":" + udpPort);
  return addrs;
}

}  // namespace vantor::probes
