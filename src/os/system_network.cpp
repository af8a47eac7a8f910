#include "os/system_network.h"

namespace vantor::net {

namespace {

class SystemFetcher : public HttpFetcher {
 public:
  explicit SystemFetcher(std::shared_ptr<net::HttpClient> client) : client_(std::move(client)) {}
  net::HttpResponse get(const std::string& url, const net::HttpRequestOptions& options) override {
    return client_->get(url, options);
  }

 private:
  std::shared_ptr<net::HttpClient> client_;
};

}  // namespace

std::shared_ptr<HttpFetcher> SystemNetwork::http(const net::HttpClientOptions& options) {
  if (options.profile != net::HttpProfile::Default)
    return std::make_shared<SystemFetcher>(std::make_shared<net::HttpClient>(options));
  std::lock_guard lock(m_);
  // Idle connections it keeps for reuse end with the run (or the process).
  if (!shared_) shared_ = std::make_shared<net::HttpClient>(net::HttpClientOptions{net::HttpProfile::Default});
  return std::make_shared<SystemFetcher>(shared_);
}

std::shared_ptr<net::TcpConnection> SystemNetwork::dialTcp(const std::string& target,
                                                                std::chrono::milliseconds timeout,
                                                                net::NetError& error) {
  return net::TcpConnection::dial(target, timeout, error);
}

std::shared_ptr<net::UdpSocket> SystemNetwork::openUdp(const std::string& target, net::NetError& error) {
  return net::UdpSocket::open(target, error);
}

std::shared_ptr<net::WsConnection> SystemNetwork::dialWebSocket(const net::WsDialOptions& options,
                                                                     net::WsDialResult& result) {
  return net::WsConnection::dial(options, result);
}

}  // namespace vantor::net
