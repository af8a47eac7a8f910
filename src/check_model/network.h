#pragma once
// What the checks need of the network, as one small interface they take as
// a parameter: the system's (over the platform backends) in a run, a
// scripted one in the probes' own tests. Beside it, the waits the probes
// keep, which those tests shorten.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http.h"
#include "platform/socket.h"
#include "platform/websocket.h"

namespace vantor::check_model {

// One HTTP client: requests through it may share its connection.
class HttpFetcher {
 public:
  virtual ~HttpFetcher() = default;
  virtual platform::HttpResponse get(const std::string& url, const platform::HttpRequestOptions& options = {}) = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  // A client of the profile (platform/http.h): the Default profile's is the
  // one the network shares between its callers, a BoxTls one is new on every
  // call.
  virtual std::shared_ptr<HttpFetcher> http(const platform::HttpClientOptions& options) = 0;
  // As platform::TcpConnection::dial, UdpSocket::open, WsConnection::dial.
  virtual std::shared_ptr<platform::TcpConnection> dialTcp(const std::string& target, std::chrono::milliseconds timeout,
                                                           platform::NetError& error) = 0;
  virtual std::shared_ptr<platform::UdpSocket> openUdp(const std::string& target, platform::NetError& error) = 0;
  virtual std::shared_ptr<platform::WsConnection> dialWebSocket(const platform::WsDialOptions& options,
                                                                platform::WsDialResult& result) = 0;
};

// The system's network: the platform backends. A run makes its own; its
// Default-profile client (made at the first request) is shared by that
// run's requests of the profile and lives as long as a fetcher holds it.
class SystemNetwork final : public Network {
 public:
  std::shared_ptr<HttpFetcher> http(const platform::HttpClientOptions& options) override;
  std::shared_ptr<platform::TcpConnection> dialTcp(const std::string& target, std::chrono::milliseconds timeout,
                                                   platform::NetError& error) override;
  std::shared_ptr<platform::UdpSocket> openUdp(const std::string& target, platform::NetError& error) override;
  std::shared_ptr<platform::WsConnection> dialWebSocket(const platform::WsDialOptions& options,
                                                        platform::WsDialResult& result) override;

 private:
  std::mutex m_;
  std::shared_ptr<platform::HttpClient> shared_;
};

// The network a run's checks use, and how long its probes wait.
struct Net {
  Network* network = nullptr;  // the run's (RunOptions::net): the system's, or a test's
  std::chrono::milliseconds echoWait{2000};     // WebSocket and binary probes: the echo
  std::chrono::milliseconds udpWait{5000};      // a UDP probe: its answer
  std::chrono::milliseconds binaryDial{3000};   // the binary probes' TCP dial
  std::chrono::milliseconds wsHandshake{45000}; // a WebSocket dial, TLS and upgrade included
  long discoveryConnectMs = 10000;              // the room server discovery's requests
  long discoveryTotalMs = 30000;
};

}  // namespace vantor::check_model
