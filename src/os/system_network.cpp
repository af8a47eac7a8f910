#include "os/system_network.h"

namespace vantor::net {

namespace {

class SystemFetcher : public HttpFetcher {
 public:
  explicit SystemFetcher(std::shared_ptr<HttpClient> client) : client_(std::move(client)) {}
  HttpResponse get(const std::string& url, const HttpRequestOptions& options) override {
    return client_->get(url, options);
  }

 private:
  std::shared_ptr<HttpClient> client_;
};

}  // namespace

std::shared_ptr<HttpFetcher> SystemNetwork::http(const HttpClientOptions& options) {
  if (options.profile != HttpProfile::Default)
    return std::make_shared<SystemFetcher>(std::make_shared<HttpClient>(options));
  std::lock_guard lock(m_);
  // Idle connections it keeps for reuse end with the run (or the process).
  if (!shared_) shared_ = std::make_shared<HttpClient>(HttpClientOptions{HttpProfile::Default});
  return std::make_shared<SystemFetcher>(shared_);
}

std::shared_ptr<TcpConnection> SystemNetwork::dialTcp(const std::string& target,
                                                                std::chrono::milliseconds timeout,
                                                                NetError& error) {
  return TcpConnection::dial(target, timeout, error);
}

std::shared_ptr<UdpSocket> SystemNetwork::openUdp(const std::string& target, NetError& error) {
  return UdpSocket::open(target, error);
}

std::shared_ptr<WsConnection> SystemNetwork::dialWebSocket(const WsDialOptions& options,
                                                                     WsDialResult& result) {
  return WsConnection::dial(options, result);
}

}  // namespace vantor::net
