#include "check_model/check_connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "check_model/check_http.h"
#include "config/config.h"
#include "log/log.h"
#include "platform/console.h"
#include "platform/http.h"
#include "platform/signals.h"
#include "platform/socket.h"
#include "platform/websocket.h"
#include "support/binary_reply.h"
#include "support/channel.h"
#include "support/decode.h"
#include "support/failure.h"
#include "support/mask.h"
#include "support/text.h"

namespace vantor::check_model {

using config::ServerConfig;
using log::Release;
using platform::printLine;
using support::Arg;

namespace {

using namespace std::chrono_literals;

// Discovery requests are ours to bound: a silent management API must not
// freeze the report.
constexpr long kDiscoveryConnectMs = 10000;
constexpr long kDiscoveryTotalMs = 30000;
constexpr auto kEchoWait = 2s;
constexpr auto kUdpWait = 5s;
constexpr auto kBinaryDialTimeout = 3s;
constexpr auto kWsHandshakeTimeout = 45s;

// How many UDP probes run at once: the address list comes from the box, and
// each probe takes a thread for up to its 5 s wait.
constexpr size_t kUdpProbesAtOnce = 32;

// Runs `body` on a detached reader thread. A reader must never end the
// process, whatever it meets. False when no thread could be started (the
// system has none to spare): the caller reports its probe as not answering.
template <class F>
[[nodiscard]] bool startReader(F body) {
  try {
    std::thread([body = std::move(body)]() mutable {
      try {
        body();
      } catch (const std::exception& e) {
        platform::printOperands({"error = ", e.what()});
      } catch (...) {
        platform::printOperands({"error = ", "unknown failure"});
      }
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    Release("reader not started: %v", std::string(e.what()));
    return false;
  }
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
// (the subscription ends before the line is printed).
void holdUntilEndOrSignal(const support::Channel<Wake>& done) {
  Wake w;
  {
    platform::SignalSubscription sub([done](const std::string& name) { done.offer(Wake{true, name}); });
    w = done.wait();
  }
  if (w.signal)
    platform::printOperands({"接受到来自系统的信号：", w.name});
  else
    printLine("远端关闭连接");
}

std::string discover(const std::string& who, bool binary) {
  platform::HttpClient client(
      {platform::HttpProfile::BoxTls, ServerConfig.IsCertified, kDiscoveryConnectMs, kDiscoveryTotalMs});
  std::string seedUrl = ServerConfig.HttpsHost + "/sdkapi/v2/app/get_token?access_key=" + ServerConfig.AccessKey +
                        "&secret_key=" + ServerConfig.SecretKey;
  Release(who + " get_toom_tocken host = %v", seedUrl);
  auto rsp = client.get(seedUrl);
  if (rsp.outcome == platform::HttpOutcome::RequestFailed) {
    Release(who + " get_toom_tocken host = %v faild err = %v", ServerConfig.HttpsHost, Arg::error(rsp.error));
    return "";
  }
  if (rsp.outcome == platform::HttpOutcome::BodyReadFailed) return "";
  auto object = support::decodeObject(rsp.body);
  const support::Json* obj = object ? &*object : nullptr;
  // Learn the token before the body is logged, so the log never shows it.
  const support::Json* tokenValue = support::member(obj, "token");
  if (tokenValue && tokenValue->is_string()) {
    const std::string& token = tokenValue->get_ref<const std::string&>();
    std::string quoted = support::jsonQuoteHtmlSafe(token);
    support::rememberSecret(token);
    support::rememberSecret(quoted.substr(1, quoted.size() - 2));
    support::rememberSecret(support::queryEscape(quoted.substr(1, quoted.size() - 2)));
  }
  Release("CheckHttpOrHttps https rsp body %v", rsp.body);
  if (!tokenValue) return "";
  std::string token = support::requireString(obj, "token");

  std::string clientInfo = "{\"access_tocken\":" + support::jsonQuoteHtmlSafe(token) + "}";
  std::string url = ServerConfig.HttpsHost + "/sdk/config/serverinfo?uri_encode=yes&is_use_cascade=false&client_info=" +
                    support::queryEscape(clientInfo);
  platform::HttpRequestOptions opts;
  if (binary) opts.userAgent = "SDK";
  rsp = client.get(url, opts);
  if (rsp.outcome == platform::HttpOutcome::RequestFailed) {
    Release(who + " serverinfo host = %v faild err = %v", ServerConfig.HttpsHost, Arg::error(rsp.error));
    return "";
  }
  if (rsp.outcome == platform::HttpOutcome::BodyReadFailed) return "";
  auto info = support::decodeObject(rsp.body);
  if (binary) Release("/sdk/config/serverinfo rsp = %v", rsp.body);
  const support::Json* infoObj = info ? &*info : nullptr;
  if (!support::member(infoObj, "room_server")) return "";
  const support::Json& room = support::requireObject(infoObj, "room_server");
  std::string protocol = support::requireString(&room, "protocol");
  std::string uri = support::requireString(&room, "uri");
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

platform::WsDialResult dialWs(const std::string& hostport, const std::string& path,
                              std::shared_ptr<platform::WsConnection>& conn) {
  platform::WsDialResult result;
  if (!support::isHostPort(hostport)) {
    result.error = notHostPort("dial", hostport);
    return result;
  }
  platform::WsDialOptions o;
  splitHostPort(hostport, o.host, o.port);
  std::string escaped = support::escapePath(path);
  o.target = escaped.empty() ? "/" : (escaped[0] == '/' ? escaped : "/" + escaped);
  o.verify = !ServerConfig.IsCertified;
  o.userAgent = std::string(support::kEchoPayload);
  o.timeout = kWsHandshakeTimeout;
  conn = platform::WsConnection::dial(o, result);
  if (conn) result.ok = true;
  return result;
}

std::string dialFailureSuffix(const platform::WsDialResult& r) {
  bool outOfDate = r.certificateOutOfDate || r.error.find("certificate has expired") != std::string::npos;
  return outOfDate ? " 不通(证书无效)" : " 不通";
}

struct WsEchoLines {
  std::string dialFailurePrefix;  // ahead of the URL text
  std::string lineHead;           // ahead of " : 正常" and friends
  bool byAddress = false;         // prints "connecting to" and the established line
  std::string establishedWhat;    // address + path
};

void wsEcho(const std::string& hostport, const std::string& path, const WsEchoLines& lines) {
  std::string urlText = support::wssUrlText(hostport, path);
  Release("connecting to %v", urlText);
  if (lines.byAddress) platform::printOperands({"connecting to ", urlText});
  std::shared_ptr<platform::WsConnection> conn;
  auto dial = dialWs(hostport, path, conn);
  if (!conn) {
    printLine(lines.dialFailurePrefix + urlText + dialFailureSuffix(dial));
    Release("dial: %v", dial.error);
    return;
  }
  if (lines.byAddress) printLine("websocket连接建成功: " + lines.establishedWhat);
  support::Channel<int> done;
  std::string werr = conn->sendBinary(support::echoFrame());
  if (!werr.empty()) {
    printLine(lines.lineHead + " : 不通");
    Release("CheckWebsocketConnection read data err = %v", Arg::error(werr));
    done.close();
    conn->close();
    return;
  }
  auto deadline = kEchoWait;  // the first tick of the 2 s ticker
  bool reading = startReader([conn, done] {
    std::string error;
    while (conn->readMessage(error)) done.offer(1);
    Release("websocket recv data err = %v", Arg::error(error));
  });
  auto signal = reading ? done.waitFor(deadline) : std::nullopt;
  printLine(lines.lineHead + (signal && *signal == 1 ? " : 正常" : " : 不通(读取数据失败)"));
  conn->close();
}

}  // namespace

std::string getWebsocketAddr() { return discover("getWebsocketAddr", false); }
std::string getBinaryAddr() { return discover("getBinaryAddr", true); }

WsTarget splitDiscoveredWsAddr(const std::string& addr) {
  auto addrs = support::splitAll(addr, '/');
  std::string first = addrs[0];
  if (!first.empty() && first[0] == '[') {
    // "[v6]:port": the colons inside the brackets are the address's own.
    auto close = first.find(']');
    if (close != std::string::npos && close + 2 == first.size() && first[close + 1] == ':') first += "443";
  } else if (!first.empty()) {
    auto ports = support::splitAll(first, ':');
    if (ports.size() >= 2 && ports[1].empty()) first += "443";
  }
  // An address without any path is dialled like "host:port/".
  return {first, addrs.size() >= 2 ? addrs[1] : ""};
}

void CheckWebsocketConnection() {
  std::string addr = getWebsocketAddr();
  if (addr.empty()) return;
  WsTarget t = splitDiscoveredWsAddr(addr);
  WsEchoLines lines;
  lines.dialFailurePrefix = "websocket地址: ";
  lines.lineHead = "Websocket地址: " + t.host;
  wsEcho(t.host, t.path, lines);
}

void CheckWebsocketConnectionByAddress(const std::string& websocketAddr, const std::string& pathPrefix,
                                       const std::string& flag) {
  std::string printFlag = "websocket" + flag + "地址: ";
  if (websocketAddr.empty()) return;
  std::string path = pathPrefix + "/gate/ws";
  WsEchoLines lines;
  lines.dialFailurePrefix = printFlag;
  lines.lineHead = printFlag + websocketAddr + path;
  lines.byAddress = true;
  lines.establishedWhat = websocketAddr + path;
  wsEcho(websocketAddr, path, lines);
}

void CheckWebsocketConnectionByAddressNoEcho(const std::string& websocketAddr, const std::string& pathPrefix) {
  if (websocketAddr.empty()) return;
  std::string path = pathPrefix + "/gate/ws";
  std::string urlText = support::wssUrlText(websocketAddr, path);
  Release("connecting to %v", urlText);
  platform::printOperands({"connecting to ", urlText});
  std::shared_ptr<platform::WsConnection> conn;
  auto dial = dialWs(websocketAddr, path, conn);
  if (!conn) {
    printLine("websocket地址: " + urlText + dialFailureSuffix(dial));
    Release("dial: %v", dial.error);
    return;
  }
  printLine("websocket连接建成功: " + websocketAddr + path);
  try {
    support::Channel<Wake> done;
    bool reading = startReader([conn, done] {
      std::string error;
      while (conn->readMessage(error)) {
      }
      done.offer(Wake{});
      Release("websocket recv data err = %v", Arg::error(error));
    });
    if (reading)
      holdUntilEndOrSignal(done);
    else
      platform::printOperands({"error = ", "no thread left to read the connection"});
  } catch (const std::exception& e) {
    platform::printOperands({"error = ", e.what()});
  }
  conn->close();
}

namespace {

std::shared_ptr<platform::TcpConnection> dialBinary(const std::string& target, std::string& error) {
  if (!support::isHostPort(target)) {
    error = notHostPort("dial tcp", target);
    return nullptr;
  }
  return platform::TcpConnection::dial(target, kBinaryDialTimeout, error);
}

bool binaryEcho(const std::string& binaryAddr, const std::string& prefix, const std::string& who) {
  if (binaryAddr.empty()) return false;
  std::string target = support::splitAll(binaryAddr, '/')[0];
  Release(who + " connecting to %v start", target);
  std::string error;
  auto conn = dialBinary(target, error);
  if (!conn) {
    printLine(prefix + target + " : 不通");
    Release(who + " connecting to %v faild err = %v", target, Arg::error(error));
    return false;
  }
  support::Channel<int> done;
  auto start = std::chrono::steady_clock::now();  // the ticker starts before the write
  std::string frame = support::echoFrame();
  size_t n = conn->writeOnce(frame, error);
  if (!error.empty() || n == 0) {
    printLine(prefix + target + " : 不通");
    Release(who + " write data to %v faild err = %v len = %v", target,
            error.empty() ? Arg::error(std::nullopt) : Arg::error(error), static_cast<long>(n));
    done.close();
    conn->close();
    return false;
  }
  std::string lineHead = prefix + target;
  std::string readFailure = who + " read data err = %v";
  bool reading = startReader([conn, done, lineHead, readFailure] {
    std::string err;
    auto read = [&conn](char* buffer, size_t size, std::string& error) { return conn->readOnce(buffer, size, error); };
    if (support::readEchoReply(read, err)) {
      done.offer(1);
      return;
    }
    printLine(lineHead + " : 不通");
    Release(readFailure, Arg::error(err));
  });
  auto left = kEchoWait - (std::chrono::steady_clock::now() - start);
  auto signal = reading ? done.waitFor(left > std::chrono::steady_clock::duration::zero()
                                          ? left
                                          : std::chrono::steady_clock::duration::zero())
                        : std::nullopt;
  printLine(lineHead + (signal && *signal == 1 ? " : 正常" : " : 不通(读取数据失败)"));
  conn->close();
  return true;
}

}  // namespace

bool CheckBinaryConnection() {
  return binaryEcho(getBinaryAddr(), "binary地址: ", "CheckBinaryConnection");
}

bool CheckBinaryConnectionByAddr(const std::string& binaryAddr, const std::string& flag) {
  return binaryEcho(binaryAddr, "binary" + flag + "地址: ", "CheckBinaryConnectionByAddr");
}

bool CheckBinaryConnectionByAddrNoEcho(const std::string& binaryAddr) {
  if (binaryAddr.empty()) return false;
  std::string target = support::splitAll(binaryAddr, '/')[0];
  Release("CheckBinaryConnection connecting to %v start", target);
  std::string error;
  auto conn = dialBinary(target, error);
  if (!conn) {
    printLine("binary地址: " + target + " : 不通");
    Release("CheckBinaryConnection connecting to %v faild err = %v", target, Arg::error(error));
    return false;
  }
  printLine("binary连接建成功: " + binaryAddr);
  support::Channel<Wake> done;
  bool reading = startReader([conn, done] {
    char buf[2];
    std::string err;
    for (;;) {
      err.clear();
      size_t n = conn->readOnce(buf, sizeof buf, err);
      if (n == 0 || !err.empty()) break;
    }
    done.offer(Wake{});
    Release("Binary recv data err = %v", Arg::error(err.empty() ? std::optional<std::string>() : err));
  });
  if (reading)
    holdUntilEndOrSignal(done);
  else
    platform::printOperands({"error = ", "no thread left to read the connection"});
  conn->close();
  return false;
}

void sendUdpPing(const std::string& serverAddr) {
  Release("send udp data to %v", serverAddr);
  std::string error;
  auto sock = support::isHostPort(serverAddr) ? platform::UdpSocket::open(serverAddr, error) : nullptr;
  if (!sock && error.empty()) error = notHostPort("dial udp", serverAddr);
  if (!sock) {
    // Nothing can be sent to an address that does not resolve: report it as
    // not answering, the way an operator reads the line.
    printLine("udp地址: " + serverAddr + " : 不通");
    Release("udp连接失败 err = %v", Arg::error(error));
    return;
  }
  sock->send(support::kEchoPayload, error);
  if (!error.empty()) {
    Release("udp发送数据失败 err = %v", Arg::error(error));
    sock->close();
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kUdpWait;
  // One datagram within the wait is the answer. The wait is done here, on
  // the probe's own thread: a reader thread per address would let a long
  // address list start thousands of threads.
  char msg[7];
  std::string err;
  bool timedOut = false;
  size_t n = sock->receiveWithin(msg, sizeof msg, kUdpWait, err, timedOut);
  bool answered = !timedOut && n >= 1 && err.empty();
  auto logReadFailure = [&] {
    Release("udp接收数据失败 err = %v len = %v", Arg::error(err.empty() ? std::optional<std::string>() : err),
            static_cast<long>(n));
  };
  if (!answered && !timedOut) {
    logReadFailure();
    // A failed read is no answer either: the verdict comes when the wait is up.
    std::this_thread::sleep_until(deadline);
  }
  printLine("udp地址: " + serverAddr + (answered ? " : 正常" : " : 不通"));
  sock->close();
  if (timedOut) {
    // The read still pending ends with the socket, as a closed socket's read
    // does, and says so in the log like any failed read.
    n = sock->receive(msg, sizeof msg, err);
    logReadFailure();
  }
}

bool CheckUdpConnection() {
  std::string seedUrl = ServerConfig.HttpsHost + "/box/detect/get_network_addr";
  auto r = HttpsClientGet(seedUrl);
  if (r.error) {
    Release("CheckUdpConnection get udp addr faild = %v", Arg::error(r.error));
    return false;
  }
  const support::Json* obj = r.object ? &*r.object : nullptr;
  Release("CheckUdpConnection get udp addr rsp = %v udp_port = %v", obj ? Arg::ref(*obj) : Arg::emptyMap(),
          static_cast<long>(config::ServiceAllPort.Udp_port));
  const support::Json* ret = support::member(obj, "ret");
  if (!ret) return false;
  if (support::requireNumber(obj, "ret") != 0) return false;
  const support::Json& data = support::requireObject(obj, "data");
  const support::Json& ips = support::requireArray(&data, "/box/base/ip");
  // Every element is checked before any probe starts, so a bad answer never
  // leaves probes running behind the failure report.
  std::vector<std::string> addrs;
  for (const auto& ip : ips) {
    if (!ip.is_string())
      throw Failure("interface conversion: interface {} is " + support::typeName(&ip) +
                    ", not string (element of \"/box/base/ip\")");
    addrs.push_back(ip.get<std::string>() + ":" + std::to_string(config::ServiceAllPort.Udp_port));
  }
  probeUdpAddresses(addrs);
  return true;
}

void probeUdpAddresses(const std::vector<std::string>& addrs) {
  // A few workers take the addresses in turn, however long the list is.
  std::atomic<size_t> next{0};
  auto work = [&addrs, &next] {
    for (size_t i; (i = next.fetch_add(1)) < addrs.size();) {
      try {
        sendUdpPing(addrs[i]);
      } catch (const std::exception& e) {
        platform::printOperands({"error = ", e.what()});
      }
    }
  };
  std::vector<std::thread> workers;
  for (size_t k = 0; k < std::min(kUdpProbesAtOnce, addrs.size()); ++k) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the workers already running take the rest
    }
  }
  if (workers.empty()) work();  // not one thread to spare: probe from here
  for (auto& t : workers) t.join();
}

}  // namespace vantor::check_model
