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

// Bounds the wait, so a client that does not connect gives the caller a negative descriptor to
// test instead of a test stuck in accept4. A failed accept4 ends the same way, because its -1 is
// wrapped like any descriptor.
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
    auto [conn, error] = TcpConnection::dial(c.target, 2s);
    EXPECT_EQ(conn, nullptr);
    EXPECT_NE(error.text.find(c.expected), std::string::npos) << error.text;
  }
}

TEST(TcpDial, RefusedWhenNothingListens) {
  uint16_t port;
  {
    // Binding first and letting the scope close the socket yields a port number that was free a
    // moment ago, so a connect to it is answered with a reset instead of silence.
    Fd closed = listenLoopback(1);
    port = boundPort(closed.get());
  }
  // A zero time-out means "no bound", not "already over".
  for (auto timeout : {3000ms, 0ms}) {
    SCOPED_TRACE(timeout.count());
    auto [conn, error] = TcpConnection::dial(target(port), timeout);
    EXPECT_EQ(conn, nullptr);
    // The whole text is compared here, not a part, so a change in the address, the "connect:" step
    // or the system's wording fails the test for both time-outs.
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
  // Each dial either takes a place in the queue or runs into its 200 ms limit, which marks the
  // queue as full. Sixteen rounds cap this phase at about 3.2 s, and the successful connections
  // are held in fillers for the rest of the test.
  for (int i = 0; i < 16 && !full; ++i) {
    auto c = TcpConnection::dial(target(port), 200ms).connection;
    if (c)
      fillers.push_back(c);
    else
      full = true;
  }
  // The timed dial below means something only with a full queue. With a place left it would
  // connect at once and every later expectation would fail for the wrong reason.
  ASSERT_TRUE(full) << "backlog never filled";

  const auto start = Clock::now();
  auto [conn, error] = TcpConnection::dial(target(port), 500ms);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(error.text, "dial tcp " + target(port) + ": i/o timeout");
  EXPECT_EQ(failureName(error.kind), "timed-out");
  // The lower bound proves that the dial really waited and did not fail early. It sits 50 ms under
  // the requested 500 ms to allow for timer rounding.
  EXPECT_GE(elapsed, 450ms);
  EXPECT_LT(elapsed, kHangBound);
}

TEST(TcpConnection, EchoThenEof) {
  Fd listener = listenLoopback(4);
  const uint16_t port = boundPort(listener.get());
  // The peer reports by return value: either the bytes it received or the step that went wrong. A
  // failed comparison with "qorecho" further down then names that step.
  auto peer = std::async(std::launch::async, [&] {
    Fd s = acceptWithin(listener.get(), 5s);
    if (s.get() < 0) return std::string("no connection");
    if (!waitReadable(s.get(), 5s)) return std::string("no data");
    char buf[64];
    // One recv is taken as the whole message, which holds for seven bytes written in one go over
    // loopback.
    ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    if (n <= 0) return std::string("recv failed");
    ::send(s.get(), buf, static_cast<size_t>(n), MSG_NOSIGNAL);
    return std::string(buf, static_cast<size_t>(n));  // then close: the client sees EOF
  });

  // This dial goes through the resolver, unlike the numeric targets of the other TCP tests.
  auto [conn, error] = TcpConnection::dial("localhost:" + std::to_string(port), 3s);
  ASSERT_NE(conn, nullptr) << error.text;
  const Transferred written = conn->writeOnce("qorecho");
  EXPECT_EQ(written.bytes, 7u);
  EXPECT_EQ(written.error.text, "");
  // Waiting for the peer's result also waits for its socket to be closed, as that happens when the
  // lambda returns. The echo and the end of the stream are therefore both on their way before the
  // first read.
  EXPECT_EQ(peer.get(), "qorecho");

  char buf[64];
  Transferred read = conn->readOnce(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, read.bytes), "qorecho");
  EXPECT_EQ(read.error.text, "");

  // The end of the stream comes back as zero bytes together with an error, so a caller can tell it
  // from an empty success. Its kind is "peer-closed", the same as for a reset seen while writing.
  read = conn->readOnce(buf, sizeof buf);
  EXPECT_EQ(read.bytes, 0u);
  EXPECT_EQ(read.error.text, "EOF");
  EXPECT_EQ(failureName(read.error.kind), "peer-closed");
}

TEST(TcpConnection, CloseFromAnotherThreadEndsBlockedRead) {
  Fd listener = listenLoopback(4);
  auto dialled = TcpConnection::dial(target(boundPort(listener.get())), 3s);
  auto conn = dialled.connection;
  ASSERT_NE(conn, nullptr) << dialled.error.text;
  // Keeping the accepted end open matters: if it were closed, the read would end with EOF and the
  // test would no longer show that close() ended it.
  Fd held = acceptWithin(listener.get(), 5s);  // accepted, never written to
  ASSERT_GE(held.get(), 0);

  std::atomic<bool> started{false};
  // The connection is captured by value, so the reader shares ownership and the object outlives
  // the blocked call whatever the test body does.
  auto reader = std::async(std::launch::async, [conn, &started] {
    // The flag shows that the thread runs, not that it is already inside the read. The 100 ms wait
    // that follows gives it time to get there.
    started = true;
    char buf[16];
    return conn->readOnce(buf, sizeof buf);
  });
  while (!started) std::this_thread::yield();
  // The read should still be pending: nothing was sent.
  EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);

  const auto start = Clock::now();
  conn->close();
  ASSERT_EQ(reader.wait_for(kHangBound), std::future_status::ready);
  // Two limits work together: the 10 s wait keeps a broken close from passing unnoticed, and this
  // one demands that the read is woken promptly.
  EXPECT_LT(Clock::now() - start, 2s);
  auto [n, err] = reader.get();
  EXPECT_EQ(n, 0u);
  EXPECT_NE(err.text.find("use of closed network connection"), std::string::npos) << err.text;

  conn->close();  // a second close is harmless
  // A write after close must report failure without counting any byte as sent. Its exact wording
  // is left open.
  const Transferred late = conn->writeOnce("x");
  EXPECT_EQ(late.bytes, 0u);
  EXPECT_FALSE(late.error.text.empty());
}

TEST(TcpConnection, BlockedReadSurvivesSignals) {
  // The subscription's handlers interrupt syscalls (no SA_RESTART); a read
  // must not take that for the end of the connection.
  std::atomic<int> interrupts{0};
  os::SignalSubscription subscription([&](const std::string& name) {
    if (name == "interrupt") ++interrupts;
  });
  Fd listener = listenLoopback(4);
  auto dialled = TcpConnection::dial(target(boundPort(listener.get())), 3s);
  auto conn = dialled.connection;
  ASSERT_NE(conn, nullptr) << dialled.error.text;
  Fd held = acceptWithin(listener.get(), 5s);
  ASSERT_GE(held.get(), 0);

  // The reader hands out its own thread id so that pthread_kill can aim at exactly that thread. A
  // signal sent to the process could be taken by another one and would leave the read undisturbed.
  std::promise<pthread_t> readerId;
  std::atomic<bool> done{false};
  NetError readError;
  std::thread reader([&] {
    readerId.set_value(pthread_self());
    char buf[16];
    readError = conn->readOnce(buf, sizeof buf).error;
    done = true;
  });
  const pthread_t id = readerId.get_future().get();
  // Gives the reader time to block inside the read before the signal arrives.
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(::pthread_kill(id, SIGINT), 0);
  // Waits up to 500 times 10 ms, that is 5 s, for the count to change, and leaves as soon as it
  // does.
  for (int i = 0; i < 500 && interrupts == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(interrupts, 1);
  // The signal has been counted by now. The extra 100 ms let a read that was wrongly ended by it
  // set done before the check.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done) << readError.text;

  conn->close();
  // readError is a plain object written by the reader thread, so it may be examined safely only
  // after the join.
  reader.join();
  EXPECT_NE(readError.text.find("use of closed network connection"), std::string::npos) << readError.text;
}

TEST(TcpConnection, WriteToResetPeerFailsWithoutSignal) {
  Fd listener = listenLoopback(4);
  auto dialled = TcpConnection::dial(target(boundPort(listener.get())), 3s);
  auto conn = dialled.connection;
  ASSERT_NE(conn, nullptr) << dialled.error.text;
  NetError error;
  {
    Fd peer = acceptWithin(listener.get(), 5s);
    ASSERT_GE(peer.get(), 0);
    // Linger switched on with a time of zero makes the close at the end of this scope drop the
    // connection with a reset instead of the usual orderly shutdown.
    linger l{1, 0};  // close with RST
    ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  // The first write may still be accepted locally; later ones must fail, and
  // without MSG_NOSIGNAL the process would die of SIGPIPE here.
  bool failed = false;
  // The reset needs a moment to be noticed, so up to 50 writes are tried 10 ms apart, about half a
  // second in all. The loop stops at the first error and keeps that one for the checks.
  for (int i = 0; i < 50 && !failed; ++i) {
    error = conn->writeOnce("qorecho").error;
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
    // Opening takes no time-out. These targets fail while the address is parsed or looked up,
    // before any datagram could be sent.
    auto [sock, error] = UdpSocket::open(c.target);
    EXPECT_EQ(sock, nullptr);
    EXPECT_NE(error.text.find(c.expected), std::string::npos) << error.text;
  }
}

// Answers each of up to `count` datagrams with `replies` (the datagram itself
// when empty); gives up when nothing comes for 5 s. Returns the count answered.
std::future<int> udpPeer(int fd, int count, std::vector<std::string> replies = {}) {
  // The descriptor is borrowed, not owned: the caller's Fd has to stay open until the future is
  // ready. The callers declare the Fd before the future, so it is destroyed after it.
  return std::async(std::launch::async, [fd, count, replies] {
    int answered = 0;
    // The 5 s start again for each datagram, so a peer with a count of 3 may live for up to about
    // 15 s.
    while (answered < count && waitReadable(fd, 5s)) {
      char buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) break;
      // A length of zero is a valid empty datagram and is answered too, which is why only a
      // negative result ends the loop above.
      auto out = replies.empty() ? std::vector<std::string>{std::string(buf, static_cast<size_t>(n))} : replies;
      // All replies go out in order but count as one answer: {big, "tail"} with a count of 1 sends
      // two datagrams and returns 1.
      for (const auto& r : out) ::sendto(fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      ++answered;
    }
    return answered;
  });
}

TEST(UdpSocket, EchoRoundTrip) {
  Fd server = bindLoopback(SOCK_DGRAM);
  auto peer = udpPeer(server.get(), 1);
  // The server socket is bound already, so the datagram waits in its queue even if the peer thread
  // has not started to listen.
  auto [sock, error] = UdpSocket::open(target(boundPort(server.get())));
  ASSERT_NE(sock, nullptr) << error.text;
  const Transferred sent = sock->send("qorecho");
  EXPECT_EQ(sent.bytes, 7u);
  EXPECT_EQ(sent.error.text, "");
  char buf[64];
  const Transferred got = sock->receive(buf, sizeof buf);
  EXPECT_EQ(got.error.text, "");
  EXPECT_EQ(std::string(buf, got.bytes), "qorecho");
  EXPECT_EQ(peer.get(), 1);
}

TEST(UdpSocket, ReceiveWithinTellsAnswerSilenceAndFailureApart) {
  {  // an answer
    Fd server = bindLoopback(SOCK_DGRAM);
    auto peer = udpPeer(server.get(), 1);
    auto [sock, error] = UdpSocket::open(target(boundPort(server.get())));
    ASSERT_NE(sock, nullptr) << error.text;
    (void)sock->send("qorecho");
    // Exactly the length of "qorecho", so this also shows that a datagram which just fills the
    // buffer arrives whole and without error.
    char buf[7];
    const Received got = sock->receiveWithin(buf, sizeof buf, 5s);
    EXPECT_FALSE(got.timedOut);
    EXPECT_EQ(got.error.text, "");
    EXPECT_EQ(std::string(buf, got.bytes), "qorecho");
    EXPECT_EQ(peer.get(), 1);
  }
  {  // silence
    // The socket stays bound but is not read. The datagram is accepted into its queue, no ICMP
    // error comes back, and silence is all the client can observe.
    Fd silent = bindLoopback(SOCK_DGRAM);
    auto [sock, error] = UdpSocket::open(target(boundPort(silent.get())));
    ASSERT_NE(sock, nullptr) << error.text;
    (void)sock->send("qorecho");
    char buf[7];
    const Received got = sock->receiveWithin(buf, sizeof buf, 200ms);
    EXPECT_EQ(got.bytes, 0u);
    EXPECT_TRUE(got.timedOut);
    // A time-out is told by the flag alone; the error text stays empty, so callers have to look at
    // timedOut before they take zero bytes for something else.
    EXPECT_EQ(got.error.text, "");
  }
  {  // nobody there: the ICMP port-unreachable is a failure, not a time-out
    uint16_t port;
    {
      Fd gone = bindLoopback(SOCK_DGRAM);
      port = boundPort(gone.get());
    }
    auto [sock, error] = UdpSocket::open(target(port));
    ASSERT_NE(sock, nullptr) << error.text;
    (void)sock->send("qorecho");
    char buf[7];
    const Received got = sock->receiveWithin(buf, sizeof buf, 5s);
    EXPECT_EQ(got.bytes, 0u);
    EXPECT_FALSE(got.timedOut);
    EXPECT_NE(got.error.text.find("connection refused"), std::string::npos) << got.error.text;
    EXPECT_EQ(failureName(got.error.kind), "refused");
  }
}

TEST(UdpSocket, OversizedDatagramIsCutAndItsRestDropped) {
  Fd server = bindLoopback(SOCK_DGRAM);
  // Ten digits and 90 letters make 100 bytes, and the ten-byte buffer below should receive
  // precisely the digits.
  const std::string big = "0123456789" + std::string(90, 'b');
  auto peer = udpPeer(server.get(), 1, {big, "tail"});
  auto [sock, error] = UdpSocket::open(target(boundPort(server.get())));
  ASSERT_NE(sock, nullptr) << error.text;
  (void)sock->send("x");
  // Once the peer is done both replies have been sent, so the two receives look at queued
  // datagrams and do not race with the sender.
  ASSERT_EQ(peer.get(), 1);

  char buf[10];
  Transferred got = sock->receive(buf, sizeof buf);
  EXPECT_EQ(got.error.text, "");
  EXPECT_EQ(std::string(buf, got.bytes), "0123456789");
  // The rest of the long datagram is gone: the next receive is the next datagram.
  got = sock->receive(buf, sizeof buf);
  EXPECT_EQ(got.error.text, "");
  EXPECT_EQ(std::string(buf, got.bytes), "tail");
}

TEST(UdpSocket, CloseFromAnotherThreadEndsBlockedReceive) {
  Fd silent = bindLoopback(SOCK_DGRAM);
  auto opened = UdpSocket::open(target(boundPort(silent.get())));
  auto sock = opened.connection;
  ASSERT_NE(sock, nullptr) << opened.error.text;
  auto reader = std::async(std::launch::async, [sock] {
    char buf[16];
    return sock->receive(buf, sizeof buf);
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
  auto opened = UdpSocket::open(target(port));
  auto sock = opened.connection;
  ASSERT_NE(sock, nullptr) << opened.error.text;  // connecting sends nothing, so this succeeds
  EXPECT_EQ(sock->send("qorecho").error.text, "");
  // The ICMP port-unreachable turns into an error on the next receive.
  auto reader = std::async(std::launch::async, [sock] {
    char buf[16];
    return sock->receive(buf, sizeof buf);
  });
  if (reader.wait_for(kHangBound) != std::future_status::ready) {
    // The future comes from std::async, whose destructor waits for the thread. Without this close
    // a receive that hangs would also hang the test on its way out through FAIL.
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
