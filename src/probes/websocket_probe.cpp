#include "probes/websocket_probe.h"
#include "probes/probe_steps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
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
#include "util/alarm.h"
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


// Dials; on failure the result says why (the connection is then null).
results::CheckResult dialWs(const Net& net, const std::string& hostport, const std::string& path, bool verify,
                   std::shared_ptr<net::WsConnection>& conn, const results::Stopwatch& clock) {
  const std::string urlText = net::wssUrlText(hostport, path);
  if (!net::isHostPort(hostport))
    return failed(urlText, results::FailureKind::BadAddress, notHostPort("dial", hostport), clock);
  net::WsDialOptions o;
  const net::HostPort hp = net::webSocketHostPort(hostport);
  o.host = hp.host;
  o.port = hp.port;
  std::string escaped = util::escapePath(path);
  o.target = escaped.empty() ? "/" : (escaped[0] == '/' ? escaped : "/" + escaped);
  o.verify = verify;
  o.userAgent = std::string(kEchoPayload);
  o.timeout = net.wsHandshake;
  net::WsDialResult dial = net.network->dialWebSocket(o);
  conn = std::move(dial.connection);
  if (dial.notice) Release("websocket dial %v: %v", urlText, *dial.notice);
  results::CheckResult r = conn ? passed(urlText, clock) : failed(urlText, stepKind(dial.error), dial.error, clock);
  r.certNotAfter = dial.certNotAfter;
  r.chainNotAfter = dial.chainNotAfter;
  return r;
}

void wsEcho(const Net& net, const std::string& hostport, const std::string& path, bool verify, bool announce,
            const std::shared_ptr<results::ProbeEvents>& events) {
  results::Stopwatch clock;
  std::string urlText = net::wssUrlText(hostport, path);
  Release("connecting to %v", urlText);
  if (announce) events->connecting(urlText);
  std::shared_ptr<net::WsConnection> conn;
  results::CheckResult dial = dialWs(net, hostport, path, verify, conn, clock);
  if (!conn) {
    events->dialFailed(dial);
    Release("dial: %v", dial.detail);
    return;
  }
  if (announce) events->established();
  if (const net::NetError werr = conn->sendBinary(echoFrame()); werr.failed()) {
    results::CheckResult r = failed(urlText, results::FailureKind::WriteFailed, werr, clock);
    r.certNotAfter = dial.certNotAfter;
    r.chainNotAfter = dial.chainNotAfter;
    events->verdict(r);
    Release("CheckWebsocketConnection read data err = %v", Arg::error(werr.text));
    conn->close();
    return;
  }
  // The first tick of the 2 s ticker. The reply is read here until then:
  // the alarm closes the connection, which ends the read.
  const auto waitEnd = std::chrono::steady_clock::now() + net.echoWait;
  util::Alarm alarm(waitEnd, [conn] { conn->close(); });
  if (!alarm.armed()) {
    results::CheckResult r = failed(urlText, results::FailureKind::NoReply, kNoReaderThread, clock);
    r.certNotAfter = dial.certNotAfter;
    r.chainNotAfter = dial.chainNotAfter;
    events->verdict(r);
    conn->close();
    return;
  }
  net::NetError error = conn->readMessage();
  const bool replied = !error.failed();
  const bool endedEarly = !replied && !alarm.rang();
  if (endedEarly) {
    // The read failed before the wait was over (the peer ended it): the log
    // says so at once, the probe's line follows when the wait is over.
    Release("websocket recv data err = %v", Arg::error(error.text));
    std::this_thread::sleep_until(waitEnd);
  }
  results::CheckResult r = replied ? passed(urlText, clock)
                                   : failed(urlText, results::FailureKind::NoReply, "no reply within 2 s", clock);
  r.certNotAfter = dial.certNotAfter;
  r.chainNotAfter = dial.chainNotAfter;
  events->verdict(r);
  conn->close();
  if (!endedEarly) {
    // The connection is read to its end, which the close has made: what
    // was left of the peer's messages, then why the reading ended.
    if (replied)
      while (!(error = conn->readMessage()).failed()) {
      }
    Release("websocket recv data err = %v", Arg::error(error.text));
  }
}

}  // namespace

WsTarget splitDiscoveredWsAddr(const std::string& addr) {
  auto addrs = util::splitAll(addr, '/');
  std::string first = addrs[0];
  if (!first.empty() && first[0] == '[') {
    // "[v6]:port": the colons inside the brackets are the address's own.
    auto close = first.find(']');
    if (close != std::string::npos && close + 2 == first.size() && first[close + 1] == ':') first += "443";
  } else if (!first.empty()) {
    auto ports = util::splitAll(first, ':');
    if (ports.size() >= 2 && ports[1].empty()) first += "443";
  }
  // An address without any path is dialled like "host:port/".
  return {first, addrs.size() >= 2 ? addrs[1] : ""};
}

void CheckWebsocketConnection(const Net& net, const Settings& cfg, const std::string& addr,
                              const std::shared_ptr<results::ProbeEvents>& events) {
  if (addr.empty()) return;
  WsTarget t = splitDiscoveredWsAddr(addr);
  wsEcho(net, t.host, t.path, !cfg.isCertified, false, events);
}

void CheckWebsocketConnectionByAddress(const Net& net, const Settings& cfg, const std::string& websocketAddr,
                                       const std::shared_ptr<results::ProbeEvents>& events) {
  if (websocketAddr.empty()) return;
  wsEcho(net, websocketAddr, api::gatePath(cfg.pathPrefix), !cfg.isCertified, true, events);
}

void CheckWebsocketConnectionByAddressNoEcho(const Net& net, const Settings& cfg, const std::string& websocketAddr,
                                             const std::shared_ptr<results::ProbeEvents>& events) {
  if (websocketAddr.empty()) return;
  results::Stopwatch clock;
  std::string path = api::gatePath(cfg.pathPrefix);
  std::string urlText = net::wssUrlText(websocketAddr, path);
  Release("connecting to %v", urlText);
  events->connecting(urlText);
  std::shared_ptr<net::WsConnection> conn;
  results::CheckResult dial = dialWs(net, websocketAddr, path, !cfg.isCertified, conn, clock);
  if (!conn) {
    events->dialFailed(dial);
    Release("dial: %v", dial.detail);
    return;
  }
  events->established();
  try {
    util::Channel<Wake> done;
    bool reading = startReader(events, [conn, done] {
      net::NetError error;
      while (!(error = conn->readMessage()).failed()) {
      }
      // logged before the hold hears of it: the hold's end may end the program
      Release("websocket recv data err = %v", Arg::error(error.text));
      done.offer(Wake{});
    });
    if (reading)
      holdUntilEndOrSignal(done, *events);
    else
      events->taskFailed(kNoReaderThread);
  } catch (const std::exception& e) {
    events->taskFailed(e.what());
  }
  conn->close();
}

}  // namespace vantor::probes
