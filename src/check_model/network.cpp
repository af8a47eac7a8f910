#include "check_model/network.h"

#include <optional>

namespace vantor::check_model {

namespace {

class SystemFetcher : public HttpFetcher {
 public:
  explicit SystemFetcher(const platform::HttpClientOptions& options) : own_(std::in_place, options) {}
  SystemFetcher() = default;  // the process's shared client
  platform::HttpResponse get(const std::string& url, const platform::HttpRequestOptions& options) override {
    return (own_ ? *own_ : platform::HttpClient::shared()).get(url, options);
  }

 private:
  std::optional<platform::HttpClient> own_;
};

class SystemNetwork : public Network {
 public:
  std::shared_ptr<HttpFetcher> http(const platform::HttpClientOptions& options) override {
    if (options.profile == platform::HttpProfile::Default) return std::make_shared<SystemFetcher>();
    return std::make_shared<SystemFetcher>(options);
  }
  std::shared_ptr<platform::TcpConnection> dialTcp(const std::string& target, std::chrono::milliseconds timeout,
                                                   platform::NetError& error) override {
    return platform::TcpConnection::dial(target, timeout, error);
  }
  std::shared_ptr<platform::UdpSocket> openUdp(const std::string& target, platform::NetError& error) override {
    return platform::UdpSocket::open(target, error);
  }
  std::shared_ptr<platform::WsConnection> dialWebSocket(const platform::WsDialOptions& options,
                                                        platform::WsDialResult& result) override {
    return platform::WsConnection::dial(options, result);
  }
};

}  // namespace

Network& systemNetwork() {
  static SystemNetwork* network = new SystemNetwork;  // never destroyed: checks may outlive main's locals
  return *network;
}

}  // namespace vantor::check_model
