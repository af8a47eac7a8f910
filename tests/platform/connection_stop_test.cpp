// Once the report has stopped, what is still under way on the network ends
// at once, whatever step it is in, and nothing new is started: each exchange
// below would otherwise wait for a bound of 10 s or more.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../support/loopback.h"
#include "net/connection_limit.h"
#include "net/http.h"
#include "net/socket.h"
#include "net/websocket.h"

namespace vantor::net {
namespace {

using namespace std::chrono_literals;
using test_support::bindLoopback;
using test_support::boundPort;
using test_support::Fd;
using test_support::listenLoopback;

// A listener whose queue is full: the kernel drops further SYNs, so a
// connect to it can only end by its bound (a powered-off peer).
struct DroppingListener {
  Fd listener = listenLoopback(0);
  std::vector<Fd> fillers;
  DroppingListener() {
    for (int i = 0; i < 8; ++i) {
      Fd f(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      auto addr = test_support::loopback(port());
      (void)::connect(f.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers.push_back(std::move(f));
    }
  }
  uint16_t port() const { return boundPort(listener.get()); }
};

std::string kindOf(NetFailure f) { return std::string(failureName(f)); }

std::string hostPort(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

class ConnectionStop : public ::testing::Test {
 protected:
  void TearDown() override {
    resumeConnections();
    setConnectionLimit(64);
  }
};

// One exchange under way: the failure kind it ended with.
struct Exchange {
  const char* name;
  std::function<std::string()> run;
};

TEST_F(ConnectionStop, EndsEveryExchangeUnderWay) {
  DroppingListener dropping;
  Fd silent = listenLoopback(16);  // takes connections (its queue) and never says a word
  Fd silentUdp = bindLoopback(SOCK_DGRAM);
  const uint16_t silentPort = boundPort(silent.get());

  std::vector<Exchange> exchanges = {
      {"http request, connecting",
       [&] {
         HttpClient client({HttpProfile::BoxTls, false, 20000, 60000});
         return kindOf(client.get("http://" + hostPort(dropping.port()) + "/").failure);
       }},
      {"http request, waiting for the answer",
       [&] {
         HttpClient client({HttpProfile::BoxTls, false, 20000, 60000});
         return kindOf(client.get("http://" + hostPort(silentPort) + "/").failure);
       }},
      {"shared client, waiting for the TLS handshake",
       [&] {
         HttpClient client(HttpClientOptions{HttpProfile::Default});
         return kindOf(client.get("https://" + hostPort(silentPort) + "/").failure);
       }},
      {"tcp dial",
       [&] {
         NetError e;
         (void)TcpConnection::dial(hostPort(dropping.port()), 20s, e);
         return kindOf(e.kind);
       }},
      {"tcp read",
       [&] {
         NetError e;
         auto c = TcpConnection::dial(hostPort(silentPort), 3s, e);
         if (!c) return "dial failed: " + e.text;
         char buffer[64];
         (void)c->readOnce(buffer, sizeof buffer, e);
         return kindOf(e.kind);
       }},
      {"udp wait for a reply",
       [&] {
         NetError e;
         auto s = UdpSocket::open(hostPort(boundPort(silentUdp.get())), e);
         if (!s) return "open failed: " + e.text;
         (void)s->send("ping", e);
         char buffer[64];
         bool timedOut = false;
         (void)s->receiveWithin(buffer, sizeof buffer, 20s, e, timedOut);
         return timedOut ? std::string("timed out") : kindOf(e.kind);
       }},
      {"websocket dial, waiting for the TLS handshake",
       [&] {
         WsDialOptions o;
         o.host = "127.0.0.1";
         o.port = std::to_string(silentPort);
         o.timeout = 20s;
         WsDialResult r;
         (void)WsConnection::dial(o, r);
         return kindOf(r.failure);
       }},
  };

  std::vector<std::future<std::string>> running;
  for (auto& x : exchanges) running.push_back(std::async(std::launch::async, x.run));
  std::this_thread::sleep_for(500ms);  // every one is in its step by now
  stopConnections();
  for (size_t i = 0; i < exchanges.size(); ++i) {
    SCOPED_TRACE(exchanges[i].name);
    ASSERT_EQ(running[i].wait_for(10s), std::future_status::ready) << "still running after the stop";
    EXPECT_EQ(running[i].get(), "closed");
  }
}

TEST_F(ConnectionStop, ReleasesWaitersAndStartsNothingNew) {
  setConnectionLimit(1);
  Fd silent = listenLoopback(4);
  const std::string target = hostPort(boundPort(silent.get()));
  NetError error;
  auto held = TcpConnection::dial(target, 3s, error);
  ASSERT_NE(held, nullptr) << error.text;
  // Waits for the one place.
  auto waiting = std::async(std::launch::async, [&target] {
    NetError e;
    auto c = TcpConnection::dial(target, 3s, e);
    return c ? std::string("connected") : kindOf(e.kind);
  });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  stopConnections();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "closed");

  // Nothing new goes out: not even a request to a peer that would answer.
  held.reset();
  HttpClient client({HttpProfile::BoxTls, false, 2000, 5000});
  EXPECT_EQ(kindOf(client.get("http://" + target + "/").failure), "closed");
  EXPECT_EQ(TcpConnection::dial(target, 3s, error), nullptr);
  EXPECT_EQ(kindOf(error.kind), "closed");
  EXPECT_EQ(UdpSocket::open(target, error), nullptr);
  EXPECT_EQ(kindOf(error.kind), "closed");
  WsDialOptions o;
  o.host = "127.0.0.1";
  o.port = std::to_string(boundPort(silent.get()));
  WsDialResult r;
  EXPECT_EQ(WsConnection::dial(o, r), nullptr);
  EXPECT_EQ(kindOf(r.failure), "closed");

  // The places were given back: once resumed, a dial goes through.
  resumeConnections();
  auto again = TcpConnection::dial(target, 3s, error);
  EXPECT_NE(again, nullptr) << error.text;
}

}  // namespace
}  // namespace vantor::net
