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
  HttpClientOptions o = options;
  o.stop = stop_;
  if (o.profile != HttpProfile::Default) return std::make_shared<SystemFetcher>(std::make_shared<HttpClient>(o));
  std::lock_guard lock(m_);
  // Idle connections it keeps for reuse end with the run (or the process).
  if (!shared_) shared_ = std::make_shared<HttpClient>(HttpClientOptions{.profile = HttpProfile::Default, .stop = stop_});
  return std::make_shared<SystemFetcher>(shared_);
}

Dialled<TcpConnection> SystemNetwork::dialTcp(const std::string& target, std::chrono::milliseconds timeout) {
  return TcpConnection::dial(target, timeout, stop_);
}

Dialled<UdpSocket> SystemNetwork::openUdp(const std::string& target) { return UdpSocket::open(target, stop_); }

WsDialResult SystemNetwork::dialWebSocket(const WsDialOptions& options) {
  WsDialOptions o = options;
  o.stop = stop_;
  return WsConnection::dial(o);
}

}  // namespace vantor::net
