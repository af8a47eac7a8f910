#pragma once
// The listeners. Each one binds 127.0.0.1 on a system-chosen port when it is
// made, and serves only after start(): routes may name any port, so serving
// waits until every port is known.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "certs.h"
#include "request_log.h"
#include "scenario.h"

namespace simbox {

struct Env {
  boost::asio::io_context& ioc;
  Scenario& scenario;
  RequestLog& log;
  const CertSet& certs;
  // --latency-ms: how long every answer waits after its request or message came
  std::chrono::milliseconds latency{0};
};

class Listener {
 public:
  virtual ~Listener() = default;
  virtual unsigned short port() const = 0;
  virtual void start() = 0;
};

// http, https, proxy
std::unique_ptr<Listener> make_http_listener(Env& env, const ServerDef& def);
// wss, binary, udp, tcp, closed, blackhole
std::unique_ptr<Listener> make_peer_listener(Env& env, const ServerDef& def);

// askClientCert: the handshake asks for a client certificate, and goes on
// without one or with any one the client sends.
inline std::shared_ptr<boost::asio::ssl::context> make_tls_context(const CertKey& ck, bool askClientCert = false) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::single_dh_use);
  ctx->use_certificate_chain(boost::asio::buffer(ck.cert_pem));
  ctx->use_private_key(boost::asio::buffer(ck.key_pem), ssl::context::pem);
  if (askClientCert) {
    ctx->set_verify_mode(ssl::verify_peer);  // without verify_fail_if_no_peer_cert
    ctx->set_verify_callback([](bool, ssl::verify_context&) { return true; });
  }
  return ctx;
}

}  // namespace simbox
