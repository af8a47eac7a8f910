// WebSocket client against an in-process Beast TLS WebSocket server
// (ws_test_peers.h), a silent TCP listener and a small CONNECT proxy, all on
// 127.0.0.1.
#include "net/websocket.h"

#include "net/connection_limit.h"
#include "net/http.h"
#include "os/posix/tls_trust.h"
#include "os/signals.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/env_scope.h"
#include "../support/loopback.h"
#include "../support/temp_dir.h"
#include "ws_test_peers.h"

namespace vantor::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::boundPort;
using test_support::certs;
using test_support::EnvScope;
using test_support::Fd;
using test_support::listenLoopback;
using test_support::TempDir;
using test_support::KeyAndCert;
using test_support::waitReadable;
using test_support::WsServer;

constexpr auto kHangBound = 10s;  // proves "did not hang", nothing more

// ---------------------------------------------------------------- servers

// An HTTP CONNECT proxy that counts tunnels. Whatever host is asked for, it
// connects to 127.0.0.1 on the asked port (a stand-in for its own resolver).
class ConnectProxy {
 public:
  // A value of 0 makes the proxy open tunnels; any other is sent back as the status of a refusal.
  // The thread is started last because acceptLoop uses listener_ from its first step.
  explicit ConnectProxy(int refuseWith = 0) : refuseWith_(refuseWith) {
    listener_ = listenLoopback(16);
    port_ = boundPort(listener_.get());
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  // The order matters. Raising stop_ ends all loops, joining the acceptor guarantees that no
  // thread is added to tunnels_ while it is walked, and the listener is closed once nobody polls
  // it any more.
  ~ConnectProxy() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : tunnels_) t.join();
    listener_.reset();
  }
  uint16_t port() const { return port_; }
  int connects() const { return connects_.load(); }
  // Returns a copy made under the lock, so a test can look through it while tunnel threads add
  // further entries.
  std::vector<std::string> targets() {
    std::lock_guard lock(m_);
    return targets_;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      // The short wait is what lets the loop notice stop_: without a bound, the destructor would
      // wait for a connection that may not come.
      if (!waitReadable(listener_.get(), 50ms)) continue;
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      // The tunnel thread takes over the descriptor and closes it on each of its ways out.
      // Finished threads stay in the vector until the destructor joins them.
      if (fd >= 0) tunnels_.emplace_back([this, fd] { tunnel(fd); });
    }
  }

  // Handles one client from start to end: read the request head, note the target, then refuse or
  // connect and relay. Requests without a "CONNECT host:port" target are closed without an answer
  // and are not counted.
  void tunnel(int client) {
    std::string head;
    // The counter measures silence, not bytes: a received byte takes its step back with --i, so
    // only empty 50 ms waits add up. After 100 of them, about 5 s, the head is given up.
    for (int i = 0; i < 100 && head.find("\r\n\r\n") == std::string::npos && !stop_; ++i) {
      if (!waitReadable(client, 50ms)) continue;
      char c;  // byte by byte: nothing past the head may be taken from the client
      if (::recv(client, &c, 1, 0) != 1) break;
      head += c;
      --i;
      // Needed because received bytes do not use up the loop's rounds, so a client that kept
      // sending without ending its head would hold the thread.
      if (head.size() > 8192) break;
    }
    // "CONNECT host:port HTTP/1.1"
    std::string target;
    // For "CONNECT localhost:443 HTTP/1.1" the next blank is at index 21, so 21 - 8 = 13
    // characters are taken: "localhost:443".
    if (head.rfind("CONNECT ", 0) == 0) target = head.substr(8, head.find(' ', 8) - 8);
    const auto colon = target.rfind(':');
    if (target.empty() || colon == std::string::npos) {
      ::close(client);
      return;
    }
    // Counted before the refusal and before the upstream connect, so connects() includes refused
    // requests. Count and target are also recorded before any answer is sent, hence they are
    // visible to a test as soon as its dial returns.
    ++connects_;
    {
      std::lock_guard lock(m_);
      targets_.push_back(target);
    }
    if (refuseWith_) {
      // With 403 the first line reads "HTTP/1.1 403 Forbidden". The reason phrase is fixed, so
      // another status would still be called Forbidden.
      std::string answer = "HTTP/1.1 " + std::to_string(refuseWith_) + " Forbidden\r\nContent-Length: 0\r\n\r\n";
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
      return;
    }
    int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only the port is taken from the request; the host name has been recorded but plays no part
    // in where the connection goes.
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::string answer = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    } else {
      // The client may start its TLS handshake only after this answer, so it has to be sent before
      // the relay begins.
      std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      relay(client, upstream);
    }
    ::close(upstream);
    ::close(client);
  }

  // Copies bytes both ways without looking at them, so TLS runs end to end between client and
  // server. It returns at the first end of stream, error or incomplete send, and tunnel() then
  // closes both sockets.
  void relay(int a, int b) {
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      // Time-outs and interrupted polls both come back here, which checks stop_ again at least
      // every 50 ms while the tunnel is idle.
      if (::poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        // Hang-up and error are let through as well, so that recv reports them as zero or -1 and
        // the relay ends instead of polling the same event over and over.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[16384];
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        // With two entries, 1 - i is the opposite side: data read from entry 0 goes to entry 1 and
        // the other way round.
        if (::send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  int refuseWith_;
  Fd listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connects_{0};
  // Guards targets_, which tunnel threads extend while the test thread may be reading it. The
  // counters beside it are atomic and need no lock.
  std::mutex m_;
  std::vector<std::string> targets_;
  std::thread acceptor_;
  std::vector<std::thread> tunnels_;  // touched by the acceptor thread only until it is joined
};

// ---------------------------------------------------------------- fixture

class WsDialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Trust exactly our certificates, whatever the machine exports, and
    // start without any proxy.
    std::string bundle = certs().good.certPem + certs().expired.certPem + certs().notYetValid.certPem +
                         certs().ipOnly.certPem;
    // The bundle leaves out certs().stranger, and that absence is what makes the "untrusted" cases
    // fail verification.
    trustFile_ = dir_.write("trusted.pem", bundle);
    env_.set("SSL_CERT_FILE", trustFile_);
    // An empty directory takes the place of the system's certificate directory; setting just the
    // file would leave that second source in use.
    env_.set("SSL_CERT_DIR", dir_.mkdir("empty-ca-dir"));
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "http_proxy", "HTTP_PROXY"})
      env_.set(v, std::nullopt);
  }

  // The host is passed separately from the server because the same listener is dialled by address
  // and by name, and the certificate is checked against whichever was used.
  static WsDialOptions options(const std::string& host, const WsServer& server) {
    WsDialOptions o;
    o.host = host;
    o.port = server.portText();
    o.target = "/gate/ws";
    o.userAgent = "qorecho";
    o.timeout = 5000ms;
    return o;
  }

  // Declared before env_ and therefore destroyed after it, so the variables that point into this
  // directory are given up before the directory itself goes.
  TempDir dir_{"vantor-ws-"};
  EnvScope env_;
  std::string trustFile_;
};

TEST_F(WsDialTest, EchoOverVerifiedTls) {
  WsServer server(certs().good, WsServer::Mode::Echo);
  // One server and one certificate serve both rounds, so the certificate has to be valid for the
  // address as well as for the name.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const WsDialResult result = WsConnection::dial(options(host, server));
    auto conn = result.connection;
    ASSERT_NE(conn, nullptr) << result.error.text;
    EXPECT_TRUE(result);
    EXPECT_EQ(result.error.text, "");
    const NetError sent = conn->sendBinary("0123456789");
    EXPECT_FALSE(sent.failed()) << sent.text;
    const NetError read = conn->readMessage();
    EXPECT_FALSE(read.failed()) << read.text;
    // Taken after the echo has been read, so the server has certainly handled the upgrade and at
    // least one message by now.
    auto seen = server.seen();
    EXPECT_EQ(seen.userAgent, "qorecho");
    // The Host header has to carry the port because it is not the default one, for example
    // "localhost:40001".
    EXPECT_EQ(seen.host, host + ":" + server.portText());
    EXPECT_GE(seen.messages, 1);
    conn->close();
  }
  EXPECT_EQ(server.seen().upgrades, 2);
}

TEST_F(WsDialTest, CertificateChecks) {
  struct Case {
    const char* name;
    const KeyAndCert& cert;
    std::string host;
    // The last three cases repeat certificates that fail above with this switched off, which shows
    // that the setting alone decides between refusal and success.
    bool verify;
    bool ok;
    NetFailure failure;
    std::string message;  // part of the error when !ok
  };
  const Case cases[] = {
      {"expired", certs().expired, "127.0.0.1", true, false, NetFailure::TlsExpired, "certificate has expired"},
      {"not yet valid", certs().notYetValid, "localhost", true, false, NetFailure::TlsNotYetValid,
       "certificate is not yet valid"},
      {"name not in certificate", certs().ipOnly, "localhost", true, false, NetFailure::TlsWrongHost,
       "hostname mismatch"},
      {"untrusted", certs().stranger, "127.0.0.1", true, false, NetFailure::TlsUntrusted, "self-signed certificate"},
      {"expired, not verified", certs().expired, "127.0.0.1", false, true, NetFailure::None, ""},
      {"untrusted, not verified", certs().stranger, "localhost", false, true, NetFailure::None, ""},
      {"name not in certificate, not verified", certs().ipOnly, "localhost", false, true, NetFailure::None, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a server of its own, since the certificate is chosen when the server is
    // constructed.
    WsServer server(c.cert, WsServer::Mode::Echo);
    auto o = options(c.host, server);
    o.verify = c.verify;
    const WsDialResult result = WsConnection::dial(o);
    auto conn = result.connection;
    EXPECT_EQ(conn != nullptr, c.ok) << result.error.text;
    EXPECT_EQ(static_cast<bool>(result), c.ok);
    // Comparing names rather than the enum values makes a failed expectation print something
    // readable.
    EXPECT_EQ(failureName(result.error.kind), failureName(c.failure));
    if (!c.ok) {
      EXPECT_NE(result.error.text.find("tls handshake"), std::string::npos) << result.error.text;
      EXPECT_NE(result.error.text.find(c.message), std::string::npos) << result.error.text;
      // A refused certificate must stop the client during the TLS handshake, so no upgrade request
      // may have reached the server.
      EXPECT_EQ(server.seen().upgrades, 0);
    } else {
      // A connection made without verification has to work fully, so a message is sent through it
      // and its echo read back.
      const NetError sent = conn->sendBinary("x");
      EXPECT_FALSE(sent.failed()) << sent.text;
      const NetError read = conn->readMessage();
      EXPECT_FALSE(read.failed()) << read.text;
    }
  }
}

TEST_F(WsDialTest, ConnectionFailures) {
  // refused: a port that was just released
  const uint16_t freePort = boundPort(listenLoopback(16).get());
  // bad status: a TLS server that answers the upgrade with a plain page
  WsServer notWs(certs().good, WsServer::Mode::NotWebSocket);

  struct Case {
    const char* name;
    std::string host;
    std::string port;
    NetFailure failure;
    std::string message;
  };
  const Case cases[] = {
      {"refused", "127.0.0.1", std::to_string(freePort), NetFailure::Refused,
       "dial tcp 127.0.0.1:" + std::to_string(freePort) + ": connect: connection refused"},
      // a label longer than 63 characters fails inside the resolver, no DNS traffic
      {"unknown host", std::string(70, 'x') + ".invalid", "443", NetFailure::Resolve, "no such host"},
      {"not a websocket", "127.0.0.1", notWs.portText(), NetFailure::BadUpgrade,
       "websocket handshake: bad status 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand instead of with options(), because host and port come from the case and two of
    // the three rows have no server behind them.
    WsDialOptions o;
    o.host = c.host;
    o.port = c.port;
    o.timeout = 5000ms;
    const WsDialResult result = WsConnection::dial(o);
    EXPECT_EQ(result.connection, nullptr);
    EXPECT_FALSE(result);
    EXPECT_EQ(failureName(result.error.kind), failureName(c.failure));
    EXPECT_NE(result.error.text.find(c.message), std::string::npos) << result.error.text;
  }
}

// A dial that fails gives its connection place back: with one place, every
// failure kind in a row, then a dial that must get the place and succeed.
// (A place kept by a failed dial would make the next dial wait forever.)
TEST_F(WsDialTest, FailedDialsGiveTheirConnectionPlaceBack) {
  const uint16_t freePort = boundPort(listenLoopback(16).get());
  WsServer notWs(certs().good, WsServer::Mode::NotWebSocket);
  WsServer expired(certs().expired, WsServer::Mode::Echo);
  WsServer echo(certs().good, WsServer::Mode::Echo);
  // The kernel completes the TCP connection by itself, but no TLS answer follows, so a dial to
  // this port fails at the handshake, a later stage than a refused connect.
  Fd silent = listenLoopback(16);
  // The limit outlives this test body, which is why it is raised again at the end: later tests
  // should not have to share a single place.
  setConnectionLimit(1);
  struct Failing {
    std::string host, port;
    std::chrono::milliseconds timeout;
  };
  // The rows fail at different stages: connect, upgrade, certificate check, handshake time-out and
  // port lookup. The silent listener gets 200 ms because that dial uses up its whole time in each
  // round.
  const Failing failing[] = {{"127.0.0.1", std::to_string(freePort), 5000ms},
                             {"127.0.0.1", notWs.portText(), 5000ms},
                             {"127.0.0.1", expired.portText(), 5000ms},
                             {"127.0.0.1", std::to_string(boundPort(silent.get())), 200ms},
                             {"127.0.0.1", "not-a-port", 5000ms}};
  // Every dial on a thread of its own, bounded: with a place kept, the next
  // dial would wait forever (the stop then ends it).
  const auto stop = std::make_shared<RunStop>();
  auto dials = std::async(std::launch::async, [&] {
    // Three rounds of five failures make 15 dials that must all return the single place before the
    // last one can succeed.
    for (int round = 0; round < 3; ++round)
      for (const auto& f : failing) {
        WsDialOptions o;
        o.host = f.host;
        o.port = f.port;
        o.timeout = f.timeout;
        o.stop = stop;
        // A dial that was meant to fail but connected makes the whole run report false.
        if (WsConnection::dial(o).connection != nullptr) return false;
      }
    WsDialOptions o = options("127.0.0.1", echo);
    o.stop = stop;
    const WsDialResult result = WsConnection::dial(o);
    if (result.connection) result.connection->close();
    return static_cast<bool>(result);
  });
  const bool ended = dials.wait_for(60s) == std::future_status::ready;
  // The stop has to come before dials.get(), which would otherwise wait for a dial that does not
  // return by itself.
  if (!ended) stop->stop();
  EXPECT_TRUE(ended) << "a dial still waits for a connection place";
  EXPECT_TRUE(dials.get());
  setConnectionLimit(64);
}

TEST_F(WsDialTest, HandshakeTimesOutAgainstSilentListener) {
  // Connections complete in the kernel's queue, but nobody ever answers.
  Fd listener = listenLoopback(16);
  const uint16_t port = boundPort(listener.get());
  WsDialOptions o;
  o.host = "127.0.0.1";
  o.port = std::to_string(port);
  o.timeout = 500ms;
  const auto start = Clock::now();
  const WsDialResult result = WsConnection::dial(o);
  const auto elapsed = Clock::now() - start;
  auto conn = result.connection;
  // Closed only after the dial has ended. Closing it earlier would reset the queued connection and
  // turn the expected time-out into a different failure.
  listener.reset();
  EXPECT_EQ(conn, nullptr);
  EXPECT_NE(result.error.text.find("tls handshake"), std::string::npos) << result.error.text;
  EXPECT_NE(result.error.text.find("timeout"), std::string::npos) << result.error.text;
  EXPECT_EQ(failureName(result.error.kind), "timed-out");
  // Shows that the client waited for its limit and did not give up at once; 50 ms of slack allow
  // for timing differences.
  EXPECT_GE(elapsed, 450ms);
  EXPECT_LT(elapsed, kHangBound);
}

TEST_F(WsDialTest, ProxyFromEnvironment) {
  WsServer server(certs().good, WsServer::Mode::Echo);
  ConnectProxy proxy;
  const std::string proxyAddr = "127.0.0.1:" + std::to_string(proxy.port());
  const uint16_t deadPort = boundPort(listenLoopback(16).get());
  // Serves the case with both spellings set: if the upper-case variable won, the dial would go to
  // this released port and fail.
  const std::string deadProxy = "127.0.0.1:" + std::to_string(deadPort);
  const std::string sport = server.portText();

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string host;
    bool proxied;
  };
  const Case cases[] = {
      {"upper-case variable", {{"HTTPS_PROXY", proxyAddr}}, "127.0.0.1", true},
      {"lower-case with scheme", {{"https_proxy", "http://" + proxyAddr + "/"}}, "localhost", true},
      {"lower-case wins", {{"https_proxy", proxyAddr}, {"HTTPS_PROXY", deadProxy}}, "127.0.0.1", true},
      {"NO_PROXY exact IP", {{"HTTPS_PROXY", proxyAddr}, {"NO_PROXY", "127.0.0.1"}}, "127.0.0.1", false},
      {"no_proxy list with spaces", {{"HTTPS_PROXY", proxyAddr}, {"no_proxy", " foo , 127.0.0.1 "}}, "127.0.0.1",
       false},
      {"NO_PROXY star", {{"HTTPS_PROXY", proxyAddr}, {"NO_PROXY", "*"}}, "localhost", false},
      {"NO_PROXY name, other case", {{"HTTPS_PROXY", proxyAddr}, {"NO_PROXY", "LOCALHOST"}}, "localhost", false},
      {"NO_PROXY leading dot", {{"HTTPS_PROXY", proxyAddr}, {"NO_PROXY", ".localhost"}}, "localhost", false},
      {"NO_PROXY matching port", {{"HTTPS_PROXY", proxyAddr}, {"NO_PROXY", "127.0.0.1:" + sport}}, "127.0.0.1",
       false},
      {"NO_PROXY other port", {{"HTTPS_PROXY", proxyAddr}, {"NO_PROXY", "127.0.0.1:1"}}, "127.0.0.1", true},
      {"NO_PROXY partial name", {{"HTTPS_PROXY", proxyAddr}, {"NO_PROXY", "calhost"}}, "localhost", true},
      {"NO_PROXY other host", {{"HTTPS_PROXY", proxyAddr}, {"NO_PROXY", "example.com,10.0.0.1"}}, "127.0.0.1",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round, so the variables of one case are gone before the next and each starts
    // from the proxy-free state made by SetUp.
    EnvScope env;
    for (const auto& [k, v] : c.env) env.set(k, v);
    // Proxy and server are shared by all cases and their counters keep growing, so the checks
    // below compare differences.
    const int before = proxy.connects();
    const int upgradesBefore = server.seen().upgrades;
    const WsDialResult result = WsConnection::dial(options(c.host, server));
    auto conn = result.connection;
    ASSERT_NE(conn, nullptr) << result.error.text;
    const NetError sent = conn->sendBinary("0123456789");
    EXPECT_FALSE(sent.failed()) << sent.text;
    const NetError read = conn->readMessage();
    EXPECT_FALSE(read.failed()) << read.text;
    conn->close();
    EXPECT_EQ(proxy.connects() - before, c.proxied ? 1 : 0);
    // One new upgrade is expected on either route. For a proxied case this proves that the tunnel
    // led to the real server.
    EXPECT_EQ(server.seen().upgrades - upgradesBefore, 1);
    if (c.proxied) {
      // The proxy has to be given the name as the caller wrote it, for example "localhost:40001",
      // and not an address the client resolved first.
      EXPECT_EQ(proxy.targets().back(), c.host + ":" + sport);
    }
  }
}

TEST_F(WsDialTest, ProxyRefusal) {
  WsServer server(certs().good, WsServer::Mode::Echo);
  ConnectProxy proxy(403);
  env_.set("HTTPS_PROXY", "127.0.0.1:" + std::to_string(proxy.port()));
  const WsDialResult result = WsConnection::dial(options("127.0.0.1", server));
  EXPECT_EQ(result.connection, nullptr);
  // The client passes on status and reason from the proxy's first line, without the protocol
  // version.
  EXPECT_EQ(result.error.text, "proxy CONNECT: 403 Forbidden");
  EXPECT_EQ(failureName(result.error.kind), "proxy");
  EXPECT_EQ(proxy.connects(), 1);
  // After a refusal the client must not fall back to a direct connection, which would show up here
  // as an upgrade.
  EXPECT_EQ(server.seen().upgrades, 0);
}

TEST_F(WsDialTest, ExpiredCertificateDetectedThroughProxy) {
  WsServer server(certs().expired, WsServer::Mode::Echo);
  ConnectProxy proxy;
  env_.set("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  const WsDialResult result = WsConnection::dial(options("localhost", server));
  EXPECT_EQ(result.connection, nullptr);
  // The certificate seen through the tunnel is the server's own, so the verdict is the same as on
  // a direct connection and is not reported as a proxy failure.
  EXPECT_EQ(failureName(result.error.kind), "tls-expired");
  EXPECT_NE(result.error.text.find("certificate has expired"), std::string::npos) << result.error.text;
  EXPECT_EQ(proxy.connects(), 1);
}

// Reads on another thread until the read fails; the future holds the error.
std::future<std::string> readUntilFailure(std::shared_ptr<WsConnection> conn) {
  return std::async(std::launch::async, [conn] {
    // The cap makes the thread end even if messages keep arriving; the text returned then cannot
    // be mistaken for a read error.
    for (int i = 0; i < 1000; ++i)
      if (const NetError error = conn->readMessage(); error.failed()) return error.text;
    return std::string("still reading");
  });
}

TEST_F(WsDialTest, CloseFromAnotherThreadEndsBlockedRead) {
  WsServer server(certs().good, WsServer::Mode::Silent);
  const WsDialResult result = WsConnection::dial(options("127.0.0.1", server));
  auto conn = result.connection;
  ASSERT_NE(conn, nullptr) << result.error.text;
  const NetError sendError = conn->sendBinary("0123456789");
  // Sending first proves that the connection is usable, so the failure seen later comes from the
  // close.
  ASSERT_FALSE(sendError.failed()) << sendError.text;
  auto reader = readUntilFailure(conn);
  EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout);  // nothing to read yet

  const auto start = Clock::now();
  conn->close();
  conn->close();  // idempotent
  ASSERT_EQ(reader.wait_for(kHangBound), std::future_status::ready);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_NE(reader.get().find("use of closed network connection"), std::string::npos);
  EXPECT_TRUE(conn->sendBinary("late").failed());
}

TEST_F(WsDialTest, BlockedReadSurvivesSignals) {
  // The subscription's handlers interrupt syscalls (no SA_RESTART); a pending
  // read must neither fail nor lose the signal.
  std::atomic<int> interrupts{0};
  os::SignalSubscription subscription([&](const std::string& name) {
    if (name == "interrupt") ++interrupts;
  });
  WsServer server(certs().good, WsServer::Mode::Silent);
  const WsDialResult result = WsConnection::dial(options("127.0.0.1", server));
  auto conn = result.connection;
  ASSERT_NE(conn, nullptr) << result.error.text;

  std::promise<pthread_t> readerId;
  std::atomic<bool> done{false};
  NetError readError;
  std::thread reader([&] {
    readerId.set_value(pthread_self());
    readError = conn->readMessage();
    done = true;
  });
  const pthread_t id = readerId.get_future().get();
  std::this_thread::sleep_for(50ms);
  // Aimed at the reader's thread, because a signal to the whole process could be handled by
  // another one and leave the read untouched.
  ASSERT_EQ(::pthread_kill(id, SIGINT), 0);
  std::this_thread::sleep_for(200ms);
  // The interrupt count is deliberately not checked at this point: the signal may still be held
  // back while the read is pending.
  EXPECT_FALSE(done) << readError.text;

  conn->close();
  // The join comes before readError is examined, since that object is shared with the reader
  // without a lock.
  reader.join();
  EXPECT_NE(readError.text.find("use of closed network connection"), std::string::npos) << readError.text;
  EXPECT_EQ(failureName(readError.kind), "closed");
  // Held back during the read, the signal is taken once the read is over.
  for (int i = 0; i < 500 && interrupts == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(interrupts, 1);
}

TEST_F(WsDialTest, PeerCloseEndsRead) {
  WsServer server(certs().good, WsServer::Mode::CloseAfterUpgrade);
  const WsDialResult result = WsConnection::dial(options("127.0.0.1", server));
  auto conn = result.connection;
  ASSERT_NE(conn, nullptr) << result.error.text;
  auto reader = readUntilFailure(conn);
  if (reader.wait_for(kHangBound) != std::future_status::ready) {
    // Ends the read so that the future's destructor, which waits for a std::async thread, does not
    // block when FAIL leaves the test.
    conn->close();
    FAIL() << "read did not end";
  }
  // Code 1000 is the normal closure of the WebSocket protocol. Even an orderly close by the peer
  // ends the read with an error.
  EXPECT_EQ(reader.get(), "websocket: close 1000");
}

// ---------------------------------------------------------------- certificate expiry

// A PEM certificate's notAfter in seconds since the epoch, read through the
// broken-down time (the client computes it another way).
long long notAfterOf(const std::string& pem) {
  // The BIO reads straight from the string without copying it, so pem has to stay alive until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return -1;
  std::tm tm{};
  // X509_get0_notAfter returns a pointer into the certificate, so the conversion has to happen
  // before X509_free.
  const bool read = ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) == 1;
  X509_free(cert);
  // timegm reads the fields as UTC, as certificate dates are; mktime would shift the result by the
  // machine's time zone. Unreadable input gives -1.
  return read ? static_cast<long long>(timegm(&tm)) : -1;
}

TEST(EarliestNotAfter, TheEarliestCertificateOfTheChainCounts) {
  auto stackOf = [](std::vector<const KeyAndCert*> certsIn) {
    STACK_OF(X509)* chain = sk_X509_new_null();
    for (const KeyAndCert* kc : certsIn) {
      BIO* bio = BIO_new_mem_buf(kc->certPem.data(), static_cast<int>(kc->certPem.size()));
      // The stack takes over the parsed certificate. Whoever calls stackOf therefore frees both
      // with sk_X509_pop_free, as is done after each check below.
      sk_X509_push(chain, PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
      BIO_free(bio);
    }
    return chain;
  };
  // good and notYetValid end 30 days ahead, expired ended yesterday: in the
  // middle or last, it is the one that counts
  for (auto order : {std::vector<const KeyAndCert*>{&certs().good, &certs().expired, &certs().notYetValid},
                     std::vector<const KeyAndCert*>{&certs().notYetValid, &certs().good, &certs().expired}}) {
    STACK_OF(X509)* chain = stackOf(order);
    EXPECT_EQ(earliestNotAfter(chain), notAfterOf(certs().expired.certPem));
    sk_X509_pop_free(chain, X509_free);
  }
  STACK_OF(X509)* one = stackOf({&certs().good});
  EXPECT_EQ(earliestNotAfter(one), notAfterOf(certs().good.certPem));
  sk_X509_pop_free(one, X509_free);
  STACK_OF(X509)* none = sk_X509_new_null();
  // An empty chain and a null one both give no value at all, so a caller cannot confuse them with
  // a date of zero.
  EXPECT_EQ(earliestNotAfter(none), std::nullopt);
  sk_X509_free(none);
  EXPECT_EQ(earliestNotAfter(nullptr), std::nullopt);
}

// Both TLS clients hand back the end of validity of what the server
// presented, whether the verification passed, was off, or refused the
// certificate (an expired certificate is what the expiry alerts are for):
// the certificate's own date, and the earliest of the chain presented (here
// the certificate alone).
TEST_F(WsDialTest, PresentedCertificateExpiry) {
  struct Case {
    const char* name;
    const KeyAndCert& cert;
    bool verify;
    // Tells whether the dial is expected to succeed. The expiry is expected in every case, also in
    // the one where this is false.
    bool handshakes;
  };
  const Case cases[] = {
      {"trusted, verified", certs().good, true, true},
      {"expired, not verified", certs().expired, false, true},
      {"untrusted, not verified", certs().stranger, false, true},
      {"expired, verified", certs().expired, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held as an optional so that it compares directly with the results: a missing date there
    // counts as a mismatch.
    const std::optional<long long> expected = notAfterOf(c.cert.certPem);
    {
      WsServer server(c.cert, WsServer::Mode::Echo);
      auto o = options("127.0.0.1", server);
      o.verify = c.verify;
      const WsDialResult result = WsConnection::dial(o);
      auto conn = result.connection;
      EXPECT_EQ(static_cast<bool>(result), c.handshakes) << result.error.text;
      // This has to hold for the refused certificate too, so the client must note the date even
      // when verification ends the handshake.
      EXPECT_EQ(result.certNotAfter, expected);
      EXPECT_EQ(result.chainNotAfter, expected);
      if (conn) conn->close();
    }
    {
      // the same server answers a plain GET when it is not asked to upgrade
      WsServer server(c.cert, WsServer::Mode::NotWebSocket);
      // The second setting has the opposite sense of verify: it is true when the certificate is
      // not to be checked.
      HttpClient client({HttpProfile::BoxTls, !c.verify, 2000, 5000});
      const auto rsp = client.get("https://127.0.0.1:" + server.portText() + "/");
      // The NotWebSocket server answers with a normal page, so the outcome depends on the
      // certificate alone.
      EXPECT_EQ(rsp.outcome == HttpOutcome::Ok, c.handshakes) << rsp.error;
      EXPECT_EQ(rsp.certNotAfter, expected);
      EXPECT_EQ(rsp.chainNotAfter, expected);
    }
  }
  // a failed upgrade still had its handshake: the certificate is known
  WsServer notWs(certs().good, WsServer::Mode::NotWebSocket);
  const WsDialResult result = WsConnection::dial(options("127.0.0.1", notWs));
  EXPECT_EQ(result.connection, nullptr);
  EXPECT_EQ(failureName(result.error.kind), failureName(NetFailure::BadUpgrade));
  EXPECT_EQ(result.certNotAfter, notAfterOf(certs().good.certPem));
}

}  // namespace
}  // namespace vantor::net
