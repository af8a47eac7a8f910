#include "check_model/cluster.h"

#include "check_model/box.h"
#include "check_model/check_connection.h"
#include "check_model/check_http.h"
#include "config/config.h"
#include "log/log.h"
#include "platform/console.h"
#include "support/decode.h"
#include "support/text.h"

namespace vantor::check_model {

using config::GetResult;
using config::GetStatus;
using config::ServerConfig;
using log::Release;
using platform::printLine;
using platform::printOperands;
using support::Arg;
using support::Json;

namespace {

// Absent reads as empty; a value that is present must be text (null included).
std::string valueAt(const Json& cfg, const char* path) {
  // The path is looked up as one key, slashes included; it is not walked level by level.
  return cfg.contains(path) ? support::requireString(&cfg, path) : std::string();
}

// Uses find because the map is const; an absent key reads the same as an entry left empty.
std::string at(const AddressMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

// Starting from an explicit object makes an empty map come out as {} and not as null.
Json addressMapJson(const AddressMap& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

// Builds "domain:port" entries for the inner, outer and private classes, without a scheme;
// boxHostTarget adds that later.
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
  // Outer and private ports fall back to the inner ones, each on its own. With http_port "80",
  // https_port "443" and only http_outer_port set, to "8080", the outer class uses 8080 for HTTP
  // and 443 for HTTPS. This must come before the addresses are joined below.
  if (outerHttpPort.empty()) outerHttpPort = innerHttpPort;
  if (privateHttpPort.empty()) privateHttpPort = innerHttpPort;
  if (outerHttpsPort.empty()) outerHttpsPort = innerHttpsPort;
  if (privateHttpsPort.empty()) privateHttpsPort = innerHttpsPort;

  // All six keys are present from the start, so a class without a domain shows up as an empty
  // entry and not as a missing one.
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

// Each class has its own channel host, domain and port. Unlike the host, which falls back to the
// domain of the same class, a missing port is taken from the inner class.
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
  // The channel host wins over the domain. With binary_port "7000", no outer port, host "m" and
  // domain "d", the outer address is "m:7000"; without the host it is "d:7000", and without both
  // it is empty, with no stray ":7000".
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
  // The key is tested first so that an absent setting gives an empty list, whatever splitting
  // empty text would give.
  if (cfg.contains("/box/base/ip")) udpAddress = support::splitAll(valueAt(cfg, "/box/base/ip"), ',');
  return {udpAddress, valueAt(cfg, "/box/mcu/udp_port")};
}

void CheckHtppInfo(const std::string& boxCode, const AddressMap& httpAddress) {
  auto url = [&](const char* key, const char* scheme) {
    std::string host = at(httpAddress, key);
    return host.empty() ? host : scheme + host;
  };
  // What is requested: only hosts in host[:port] form; any other text from
  // the box configuration is reported as not answering, never requested.
  auto requested = [&](const char* key, const std::string& u) {
    const std::string host = at(httpAddress, key);
    if (host.empty() || support::isHostPort(host)) return u;
    Release("CheckHtppInfo %v = %v: not in host[:port] form", std::string(key), host);
    return std::string();
  };
  std::string httpsInnerHost = url("httpsInnerHost", "https://");
  std::string httpInnerHost = url("httpInnerHost", "http://");
  std::string httpsPrivateHost = url("httpsPrivateHost", "https://");
  std::string httpPrivateHost = url("httpPrivateHost", "http://");
  std::string httpsOuterHost = url("httpsOuterHost", "https://");
  std::string httpOuterHost = url("httpOuterHost", "http://");

  auto [innerHttpRet, innerHttpsRet] = CheckHttpOrHttps(requested("httpInnerHost", httpInnerHost),
                                                        requested("httpsInnerHost", httpsInnerHost));
  auto [privateHttpRet, privateHttpsRet] = CheckHttpOrHttps(requested("httpPrivateHost", httpPrivateHost),
                                                            requested("httpsPrivateHost", httpsPrivateHost));
  auto [outerHttpRet, outerHttpsRet] = CheckHttpOrHttps(requested("httpOuterHost", httpOuterHost),
                                                        requested("httpsOuterHost", httpsOuterHost));

  struct Pair {
    bool http, https;
    const std::string& httpUrl;
    const std::string& httpsUrl;
  };
  const Pair order[] = {{innerHttpRet, innerHttpsRet, httpInnerHost, httpsInnerHost},
                        {outerHttpRet, outerHttpsRet, httpOuterHost, httpsOuterHost},
                        {privateHttpRet, privateHttpsRet, httpPrivateHost, httpsPrivateHost}};
  for (const auto& p : order) {
    if (p.http || p.https) {
      printOperands({"box 服务状态:", boxCode});
      PrintBoxAllServiceStatus(p.http ? p.httpUrl : p.httpsUrl);
      break;
    }
  }
  printOperands({"box 端口状态: ", boxCode});
  auto line = [](const char* presentLabel, const char* emptyLabel, const std::string& u, bool ret) {
    if (u.empty())
      printOperands({emptyLabel, "无"});
    else
      printOperands({presentLabel, u, "  状态: ", GetResult(ret)});
  };
  line("http  内网地址:", "http  内网地址:", httpInnerHost, innerHttpRet);
  line("https 内网地址:", "https 内网地址:", httpsInnerHost, innerHttpsRet);
  line("http  公网网地址:", "http  公网地址:", httpOuterHost, outerHttpRet);
  line("https 公网地址:", "https 公网地址:", httpsOuterHost, outerHttpsRet);
  line("http  专网网地址:", "http  专网地址:", httpPrivateHost, privateHttpRet);
  line("https 专网地址:", "https 专网地址:", httpsPrivateHost, privateHttpsRet);
}

void CheckWebsocketAddress(const std::string&, const AddressMap& httpAddress) {
  std::string host = at(httpAddress, "httpsOuterHost");
  for (const char* flag : {"内网", "公网", "专网"}) {
    if (!host.empty())
      CheckWebsocketConnectionByAddress(host, ServerConfig.PathPrefix, flag);
    else
      printOperands({std::string("websocket") + flag + "地址: ", "无"});
  }
}

void CheckBinaryAddress(const std::string&, const AddressMap& binaryAddress) {
  const std::pair<const char*, const char*> classes[] = {{"singal_channel_addr_inner", "内网"},
                                                         {"singal_channel_addr_outer", "外网"},
                                                         {"singal_channel_addr_private", "专网"}};
  for (const auto& [key, flag] : classes) {
    std::string addr = at(binaryAddress, key);
    if (!addr.empty())
      CheckBinaryConnectionByAddr(addr, flag);
    else
      printOperands({std::string("binary") + flag + "地址: ", "无"});
  }
}

bool ClusterCheckUdpConnection(const std::vector<std::string>& udpAddress, const std::string& udpPort) {
  std::vector<std::string> addrs;
  for (const auto& ip : udpAddress) addrs.push_back(ip + ":" + udpPort);
  probeUdpAddresses(addrs);
  return true;
}

void GetBoxList(const std::string& sessionId) {
  std::string url = ServerConfig.HttpsHost + "/cluster/box/get?session_id=" + sessionId + "&site_id=1";
  // The URL is the whole message; it is not a format (a '%' in it stays as it is).
  Release("%v", url);
  printLine(kSeparator);
  printLine("挂载box信息:");
  auto r = HttpsClientGet(url);
  const Json* obj = r.object ? &*r.object : nullptr;
  const Json* ret = support::member(obj, "ret");
  bool ok = !r.error && ret && ret->is_number() && ret->get<double>() == 0;
  if (!ok) {
    Release("GetBoxList url = %v rsp = %+v err = %+v", url, obj ? Arg::ref(*obj) : Arg::emptyMap(),
            Arg::error(r.error));
    return;
  }
  const Json& data = support::requireArray(obj, "data");
  for (const auto& box : data) {
    Release("box_code %+v", Arg::ref(box));
    if (!box.is_object()) continue;
    std::string name = support::requireString(&box, "name");
    double status = support::requireNumber(&box, "status");
    double online = support::requireNumber(&box, "online_status");
    printOperands({"box编号:", name, "  注册状态:", GetStatus(status), "         集群探测实际状态:", GetStatus(online)});
    Release("box_code %s", name);
  }
  for (const auto& box : data) {
    if (!box.is_object()) continue;
    std::string name = support::requireString(&box, "name");
    // The box code is the management API's text: escaped, it can only ever
    // be the value of box_code.
    auto cfgRsp = HttpsClientGet(ServerConfig.HttpsHost + "/cluster/box/get_config?session_id=" + sessionId +
                                 "&box_code=" + support::queryEscape(name));
    if (cfgRsp.error) continue;
    printLine(kSeparator);
    const Json* cfgObj = cfgRsp.object ? &*cfgRsp.object : nullptr;
    const Json& boxConfigInfo = support::requireObject(cfgObj, "data");
    AddressMap httpAddress = GetHttpsAndHttpHost(boxConfigInfo);
    CheckHtppInfo(name, httpAddress);
    CheckWebsocketAddress(name, httpAddress);
    Json httpJson = addressMapJson(httpAddress);
    Release("GetBoxList box config info box_code = %v httpAddress = %+v", name, Arg::ref(httpJson));
    AddressMap binaryAddress = GetBinaryAddress(boxConfigInfo);
    CheckBinaryAddress(name, binaryAddress);
    Json binaryJson = addressMapJson(binaryAddress);
    Release("GetBoxList box config info box_code = %v binaryAddress = %+v", name, Arg::ref(binaryJson));
    auto [udpAddress, udpPort] = ClusterGetBoxUdpAddress(boxConfigInfo);
    ClusterCheckUdpConnection(udpAddress, udpPort);
  }
}

void CheckClusterInfo() {
  Release("start check HttpHost = %v HttpsHost = %v", ServerConfig.HttpHost, ServerConfig.HttpsHost);
  auto [httpCheckRet, httpsCheckRet, session] = GetSessionByAccessKey();
  printLine("集群端口状态:");
  printLine("Http : " + ServerConfig.HttpHost + "\t\t状态:" + GetResult(httpCheckRet));
  printLine("Https: " + ServerConfig.HttpsHost + "\t\t状态:" + GetResult(httpsCheckRet));
  printLine("");
  if (!session.empty()) GetBoxList(session);
}

}  // namespace vantor::check_model
