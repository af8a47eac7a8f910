#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/connection_limit.h"
#include "net/net_failure.h"

namespace vantor::net {

// TCP client connection. close() may be called from another thread than a
// blocked reader and ends its read at once; the descriptor itself is released
// when the last owner lets go.
class TcpConnection {
 public:
  virtual ~TcpConnection() = default;

  // target is "host:port" ("[v6]:port" for IPv6). nullptr and `error` on failure
  // or when the time-out passes. `stop` ends the dial and the connection
  // (none: nothing stops them but their own end).
  static std::shared_ptr<TcpConnection> dial(const std::string& target, std::chrono::milliseconds timeout,
                                             NetError& error, const RunStopPtr& stop = nullptr);

  // A single write; returns the bytes written, `error` empty on success.
  virtual size_t writeOnce(std::string_view data, NetError& error) = 0;

  // A single read of at most `size` bytes; returns the bytes read. 0 with
  // `error` set on failure; when the peer closed, its kind is PeerClosed and
  // its text "EOF".
  virtual size_t readOnce(char* buffer, size_t size, NetError& error) = 0;

  virtual void close() = 0;
};

// Connected UDP socket; same close() rule as TcpConnection.
class UdpSocket {
 public:
  virtual ~UdpSocket() = default;

  // target is "host:port". Connecting sends nothing. nullptr and `error` when
  // the address cannot be parsed or resolved, or no socket can be opened.
  static std::shared_ptr<UdpSocket> open(const std::string& target, NetError& error,
                                         const RunStopPtr& stop = nullptr);

  virtual size_t send(std::string_view data, NetError& error) = 0;
  // One datagram into buffer (excess is cut); returns its size, 0 with `error` on failure.
  virtual size_t receive(char* buffer, size_t size, NetError& error) = 0;
  // As receive(), waiting at most `timeout`: 0 with `timedOut` set (and no
  // error) when no datagram came in time.
  virtual size_t receiveWithin(char* buffer, size_t size, std::chrono::milliseconds timeout, NetError& error,
                               bool& timedOut) = 0;
  virtual void close() = 0;
};

}  // namespace vantor::net
