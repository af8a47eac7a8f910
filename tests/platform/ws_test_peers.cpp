// Test peers for the WebSocket client tests (ws_test_peers.h).
#include "ws_test_peers.h"

#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vantor::test_support {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// ---------------------------------------------------------------- certificates

namespace {
// Takes ownership of the BIO. The text is copied out first because the data pointer refers to the
// BIO's own memory, which ends with BIO_free.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string s(data, static_cast<size_t>(len));
  BIO_free(bio);
  return s;
}

// Self-signed EC certificate valid from now+notBefore to now+notAfter (seconds).
KeyAndCert makeCert(const std::string& commonName, const std::string& subjectAltName, long notBefore,
                    long notAfter) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // X.509 versions count from zero, so 2 means v3, the version that may carry the extensions added
  // below.
  X509_set_version(cert, 2);
  // Only the initialiser of certs() calls this function, five times in order, so the serials run
  // from 1 to 5 and no two certificates share one.
  static int serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert), notAfter);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // Issuer equal to subject makes the certificate self-issued. The name is copied here, so the CN
  // must already be in it.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // The context above names the certificate as both issuer and subject. The "critical," prefix is
  // OpenSSL's value syntax for marking the extension critical.
  for (auto [nid, value] : {std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")},
                            std::pair{NID_subject_alt_name, subjectAltName}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    // X509_add_ext stores a copy, so ext is still ours to free; -1 appends it.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers every field set above, so it must come last: a later change would
  // invalidate it.
  X509_sign(cert, key, EVP_sha256());

  BIO* keyBio = BIO_new(BIO_s_mem());
  // Without a cipher the key is written unencrypted, so the server can load it with no password
  // callback.
  PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
  BIO* certBio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(certBio, cert);
  X509_free(cert);
  EVP_PKEY_free(key);
  return {bioText(keyBio), bioText(certBio)};
}

constexpr long kDay = 24 * 3600;

}  // namespace

const Certs& certs() {
  // Built on the first call and kept for the life of the process, so the validity windows count
  // from that call: the expired one ran from 30 days before it to 1 day before it. The entries are
  // matched to the fields of Certs by position.
  static const Certs c{
      makeCert("vantor good", "DNS:localhost,IP:127.0.0.1", -kDay, 30 * kDay),
      makeCert("vantor expired", "DNS:localhost,IP:127.0.0.1", -30 * kDay, -kDay),
      makeCert("vantor future", "DNS:localhost,IP:127.0.0.1", kDay, 30 * kDay),
      makeCert("vantor ip only", "IP:127.0.0.1", -kDay, 30 * kDay),
      makeCert("vantor stranger", "DNS:localhost,IP:127.0.0.1", -kDay, 30 * kDay),
  };
  return c;
}

// ---------------------------------------------------------------- server

struct WsServer::Impl {
  using Mode = WsServer::Mode;
  using Seen = WsServer::Seen;

  // Binding to port 0 lets the kernel choose a free port, which is read back before the thread
  // starts. The accept loop is spawned before run(), since an io_context without work returns from
  // run() at once.
  Impl(const KeyAndCert& kc, Mode mode) : ctx_(ssl::context::tls_server), mode_(mode) {
    ctx_.use_certificate_chain(asio::buffer(kc.certPem));
    ctx_.use_private_key(asio::buffer(kc.keyPem), ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(ioc_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  // stop() makes run() return without waiting for open sessions, and the join keeps the thread
  // from touching members during their destruction. Coroutines still suspended are destroyed with
  // ioc_.
  ~Impl() {
    ioc_.stop();
    thread_.join();
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      // as_tuple delivers errors as values, so a failed operation ends its coroutine quietly
      // instead of throwing.
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(ioc_, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    beast::ssl_stream<beast::tcp_stream> tls(beast::tcp_stream(std::move(socket)), ctx_);
    auto [hsEc] = co_await tls.async_handshake(ssl::stream_base::server, tuple);
    if (hsEc) co_return;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    // The upgrade request is read as plain HTTP first, so that one mode can refuse it with an
    // ordinary response and the others can record its headers.
    auto [readEc, n] = co_await http::async_read(tls, buf, req, tuple);
    if (readEc) co_return;
    if (mode_ == Mode::NotWebSocket) {
      // 11 stands for HTTP/1.1. A 200 in place of 101 makes the client's WebSocket handshake fail
      // after TLS has succeeded.
      http::response<http::string_body> res{http::status::ok, 11};
      res.body() = "not here";
      res.prepare_payload();
      co_await http::async_write(tls, res, tuple);
      co_return;
    }
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(tls));
    auto [acceptEc] = co_await ws.async_accept(req, tuple);
    if (acceptEc) co_return;
    {
      // seen() reads these from another thread. The block releases the lock before the next
      // co_await, and the headers kept are those of the latest upgrade.
      std::lock_guard lock(m_);
      ++seen_.upgrades;
      seen_.userAgent = std::string(req[http::field::user_agent]);
      seen_.host = std::string(req[http::field::host]);
    }
    if (mode_ == Mode::CloseAfterUpgrade) {
      co_await ws.async_close(websocket::close_code::normal, tuple);
      co_return;
    }
    for (;;) {
      beast::flat_buffer msg;
      auto [ec, size] = co_await ws.async_read(msg, tuple);
      if (ec) co_return;
      {
        std::lock_guard lock(m_);
        // Counted before the echo is sent, so a client that has received its echo finds the
        // message already in seen(). Silent mode counts too, but never replies.
        ++seen_.messages;
      }
      if (mode_ == Mode::Echo) {
        // Replies with the frame type received, text for text and binary for binary.
        ws.binary(ws.got_binary());
        auto [wec, wn] = co_await ws.async_write(msg.data(), tuple);
        if (wec) co_return;
      }
    }
  }

  // Sessions use ctx_, so it is declared before ioc_ and outlives the coroutines destroyed with
  // it.
  ssl::context ctx_;
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  Mode mode_;
  uint16_t port_ = 0;
  std::mutex m_;
  Seen seen_;
  std::thread thread_;
};

WsServer::WsServer(const KeyAndCert& kc, Mode mode) : impl_(std::make_unique<Impl>(kc, mode)) {}
WsServer::~WsServer() = default;

// Needs no lock: port_ is written only in the constructor, before the thread exists.
uint16_t WsServer::port() const { return impl_->port_; }

// Returns a copy taken under the lock, so the counters and headers belong to one moment.
WsServer::Seen WsServer::seen() {
  std::lock_guard lock(impl_->m_);
  return impl_->seen_;
}

}  // namespace vantor::test_support
