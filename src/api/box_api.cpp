/*
 * Builds the request URLs by plain concatenation and performs the GETs of the JSON endpoints. A
 * call such as getSessionId passes its arguments to the matching URL builder and hands the result
 * to get(), which sends the request, logs what went wrong and decodes the body. The builders keep
 * no state and leave the slashes as they find them, so a host or prefix that ends in a slash
 * yields a double one.
 */
#include "api/box_api.h"

#include "log/log.h"
#include "net/http.h"
#include "util/decode.h"
#include "util/text.h"

namespace vantor::api {

namespace {
// The parts are only read during the call and the result owns its bytes, so a temporary such as a
// queryEscape() result may be passed: it lives until the full expression ends.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}
}  // namespace

std::string restCheckUrl(std::string_view httpHost) { return join({httpHost, "/box/detect/check"}); }

std::string serviceStatusUrl(std::string_view hosts, std::string_view service) {
  return join({hosts, "/box/detect/check_service?service=", service});
}

std::string servicePortsUrl(std::string_view httpHost) { return join({httpHost, "/box/detect/service_all_port"}); }

std::string portStatusUrl(std::string_view httpsHost) {
  return join({httpsHost, "/box/detect/detect_service_port_all"});
}

std::string networkAddressesUrl(std::string_view httpsHost) {
  return join({httpsHost, "/box/detect/get_network_addr"});
}

std::string sessionIdUrl(std::string_view httpsHost, std::string_view accessKey, std::string_view secretKey) {
  return join({httpsHost, "/sdkapi/v2/app/get_session_id?access_key=", accessKey, "&secret_key=", secretKey});
}

std::string tokenUrl(std::string_view httpsHost, std::string_view accessKey, std::string_view secretKey) {
  return join({httpsHost, "/sdkapi/v2/app/get_token?access_key=", accessKey, "&secret_key=", secretKey});
}

// One function for the request and the log, so the two cannot name different paths. The view
// points at a literal and stays valid.
std::string_view serverInfoPath() { return "/sdk/config/serverinfo"; }

std::string serverInfoUrl(std::string_view httpsHost, std::string_view token) {
  // The token is quoted as JSON first and the whole object escaped afterwards, so its braces and
  // quotes travel inside the value of client_info.
  const std::string clientInfo = "{\"access_tocken\":" + util::jsonQuoteHtmlSafe(token) + "}";
  return join({httpsHost, serverInfoPath(), "?uri_encode=yes&is_use_cascade=false&client_info=",
               util::queryEscape(clientInfo)});
}

std::string boxListUrl(std::string_view httpsHost, std::string_view sessionId) {
  return join({httpsHost, "/cluster/box/get?session_id=", sessionId, "&site_id=1"});
}

std::string boxConfigUrl(std::string_view httpsHost, std::string_view sessionId, std::string_view boxCode) {
  // Escaped, the box code can only ever be the value of box_code.
  return join({httpsHost, "/cluster/box/get_config?session_id=", sessionId, "&box_code=", util::queryEscape(boxCode)});
}

std::string hostUrl(std::string_view host, bool https) { return join({https ? "https://" : "http://", host}); }

std::string gatePath(std::string_view pathPrefix) { return join({pathPrefix, "/gate/ws"}); }

// The outcomes are tested in the order they can occur: no response, an unreadable body, then the
// decoding.
Reply get(net::Network& network, const std::string& url, bool isCertified) {
  using log::Release;
  using util::Arg;
  auto rsp = network.http({net::HttpProfile::BoxTls, isCertified, 0, 0})->get(url);
  Reply out;
  out.url = url;
  if (rsp.outcome == net::HttpOutcome::RequestFailed) {
    Release("url:%v, clientGet err:%v", url, Arg::error(rsp.error));
    out.error = rsp.error;
    out.cause = rsp.failure;
    return out;
  }
  // A status other than 200 is logged but is not an error: a 500 whose body is a JSON object still
  // comes back in out.object.
  if (rsp.status != 200) Release("url:%v, status:%v", url, rsp.statusLine);
  if (rsp.outcome == net::HttpOutcome::BodyReadFailed) {
    Release("url:%v, respBody err:%v", url, Arg::error(rsp.error));
    out.error = rsp.error;
    out.cause = rsp.failure;
    return out;
  }
  // A body that is no JSON object leaves object and error both empty and logs nothing here, so a
  // caller has to test for both.
  out.object = util::decodeObject(rsp.body);
  return out;
}

Reply getServiceStatus(const Client& c, std::string_view hosts, std::string_view service) {
  return get(c.network, serviceStatusUrl(hosts, service), c.isCertified);
}

Reply getServicePorts(const Client& c, std::string_view httpHost) {
  return get(c.network, servicePortsUrl(httpHost), c.isCertified);
}

Reply getPortStatus(const Client& c, std::string_view httpsHost) {
  return get(c.network, portStatusUrl(httpsHost), c.isCertified);
}

Reply getNetworkAddresses(const Client& c, std::string_view httpsHost) {
  return get(c.network, networkAddressesUrl(httpsHost), c.isCertified);
}

Reply getSessionId(const Client& c, std::string_view httpsHost, std::string_view accessKey, std::string_view secretKey) {
  return get(c.network, sessionIdUrl(httpsHost, accessKey, secretKey), c.isCertified);
}

Reply getBoxConfig(const Client& c, std::string_view httpsHost, std::string_view sessionId, std::string_view boxCode) {
  return get(c.network, boxConfigUrl(httpsHost, sessionId, boxCode), c.isCertified);
}

}  // namespace vantor::api
