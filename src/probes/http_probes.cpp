#include "probes/http_probes.h"

#include "api/box_api.h"
#include "log/log.h"
#include "net/http.h"
#include "util/mask.h"

namespace vantor::probes {

using log::Release;
using util::Arg;

namespace {
// A failed request's kind: the network layer's.
results::FailureKind requestKind(net::NetFailure failure) {
  const results::FailureKind k = results::failureKindOf(failure);
  return k == results::FailureKind::None ? results::FailureKind::Other : k;
}
}  // namespace

results::CheckResult CheckHttpHost(const Net& net, const std::string& httpHost) {
  results::CheckResult r;
  r.address = httpHost;
  if (httpHost.empty()) return r;
  results::Stopwatch clock;
  auto rsp = net.network->http({net::HttpProfile::Default})->get(httpHost);
  if (rsp.outcome == net::HttpOutcome::RequestFailed) {
    Release("CheckHttpOrHttps host = %v faild err = %v", httpHost, Arg::error(rsp.error));
    r.kind = requestKind(rsp.failure);
    r.detail = rsp.error;
  } else {
    if (rsp.outcome == net::HttpOutcome::BodyReadFailed)
      Release("CheckHttpOrHttps http rsp body %+v", Arg::error(rsp.error));
    r.ok = true;  // any status is an answer
  }
  r.took = clock.elapsed();
  return r;
}

results::CheckResult CheckHttpsHost(const Net& net, const std::string& httpsHost, bool isCertified) {
  results::CheckResult r;
  r.address = httpsHost;
  if (httpsHost.empty()) return r;
  results::Stopwatch clock;
  auto client = net.network->http({net::HttpProfile::BoxTls, isCertified, 0, 0});
  Release("CheckHttpOrHttps host = %v", httpsHost);
  net::HttpRequestOptions opts;
  opts.headOnly = true;  // the head is the answer; the body may never come
  auto rsp = client->get(httpsHost, opts);
  if (rsp.outcome == net::HttpOutcome::RequestFailed) {
    Release("CheckHttpOrHttps host = %v faild err = %v", httpsHost, Arg::error(rsp.error));
    r.kind = requestKind(rsp.failure);
    r.detail = rsp.error;
  } else {
    r.ok = true;
  }
  r.certNotAfter = rsp.certNotAfter;
  r.chainNotAfter = rsp.chainNotAfter;
  r.took = clock.elapsed();
  return r;
}

HostPair hostPairOf(results::CheckResult http, results::CheckResult https) {
  HostPair out{std::move(http), std::move(https)};
  Release("CheckHttpOrHttps httpCheckRet = %v httpsCheckRet = %v", out.http.ok, out.https.ok);
  return out;
}

HostPair CheckHttpOrHttps(const Net& net, const std::string& httpHost, const std::string& httpsHost, bool isCertified) {
  results::CheckResult http = CheckHttpHost(net, httpHost);
  return hostPairOf(std::move(http), CheckHttpsHost(net, httpsHost, isCertified));
}

results::CheckResult CheckRestApi(const Net& net, const std::string& httpHost) {
  results::Stopwatch clock;
  results::CheckResult r;
  r.address = api::restCheckUrl(httpHost);
  net::HttpRequestOptions opts;
  opts.bodyOnlyForStatus = 200;  // any other status is the verdict; its body is never looked at
  auto rsp = net.network->http({net::HttpProfile::Default})->get(r.address, opts);
  if (rsp.outcome == net::HttpOutcome::RequestFailed) {
    Release("CheckRestApi faild err = %v", Arg::error(rsp.error));
    r.kind = requestKind(rsp.failure);
    r.detail = rsp.error;
  } else if (rsp.status == 200) {
    Release("CheckRestApi body:%v", rsp.body);  // a read error keeps what was read
    r.ok = true;
  } else {
    Release("CheckRestApi faild, status:%v", rsp.statusLine);
    r.kind = results::FailureKind::BadAnswer;
    r.detail = rsp.statusLine;
  }
  r.took = clock.elapsed();
  return r;
}

results::ServiceStatus ServiceStatusFrom(const std::string& service, const Json* answer) {
  results::ServiceStatus s;
  s.name = service;
  if (!answer) return s;
  const api::ServiceAnswer a = api::decodeServiceStatus(*answer);
  s.up = a.up;
  s.database = a.database;
  s.redis = a.redis;
  return s;
}

results::ServiceStatus GetServiceStatus(const Net& net, const std::string& service, const std::string& hosts, bool isCertified) {
  results::Stopwatch clock;
  auto r = api::getServiceStatus({*net.network, isCertified}, hosts, service);
  results::ServiceStatus s = ServiceStatusFrom(service, api::answerOf(r));
  s.address = r.url;
  s.took = clock.elapsed();
  if (r.error) {
    s.kind = requestKind(r.cause);
    s.detail = *r.error;
  } else if (!r.object) {
    s.kind = results::FailureKind::BadAnswer;
    s.detail = "the answer is not a JSON object";
  } else if (!s.up) {
    s.detail = service + " reports itself down (\"ret\" -1)";
  }
  return s;
}

std::optional<results::ServicePorts> GetServiceLinstenPort(const Net& net, const Settings& cfg) {
  auto r = api::getServicePorts({*net.network, cfg.isCertified}, cfg.httpHost);
  if (r.error) return std::nullopt;
  return api::decodeServicePorts(api::answerOf(r));
}

std::optional<api::PortListenReport> GetServicePortInfos(const Net& net, const Settings& cfg) {
  auto r = api::getPortStatus({*net.network, cfg.isCertified}, cfg.httpsHost);
  if (r.error) return std::nullopt;
  return api::decodePortListenReport(api::answerOf(r));
}

results::PortStatus GetPortListenStatus(const api::Part<api::ListenEntry>& entry) {
  const api::ListenEntry& e = entry.get();
  return {e.name, e.port, e.listening};
}

Session GetSessionByAccessKey(const Net& net, const Settings& cfg, const std::function<void(const Session&)>& onFailure) {
  Session out;
  out.hosts = CheckHttpOrHttps(net, cfg.httpHost, cfg.httpsHost, cfg.isCertified);
  if (!out.hosts.https.ok) return out;
  auto r = api::getSessionId({*net.network, cfg.isCertified}, cfg.httpsHost, cfg.accessKey, cfg.secretKey);
  if (r.error) {
    out.requestError = *r.error;
    onFailure(out);
    Release("GetSessionByAccessKey faild err = %v", Arg::error(r.error));
    return out;
  }
  const api::SessionAnswer a = api::decodeSession(api::answerOf(r));
  if (a.id) {
    out.id = *a.id;
    net.secrets->remember(out.id);
    return out;
  }
  Arg retArg = a.ret ? Arg::ref(*a.ret) : Arg();
  Arg msgArg = a.msg ? Arg::ref(*a.msg) : Arg();
  out.refusal = std::make_pair(util::formatValue(retArg), util::formatValue(msgArg));
  onFailure(out);
  Release("GetSessionByAccessKey faild ret = %v msg = %s", retArg, msgArg);
  return out;
}

}  // namespace vantor::probes
