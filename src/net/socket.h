#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/connection_limit.h"
#include "net/net_failure.h"

namespace vantor::net {

// What a dial or an open gives back: the connection, or none and why.
template <class Connection>
struct Dialled {
  std::shared_ptr<Connection> connection;
  NetError error;  // failed when there is no connection
  explicit operator bool() const { return connection != nullptr; }
};

// What one write or read did: the bytes it moved, and its failure (none:
// it went through).
struct Transferred {
  size_t bytes = 0;
  NetError error;
};

// What a wait for one datagram gave: its size, or none in time (timedOut,
// and no error), or a failure.
struct Received {
  size_t bytes = 0;
  bool timedOut = false;
  NetError error;
};

// TCP client connection. close() may be called from another thread than a
// blocked reader and ends its read at once; the descriptor itself is released
// when the last owner lets go.
class TcpConnection {
 public:
  virtual ~TcpConnection() = default;

  // target is "host:port" ("[v6]:port" for IPv6). No connection and its
  // error on failure or when the time-out passes. `stop` ends the dial and
  // the connection (none: nothing stops them but their own end).
  static Dialled<TcpConnection> dial(const std::string& target, std::chrono::milliseconds timeout,
                                     const RunStopPtr& stop = nullptr);

  // A single write: the bytes written, no error on success.
  [[nodiscard]] virtual Transferred writeOnce(std::string_view data) = 0;

  // A single read of at most `size` bytes: the bytes read. 0 with the error
  // on failure; when the peer closed, its kind is PeerClosed and its text
  // "EOF".
  [[nodiscard]] virtual Transferred readOnce(char* buffer, size_t size) = 0;

  virtual void close() = 0;
};

// Connected UDP socket; same close() rule as TcpConnection.
class UdpSocket {
 public:
  virtual ~UdpSocket() = default;

  // target is "host:port". Connecting sends nothing. No socket and its error
  // when the address cannot be parsed or resolved, or no socket can be opened.
  static Dialled<UdpSocket> open(const std::string& target, const RunStopPtr& stop = nullptr);

  [[nodiscard]] virtual Transferred send(std::string_view data) = 0;
  // One datagram into buffer (excess is cut): its size, 0 with the error on failure.
  [[nodiscard]] virtual Transferred receive(char* buffer, size_t size) = 0;
  // As receive(), waiting at most `timeout`: 0 and timedOut (no error) when
  // no datagram came in time.
  [[nodiscard]] virtual Received receiveWithin(char* buffer, size_t size, std::chrono::milliseconds timeout) = 0;
  virtual void close() = 0;
};

}  // namespace vantor::net
