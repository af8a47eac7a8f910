#pragma once
#include <memory>
#include <mutex>

#include "net/network.h"

namespace vantor::net {

// The system's network: the platform backends. A run makes its own; its
// Default-profile client (made at the first request) is shared by that
// run's requests of the profile and lives as long as a fetcher holds it.
// Every connection, socket, dial and request made through it ends with its
// stop, and only with its own: another run's network goes on.
class SystemNetwork final : public Network {
 public:
  // Ends what this network has under way and refuses new connections
  // (net/connection_limit.h, RunStop::stop).
  void stop(NetFailure reason = NetFailure::Closed) { stop_->stop(reason); }
  bool stopped() const { return stop_->stopped(); }

  std::shared_ptr<HttpFetcher> http(const HttpClientOptions& options) override;
  Dialled<TcpConnection> dialTcp(const std::string& target, std::chrono::milliseconds timeout) override;
  Dialled<UdpSocket> openUdp(const std::string& target) override;
  WsDialResult dialWebSocket(const WsDialOptions& options) override;

 private:
  const RunStopPtr stop_ = std::make_shared<RunStop>();
  std::mutex m_;
  std::shared_ptr<HttpClient> shared_;
};

}  // namespace vantor::net
