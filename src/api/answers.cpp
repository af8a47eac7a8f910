/*
 * Turns parsed JSON answers into plain structs, copying what it keeps so that a result does not
 * depend on the JSON it came from. Each decoder looks at the member that decides the outcome
 * first, mostly "ret", and returns a default result on a refusal before it touches the rest.
 * Failures then go one of two ways: the util::require calls raise straight to the caller, or
 * partOf catches the failure and stores it in a Part, so that sibling pieces stay readable. The
 * box configuration is read as three such parts.
 */
#include "api/answers.h"

#include <type_traits>

#include "util/decode.h"
#include "util/text.h"

namespace vantor::api {

using util::Json;

namespace {

// What `read` gives, or the failure it raised, kept for later.
template <class F>
auto partOf(F&& read) -> Part<std::invoke_result_t<F>> {
  using P = Part<std::invoke_result_t<F>>;
  try {
    // The reader runs here, before partOf returns, so the lambdas below may capture locals and
    // loop variables by reference.
    return P(read());
  } catch (const Failure& f) {
    // Only the message survives; a value that was half built when the failure came is dropped.
    // Exceptions of other types pass through.
    return P::failed(f.what());
  }
}

// Absent reads as empty; a value that is present must be text (null included).
std::string valueAt(const Json& cfg, const char* key) {
  // The key is one flat member name, slashes included, not a path that is walked through nested
  // objects.
  return cfg.contains(key) ? util::requireString(&cfg, key) : std::string();
}

// The member names the configuration gives its addresses under.
constexpr const char* kDomainOuter = "/box/base/domain_name";
constexpr const char* kDomainInner = "/box/base/domain_name_inner";
constexpr const char* kDomainPrivate = "/box/base/domain_name_private";
constexpr const char* kIp = "/box/base/ip";

BoxHostAddresses hostsOf(const Json& cfg) {
  // Read in this order: the first value of the wrong type is the failure.
  std::string outerDomain = valueAt(cfg, kDomainOuter);
  std::string innerDomain = valueAt(cfg, kDomainInner);
  std::string privateDomain = valueAt(cfg, kDomainPrivate);
  std::string innerHttpPort = valueAt(cfg, "/box/base/http_port");
  std::string outerHttpPort = valueAt(cfg, "/box/base/http_outer_port");
  std::string privateHttpPort = valueAt(cfg, "/box/base/http_port_private");
  std::string innerHttpsPort = valueAt(cfg, "/box/base/https_port");
  std::string outerHttpsPort = valueAt(cfg, "/box/base/https_outer_port");
  std::string privateHttpsPort = valueAt(cfg, "/box/base/https_port_private");
  // Empty text falls back just as an absent member does: with http_port "80" and http_outer_port
  // missing or "", the outer class gets "80". The fallbacks must come before the addresses are
  // joined below.
  if (outerHttpPort.empty()) outerHttpPort = innerHttpPort;
  if (privateHttpPort.empty()) privateHttpPort = innerHttpPort;
  if (outerHttpsPort.empty()) outerHttpsPort = innerHttpsPort;
  if (privateHttpsPort.empty()) privateHttpsPort = innerHttpsPort;

  BoxHostAddresses hosts;
  if (!innerDomain.empty()) hosts.inner = {innerDomain + ":" + innerHttpPort, innerDomain + ":" + innerHttpsPort};
  // An outer or private class without an HTTPS port of any kind takes both
  // of the inner ports, its own HTTP port left aside.
  if (!outerDomain.empty()) {
    // After the fallback above this is empty only when the inner HTTPS port is empty too.
    if (!outerHttpsPort.empty())
      hosts.outer = {outerDomain + ":" + outerHttpPort, outerDomain + ":" + outerHttpsPort};
    else
      hosts.outer = {outerDomain + ":" + innerHttpPort, outerDomain + ":" + innerHttpsPort};
  }
  if (!privateDomain.empty()) {
    if (!privateHttpsPort.empty())
      hosts.priv = {privateDomain + ":" + privateHttpPort, privateDomain + ":" + privateHttpsPort};
    else
      hosts.priv = {privateDomain + ":" + innerHttpPort, privateDomain + ":" + innerHttpsPort};
  }
  return hosts;
}

// Reads the three domains again instead of taking them from hostsOf, so a domain of the wrong type
// fails both parts, while a bad signalling host or binary port fails this one alone.
BinaryAddresses binaryOf(const Json& cfg) {
  std::string outerDomain = valueAt(cfg, kDomainOuter);
  std::string innerDomain = valueAt(cfg, kDomainInner);
  std::string privateDomain = valueAt(cfg, kDomainPrivate);
  std::string outerHost = valueAt(cfg, "/box/base/tcp_singal_channel_addr");
  std::string innerHost = valueAt(cfg, "/box/base/tcp_singal_channel_addr_inner");
  std::string privateHost = valueAt(cfg, "/box/base/tcp_singal_channel_addr_private");
  std::string innerPort = valueAt(cfg, "/box/mcu/binary_port");
  std::string outerPort = valueAt(cfg, "/box/mcu/binary_outer_port");
  std::string privatePort = valueAt(cfg, "/box/mcu/binary_port_private");
  if (outerPort.empty()) outerPort = innerPort;
  if (privatePort.empty()) privatePort = innerPort;
  // The class's own signalling host, else its domain.
  auto address = [](const std::string& host, const std::string& domain, const std::string& port) {
    // With port "9000", host "h" and domain "d" this gives "h:9000"; with an empty host, "d:9000";
    // with both empty, empty text, which means no address.
    if (!host.empty()) return host + ":" + port;
    if (!domain.empty()) return domain + ":" + port;
    return std::string();
  };
  return {address(innerHost, innerDomain, innerPort), address(outerHost, outerDomain, outerPort),
          address(privateHost, privateDomain, privatePort)};
}

BoxUdpAddresses udpOf(const Json& cfg) {
  BoxUdpAddresses udp;
  // The test keeps ips empty for an absent member; without it splitAll would be handed the empty
  // text that valueAt returns.
  if (cfg.contains(kIp)) udp.ips = util::splitAll(valueAt(cfg, kIp), ',');
  udp.port = valueAt(cfg, "/box/mcu/udp_port");
  return udp;
}

}  // namespace

// The result points at the object inside the reply and is not a copy, so the reply must outlive
// its use.
const Json* answerOf(const Reply& reply) { return reply.error || !reply.object ? nullptr : &*reply.object; }

SessionAnswer decodeSession(const Json* answer) {
  SessionAnswer out;
  const Json* ret = util::member(answer, "ret");
  // The type is tested before the number is read, so a "ret" of "0" as text counts as a refusal
  // and raises nothing.
  if (ret && ret->is_number() && ret->get<double>() == 0) {
    out.id = util::requireString(answer, "session_id");
    return out;
  }
  if (ret) out.ret = *ret;
  if (const Json* msg = util::member(answer, "msg")) out.msg = *msg;
  return out;
}

BoxList decodeBoxList(const Json* answer) {
  BoxList out;
  const Json* ret = util::member(answer, "ret");
  if (!ret || !ret->is_number() || ret->get<double>() != 0) return out;
  out.listed = true;
  const Json& data = util::requireArray(answer, "data");
  out.entries.reserve(data.size());
  for (const Json& element : data) {
    BoxListEntry e;
    e.element = element;
    e.isObject = element.is_object();
    if (e.isObject)
      e.box = partOf([&element] {
        ListedBox box;
        box.name = util::requireString(&element, "name");
        box.status = util::requireNumber(&element, "status");
        box.onlineStatus = util::requireNumber(&element, "online_status");
        return box;
      });
    out.entries.push_back(std::move(e));
  }
  return out;
}

BoxConfig boxConfigOf(const Json& data) {
  BoxConfig out;
  out.hosts = partOf([&data] { return hostsOf(data); });
  out.binary = partOf([&data] { return binaryOf(data); });
  out.udp = partOf([&data] { return udpOf(data); });
  return out;
}

BoxConfig decodeBoxConfig(const Json* answer) { return boxConfigOf(util::requireObject(answer, "data")); }

TokenAnswer decodeToken(std::string_view body) {
  const auto object = util::decodeObject(body);
  // obj points into the local object, so what is returned has to be copied out of it, as
  // requireString's result is.
  const Json* obj = object ? &*object : nullptr;
  TokenAnswer out;
  if (!util::member(obj, "token")) return out;
  out.token = partOf([obj] { return std::optional<std::string>(util::requireString(obj, "token")); });
  return out;
}

// Unlike decodeToken, this keeps no Part: a wrong type raises out of the call itself.
ServerInfo decodeServerInfo(std::string_view body) {
  const auto object = util::decodeObject(body);
  const Json* obj = object ? &*object : nullptr;
  ServerInfo out;
  if (!util::member(obj, "room_server")) return out;
  const Json& room = util::requireObject(obj, "room_server");
  RoomServer server;
  server.protocol = util::requireString(&room, "protocol");
  server.uri = util::requireString(&room, "uri");
  out.roomServer = std::move(server);
  return out;
}

ServiceAnswer decodeServiceStatus(const Json& answer) {
  ServiceAnswer s;
  // Any number but -1 counts as up, 1 included. On -1 the status members are not looked at, so a
  // wrong type there raises nothing.
  if (util::requireNumber(&answer, "ret") == -1) return s;
  s.up = true;
  // both are checked before either is used
  if (answer.contains("sqlStatus")) s.database = util::requireBool(&answer, "sqlStatus");
  if (answer.contains("redisStatus")) s.redis = util::requireBool(&answer, "redisStatus");
  return s;
}

ServicePorts decodeServicePorts(const Json* answer) {
  // Fractions are cut, not rounded: 8080.9 becomes 8080.
  auto port = [answer](const char* key) { return util::truncateToInt64(util::requireNumber(answer, key)); };
  ServicePorts ports;
  ports.boxLapis = port("box_lapis_port");
  ports.udp = port("udp_port");
  ports.web = port("web_port");
  ports.websocket = port("websocket_port");
  ports.binary = port("binary_port");
  return ports;
}

// The names serve both as the keys looked up in the report and as the order of its entries, which
// differs from the order in decodeServicePorts. The list is built once and lives until the program
// ends, so the reference stays valid.
const std::vector<std::string>& portListenNames() {
  static const std::vector<std::string> names = {"udp_port", "web_port", "binary_port", "websocket_port",
                                                 "box_lapis_port"};
  return names;
}

PortListenReport decodePortListenReport(const Json* answer) {
  PortListenReport out;
  out.listed = util::requireNumber(answer, "ret") == 0;
  if (!out.listed) return out;
  for (const std::string& name : portListenNames()) {
    auto it = answer->find(name);
    if (it == answer->end() || !it->is_object()) continue;
    const Json& entry = *it;
    // When "listen_status" fails, the name and port already filled in are lost with the entry, and
    // the Part holds just the message.
    out.entries.push_back(partOf([&entry, &name] {
      ListenEntry e;
      e.name = name;
      // A port that is not text shows as its natural value (10000, true, <nil>).
      auto p = entry.find("port");
      e.port = p == entry.end() ? "<nil>" : util::formatJson(*p);
      e.listening = util::requireBool(&entry, "listen_status");
      return e;
    }));
  }
  return out;
}

NetworkAddresses decodeNetworkAddresses(const Json* answer) {
  NetworkAddresses out;
  // Has to precede requireNumber, which would raise on a "ret" that is absent or null.
  if (!util::member(answer, "ret")) return out;
  if (util::requireNumber(answer, "ret") != 0) return out;
  const Json& data = util::requireObject(answer, "data");
  const Json& ips = util::requireArray(&data, kIp);
  // Set only once "data" and its list have passed their checks, so an empty list still counts as
  // listed.
  out.listed = true;
  for (const Json& ip : ips) {
    if (!ip.is_string()) {
      // The message is stored and not thrown, since a throw would lose the elements gathered so
      // far. For ["a", 5, "b"] ips holds "a", badElement describes the 5, and "b" is not read.
      out.badElement = "interface conversion: interface {} is " + util::typeName(&ip) +
                       ", not string (element of \"" + kIp + "\")";
      break;
    }
    out.ips.push_back(ip.get<std::string>());
  }
  return out;
}

}  // namespace vantor::api
