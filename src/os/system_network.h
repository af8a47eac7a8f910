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
  std::shared_ptr<HttpFetcher> http(const HttpClientOptions& options) override;
  std::shared_ptr<TcpConnection> dialTcp(const std::string& target, std::chrono::milliseconds timeout,
                                                   NetError& error) override;
  std::shared_ptr<UdpSocket> openUdp(const std::string& target, NetError& error) override;
  std::shared_ptr<WsConnection> dialWebSocket(const WsDialOptions& options,
                                                        WsDialResult& result) override;

 private:
  std::mutex m_;
  std::shared_ptr<HttpClient> shared_;
};

}  // namespace vantor::net
