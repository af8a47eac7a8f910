// TCP and UDP client sockets on Boost.Asio (POSIX sockets and Winsock).
//
// Asio resolves and connects (so the connect can be bounded by a time-out);
// after that the descriptor is switched back to blocking mode and read and
// written with plain socket calls. That keeps close() simple: it only calls
// shutdown() on a descriptor that stays open until the last owner lets go,
// which wakes a reader blocked in recv() without touching any object the
// reader is using.
#include "net/socket.h"
#include "os/asio_failure.h"
#include "net/connection_limit.h"
#include "net/endpoint.h"
#include "net/http_common.h"
#ifdef _WIN32
#include "os/win/winsock_text.h"
#endif

// Asio first: on Windows it must see winsock2.h before anything pulls in windows.h.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vantor::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;


#ifdef _WIN32
using NativeSocket = SOCKET;
int lastSocketError() { return WSAGetLastError(); }
bool interrupted(int) { return false; }
std::string socketErrorText(int err, bool datagram) { return winsockText(err, datagram); }
std::string errorText(const error_code& ec) {
  return ec.category() == boost::system::system_category() ? winsockText(ec.value()) : lowerFirst(ec.message());
}
NetFailure socketErrorKind(int err, bool datagram) { return winsockFailure(err, datagram); }
NetFailure errorKind(const error_code& ec) {
  return ec.category() == boost::system::system_category() ? winsockFailure(ec.value()) : socketFailure(ec);
}
long sendSome(NativeSocket s, const char* data, size_t size) {
  return ::send(s, data, static_cast<int>(std::min<size_t>(size, INT32_MAX)), 0);
}
long recvSome(NativeSocket s, char* data, size_t size) {
  const int want = static_cast<int>(std::min<size_t>(size, INT32_MAX));
  const int n = ::recv(s, data, want, 0);
  // A datagram larger than the buffer fills it and is reported as an error
  // on Windows; elsewhere it is simply cut. Take what landed, as elsewhere.
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE) return want;
  return n;
}
// A blocked recv() is not woken by shutdown() alone on Windows; cancelling the
// socket's pending I/O ends it with an error the closed flag turns into the
// usual message. The handle itself stays valid until the last owner lets go.
void wakeAndShutdown(NativeSocket s) {
  ::shutdown(s, SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
}
// 1 readable (or failed: the next recv tells), 0 time-out, -1 error.
int pollReadable(NativeSocket s, int ms) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  const int r = ::WSAPoll(&p, 1, ms);
  return r > 0 ? 1 : (r == 0 ? 0 : -1);
}
#else
using NativeSocket = int;
int lastSocketError() { return errno; }
bool interrupted(int err) { return err == EINTR; }  // handlers are installed without SA_RESTART
std::string socketErrorText(int err, bool) { return lowerFirst(std::strerror(err)); }
std::string errorText(const error_code& ec) { return lowerFirst(ec.message()); }
NetFailure socketErrorKind(int err, bool datagram) { return socketFailure(err, datagram); }
NetFailure errorKind(const error_code& ec) { return socketFailure(ec); }
long sendSome(NativeSocket s, const char* data, size_t size) { return ::send(s, data, size, MSG_NOSIGNAL); }
long recvSome(NativeSocket s, char* data, size_t size) { return ::recv(s, data, size, 0); }
void wakeAndShutdown(NativeSocket s) { ::shutdown(s, SHUT_RDWR); }
int pollReadable(NativeSocket s, int ms) {
  pollfd p{s, POLLIN, 0};
  const int r = ::poll(&p, 1, ms);
  return r > 0 ? 1 : r;
}
#endif

std::string resolveErrorText(const std::string& host, const std::string& port, const error_code& ec) {
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
      ec == asio::error::no_data)
    return "lookup " + host + ": no such host";
  if (ec == asio::error::service_not_found) return "lookup port " + port + ": unknown port";
  return "lookup " + host + ": " + errorText(ec);
}

template <class Endpoint>
std::string endpointText(const Endpoint& ep) {
  return joinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

// The part every connected socket shares: a descriptor that close() shuts
// down from any thread and that is released only with the object.
class BlockingFd {
 public:
  BlockingFd(NativeSocket fd, std::string kind, std::string local, std::string remote, RunStopPtr stop)
      : fd_(fd), datagram_(kind == "udp"), label_(kind + " " + local + "->" + remote), stop_(std::move(stop)) {}

  size_t send(std::string_view data, NetError& error) {
    error.clear();
    for (;;) {
      long n = sendSome(fd_, data.data(), data.size());
      if (n >= 0) return static_cast<size_t>(n);
      const int err = lastSocketError();
      if (interrupted(err)) continue;
      fail(error, "write", err);
      return 0;
    }
  }

  // recv() that tells "peer closed" (0) apart from "we closed" (also 0 after
  // shutdown) through the closed flag.
  long recv(char* buffer, size_t size, NetError& error) {
    error.clear();
    for (;;) {
      long n = recvSome(fd_, buffer, size);
      if (n >= 0) {
        if (closed_.load()) {
          error.set(stop_->closedKind(), "read " + label_ + ": use of closed network connection");
          return -1;
        }
        return n;
      }
      const int err = lastSocketError();
      if (interrupted(err)) continue;
      fail(error, "read", err);
      return -1;
    }
  }

  // Waits until the descriptor is readable: true when it is, false with
  // `timedOut` set at the deadline, false with `error` on failure.
  bool waitReadable(Clock::time_point deadline, NetError& error, bool& timedOut) {
    error.clear();
    timedOut = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const int r = pollReadable(fd_, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
      if (r > 0) return true;
      if (r == 0) {
        if (Clock::now() < deadline) continue;  // woken early
        timedOut = true;
        return false;
      }
      const int err = lastSocketError();
      if (interrupted(err)) continue;
      fail(error, "read", err);
      return false;
    }
  }

  void shutdown() {
    if (!closed_.exchange(true)) wakeAndShutdown(fd_);
  }

 private:
  void fail(NetError& error, const char* op, int err) const {
    if (closed_.load())
      error.set(stop_->closedKind(), std::string(op) + " " + label_ + ": use of closed network connection");
    else
      error.set(stop_->closedAs(socketErrorKind(err, datagram_)), std::string(op) + " " + label_ + ": " + socketErrorText(err, datagram_));
  }

  const NativeSocket fd_;
  const bool datagram_;
  const std::string label_;
  const RunStopPtr stop_;  // what "closed on this side" means once it stopped
  std::atomic<bool> closed_{false};
};

class AsioTcpConnection final : public TcpConnection {
 public:
  AsioTcpConnection(std::unique_ptr<asio::io_context> ioc, asio::ip::tcp::socket socket, RunStopPtr stop)
      : ioc_(std::move(ioc)),
        socket_(std::move(socket)),
        fd_(socket_.native_handle(), "tcp", localText(), remoteText(), std::move(stop)) {}

  Transferred writeOnce(std::string_view data) override {
    Transferred t;
    t.bytes = fd_.send(data, t.error);
    return t;
  }

  Transferred readOnce(char* buffer, size_t size) override {
    Transferred t;
    if (size == 0) return t;
    const long n = fd_.recv(buffer, size, t.error);
    if (n < 0) return t;
    if (n == 0) t.error.set(NetFailure::PeerClosed, "EOF");
    t.bytes = static_cast<size_t>(n);
    return t;
  }

  void close() override { fd_.shutdown(); }

 private:
  std::string localText() {
    error_code ec;
    auto ep = socket_.local_endpoint(ec);
    return ec ? std::string("?") : endpointText(ep);
  }
  std::string remoteText() {
    error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    return ec ? std::string("?") : endpointText(ep);
  }

  // Declared first: the socket must go before its io_context.
  std::unique_ptr<asio::io_context> ioc_;
  asio::ip::tcp::socket socket_;
  BlockingFd fd_;
};

class AsioUdpSocket final : public UdpSocket {
 public:
  // refused: the peer cannot be reached at all (see UdpSocket::open); sends
  // go nowhere and every read reports the refusal, as Linux reports it.
  AsioUdpSocket(std::unique_ptr<asio::io_context> ioc, asio::ip::udp::socket socket, std::string local,
                std::string remote, RunStopPtr stop, bool refused = false)
      : ioc_(std::move(ioc)),
        socket_(std::move(socket)),
        fd_(socket_.native_handle(), "udp", local, remote, std::move(stop)),
        refused_(refused ? "read udp " + local + "->" + remote + ": connection refused" : "") {}

  Transferred send(std::string_view data) override {
    Transferred t;
    if (!refused_.empty()) {
      t.bytes = data.size();
      return t;
    }
    t.bytes = fd_.send(data, t.error);
    return t;
  }

  Transferred receive(char* buffer, size_t size) override {
    Transferred t;
    if (!refused_.empty()) {
      t.error.set(NetFailure::Refused, refused_);
      return t;
    }
    // A datagram larger than the buffer is cut by the kernel; recv() reports
    // what landed in the buffer.
    const long n = fd_.recv(buffer, size, t.error);
    if (n > 0) t.bytes = static_cast<size_t>(n);
    return t;
  }

  Received receiveWithin(char* buffer, size_t size, std::chrono::milliseconds timeout) override {
    Received r;
    if (refused_.empty() && !fd_.waitReadable(Clock::now() + timeout, r.error, r.timedOut)) return r;
    Transferred t = receive(buffer, size);
    r.bytes = t.bytes;
    r.error = std::move(t.error);
    return r;
  }

  void close() override { fd_.shutdown(); }

 private:
  std::unique_ptr<asio::io_context> ioc_;
  asio::ip::udp::socket socket_;
  BlockingFd fd_;
  const std::string refused_;
};

// Runs the io_context until `done`, the deadline or the stop of the
// connections; otherwise `cancel` aborts what is pending and the io_context
// is drained. True when done in time.
template <class Cancel>
bool runUntil(asio::io_context& ioc, const RunStop& stop, const bool& done, Clock::time_point deadline,
              Cancel cancel) {
  ioc.restart();
  // A stop that came before the restart is seen here, a later one stops the loop.
  if (stop.stopped()) ioc.stop();
  if (deadline == Clock::time_point::max()) {
    while (!done && ioc.run_one() != 0) {
    }
  }
  while (!done && Clock::now() < deadline) {
    if (ioc.run_one_until(deadline) == 0 && ioc.stopped()) break;
  }
  if (done) return true;
  cancel();
  ioc.restart();
  ioc.run();
  return false;
}

}  // namespace

Dialled<TcpConnection> TcpConnection::dial(const std::string& target, std::chrono::milliseconds timeout,
                                           const RunStopPtr& givenStop) {
  Dialled<TcpConnection> dialled;
  NetError& error = dialled.error;
  const RunStopPtr stop = stopOrNew(givenStop);
  std::string reason;
  auto hp = splitHostPort(target, reason);
  if (!hp) {
    error.set(NetFailure::BadAddress, "dial tcp: " + reason);
    return dialled;
  }
  auto permit = std::make_shared<ConnectionPermit>(*stop);
  const std::string stoppedText = "dial tcp " + target + ": operation was canceled";
  if (stop->stopped()) {
    error.set(stop->closedKind(), stoppedText);
    return dialled;
  }
  // Zero or less means no bound, as for the WebSocket dial.
  const auto deadline = timeout.count() > 0 ? Clock::now() + timeout : Clock::time_point::max();
  auto ioc = std::make_unique<asio::io_context>(1);
  const StopHook hook(*stop, [io = ioc.get()] { io->stop(); });  // gives up what is pending

  asio::ip::tcp::resolver resolver(*ioc);
  asio::ip::tcp::resolver::results_type endpoints;
  error_code ec;
  bool resolved = false;
  resolver.async_resolve(hp->host, hp->port, [&](const error_code& e, asio::ip::tcp::resolver::results_type r) {
    ec = e;
    endpoints = std::move(r);
    resolved = true;
  });
  if (!runUntil(*ioc, *stop, resolved, deadline, [&] { resolver.cancel(); })) {
    if (stop->stopped())
      error.set(stop->closedKind(), stoppedText);
    else
      error.set(NetFailure::TimedOut, "dial tcp: lookup " + hp->host + ": i/o timeout");
    return dialled;
  }
  if (ec) {
    error.set(NetFailure::Resolve, "dial tcp: " + resolveErrorText(hp->host, hp->port, ec));
    return dialled;
  }

  // Try the addresses in order, all under the one deadline; report the last failure.
  asio::ip::tcp::socket socket(*ioc);
  for (const auto& entry : endpoints) {
    const auto ep = entry.endpoint();
    const std::string prefix = "dial tcp " + endpointText(ep) + ": ";
    error_code openEc;
    socket.close(openEc);
    socket.open(ep.protocol(), openEc);
    if (openEc) {
      error.set(NetFailure::Other, prefix + "socket: " + errorText(openEc));
      continue;
    }
    bool connected = false;
    error_code connectEc;
    socket.async_connect(ep, [&](const error_code& e) {
      connectEc = e;
      connected = true;
    });
    if (!runUntil(*ioc, *stop, connected, deadline, [&] {
          error_code ignored;
          socket.close(ignored);
        })) {
      if (stop->stopped())
        error.set(stop->closedKind(), stoppedText);
      else
        error.set(NetFailure::TimedOut, prefix + "i/o timeout");
      return dialled;
    }
    if (connectEc) {
      error.set(stop->closedAs(errorKind(connectEc)), prefix + "connect: " + errorText(connectEc));
      continue;
    }
    // Reads and writes are plain blocking syscalls from here on.
    error_code modeEc;
    socket.native_non_blocking(false, modeEc);
    socket.non_blocking(false, modeEc);
    error.clear();
    dialled.connection = holdingPermit<TcpConnection>(
        std::make_shared<AsioTcpConnection>(std::move(ioc), std::move(socket), stop), std::move(permit), stop);
    return dialled;
  }
  if (!error.failed()) error.set(NetFailure::Resolve, "dial tcp " + target + ": no suitable address found");
  return dialled;
}

Dialled<UdpSocket> UdpSocket::open(const std::string& target, const RunStopPtr& givenStop) {
  Dialled<UdpSocket> opened;
  NetError& error = opened.error;
  const RunStopPtr stop = stopOrNew(givenStop);
  std::string reason;
  auto hp = splitHostPort(target, reason);
  if (!hp) {
    error.set(NetFailure::BadAddress, "dial udp: " + reason);
    return opened;
  }
  if (stop->stopped()) {
    error.set(stop->closedKind(), "dial udp " + target + ": operation was canceled");
    return opened;
  }
  auto ioc = std::make_unique<asio::io_context>(1);
  asio::ip::udp::resolver resolver(*ioc);
  error_code ec;
  auto endpoints = resolver.resolve(hp->host, hp->port, ec);
  if (ec) {
    error.set(NetFailure::Resolve, "dial udp: " + resolveErrorText(hp->host, hp->port, ec));
    return opened;
  }
  if (endpoints.empty()) {
    error.set(NetFailure::Resolve, "dial udp: lookup " + hp->host + ": no such host");
    return opened;
  }
  const auto ep = endpoints.begin()->endpoint();
  const std::string prefix = "dial udp " + endpointText(ep) + ": ";
  asio::ip::udp::socket socket(*ioc);
  socket.open(ep.protocol(), ec);
  if (ec) {
    error.set(NetFailure::Other, prefix + "socket: " + errorText(ec));
    return opened;
  }
#ifdef _WIN32
  // Winsock refuses a connect to port 0, which Linux takes; there the
  // datagram then meets an ICMP "port unreachable" like any other port where
  // nothing listens. The probe sees the same here: a socket whose send goes
  // nowhere and whose read reports the refusal.
  if (ep.port() == 0) {
    socket.bind(asio::ip::udp::endpoint(ep.protocol(), 0), ec);
    if (ec) {
      error.set(NetFailure::Other, prefix + "bind: " + errorText(ec));
      return opened;
    }
    auto local = socket.local_endpoint(ec);
    std::string localText = ec ? std::string("?") : endpointText(local);
    opened.connection = closedOnStop<UdpSocket>(
        std::make_shared<AsioUdpSocket>(std::move(ioc), std::move(socket), localText, endpointText(ep), stop,
                                        /*refused=*/true),
        stop);
    return opened;
  }
#endif
  // Connecting a UDP socket only fixes the peer; nothing is sent. An ICMP
  // "port unreachable" for a datagram sent on it fails the next read, on
  // Windows (its default, kept) as on Linux.
  socket.connect(ep, ec);
  if (ec) {
    error.set(stop->closedAs(errorKind(ec)), prefix + "connect: " + errorText(ec));
    return opened;
  }
  auto local = socket.local_endpoint(ec);
  std::string localText = ec ? std::string("?") : endpointText(local);
  opened.connection = closedOnStop<UdpSocket>(
      std::make_shared<AsioUdpSocket>(std::move(ioc), std::move(socket), localText, endpointText(ep), stop), stop);
  return opened;
}

}  // namespace vantor::net
