#include "probes/discovery.h"
#include "probes/probe_steps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <vector>

#include "probes/http_probes.h"
#include "api/box_api.h"
#include "log/log.h"
#include "os/console.h"
#include "net/http.h"
#include "os/signals.h"
#include "net/socket.h"
#include "net/websocket.h"
#include "probes/binary_wire.h"
#include "util/channel.h"
#include "util/decode.h"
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
  auto object = util::decodeObject(rsp.body);
  const util::Json* obj = object ? &*object : nullptr;
  // Learn the token before the body is logged, so the log never shows it.
  const util::Json* tokenValue = util::member(obj, "token");
  if (tokenValue && tokenValue->is_string()) {
    const std::string& token = tokenValue->get_ref<const std::string&>();
    std::string quoted = util::jsonQuoteHtmlSafe(token);
    net.secrets->remember(token);
    net.secrets->remember(quoted.substr(1, quoted.size() - 2));
    net.secrets->remember(util::queryEscape(quoted.substr(1, quoted.size() - 2)));
  }
  Release("CheckHttpOrHttps https rsp body %v", rsp.body);
  if (!tokenValue) return "";
  std::string token = util::requireString(obj, "token");

  std::string url = api::serverInfoUrl(cfg.httpsHost, token);
  net::HttpRequestOptions opts;
  if (binary) opts.userAgent = "SDK";
  rsp = client->get(url, opts);
  if (rsp.outcome == net::HttpOutcome::RequestFailed) {
    Release(who + " serverinfo host = %v faild err = %v", cfg.httpsHost, Arg::error(rsp.error));
    return "";
  }
  if (rsp.outcome == net::HttpOutcome::BodyReadFailed) return "";
  auto info = util::decodeObject(rsp.body);
  if (binary) Release("/sdk/config/serverinfo rsp = %v", rsp.body);
  const util::Json* infoObj = info ? &*info : nullptr;
  if (!util::member(infoObj, "room_server")) return "";
  const util::Json& room = util::requireObject(infoObj, "room_server");
  std::string protocol = util::requireString(&room, "protocol");
  std::string uri = util::requireString(&room, "uri");
  Release(who + " protocol =  %v url = %v", protocol, uri);
  return uri;
}

}  // namespace

std::string getWebsocketAddr(const Net& net, const Settings& cfg) { return discover(net, cfg, "getWebsocketAddr", false); }
std::string getBinaryAddr(const Net& net, const Settings& cfg) { return discover(net, cfg, "getBinaryAddr", true); }

}  // namespace vantor::probes
