#pragma once
// What the checks need of the network, as one small interface they take as
// a parameter: the system's (os/system_network.h) in a run, a scripted one in
// the probes' own tests.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "net/http.h"
#include "net/socket.h"
#include "net/websocket.h"

namespace vantor::net {

// One HTTP client: requests through it may share its connection.
class HttpFetcher {
 public:
  virtual ~HttpFetcher() = default;
  virtual HttpResponse get(const std::string& url, const HttpRequestOptions& options = {}) = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  // A client of the profile (net/http.h): the Default profile's is the
  // one the network shares between its callers, a BoxTls one is new on every
  // call.
  virtual std::shared_ptr<HttpFetcher> http(const HttpClientOptions& options) = 0;
  // As TcpConnection::dial, UdpSocket::open, WsConnection::dial.
  virtual Dialled<TcpConnection> dialTcp(const std::string& target, std::chrono::milliseconds timeout) = 0;
  virtual Dialled<UdpSocket> openUdp(const std::string& target) = 0;
  virtual WsDialResult dialWebSocket(const WsDialOptions& options) = 0;
};

}  // namespace vantor::net
