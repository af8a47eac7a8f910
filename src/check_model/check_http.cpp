#include "check_model/check_http.h"

#include "log/log.h"
#include "platform/http.h"
#include "support/decode.h"
#include "support/mask.h"

namespace vantor::check_model {

using log::Release;
using support::Arg;

FetchResult HttpsClientGet(const Net& net, const std::string& url, bool isCertified) {
  auto rsp = net.network->http({platform::HttpProfile::BoxTls, isCertified, 0, 0})->get(url);
  FetchResult out;
  if (rsp.outcome == platform::HttpOutcome::RequestFailed) {
    Release("url:%v, clientGet err:%v", url, Arg::error(rsp.error));
    out.error = rsp.error;
    out.cause = rsp.failure;
    return out;
  }
  if (rsp.status != 200) Release("url:%v, status:%v", url, rsp.statusLine);
  if (rsp.outcome == platform::HttpOutcome::BodyReadFailed) {
    Release("url:%v, respBody err:%v", url, Arg::error(rsp.error));
    out.error = rsp.error;
    out.cause = rsp.failure;
    return out;
  }
  out.object = support::decodeObject(rsp.body);
  return out;
}

namespace {
// A failed request's kind: the network layer's.
FailureKind requestKind(platform::NetFailure failure) {
  // Maps None to Other, so a result for a failed request carries a failure kind even when the
  // network layer gave none.
  const FailureKind k = failureKindOf(failure);
  return k == FailureKind::None ? FailureKind::Other : k;
}
}  // namespace

CheckResult CheckHttpHost(const Net& net, const std::string& httpHost) {
  CheckResult r;
  r.label = "http host";
  r.address = httpHost;
  if (httpHost.empty()) return r;
  Stopwatch clock;
  auto rsp = net.network->http({platform::HttpProfile::Default})->get(httpHost);
  if (rsp.outcome == platform::HttpOutcome::RequestFailed) {
    Release("CheckHttpOrHttps host = %v faild err = %v", httpHost, Arg::error(rsp.error));
    r.kind = requestKind(rsp.failure);
    r.detail = rsp.error;
  } else {
    if (rsp.outcome == platform::HttpOutcome::BodyReadFailed)
      Release("CheckHttpOrHttps http rsp body %+v", Arg::error(rsp.error));
    r.ok = true;  // any status is an answer
  }
  r.took = clock.elapsed();
  return r;
}

CheckResult CheckHttpsHost(const Net& net, const std::string& httpsHost, bool isCertified) {
  CheckResult r;
  r.label = "https host";
  r.address = httpsHost;
  if (httpsHost.empty()) return r;
  Stopwatch clock;
  auto client = net.network->http({platform::HttpProfile::BoxTls, isCertified, 0, 0});
  Release("CheckHttpOrHttps host = %v", httpsHost);
  platform::HttpRequestOptions opts;
  opts.headOnly = true;  // the head is the answer; the body may never come
  auto rsp = client->get(httpsHost, opts);
  if (rsp.outcome == platform::HttpOutcome::RequestFailed) {
    Release("CheckHttpOrHttps host = %v faild err = %v", httpsHost, Arg::error(rsp.error));
    r.kind = requestKind(rsp.failure);
    r.detail = rsp.error;
  } else {
    r.ok = true;
  }
  r.certNotAfter = rsp.certNotAfter;
  r.took = clock.elapsed();
  return r;
}

// The log line reads the flags from out, because both parameters have been moved from by then.
HostPair hostPairOf(CheckResult http, CheckResult https) {
  HostPair out{std::move(http), std::move(https)};
  Release("CheckHttpOrHttps httpCheckRet = %v httpsCheckRet = %v", out.http.ok, out.https.ok);
  return out;
}

HostPair CheckHttpOrHttps(const Net& net, const std::string& httpHost, const std::string& httpsHost, bool isCertified) {
  CheckResult http = CheckHttpHost(net, httpHost);
  return hostPairOf(std::move(http), CheckHttpsHost(net, httpsHost, isCertified));
}

CheckResult CheckRestApi(const Net& net, const std::string& httpHost) {
  Stopwatch clock;
  CheckResult r;
  r.label = "rest api";
  r.address = httpHost + "/box/detect/check";
  platform::HttpRequestOptions opts;
  opts.bodyOnlyForStatus = 200;  // any other status is the verdict; its body is never looked at
  auto rsp = net.network->http({platform::HttpProfile::Default})->get(r.address, opts);
  if (rsp.outcome == platform::HttpOutcome::RequestFailed) {
    Release("CheckRestApi faild err = %v", Arg::error(rsp.error));
    r.kind = requestKind(rsp.failure);
    r.detail = rsp.error;
  } else if (rsp.status == 200) {
    Release("CheckRestApi body:%v", rsp.body);  // a read error keeps what was read
    r.ok = true;
  } else {
    Release("CheckRestApi faild, status:%v", rsp.statusLine);
    r.kind = FailureKind::BadAnswer;
    r.detail = rsp.statusLine;
  }
  r.took = clock.elapsed();
  return r;
}

// Only a "ret" of -1 or a null answer leaves the service down; any other number, 1 as much as 0,
// marks it up. The database and redis fields keep their defaults when the answer omits them.
ServiceStatus ServiceStatusFrom(const std::string& service, const Json* answer) {
  ServiceStatus s;
  s.name = service;
  if (!answer) return s;
  if (support::requireNumber(answer, "ret") == -1) return s;
  s.up = true;
  // both are checked before either is used
  if (answer->contains("sqlStatus")) s.database = support::requireBool(answer, "sqlStatus");
  if (answer->contains("redisStatus")) s.redis = support::requireBool(answer, "redisStatus");
  return s;
}

ServiceStatus GetServiceStatus(const Net& net, const std::string& service, const std::string& hosts, bool isCertified) {
  Stopwatch clock;
  const std::string url = hosts + "/box/detect/check_service?service=" + service;
  auto r = HttpsClientGet(net, url, isCertified);
  ServiceStatus s = ServiceStatusFrom(service, r.error || !r.object ? nullptr : &*r.object);
  s.address = url;
  s.took = clock.elapsed();
  if (r.error) {
    s.kind = requestKind(r.cause);
    s.detail = *r.error;
  } else if (!r.object) {
    s.kind = FailureKind::BadAnswer;
    s.detail = "the answer is not a JSON object";
  } else if (!s.up) {
    s.detail = service + " reports itself down (\"ret\" -1)";
  }
  return s;
}

std::optional<ServicePorts> GetServiceLinstenPort(const Net& net, const Settings& cfg) {
  auto r = HttpsClientGet(net, cfg.httpHost + "/box/detect/service_all_port", cfg.isCertified);
  if (r.error) return std::nullopt;
  const Json* obj = r.object ? &*r.object : nullptr;
  ServicePorts ports;
  ports.boxLapis = support::truncateToInt64(support::requireNumber(obj, "box_lapis_port"));
  ports.udp = support::truncateToInt64(support::requireNumber(obj, "udp_port"));
  ports.web = support::truncateToInt64(support::requireNumber(obj, "web_port"));
  ports.websocket = support::truncateToInt64(support::requireNumber(obj, "websocket_port"));
  ports.binary = support::truncateToInt64(support::requireNumber(obj, "binary_port"));
  return ports;
}

std::optional<PortReport> GetServicePortInfos(const Net& net, const Settings& cfg) {
  auto r = HttpsClientGet(net, cfg.httpsHost + "/box/detect/detect_service_port_all", cfg.isCertified);
  if (r.error) return std::nullopt;
  const Json* obj = r.object ? &*r.object : nullptr;
  PortReport report;
  report.ok = support::requireNumber(obj, "ret") == 0;
  if (report.ok) report.answer = *obj;
  return report;
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& portReportNames() {
  static const std::vector<std::string> names = {"udp_port", "web_port", "binary_port", "websocket_port",
                                                 "box_lapis_port"};
  return names;
}

// The two members are treated differently: a missing "port" still yields an entry, shown as
// "<nil>", whereas "listen_status" has to be a boolean.
std::optional<PortStatus> GetPortListenStatus(const Json& data, const std::string& name) {
  auto it = data.find(name);
  if (it == data.end() || !it->is_object()) return std::nullopt;
  const Json& entry = *it;
  auto p = entry.find("port");
  PortStatus s;
  s.name = name;
  // A port that is not text shows as its natural value (10000, true, <nil>).
  s.port = p == entry.end() ? "<nil>" : support::formatJson(*p);
  s.listening = support::requireBool(&entry, "listen_status");
  return s;
}

Session GetSessionByAccessKey(const Net& net, const Settings& cfg, const std::function<void(const Session&)>& onFailure) {
  Session out;
  out.hosts = CheckHttpOrHttps(net, cfg.httpHost, cfg.httpsHost, cfg.isCertified);
  if (!out.hosts.https.ok) return out;
  std::string url = cfg.httpsHost + "/sdkapi/v2/app/get_session_id?access_key=" + cfg.accessKey +
                    "&secret_key=" + cfg.secretKey;
  auto r = HttpsClientGet(net, url, cfg.isCertified);
  if (r.error) {
    out.requestError = *r.error;
    onFailure(out);
    Release("GetSessionByAccessKey faild err = %v", Arg::error(r.error));
    return out;
  }
  const Json* obj = r.object ? &*r.object : nullptr;
  const Json* ret = support::member(obj, "ret");
  if (ret && ret->is_number() && ret->get<double>() == 0) {
    out.id = support::requireString(obj, "session_id");
    support::rememberSecret(out.id);
    return out;
  }
  const Json* msg = support::member(obj, "msg");
  Arg retArg = ret ? Arg::ref(*ret) : Arg();
  Arg msgArg = msg ? Arg::ref(*msg) : Arg();
  out.refusal = std::make_pair(support::formatValue(retArg), support::formatValue(msgArg));
  onFailure(out);
  Release("GetSessionByAccessKey faild ret = %v msg = %s", retArg, msgArg);
  return out;
}

}  // namespace vantor::check_model
