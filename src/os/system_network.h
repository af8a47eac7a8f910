#pragma once
#include <memory>
#include <mutex>

#include "net/network.h"

namespace vantor::platform {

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

}  // namespace vantor::platform
