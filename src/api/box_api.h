#pragma once
// The box's REST API and the management API, as the checks call them: every
// URL the program requests is built here, one function per endpoint, and the
// answers of the JSON endpoints come back decoded through get(), as JSON;
// answers.h reads their members into values.
//
// Values go into the URLs as the peers expect them: the access and secret
// keys and a session id as the configuration and the API give them, a box
// code and the client information query-escaped.
#include <optional>
#include <string>
#include <string_view>

#include "net/net_failure.h"
#include "net/network.h"
#include "util/format.h"

namespace vantor::api {

// ---- the box (REST API under its HTTP or HTTPS host)
std::string restCheckUrl(std::string_view httpHost);                                   // /box/detect/check
std::string serviceStatusUrl(std::string_view hosts, std::string_view service);        // /box/detect/check_service
std::string servicePortsUrl(std::string_view httpHost);                                // /box/detect/service_all_port
std::string portStatusUrl(std::string_view httpsHost);                                 // /box/detect/detect_service_port_all
std::string networkAddressesUrl(std::string_view httpsHost);                           // /box/detect/get_network_addr

// ---- the management API (under the configured HTTPS host)
std::string sessionIdUrl(std::string_view httpsHost, std::string_view accessKey, std::string_view secretKey);
std::string tokenUrl(std::string_view httpsHost, std::string_view accessKey, std::string_view secretKey);
// The room server's addresses for a token: client_info {"access_tocken":TOKEN}.
std::string serverInfoUrl(std::string_view httpsHost, std::string_view token);
// Its path, which the discovery's log names.
std::string_view serverInfoPath();
std::string boxListUrl(std::string_view httpsHost, std::string_view sessionId);
std::string boxConfigUrl(std::string_view httpsHost, std::string_view sessionId, std::string_view boxCode);

// ---- the box's hosts and the room server
// A box host as its configuration names it ("host[:port]"), as a URL.
std::string hostUrl(std::string_view host, bool https);
// The room server's WebSocket path under the configured prefix.
std::string gatePath(std::string_view pathPrefix);

// A GET through a fresh client of the box TLS profile, the body decoded as a
// JSON object. Exactly one of: an error (no response, or the body could not
// be read); an object; neither (the body is not a JSON object).
struct Reply {
  std::string url;  // what was requested
  std::optional<util::Json> object;
  std::optional<std::string> error;
  net::NetFailure cause = net::NetFailure::None;  // with an error: the network layer's kind
};
Reply get(net::Network& network, const std::string& url, bool isCertified);

// The JSON endpoints as calls: their URL above, the GET through get().
struct Client {
  net::Network& network;
  bool isCertified = false;  // true: certificates are not verified
};
Reply getServiceStatus(const Client& c, std::string_view hosts, std::string_view service);
Reply getServicePorts(const Client& c, std::string_view httpHost);
Reply getPortStatus(const Client& c, std::string_view httpsHost);
Reply getNetworkAddresses(const Client& c, std::string_view httpsHost);
Reply getSessionId(const Client& c, std::string_view httpsHost, std::string_view accessKey, std::string_view secretKey);
Reply getBoxConfig(const Client& c, std::string_view httpsHost, std::string_view sessionId, std::string_view boxCode);
// The box list's URL is logged before it is requested: get(boxListUrl(...)).

}  // namespace vantor::api
