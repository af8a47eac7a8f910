#pragma once
#include <memory>
#include <mutex>

#include "net/network.h"

namespace vantor::net {

// The system's network: the platform backends. A run makes its own; its
// Default-profile client (made at the first request) is shared by that
// run's requests of the profile and lives as long as a fetcher holds it.
class SystemNetwork final : public Network {
 public:
  std::shared_ptr<HttpFetcher> http(const net::HttpClientOptions& options) override;
  std::shared_ptr<net::TcpConnection> dialTcp(const std::string& target, std::chrono::milliseconds timeout,
                                                   net::NetError& error) override;
  std::shared_ptr<net::UdpSocket> openUdp(const std::string& target, net::NetError& error) override;
  std::shared_ptr<net::WsConnection> dialWebSocket(const net::WsDialOptions& options,
                                                        net::WsDialResult& result) override;

 private:
  std::mutex m_;
  std::shared_ptr<net::HttpClient> shared_;
};

}  // namespace vantor::net
