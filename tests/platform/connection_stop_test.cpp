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
  void TearDown() override { setConnectionLimit(64); }
};

// One exchange under way: the failure kind it ended with.
struct Exchange {
  const char* name;
  std::function<std::string()> run;
};

// One of each exchange, all made for `stop`, each against a peer that never
// lets it end by itself within the test.
std::vector<Exchange> exchangesFor(const RunStopPtr& stop, uint16_t droppingPort, uint16_t silentPort,
                                   uint16_t silentUdpPort) {
  return {
      {"http request, connecting",
       [=] {
         HttpClient client({HttpProfile::BoxTls, false, 20000, 60000, stop});
         return kindOf(client.get("http://" + hostPort(droppingPort) + "/").failure);
       }},
      {"http request, waiting for the answer",
       [=] {
         HttpClient client({HttpProfile::BoxTls, false, 20000, 60000, stop});
         return kindOf(client.get("http://" + hostPort(silentPort) + "/").failure);
       }},
      {"shared client, waiting for the TLS handshake",
       [=] {
         HttpClient client(HttpClientOptions{.profile = HttpProfile::Default, .stop = stop});
         return kindOf(client.get("https://" + hostPort(silentPort) + "/").failure);
       }},
      {"tcp dial",
       [=] {
         return kindOf(TcpConnection::dial(hostPort(droppingPort), 20s, stop).error.kind);
       }},
      {"tcp read",
       [=] {
         auto [c, e] = TcpConnection::dial(hostPort(silentPort), 3s, stop);
         if (!c) return "dial failed: " + e.text;
         char buffer[64];
         return kindOf(c->readOnce(buffer, sizeof buffer).error.kind);
       }},
      {"udp wait for a reply",
       [=] {
         auto [s, e] = UdpSocket::open(hostPort(silentUdpPort), stop);
         if (!s) return "open failed: " + e.text;
         (void)s->send("ping");
         char buffer[64];
         const Received r = s->receiveWithin(buffer, sizeof buffer, 20s);
         return r.timedOut ? std::string("timed out") : kindOf(r.error.kind);
       }},
      {"websocket dial, waiting for the TLS handshake",
       [=] {
         WsDialOptions o;
         o.host = "127.0.0.1";
         o.port = std::to_string(silentPort);
         o.timeout = 20s;
         o.stop = stop;
         return kindOf(WsConnection::dial(o).error.kind);
       }},
  };
}

TEST_F(ConnectionStop, EndsEveryExchangeUnderWay) {
  DroppingListener dropping;
  Fd silent = listenLoopback(16);  // takes connections (its queue) and never says a word
  Fd silentUdp = bindLoopback(SOCK_DGRAM);
  const auto stop = std::make_shared<RunStop>();
  const auto exchanges = exchangesFor(stop, dropping.port(), boundPort(silent.get()), boundPort(silentUdp.get()));

  std::vector<std::future<std::string>> running;
  for (auto& x : exchanges) running.push_back(std::async(std::launch::async, x.run));
  std::this_thread::sleep_for(500ms);  // every one is in its step by now
  stop->stop();
  for (size_t i = 0; i < exchanges.size(); ++i) {
    SCOPED_TRACE(exchanges[i].name);
    ASSERT_EQ(running[i].wait_for(10s), std::future_status::ready) << "still running after the stop";
    EXPECT_EQ(running[i].get(), "closed");
  }
}

// Two runs in one process: the stop of one (its bound passed) ends its own
// exchanges, as timed out, and none of the other's, which go on until their
// own run stops them.
TEST_F(ConnectionStop, EndsOnlyItsOwnRunsExchanges) {
  DroppingListener dropping;
  Fd silent = listenLoopback(32);
  Fd silentUdp = bindLoopback(SOCK_DGRAM);
  const auto bounded = std::make_shared<RunStop>(), other = std::make_shared<RunStop>();
  const uint16_t silentPort = boundPort(silent.get()), udpPort = boundPort(silentUdp.get());
  const auto boundedOnes = exchangesFor(bounded, dropping.port(), silentPort, udpPort);
  const auto otherOnes = exchangesFor(other, dropping.port(), silentPort, udpPort);
  std::vector<std::future<std::string>> boundedRunning, otherRunning;
  for (auto& x : boundedOnes) boundedRunning.push_back(std::async(std::launch::async, x.run));
  for (auto& x : otherOnes) otherRunning.push_back(std::async(std::launch::async, x.run));
  std::this_thread::sleep_for(500ms);
  bounded->stop(NetFailure::TimedOut);
  for (size_t i = 0; i < boundedOnes.size(); ++i) {
    SCOPED_TRACE(boundedOnes[i].name);
    ASSERT_EQ(boundedRunning[i].wait_for(10s), std::future_status::ready) << "still running after its run's stop";
    EXPECT_EQ(boundedRunning[i].get(), "timed-out");
  }
  // the other run's exchanges are all still under way (a libcurl transfer
  // looks at its stop at least once a second)
  std::this_thread::sleep_for(1500ms);
  for (size_t i = 0; i < otherOnes.size(); ++i) {
    SCOPED_TRACE(otherOnes[i].name);
    EXPECT_EQ(otherRunning[i].wait_for(0ms), std::future_status::timeout) << "ended by another run's stop";
  }
  other->stop();
  for (size_t i = 0; i < otherOnes.size(); ++i) {
    SCOPED_TRACE(otherOnes[i].name);
    ASSERT_EQ(otherRunning[i].wait_for(10s), std::future_status::ready) << "still running after its run's stop";
    EXPECT_EQ(otherRunning[i].get(), "closed");
  }
}

TEST_F(ConnectionStop, ReleasesWaitersAndStartsNothingNew) {
  setConnectionLimit(1);
  Fd silent = listenLoopback(4);
  const std::string target = hostPort(boundPort(silent.get()));
  const auto stop = std::make_shared<RunStop>(), other = std::make_shared<RunStop>();
  auto [held, error] = TcpConnection::dial(target, 3s, other);
  ASSERT_NE(held, nullptr) << error.text;
  // Both wait for the one place, which another run holds.
  auto waitFor = [&target](RunStopPtr s) {
    return std::async(std::launch::async, [&target, s] {
      auto [c, e] = TcpConnection::dial(target, 3s, s);
      return c ? std::string("connected") : kindOf(e.kind);
    });
  };
  auto waiting = waitFor(stop), otherWaiting = waitFor(other);
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  stop->stop();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "closed");
  // the other run's waiter still waits, and gets the place once it is free
  EXPECT_EQ(otherWaiting.wait_for(300ms), std::future_status::timeout);
  held.reset();
  ASSERT_EQ(otherWaiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(otherWaiting.get(), "connected");

  // Nothing new goes out for the stopped run: not even a request to a peer
  // that would answer.
  HttpClient client({HttpProfile::BoxTls, false, 2000, 5000, stop});
  EXPECT_EQ(kindOf(client.get("http://" + target + "/").failure), "closed");
  const auto tcp = TcpConnection::dial(target, 3s, stop);
  EXPECT_EQ(tcp.connection, nullptr);
  EXPECT_EQ(kindOf(tcp.error.kind), "closed");
  const auto udp = UdpSocket::open(target, stop);
  EXPECT_EQ(udp.connection, nullptr);
  EXPECT_EQ(kindOf(udp.error.kind), "closed");
  WsDialOptions o;
  o.host = "127.0.0.1";
  o.port = std::to_string(boundPort(silent.get()));
  o.stop = stop;
  const WsDialResult r = WsConnection::dial(o);
  EXPECT_EQ(r.connection, nullptr);
  EXPECT_EQ(kindOf(r.error.kind), "closed");

  // The places were given back: a dial of a run that was not stopped goes through.
  const auto again = TcpConnection::dial(target, 3s);
  EXPECT_NE(again.connection, nullptr) << again.error.text;
}

}  // namespace
}  // namespace vantor::net
