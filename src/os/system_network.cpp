#include "os/system_network.h"

namespace vantor::platform {

namespace {

class SystemFetcher : public HttpFetcher {
 public:
  explicit SystemFetcher(std::shared_ptr<platform::HttpClient> client) : client_(std::move(client)) {}
  platform::HttpResponse get(const std::string& url, const platform::HttpRequestOptions& options) override {
    return client_->get(url, options);
  }

 private:
  std::shared_ptr<platform::HttpClient> client_;
};

}  // namespace

std::shared_ptr<HttpFetcher> SystemNetwork::http(const platform::HttpClientOptions& options) {
  if (options.profile != platform::HttpProfile::Default)
    return std::make_shared<SystemFetcher>(std::make_shared<platform::HttpClient>(options));
  std::lock_guard lock(m_);
  // Idle connections it keeps for reuse end with the run (or the process).
  if (!shared_) shared_ = std::make_shared<platform::HttpClient>(platform::HttpClientOptions{platform::HttpProfile::Default});
  return std::make_shared<SystemFetcher>(shared_);
}

std::shared_ptr<platform::TcpConnection> SystemNetwork::dialTcp(const std::string& target,
                                                                std::chrono::milliseconds timeout,
                                                                platform::NetError& error) {
  return platform::TcpConnection::dial(target, timeout, error);
}

std::shared_ptr<platform::UdpSocket> SystemNetwork::openUdp(const std::string& target, platform::NetError& error) {
  return platform::UdpSocket::open(target, error);
}

std::shared_ptr<platform::WsConnection> SystemNetwork::dialWebSocket(const platform::WsDialOptions& options,
                                                                     platform::WsDialResult& result) {
  return platform::WsConnection::dial(options, result);
}

}  // namespace vantor::platform
