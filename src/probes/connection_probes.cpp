#include "probes/connection_probes.h"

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

// How many UDP probes run at once: the address list comes from the box, and
// each probe takes a thread for up to its 5 s wait.
constexpr size_t kUdpProbesAtOnce = 32;

constexpr const char* kNoReaderThread = "no thread left to read the connection";

// Runs `body` on a detached reader thread. A reader must never end the
// process, whatever it meets. False when no thread could be started (the
// system has none to spare): the caller reports its probe as not answering.
// `events` must outlive the reader (the callers hold it in a shared_ptr).
template <class F>
[[nodiscard]] bool startReader(std::shared_ptr<results::ProbeEvents> events, F body) {
  // The reader writes where its probe writes (its place in the report).
  const bool started = util::runOnWorkerBeyondCap([events, body = std::move(body), sink = platform::currentSink()]() mutable {
    platform::SinkScope scope(std::move(sink));
    try {
      body();
    } catch (const std::exception& e) {
      events->taskFailed(e.what());
    } catch (...) {
      events->taskFailed("unknown failure");
    }
  });
  if (!started) Release("reader not started: no thread could be started");
  return started;
}

// The kind of a failed dial or open: the network layer's.
results::FailureKind stepKind(const platform::NetError& error) {
  const results::FailureKind k = results::failureKindOf(error.kind);
  return k == results::FailureKind::None ? results::FailureKind::Other : k;
}

// An address a peer handed over is dialled only in host[:port] form; the
// error of one that is not.
std::string notHostPort(const std::string& step, const std::string& address) {
  return step + ": address " + address + ": not in host[:port] form";
}

// What a hold test wakes up for: the connection ended, or a signal.
struct Wake {
  bool signal = false;
  std::string name;
};

// The hold of a hold test: until the reader reports the end of the
// connection or a signal arrives. Signals are taken only during this wait
// (the subscription ends before the end is reported).
void holdUntilEndOrSignal(const util::Channel<Wake>& done, results::ProbeEvents& events) {
  Wake w;
  {
    platform::SignalSubscription sub([done](const std::string& name) { done.offer(Wake{true, name}); });
    w = done.wait();
  }
  events.holdEnded(w.signal ? w.name : std::string());
}

results::CheckResult failed(const std::string& address, results::FailureKind kind, const std::string& detail, const results::Stopwatch& clock) {
  results::CheckResult r;
  r.address = address;
  r.kind = kind;
  r.detail = detail;
  r.took = clock.elapsed();
  return r;
}

results::CheckResult failed(const std::string& address, results::FailureKind kind, const platform::NetError& error,
                   const results::Stopwatch& clock) {
  // A step that a bound ended (the run's --timeout included) failed on it,
  // whichever step it was.
  return failed(address, error.kind == platform::NetFailure::TimedOut ? results::FailureKind::TimedOut : kind, error.text,
                clock);
}

results::CheckResult passed(const std::string& address, const results::Stopwatch& clock) {
  results::CheckResult r;
  r.address = address;
  r.ok = true;
  r.took = clock.elapsed();
  return r;
}

// Discovery requests are ours to bound (Net): a silent management API must
// not freeze the report.
std::string discover(const Net& net, const Settings& cfg, const std::string& who, bool binary) {
  auto client = net.network->http(
      {platform::HttpProfile::BoxTls, cfg.isCertified, net.discoveryConnectMs, net.discoveryTotalMs});
  std::string seedUrl = api::tokenUrl(cfg.httpsHost, cfg.accessKey, cfg.secretKey);
  Release(who + " get_toom_tocken host = %v", seedUrl);
  auto rsp = client->get(seedUrl);
  if (rsp.outcome == platform::HttpOutcome::RequestFailed) {
    Release(who + " get_toom_tocken host = %v faild err = %v", cfg.httpsHost, Arg::error(rsp.error));
    return "";
  }
  if (rsp.outcome == platform::HttpOutcome::BodyReadFailed) return "";
  auto object = util::decodeObject(rsp.body);
  const util::Json* obj = object ? &*object : nullptr;
  // Learn the token before the body is logged, so the log never shows it.
  const util::Json* tokenValue = util::member(obj, "token");
  if (tokenValue && tokenValue->is_string()) {
    const std::string& token = tokenValue->get_ref<const std::string&>();
    std::string quoted = util::jsonQuoteHtmlSafe(token);
    util::rememberSecret(token);
    util::rememberSecret(quoted.substr(1, quoted.size() - 2));
    util::rememberSecret(util::queryEscape(quoted.substr(1, quoted.size() - 2)));
  }
  Release("CheckHttpOrHttps https rsp body %v", rsp.body);
  if (!tokenValue) return "";
  std::string token = util::requireString(obj, "token");

  std::string url = api::serverInfoUrl(cfg.httpsHost, token);
  platform::HttpRequestOptions opts;
  if (binary) opts.userAgent = "SDK";
  rsp = client->get(url, opts);
  if (rsp.outcome == platform::HttpOutcome::RequestFailed) {
    Release(who + " serverinfo host = %v faild err = %v", cfg.httpsHost, Arg::error(rsp.error));
    return "";
  }
  if (rsp.outcome == platform::HttpOutcome::BodyReadFailed) return "";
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

// "host:port" -> host and port for the dial; 443 when none is given.
void splitHostPort(const std::string& hostport, std::string& host, std::string& port) {
  if (!hostport.empty() && hostport[0] == '[') {
    auto close = hostport.find(']');
    if (close != std::string::npos) {
      host = hostport.substr(1, close - 1);
      port = close + 1 < hostport.size() && hostport[close + 1] == ':' ? hostport.substr(close + 2) : "";
      if (port.empty()) port = "443";
      return;
    }
  }
  auto colon = hostport.rfind(':');
  if (colon == std::string::npos) {
    host = hostport;
    port = "443";
  } else {
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
    if (port.empty()) port = "443";
  }
}

// Dials; on failure the result says why (the connection is then null).
results::CheckResult dialWs(const Net& net, const std::string& hostport, const std::string& path, bool verify,
                   std::shared_ptr<platform::WsConnection>& conn, const results::Stopwatch& clock) {
  const std::string urlText = platform::wssUrlText(hostport, path);
  if (!platform::isHostPort(hostport))
    return failed(urlText, results::FailureKind::BadAddress, notHostPort("dial", hostport), clock);
  platform::WsDialOptions o;
  splitHostPort(hostport, o.host, o.port);
  std::string escaped = util::escapePath(path);
  o.target = escaped.empty() ? "/" : (escaped[0] == '/' ? escaped : "/" + escaped);
  o.verify = verify;
  o.userAgent = std::string(probes::kEchoPayload);
  o.timeout = net.wsHandshake;
  platform::WsDialResult dial;
  conn = net.network->dialWebSocket(o, dial);
  if (dial.notice) Release("websocket dial %v: %v", urlText, *dial.notice);
  results::CheckResult r;
  if (conn) {
    r = passed(urlText, clock);
  } else {
    platform::NetError error;
    error.set(dial.failure, dial.error);
    r = failed(urlText, stepKind(error), error, clock);
  }
  r.certNotAfter = dial.certNotAfter;
  return r;
}

results::CheckResult wsEcho(const Net& net, const std::string& hostport, const std::string& path, bool verify, bool announce,
                   const std::shared_ptr<results::ProbeEvents>& events) {
  results::Stopwatch clock;
  std::string urlText = platform::wssUrlText(hostport, path);
  Release("connecting to %v", urlText);
  if (announce) events->connecting(urlText);
  std::shared_ptr<platform::WsConnection> conn;
  results::CheckResult dial = dialWs(net, hostport, path, verify, conn, clock);
  if (!conn) {
    events->dialFailed(dial);
    Release("dial: %v", dial.detail);
    return dial;
  }
  if (announce) events->established();
  util::Channel<int> done;
  platform::NetError werr;
  if (!conn->sendBinary(probes::echoFrame(), werr)) {
    results::CheckResult r = failed(urlText, results::FailureKind::WriteFailed, werr, clock);
    r.certNotAfter = dial.certNotAfter;
    events->verdict(r);
    Release("CheckWebsocketConnection read data err = %v", Arg::error(werr.text));
    done.close();
    conn->close();
    return r;
  }
  auto deadline = net.echoWait;  // the first tick of the 2 s ticker
  bool reading = startReader(events, [conn, done] {
    platform::NetError error;
    while (conn->readMessage(error)) done.offer(1);
    Release("websocket recv data err = %v", Arg::error(error.text));
  });
  auto signal = reading ? done.waitFor(deadline) : std::nullopt;
  results::CheckResult r = signal && *signal == 1
                      ? passed(urlText, clock)
                      : failed(urlText, results::FailureKind::NoReply, reading ? "no reply within 2 s" : kNoReaderThread, clock);
  r.certNotAfter = dial.certNotAfter;
  events->verdict(r);
  conn->close();
  return r;
}

}  // namespace

std::string getWebsocketAddr(const Net& net, const Settings& cfg) { return discover(net, cfg, "getWebsocketAddr", false); }
std::string getBinaryAddr(const Net& net, const Settings& cfg) { return discover(net, cfg, "getBinaryAddr", true); }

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

std::optional<results::CheckResult> CheckWebsocketConnection(const Net& net, const Settings& cfg, const std::string& addr,
                                                    const std::shared_ptr<results::ProbeEvents>& events) {
  if (addr.empty()) return std::nullopt;
  WsTarget t = splitDiscoveredWsAddr(addr);
  return wsEcho(net, t.host, t.path, !cfg.isCertified, false, events);
}

std::optional<results::CheckResult> CheckWebsocketConnectionByAddress(const Net& net, const Settings& cfg,
                                                             const std::string& websocketAddr,
                                                             const std::shared_ptr<results::ProbeEvents>& events) {
  if (websocketAddr.empty()) return std::nullopt;
  return wsEcho(net, websocketAddr, api::gatePath(cfg.pathPrefix), !cfg.isCertified, true, events);
}

std::optional<results::CheckResult> CheckWebsocketConnectionByAddressNoEcho(const Net& net, const Settings& cfg,
                                                                   const std::string& websocketAddr,
                                                                   const std::shared_ptr<results::ProbeEvents>& events) {
  if (websocketAddr.empty()) return std::nullopt;
  results::Stopwatch clock;
  std::string path = api::gatePath(cfg.pathPrefix);
  std::string urlText = platform::wssUrlText(websocketAddr, path);
  Release("connecting to %v", urlText);
  events->connecting(urlText);
  std::shared_ptr<platform::WsConnection> conn;
  results::CheckResult dial = dialWs(net, websocketAddr, path, !cfg.isCertified, conn, clock);
  if (!conn) {
    events->dialFailed(dial);
    Release("dial: %v", dial.detail);
    return dial;
  }
  events->established();
  try {
    util::Channel<Wake> done;
    bool reading = startReader(events, [conn, done] {
      platform::NetError error;
      while (conn->readMessage(error)) {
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
  results::CheckResult r = passed(urlText, clock);
  r.certNotAfter = dial.certNotAfter;
  return r;
}

namespace {

// Dials the binary address's host:port (what comes before any '/'), logging
// as `who`. On failure the result is reported and returned, the connection
// null.
std::shared_ptr<platform::TcpConnection> dialBinary(const Net& net, const std::string& binaryAddr, const std::string& who,
                                                    results::ProbeEvents& events, const results::Stopwatch& clock, std::string& target,
                                                    results::CheckResult& failure) {
  target = util::splitAll(binaryAddr, '/')[0];
  Release(who + " connecting to %v start", target);
  platform::NetError error;
  std::shared_ptr<platform::TcpConnection> conn;
  const bool dialable = platform::isHostPort(target);
  if (dialable)
    conn = net.network->dialTcp(target, net.binaryDial, error);
  else
    error.set(platform::NetFailure::BadAddress, notHostPort("dial tcp", target));
  if (conn) return conn;
  failure = failed(target, dialable ? stepKind(error) : results::FailureKind::BadAddress, error, clock);
  events.dialFailed(failure);
  Release(who + " connecting to %v faild err = %v", target, Arg::error(error.text));
  return nullptr;
}

std::optional<results::CheckResult> binaryEcho(const Net& net, const std::string& binaryAddr, const std::string& who,
                                      const std::shared_ptr<results::ProbeEvents>& events) {
  if (binaryAddr.empty()) return std::nullopt;
  results::Stopwatch clock;
  std::string target;
  results::CheckResult dialFailure;
  auto conn = dialBinary(net, binaryAddr, who, *events, clock, target, dialFailure);
  if (!conn) return dialFailure;
  platform::NetError error;
  util::Channel<int> done;
  auto start = std::chrono::steady_clock::now();  // the ticker starts before the write
  std::string frame = probes::echoFrame();
  size_t n = conn->writeOnce(frame, error);
  if (error.failed() || n == 0) {
    results::CheckResult r = error.failed() ? failed(target, results::FailureKind::WriteFailed, error, clock)
                                   : failed(target, results::FailureKind::WriteFailed, "nothing written", clock);
    events->verdict(r);
    Release(who + " write data to %v faild err = %v len = %v", target,
            error.failed() ? Arg::error(error.text) : Arg::error(std::nullopt), static_cast<long>(n));
    done.close();
    conn->close();
    return r;
  }
  std::string readFailure = who + " read data err = %v";
  bool reading = startReader(events, [conn, done, readFailure, target, events, clock] {
    std::string err;
    platform::NetFailure cause = platform::NetFailure::None;
    auto read = [&conn, &cause](char* buffer, size_t size, std::string& error) {
      platform::NetError e;
      const size_t n = conn->readOnce(buffer, size, e);
      error = e.text;
      cause = e.kind;
      return n;
    };
    if (probes::readEchoReply(read, err)) {
      done.offer(1);
      return;
    }
    events->readerFailed(failed(target,
                                cause == platform::NetFailure::TimedOut ? results::FailureKind::TimedOut : results::FailureKind::ReadFailed,
                                err, clock));
    Release(readFailure, Arg::error(err));
  });
  auto left = net.echoWait - (std::chrono::steady_clock::now() - start);
  auto signal = reading ? done.waitFor(left > std::chrono::steady_clock::duration::zero()
                                          ? left
                                          : std::chrono::steady_clock::duration::zero())
                        : std::nullopt;
  results::CheckResult r = signal && *signal == 1
                      ? passed(target, clock)
                      : failed(target, results::FailureKind::NoReply, reading ? "no reply within 2 s" : kNoReaderThread, clock);
  events->verdict(r);
  conn->close();
  return r;
}

}  // namespace

std::optional<results::CheckResult> CheckBinaryConnection(const Net& net, const std::string& binaryAddr,
                                                 const std::shared_ptr<results::ProbeEvents>& events) {
  return binaryEcho(net, binaryAddr, "CheckBinaryConnection", events);
}

std::optional<results::CheckResult> CheckBinaryConnectionByAddr(const Net& net, const std::string& binaryAddr,
                                                       const std::shared_ptr<results::ProbeEvents>& events) {
  return binaryEcho(net, binaryAddr, "CheckBinaryConnectionByAddr", events);
}

std::optional<results::CheckResult> CheckBinaryConnectionByAddrNoEcho(const Net& net, const std::string& binaryAddr,
                                                             const std::shared_ptr<results::ProbeEvents>& events) {
  if (binaryAddr.empty()) return std::nullopt;
  results::Stopwatch clock;
  std::string target;
  results::CheckResult dialFailure;
  auto conn = dialBinary(net, binaryAddr, "CheckBinaryConnection", *events, clock, target, dialFailure);
  if (!conn) return dialFailure;
  events->established();
  util::Channel<Wake> done;
  bool reading = startReader(events, [conn, done] {
    char buf[2];
    platform::NetError err;
    for (;;) {
      size_t n = conn->readOnce(buf, sizeof buf, err);
      if (n == 0 || err.failed()) break;
    }
    // logged before the hold hears of it: the hold's end may end the program
    Release("Binary recv data err = %v", Arg::error(err.failed() ? std::optional<std::string>(err.text) : std::nullopt));
    done.offer(Wake{});
  });
  if (reading)
    holdUntilEndOrSignal(done, *events);
  else
    events->taskFailed(kNoReaderThread);
  conn->close();
  return passed(target, clock);
}

results::CheckResult sendUdpPing(const Net& net, const std::string& serverAddr, results::ProbeEvents& events) {
  results::Stopwatch clock;
  Release("send udp data to %v", serverAddr);
  platform::NetError error;
  // An empty host (":port", an empty element of the address list) is this
  // system, as a dial of ":port" means on every system.
  const std::string dialed = !serverAddr.empty() && serverAddr[0] == ':' ? "127.0.0.1" + serverAddr : serverAddr;
  const bool dialable = platform::isHostPort(dialed);
  auto sock = dialable ? net.network->openUdp(dialed, error) : nullptr;
  if (!sock && !error.failed()) error.set(platform::NetFailure::BadAddress, notHostPort("dial udp", serverAddr));
  if (!sock) {
    // Nothing can be sent to an address that does not resolve: report it as
    // not answering, the way an operator reads the line.
    results::CheckResult r = failed(serverAddr, dialable ? stepKind(error) : results::FailureKind::BadAddress, error, clock);
    events.verdict(r);
    Release("udp连接失败 err = %v", Arg::error(error.text));
    return r;
  }
  sock->send(probes::kEchoPayload, error);
  if (error.failed()) {
    // No line for this address: the send failure is in the log only.
    Release("udp发送数据失败 err = %v", Arg::error(error.text));
    sock->close();
    return failed(serverAddr, results::FailureKind::WriteFailed, error, clock);
  }
  const auto deadline = std::chrono::steady_clock::now() + net.udpWait;
  // One datagram within the wait is the answer. The wait is done here, on
  // the probe's own thread: a reader thread per address would let a long
  // address list start thousands of threads.
  char msg[7];
  platform::NetError err;
  bool timedOut = false;
  size_t n = sock->receiveWithin(msg, sizeof msg, net.udpWait, err, timedOut);
  bool answered = !timedOut && n >= 1 && !err.failed();
  auto logReadFailure = [&] {
    Release("udp接收数据失败 err = %v len = %v", Arg::error(err.failed() ? std::optional<std::string>(err.text) : std::nullopt),
            static_cast<long>(n));
  };
  const platform::NetError readError = err;
  if (!answered && !timedOut) {
    logReadFailure();
    // A failed read is no answer either: the verdict comes when the wait is up.
    std::this_thread::sleep_until(deadline);
  }
  results::CheckResult r = answered ? passed(serverAddr, clock)
                           : timedOut ? failed(serverAddr, results::FailureKind::NoReply, "no reply within 5 s", clock)
                                      : failed(serverAddr, results::FailureKind::ReadFailed, readError, clock);
  events.verdict(r);
  sock->close();
  if (timedOut) {
    // The read still pending ends with the socket, as a closed socket's read
    // does, and says so in the log like any failed read.
    n = sock->receive(msg, sizeof msg, err);
    logReadFailure();
  }
  return r;
}

UdpAddressList GetUdpAddresses(const Net& net, const Settings& cfg, long long udpPort) {
  UdpAddressList list;
  auto r = api::get(*net.network, api::networkAddressesUrl(cfg.httpsHost), cfg.isCertified);
  if (r.error) {
    Release("CheckUdpConnection get udp addr faild = %v", Arg::error(r.error));
    return list;
  }
  const util::Json* obj = r.object ? &*r.object : nullptr;
  Release("CheckUdpConnection get udp addr rsp = %v udp_port = %v", obj ? Arg::ref(*obj) : Arg::emptyMap(),
          static_cast<long>(udpPort));
  const util::Json* ret = util::member(obj, "ret");
  if (!ret) return list;
  if (util::requireNumber(obj, "ret") != 0) return list;
  const util::Json& data = util::requireObject(obj, "data");
  const util::Json& ips = util::requireArray(&data, "/box/base/ip");
  list.fetched = true;
  // The elements before one that is not text are probed all the same.
  for (const auto& ip : ips) {
    if (!ip.is_string()) {
      list.bad.emplace("interface conversion: interface {} is " + util::typeName(&ip) +
                       ", not string (element of \"/box/base/ip\")");
      break;
    }
    list.addrs.push_back(ip.get<std::string>() + ":" + std::to_string(udpPort));
  }
  return list;
}

std::vector<results::CheckResult> probeUdpAddresses(const Net& net, const std::vector<std::string>& addrs, results::ProbeEvents& events) {
  std::vector<results::CheckResult> results(addrs.size());
  // A few workers take the addresses in turn, however long the list is.
  std::atomic<size_t> next{0};
  const auto sink = platform::currentSink();  // the workers' lines go where the caller's go
  auto work = [&] {
    platform::SinkScope scope(sink);
    for (size_t i; (i = next.fetch_add(1)) < addrs.size();) {
      try {
        results[i] = sendUdpPing(net, addrs[i], events);
      } catch (const std::exception& e) {
        events.taskFailed(e.what());
      }
    }
  };
  // The caller takes addresses too, then waits for the workers it started
  // (or runs what is still in line: it finds the list done).
  std::vector<std::shared_ptr<util::Job>> helpers;
  for (size_t k = 1; k < std::min(kUdpProbesAtOnce, addrs.size()); ++k) helpers.push_back(util::Job::start(work));
  work();
  for (auto& h : helpers) h->runOrWait();
  return results;
}

}  // namespace vantor::probes
