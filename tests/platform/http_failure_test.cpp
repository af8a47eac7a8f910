// The kind each HTTP failure carries, for peers on loopback that fail in
// one way each. The texts are covered end to end; here the kinds are what
// callers decide on.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "net/http.h"
#include "../support/loopback.h"

namespace vantor::net {
namespace {

using namespace std::chrono_literals;
using test_support::boundPort;
using test_support::Fd;
using test_support::listenLoopback;
using test_support::waitReadable;

std::string url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// Accepts one connection within 5 s, hands it to `serve`, then closes it.
std::future<void> serveOnce(int listener, std::function<void(int)> serve) {
  // The returned future has to be kept: one from std::async waits in its destructor, so dropping
  // it would hold the caller here until the serving is over. Only the number of the listener is
  // captured, so its owner must keep it open meanwhile.
  return std::async(std::launch::async, [listener, serve = std::move(serve)] {
    if (!waitReadable(listener, 5s)) return;
    Fd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0) return;
    char request[4096];
    // The request is taken in before anything is served. Closing a socket with unread input makes
    // Linux send a reset, and the client would then see that instead of a plain end of the stream.
    if (waitReadable(peer.get(), 5s)) (void)::recv(peer.get(), request, sizeof request, 0);
    serve(peer.get());
  });
}

// Loops because send may take only part of a large buffer. A client that hangs up midway ends it
// quietly: MSG_NOSIGNAL turns the SIGPIPE into an error return.
void sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Kind and outcome are checked apart: a peer that closes gives "peer-closed" both times, but
// RequestFailed before any answer and BodyReadFailed once the headers are in.
TEST(HttpFailureKinds, EachFailureNamesItsKind) {
  struct Case {
    const char* name;
    // Listeners and futures go into the loop's vectors, since they must outlive this call and
    // serve the request made after it.
    std::function<std::string(std::vector<Fd>&, std::vector<std::future<void>>&)> setUp;  // returns the URL
    std::string kind;
    HttpOutcome outcome;
  };
  const Case cases[] = {
      {"no scheme", [](auto&, auto&) { return std::string("127.0.0.1:1/"); }, "bad-address",
       HttpOutcome::RequestFailed},
      {"control character", [](auto&, auto&) { return std::string("http://127.0.0.1:1/\r\nX: y"); },
       "bad-address", HttpOutcome::RequestFailed},
      {"unknown host",
       [](auto&, auto&) { return "http://" + std::string(70, 'x') + ".invalid/"; }, "resolve",
       HttpOutcome::RequestFailed},
      {"refused",
       [](auto&, auto&) {
         uint16_t port;
         {
           // The inner block closes the listener before the URL is used, so the port is a real one
           // with nobody listening on it.
           Fd closed = listenLoopback(1);
           port = boundPort(closed.get());
         }
         return url(port);
       },
       "refused", HttpOutcome::RequestFailed},
      {"closed without an answer",
       [](auto& fds, auto& servers) {
         fds.push_back(listenLoopback(4));
         servers.push_back(serveOnce(fds.back().get(), [](int) {}));
         return url(boundPort(fds.back().get()));
       },
       "peer-closed", HttpOutcome::RequestFailed},
      {"body cut short",
       [](auto& fds, auto& servers) {
         fds.push_back(listenLoopback(4));
         servers.push_back(serveOnce(fds.back().get(), [](int fd) {
           // Announces 100 bytes and sends 9; the close that follows in serveOnce cuts the body
           // short.
           sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
         }));
         return url(boundPort(fds.back().get()));
       },
       "peer-closed", HttpOutcome::BodyReadFailed},
      {"body too large",
       [](auto& fds, auto& servers) {
         fds.push_back(listenLoopback(4));
         servers.push_back(serveOnce(fds.back().get(), [](int fd) {
           // 17 * 1048576 = 17825792 bytes. The body is really sent in full, so an early close by
           // the peer cannot be what ends the read.
           const size_t size = 17u << 20;
           sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
           sendAll(fd, std::string(size, 'x'));
         }));
         return url(boundPort(fds.back().get()));
       },
       "too-large", HttpOutcome::BodyReadFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Fd> fds;
    std::vector<std::future<void>> servers;
    const std::string target = c.setUp(fds, servers);
    HttpClient client({HttpProfile::BoxTls, false, 2000, 5000});
    HttpResponse rsp = client.get(target);
    EXPECT_EQ(failureName(rsp.failure), c.kind) << rsp.error;
    EXPECT_EQ(static_cast<int>(rsp.outcome), static_cast<int>(c.outcome)) << rsp.error;
    EXPECT_FALSE(rsp.error.empty());
    fds.clear();  // a server still waiting for its connection gives up
    for (auto& s : servers) s.wait();
  }
}

TEST(HttpFailureKinds, ConnectBoundIsATimeOut) {
  // A listener that never accepts: once its queue is full the kernel drops
  // further SYNs and the connect can only end by the bound.
  Fd listener = listenLoopback(0);
  const uint16_t port = boundPort(listener.get());
  std::vector<Fd> fillers;
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, so that a connect whose SYN is dropped returns at once instead of holding up
    // the loop. The sockets stay in `fillers` until the test ends.
    Fd f(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    auto addr = test_support::loopback(port);
    (void)::connect(f.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(std::move(f));
  }
  HttpClient client({HttpProfile::BoxTls, false, 300, 3000});
  HttpResponse rsp = client.get(url(port));
  EXPECT_EQ(failureName(rsp.failure), "timed-out") << rsp.error;
  EXPECT_EQ(rsp.outcome, HttpOutcome::RequestFailed);
}

TEST(HttpFailureKinds, AnAnswerIsNoFailure) {
  Fd listener = listenLoopback(4);
  // An error status is still a complete answer: the 4 bytes announced are the 4 of "down", so the
  // outcome is Ok and the caller judges the 503 from the status line.
  auto server = serveOnce(listener.get(), [](int fd) {
    sendAll(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\ndown");
  });
  HttpClient client({HttpProfile::BoxTls, false, 2000, 5000});
  HttpResponse rsp = client.get(url(boundPort(listener.get())));
  EXPECT_EQ(rsp.outcome, HttpOutcome::Ok);
  EXPECT_EQ(failureName(rsp.failure), "none");
  EXPECT_EQ(rsp.statusLine, "503 Service Unavailable");
  server.wait();
}

}  // namespace
}  // namespace vantor::net
