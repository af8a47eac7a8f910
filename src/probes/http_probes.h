#pragma once
// The HTTP checks of the box and the cluster: which hosts answer, the REST
// API, the service ports and their listen report, the cluster session. Each
// returns its result; none prints.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/answers.h"
#include "probes/net.h"
#include "results/check_result.h"
#include "probes/settings.h"
#include "util/format.h"

namespace vantor::probes {

using util::Json;

// Whether the plain HTTP host and the HTTPS host answer at all (an empty
// host is not asked and does not answer).
struct HostPair {
  results::CheckResult http;
  results::CheckResult https;
};
HostPair CheckHttpOrHttps(const Net& net, const std::string& httpHost, const std::string& httpsHost, bool isCertified);
// Its two halves, which may run at the same time, and the pair they make
// (which logs the pair's verdicts).
results::CheckResult CheckHttpHost(const Net& net, const std::string& httpHost);
results::CheckResult CheckHttpsHost(const Net& net, const std::string& httpsHost, bool isCertified);
HostPair hostPairOf(results::CheckResult http, results::CheckResult https);

// Whether httpHost + "/box/detect/check" answers 200.
results::CheckResult CheckRestApi(const Net& net, const std::string& httpHost);

// One service's status from the box (raises on an answer member of the
// wrong type); ServiceStatusFrom decides it from a decoded answer (nullptr:
// no answer).
results::ServiceStatus GetServiceStatus(const Net& net, const std::string& service, const std::string& hosts, bool isCertified);
results::ServiceStatus ServiceStatusFrom(const std::string& service, const Json* answer);

// The five service ports; nullopt when the fetch failed. A bad member raises.
std::optional<results::ServicePorts> GetServiceLinstenPort(const Net& net, const Settings& cfg);

// The box's port listen report: nullopt when the fetch failed (nothing to
// show), else the report as decoded (a "ret" that is not a number raises).
std::optional<api::PortListenReport> GetServicePortInfos(const Net& net, const Settings& cfg);
// One entry of the listen report, as its line shows it; raises the entry's
// failure (a "listen_status" that is not a boolean).
results::PortStatus GetPortListenStatus(const api::Part<api::ListenEntry>& entry);

// The cluster's session: the host checks and, when the HTTPS host answers,
// the session id (empty when there is none) with the failure to show.
struct Session {
  HostPair hosts;
  std::string id;
  std::optional<std::string> requestError;  // the session request failed
  std::optional<std::pair<std::string, std::string>> refusal;  // "ret" and "msg" as shown
};
// `onFailure` sees a failed session request or a refusal as it happens,
// before the failure is logged.
Session GetSessionByAccessKey(const Net& net, const Settings& cfg, const std::function<void(const Session&)>& onFailure);

}  // namespace vantor::probes
