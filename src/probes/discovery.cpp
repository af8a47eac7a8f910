#include "probes/discovery.h"
#include "probes/probe_steps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <vector>

#include "probes/http_probes.h"
#include "api/answers.h"
#include "log/log.h"
#include "os/console.h"
#include "net/http.h"
#include "os/signals.h"
#include "net/socket.h"
#include "net/websocket.h"
#include "probes/binary_wire.h"
#include "util/channel.h"
#include "util/failure.h"
#include "util/mask.h"
#include "net/endpoint.h"
#include "util/text.h"
#include "util/workers.h"

namespace vantor::probes {

using log::Release;
using util::Arg;

namespace {

using namespace std::chrono_literals;

// Discovery requests are ours to bound (Net): a silent management API must
// not freeze the report.
std::string discover(const Net& net, const Settings& cfg, const std::string& who, bool binary) {
  auto client = net.network->http(
      {net::HttpProfile::BoxTls, cfg.isCertified, net.discoveryConnectMs, net.discoveryTotalMs});
  std::string seedUrl = api::tokenUrl(cfg.httpsHost, cfg.accessKey, cfg.secretKey);
  Release(who + " get_toom_tocken host = %v", seedUrl);
  auto rsp = client->get(seedUrl);
  if (rsp.outcome == net::HttpOutcome::RequestFailed) {
    Release(who + " get_toom_tocken host = %v faild err = %v", cfg.httpsHost, Arg::error(rsp.error));
    return "";
  }
  if (rsp.outcome == net::HttpOutcome::BodyReadFailed) return "";
  const api::TokenAnswer seed = api::decodeToken(rsp.body);
  // Learn the token before the body is logged, so the log never shows it.
  if (seed.token.ok() && seed.token.get()) {
    const std::string& token = *seed.token.get();
    std::string quoted = util::jsonQuoteHtmlSafe(token);
    net.secrets->remember(token);
    net.secrets->remember(quoted.substr(1, quoted.size() - 2));
    net.secrets->remember(util::queryEscape(quoted.substr(1, quoted.size() - 2)));
  }
  Release("CheckHttpOrHttps https rsp body %v", rsp.body);
  const std::optional<std::string>& token = seed.token.get();  // a token that is not text raises here
  if (!token) return "";

  std::string url = api::serverInfoUrl(cfg.httpsHost, *token);
  net::HttpRequestOptions opts;
  if (binary) opts.userAgent = "SDK";
  rsp = client->get(url, opts);
  if (rsp.outcome == net::HttpOutcome::RequestFailed) {
    Release(who + " serverinfo host = %v faild err = %v", cfg.httpsHost, Arg::error(rsp.error));
    return "";
  }
  if (rsp.outcome == net::HttpOutcome::BodyReadFailed) return "";
  if (binary) Release(std::string(api::serverInfoPath()) + " rsp = %v", rsp.body);
  const api::ServerInfo info = api::decodeServerInfo(rsp.body);
  if (!info.roomServer) return "";
  Release(who + " protocol =  %v url = %v", info.roomServer->protocol, info.roomServer->uri);
  return info.roomServer->uri;
}

}  // namespace

std::string getWebsocketAddr(const Net& net, const Settings& cfg) { return discover(net, cfg, "getWebsocketAddr", false); }
std::string getBinaryAddr(const Net& net, const Settings& cfg) { return discover(net, cfg, "getBinaryAddr", true); }

}  // namespace vantor::probes
