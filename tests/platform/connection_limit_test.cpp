// The process never holds more TCP connections than it has places for: a
// dial beyond them waits until a connection is let go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "../support/loopback.h"
#include "net/connection_limit.h"
#include "net/socket.h"

namespace vantor::net {
namespace {

using namespace std::chrono_literals;
using test_support::boundPort;
using test_support::Fd;
using test_support::listenLoopback;

struct LimitScope {
  explicit LimitScope(std::size_t n) { setConnectionLimit(n); }
  ~LimitScope() { setConnectionLimit(64); }
};

TEST(ConnectionLimit, ADialBeyondThePlacesWaitsForAConnectionToGo) {
  LimitScope limit(2);
  Fd listener = listenLoopback(8);
  const std::string target = "127.0.0.1:" + std::to_string(boundPort(listener.get()));
  auto [first, firstError] = TcpConnection::dial(target, 3s);
  ASSERT_NE(first, nullptr) << firstError.text;
  auto [second, secondError] = TcpConnection::dial(target, 3s);
  ASSERT_NE(second, nullptr) << secondError.text;

  std::atomic<bool> dialled{false};
  auto third = std::async(std::launch::async, [&] {
    auto c = TcpConnection::dial(target, 3s).connection;
    dialled = true;
    return c;
  });
  // Still waiting for a place while both connections stand.
  EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout);
  EXPECT_FALSE(dialled);
  second.reset();  // its place is free again
  ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
  EXPECT_NE(third.get(), nullptr);
}

TEST(ConnectionLimit, AFailedDialGivesItsPlaceBack) {
  LimitScope limit(1);
  uint16_t port;
  {
    Fd closed = listenLoopback(1);
    port = boundPort(closed.get());
  }
  const std::string refused = "127.0.0.1:" + std::to_string(port);
  const auto first = TcpConnection::dial(refused, 3s);
  EXPECT_EQ(first.connection, nullptr);
  EXPECT_EQ(failureName(first.error.kind), "refused");
  // With the place still taken, this dial would wait; it must not.
  auto again = std::async(std::launch::async, [&refused] {
    const auto d = TcpConnection::dial(refused, 3s);
    return d.connection == nullptr && failureName(d.error.kind) == "refused";
  });
  const bool inTime = again.wait_for(5s) == std::future_status::ready;
  if (!inTime) setConnectionLimit(64);  // let the waiting dial go before failing
  EXPECT_TRUE(inTime);
  EXPECT_TRUE(again.get());
}

}  // namespace
}  // namespace vantor::net
