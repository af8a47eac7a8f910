// TCP and UDP client sockets against loopback peers made of plain POSIX
// sockets, so the code under test is the only Asio user here.
#include "net/socket.h"

#include "os/signals.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../support/loopback.h"

namespace vantor::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A DNS label may not exceed 63 characters, so the resolver rejects this
// name without asking any name server: the test stays off the network.
const std::string kUnresolvable = std::string(70, 'x') + ".invalid";

// Generous bound that only proves "did not hang".
constexpr auto kHangBound = 10s;

using test_support::bindLoopback;
using test_support::boundPort;
using test_support::Fd;
using test_support::listenLoopback;
using test_support::waitReadable;

Fd acceptWithin(int listener, std::chrono::milliseconds limit) {
  if (!waitReadable(listener, limit)) return Fd();
  return Fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

std::string target(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// ---------------------------------------------------------------- TCP

TEST(TcpDial, RejectsMalformedTargets) {
  struct Case {
    std::string target;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "dial tcp: missing address"},
      {"example", "dial tcp: address example: missing port in address"},
      {"[::1", "dial tcp: address [::1: missing ']' in address"},
      {"[::1]", "dial tcp: address [::1]: missing port in address"},
      {"a:b:c", "dial tcp: address a:b:c: too many colons in address"},
      {"127.0.0.1:notaport", "unknown port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    NetError error;
    auto conn = TcpConnection::dial(c.target, 2s, error);
    EXPECT_EQ(conn, nullptr);
    EXPECT_NE(error.text.find(c.expected), std::string::npos) << error.text;
  }
}

TEST(TcpDial, RefusedWhenNothingListens) {
  uint16_t port;
  {
    Fd closed = listenLoopback(1);
    port = boundPort(closed.get());
  }
  // A zero time-out means "no bound", not "already over".
  for (auto timeout : {3000ms, 0ms}) {
    SCOPED_TRACE(timeout.count());
    NetError error;
    auto conn = TcpConnection::dial(target(port), timeout, error);
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(error.text, "dial tcp " + target(port) + ": connect: connection refused");
    EXPECT_EQ(failureName(error.kind), "refused");
  }
}

TEST(TcpDial, TimesOutAgainstFullBacklog) {
  // A listener that never accepts: once its queue is full the kernel drops
  // further SYNs and a connect can only end by our time-out.
  Fd listener = listenLoopback(0);
  const uint16_t port = boundPort(listener.get());
  std::vector<std::shared_ptr<TcpConnection>> fillers;
  bool full = false;
  for (int i = 0; i < 16 && !full; ++i) {
    NetError error;
    auto c = TcpConnection::dial(target(port), 200ms, error);
    if (c)
      fillers.push_back(c);
    else
      full = true;
  }
  ASSERT_TRUE(full) << "backlog never filled";

  NetError error;
  const auto start = Clock::now();
  auto conn = TcpConnection::dial(target(port), 500ms, error);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(error.text, "dial tcp " + target(port) + ": i/o timeout");
  EXPECT_EQ(failureName(error.kind), "timed-out");
  EXPECT_GE(elapsed, 450ms);
  EXPECT_LT(elapsed, kHangBound);
}

TEST(TcpConnection, EchoThenEof) {
  Fd listener = listenLoopback(4);
  const uint16_t port = boundPort(listener.get());
  auto peer = std::async(std::launch::async, [&] {
    Fd s = acceptWithin(listener.get(), 5s);
    if (s.get() < 0) return std::string("no connection");
    if (!waitReadable(s.get(), 5s)) return std::string("no data");
    char buf[64];
    ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    if (n <= 0) return std::string("recv failed");
    ::send(s.get(), buf, static_cast<size_t>(n), MSG_NOSIGNAL);
    return std::string(buf, static_cast<size_t>(n));  // then close: the client sees EOF
  });

  NetError error;
  auto conn = TcpConnection::dial("localhost:" + std::to_string(port), 3s, error);
  ASSERT_NE(conn, nullptr) << error.text;
  EXPECT_EQ(conn->writeOnce("qorecho", error), 7u);
  EXPECT_EQ(error.text, "");
  EXPECT_EQ(peer.get(), "qorecho");

  char buf[64];
  size_t n = conn->readOnce(buf, sizeof buf, error);
  EXPECT_EQ(std::string(buf, n), "qorecho");
  EXPECT_EQ(error.text, "");

  n = conn->readOnce(buf, sizeof buf, error);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(error.text, "EOF");
  EXPECT_EQ(failureName(error.kind), "peer-closed");
}

TEST(TcpConnection, CloseFromAnotherThreadEndsBlockedRead) {
  Fd listener = listenLoopback(4);
  NetError error;
  auto conn = TcpConnection::dial(target(boundPort(listener.get())), 3s, error);
  ASSERT_NE(conn, nullptr) << error.text;
  Fd held = acceptWithin(listener.get(), 5s);  // accepted, never written to
  ASSERT_GE(held.get(), 0);

  std::atomic<bool> started{false};
  auto reader = std::async(std::launch::async, [conn, &started] {
    started = true;
    char buf[16];
    NetError err;
    size_t n = conn->readOnce(buf, sizeof buf, err);
    return std::make_pair(n, err);
  });
  while (!started) std::this_thread::yield();
  // The read should still be pending: nothing was sent.
  EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);

  const auto start = Clock::now();
  conn->close();
  ASSERT_EQ(reader.wait_for(kHangBound), std::future_status::ready);
  EXPECT_LT(Clock::now() - start, 2s);
  auto [n, err] = reader.get();
  EXPECT_EQ(n, 0u);
  EXPECT_NE(err.text.find("use of closed network connection"), std::string::npos) << err.text;

  conn->close();  // a second close is harmless
  EXPECT_EQ(conn->writeOnce("x", error), 0u);
  EXPECT_FALSE(error.text.empty());
}

TEST(TcpConnection, BlockedReadSurvivesSignals) {
  // The subscription's handlers interrupt syscalls (no SA_RESTART); a read
  // must not take that for the end of the connection.
  std::atomic<int> interrupts{0};
  os::SignalSubscription subscription([&](const std::string& name) {
    if (name == "interrupt") ++interrupts;
  });
  Fd listener = listenLoopback(4);
  NetError error;
  auto conn = TcpConnection::dial(target(boundPort(listener.get())), 3s, error);
  ASSERT_NE(conn, nullptr) << error.text;
  Fd held = acceptWithin(listener.get(), 5s);
  ASSERT_GE(held.get(), 0);

  std::promise<pthread_t> readerId;
  std::atomic<bool> done{false};
  NetError readError;
  std::thread reader([&] {
    readerId.set_value(pthread_self());
    char buf[16];
    conn->readOnce(buf, sizeof buf, readError);
    done = true;
  });
  const pthread_t id = readerId.get_future().get();
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(::pthread_kill(id, SIGINT), 0);
  for (int i = 0; i < 500 && interrupts == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(interrupts, 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done) << readError.text;

  conn->close();
  reader.join();
  EXPECT_NE(readError.text.find("use of closed network connection"), std::string::npos) << readError.text;
}

TEST(TcpConnection, WriteToResetPeerFailsWithoutSignal) {
  Fd listener = listenLoopback(4);
  NetError error;
  auto conn = TcpConnection::dial(target(boundPort(listener.get())), 3s, error);
  ASSERT_NE(conn, nullptr) << error.text;
  {
    Fd peer = acceptWithin(listener.get(), 5s);
    ASSERT_GE(peer.get(), 0);
    linger l{1, 0};  // close with RST
    ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  // The first write may still be accepted locally; later ones must fail, and
  // without MSG_NOSIGNAL the process would die of SIGPIPE here.
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) {
    conn->writeOnce("qorecho", error);
    failed = !error.text.empty();
    if (!failed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(failed);
  EXPECT_NE(error.text.find("write tcp "), std::string::npos) << error.text;
  EXPECT_EQ(failureName(error.kind), "peer-closed");
}

// ---------------------------------------------------------------- UDP

TEST(UdpSocket, RejectsBadTargets) {
  struct Case {
    std::string target;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "dial udp: missing address"},
      {"127.0.0.1", "missing port in address"},
      {kUnresolvable + ":9", "lookup " + kUnresolvable + ": no such host"},
      {"127.0.0.1:notaport", "unknown port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    NetError error;
    auto sock = UdpSocket::open(c.target, error);
    EXPECT_EQ(sock, nullptr);
    EXPECT_NE(error.text.find(c.expected), std::string::npos) << error.text;
  }
}

// Answers each of up to `count` datagrams with `replies` (the datagram itself
// when empty); gives up when nothing comes for 5 s. Returns the count answered.
std::future<int> udpPeer(int fd, int count, std::vector<std::string> replies = {}) {
  return std::async(std::launch::async, [fd, count, replies] {
    int answered = 0;
    while (answered < count && waitReadable(fd, 5s)) {
      char buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) break;
      auto out = replies.empty() ? std::vector<std::string>{std::string(buf, static_cast<size_t>(n))} : replies;
      for (const auto& r : out) ::sendto(fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      ++answered;
    }
    return answered;
  });
}

TEST(UdpSocket, EchoRoundTrip) {
  Fd server = bindLoopback(SOCK_DGRAM);
  auto peer = udpPeer(server.get(), 1);
  NetError error;
  auto sock = UdpSocket::open(target(boundPort(server.get())), error);
  ASSERT_NE(sock, nullptr) << error.text;
  EXPECT_EQ(sock->send("qorecho", error), 7u);
  EXPECT_EQ(error.text, "");
  char buf[64];
  size_t n = sock->receive(buf, sizeof buf, error);
  EXPECT_EQ(error.text, "");
  EXPECT_EQ(std::string(buf, n), "qorecho");
  EXPECT_EQ(peer.get(), 1);
}

TEST(UdpSocket, ReceiveWithinTellsAnswerSilenceAndFailureApart) {
  {  // an answer
    Fd server = bindLoopback(SOCK_DGRAM);
    auto peer = udpPeer(server.get(), 1);
    NetError error;
    auto sock = UdpSocket::open(target(boundPort(server.get())), error);
    ASSERT_NE(sock, nullptr) << error.text;
    sock->send("qorecho", error);
    char buf[7];
    bool timedOut = true;
    size_t n = sock->receiveWithin(buf, sizeof buf, 5s, error, timedOut);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(error.text, "");
    EXPECT_EQ(std::string(buf, n), "qorecho");
    EXPECT_EQ(peer.get(), 1);
  }
  {  // silence
    Fd silent = bindLoopback(SOCK_DGRAM);
    NetError error;
    auto sock = UdpSocket::open(target(boundPort(silent.get())), error);
    ASSERT_NE(sock, nullptr) << error.text;
    sock->send("qorecho", error);
    char buf[7];
    bool timedOut = false;
    EXPECT_EQ(sock->receiveWithin(buf, sizeof buf, 200ms, error, timedOut), 0u);
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(error.text, "");
  }
  {  // nobody there: the ICMP port-unreachable is a failure, not a time-out
    uint16_t port;
    {
      Fd gone = bindLoopback(SOCK_DGRAM);
      port = boundPort(gone.get());
    }
    NetError error;
    auto sock = UdpSocket::open(target(port), error);
    ASSERT_NE(sock, nullptr) << error.text;
    sock->send("qorecho", error);
    char buf[7];
    bool timedOut = true;
    EXPECT_EQ(sock->receiveWithin(buf, sizeof buf, 5s, error, timedOut), 0u);
    EXPECT_FALSE(timedOut);
    EXPECT_NE(error.text.find("connection refused"), std::string::npos) << error.text;
    EXPECT_EQ(failureName(error.kind), "refused");
  }
}

TEST(UdpSocket, OversizedDatagramIsCutAndItsRestDropped) {
  Fd server = bindLoopback(SOCK_DGRAM);
  const std::string big = "0123456789" + std::string(90, 'b');
  auto peer = udpPeer(server.get(), 1, {big, "tail"});
  NetError error;
  auto sock = UdpSocket::open(target(boundPort(server.get())), error);
  ASSERT_NE(sock, nullptr) << error.text;
  sock->send("x", error);
  ASSERT_EQ(peer.get(), 1);

  char buf[10];
  size_t n = sock->receive(buf, sizeof buf, error);
  EXPECT_EQ(error.text, "");
  EXPECT_EQ(std::string(buf, n), "0123456789");
  // The rest of the long datagram is gone: the next receive is the next datagram.
  n = sock->receive(buf, sizeof buf, error);
  EXPECT_EQ(error.text, "");
  EXPECT_EQ(std::string(buf, n), "tail");
}

TEST(UdpSocket, CloseFromAnotherThreadEndsBlockedReceive) {
  Fd silent = bindLoopback(SOCK_DGRAM);
  NetError error;
  auto sock = UdpSocket::open(target(boundPort(silent.get())), error);
  ASSERT_NE(sock, nullptr) << error.text;
  auto reader = std::async(std::launch::async, [sock] {
    char buf[16];
    NetError err;
    size_t n = sock->receive(buf, sizeof buf, err);
    return std::make_pair(n, err);
  });
  EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
  const auto start = Clock::now();
  sock->close();
  ASSERT_EQ(reader.wait_for(kHangBound), std::future_status::ready);
  EXPECT_LT(Clock::now() - start, 2s);
  auto [n, err] = reader.get();
  EXPECT_EQ(n, 0u);
  EXPECT_NE(err.text.find("use of closed network connection"), std::string::npos) << err.text;
  sock->close();
}

TEST(UdpSocket, ClosedPortIsReportedAsError) {
  uint16_t port;
  {
    Fd gone = bindLoopback(SOCK_DGRAM);
    port = boundPort(gone.get());
  }
  NetError error;
  auto sock = UdpSocket::open(target(port), error);
  ASSERT_NE(sock, nullptr) << error.text;  // connecting sends nothing, so this succeeds
  sock->send("qorecho", error);
  EXPECT_EQ(error.text, "");
  // The ICMP port-unreachable turns into an error on the next receive.
  auto reader = std::async(std::launch::async, [sock] {
    char buf[16];
    NetError err;
    size_t n = sock->receive(buf, sizeof buf, err);
    return std::make_pair(n, err);
  });
  if (reader.wait_for(kHangBound) != std::future_status::ready) {
    sock->close();
    FAIL() << "receive did not end";
  }
  auto [n, err] = reader.get();
  EXPECT_EQ(n, 0u);
  EXPECT_NE(err.text.find("connection refused"), std::string::npos) << err.text;
  EXPECT_EQ(failureName(err.kind), "refused");
}

}  // namespace
}  // namespace vantor::net
