// WebSocket client over TLS on Boost.Beast and OpenSSL.
//
// The dial (resolve, connect, optional proxy CONNECT, TLS, upgrade) runs
// asynchronously on a private io_context under one deadline, because Beast's
// synchronous operations have no time-out. After the dial the connection is
// used synchronously: one thread writes first, then one reader thread reads.
// close() only calls ::shutdown() on the descriptor, which wakes the reader
// without touching the Beast or OpenSSL objects it is using; the descriptor
// itself is released with the object.
#include "net/websocket.h"
#include "net/proxy.h"
#include "net/http_common.h"
#include "os/posix/tls_trust.h"
#include "os/asio_failure.h"
#include "net/connection_limit.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <pthread.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace vantor::net {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The TLS layer under the WebSocket, a type of our own so that the closing
// of the connection can be ours too (see teardown below).
class ProbeTls : public beast::ssl_stream<beast::tcp_stream> {
 public:
  using beast::ssl_stream<beast::tcp_stream>::ssl_stream;
};

// Once the WebSocket close frame is answered (or a failure is reported with
// one), Beast would wait for the peer to end TLS and TCP as well; a peer that
// keeps its end open would hold the reader for good. Shut the socket at once
// instead: nothing more is expected from the peer.
void teardown(beast::role_type, ProbeTls& stream, error_code& ec) {
  error_code ignored;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
  ec = {};
}

template <class Handler>
void async_teardown(beast::role_type role, ProbeTls& stream, Handler&& handler) {
  error_code ec;
  teardown(role, stream, ec);
  asio::post(stream.get_executor(), [h = std::forward<Handler>(handler), ec]() mutable { h(ec); });
}

using WsStream = websocket::stream<ProbeTls>;

// What one read asks for at most: a message of any size is read piece by
// piece and thrown away, so it costs no more memory than this.
constexpr std::size_t kReadPiece = 64 * 1024;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool isIpLiteral(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}


// ---------------------------------------------------------------- TLS

// One TLS context per verification mode for the whole process: every dial
// still makes its own connection and full handshake (a client context keeps
// no sessions), but building a context and loading the trusted certificates
// for each dial is avoidable work. Verification is configured before any
// stream exists: each SSL object copies the context's settings when it is
// created, and a context is never changed once handed out. A change of
// SSL_CERT_FILE / SSL_CERT_DIR gives a new context.
std::shared_ptr<ssl::context> contextFor(bool verify) {
  static std::mutex mutex;
  static std::shared_ptr<ssl::context>* cached = new std::shared_ptr<ssl::context>[2];  // never destroyed
  std::lock_guard lock(mutex);
  auto& slot = cached[verify ? 1 : 0];
  if (!verify) {
    if (!slot) {
      slot = std::make_shared<ssl::context>(ssl::context::tls_client);
      slot->set_verify_mode(ssl::verify_none);
    }
    return slot;
  }
  X509_STORE* store = acquireTrustStore(0);
  if (slot && store && SSL_CTX_get_cert_store(slot->native_handle()) == store) {
    X509_STORE_free(store);
    return slot;
  }
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_verify_mode(ssl::verify_peer);
  if (store)
    SSL_CTX_set_cert_store(ctx->native_handle(), store);  // takes our reference
  // else: an empty store, which trusts nothing and fails the handshake
  slot = ctx;
  return slot;
}

// Keeps the process's ending signals away from this thread while it sits in
// a blocking read or write: the handlers are installed without SA_RESTART and
// an interrupted poll() would end the connection for good. The signals are
// then taken by another thread; nothing is lost.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// ---------------------------------------------------------------- connection

class BeastWsConnection final : public WsConnection {
 public:
  BeastWsConnection(bool verify, RunStopPtr stop) : stop_(std::move(stop)), ctx_(contextFor(verify)), ws_(ioc_, *ctx_) {
    ws_.read_message_max(0);  // no limit: messages are read piece by piece
  }

  bool dial(const WsDialOptions& options, WsDialResult& result);
  // Ends a dial under way (from another thread).
  void stopDial() { ioc_.stop(); }

  NetError sendBinary(std::string_view payload) override {
    EndingSignalsBlocked blocked;
    NetError error;
    error_code ec;
    ws_.binary(true);
    ws_.write(asio::buffer(payload.data(), payload.size()), ec);
    if (ec) error.set(failureKind(ec), "write: " + failureText(ec));
    return error;
  }

  NetError readMessage() override {
    EndingSignalsBlocked blocked;
    // A stream that failed once is never read again (Beast does not allow it).
    if (ended_.failed()) return ended_;
    NetError error;
    error_code ec;
    // Any complete message counts, whatever its size or its bytes.
    do {
      buffer_.clear();
      ws_.read_some(buffer_, kReadPiece, ec);
    } while (!ec && !ws_.is_message_done());
    if (!ec) return error;
    // Beast checks that a text message is UTF-8 and fails the read on a bad
    // byte (answering with close 1007); the peer did answer, so it counts.
    // The connection is over all the same.
    if (ec == websocket::error::bad_frame_payload && !closed_.load()) {
      ended_.set(NetFailure::Other, "read: " + failureText(ec));
      return error;
    }
    if (ec == websocket::error::closed && !closed_.load()) {
      const auto& reason = ws_.reason();
      std::string text = "websocket: close " + std::to_string(reason.code);
      if (!reason.reason.empty()) text += " " + std::string(reason.reason.data(), reason.reason.size());
      error.set(NetFailure::PeerClosed, std::move(text));
    } else {
      error.set(failureKind(ec), "read: " + failureText(ec));
    }
    return error;
  }

  void close() override {
    if (!closed_.exchange(true) && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  struct DialState {
    std::string step;   // what is in progress, for the time-out message
    std::string error;  // set by the first failing step
    NetFailure kind = NetFailure::Other;  // and its kind
    long verifyResult = X509_V_OK;
    NetFailure outOfDate = NetFailure::None;  // TlsExpired / TlsNotYetValid: a certificate of the peer's chain
    bool done = false;
    VerifyDates verified;  // the dates the verification saw, passed or not
    PeerDates dates;       // once the server presented its certificate
  };

  asio::awaitable<void> handshake(const WsDialOptions& options, std::optional<ProxyAddress> proxy,
                                 DialState& state);

  std::string failureText(const error_code& ec) const {
    if (closed_.load()) return "use of closed network connection";
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return "unexpected EOF";
    return lowerFirst(ec.message());
  }

  NetFailure failureKind(const error_code& ec) const {
    if (closed_.load()) return stop_->closedKind();
    if (ec == asio::ssl::error::stream_truncated || ec == websocket::error::closed) return NetFailure::PeerClosed;
    return stop_->closedAs(socketFailure(ec));
  }

  const RunStopPtr stop_;  // what "closed on this side" means once it stopped
  // Declaration order matters: the stream uses both the io_context and the
  // TLS context, so they are built first and destroyed last.
  asio::io_context ioc_{1};
  std::shared_ptr<ssl::context> ctx_;
  WsStream ws_;
  beast::flat_buffer buffer_;
  tcp::resolver resolver_{ioc_};
  int fd_ = -1;  // set once by dial(), before the object is shared
  std::atomic<bool> closed_{false};
  NetError ended_;  // the reader's own: why the stream cannot be read any more
};

asio::awaitable<void> BeastWsConnection::handshake(const WsDialOptions& options, std::optional<ProxyAddress> proxy,
                                                  DialState& state) {
  const std::string hostPort = joinHostPort(options.host, options.port);
  const std::string& dialHost = proxy ? proxy->host : options.host;
  const std::string& dialPort = proxy ? proxy->port : options.port;
  const std::string dialLabel =
      (proxy ? "proxy dial tcp " : "dial tcp ") + joinHostPort(dialHost, dialPort) + ": ";

  // Resolve.
  state.step = "dial tcp: lookup " + dialHost;
  auto [resolveEc, endpoints] = co_await resolver_.async_resolve(dialHost, dialPort, kTuple);
  if (resolveEc) {
    if (resolveEc == asio::error::host_not_found || resolveEc == asio::error::host_not_found_try_again ||
        resolveEc == asio::error::no_data)
      state.error = state.step + ": no such host";
    else
      state.error = state.step + ": " + lowerFirst(resolveEc.message());
    state.kind = NetFailure::Resolve;
    co_return;
  }

  // Connect.
  state.step = dialLabel + "connect";
  auto& tcpStream = beast::get_lowest_layer(ws_);
  auto [connectEc, endpoint] = co_await tcpStream.async_connect(endpoints, kTuple);
  if (connectEc) {
    state.error = dialLabel + "connect: " + lowerFirst(connectEc.message());
    state.kind = proxy ? NetFailure::Proxy : socketFailure(connectEc);
    co_return;
  }

  // Tunnel through the proxy; TLS then runs end to end on the same socket.
  if (proxy) {
    state.step = "proxy CONNECT " + hostPort;
    state.kind = NetFailure::Proxy;
    http::request<http::empty_body> req{http::verb::connect, hostPort, 11};
    req.set(http::field::host, hostPort);
    if (!options.userAgent.empty()) req.set(http::field::user_agent, options.userAgent);
    // Basic credentials go with the first CONNECT: a proxy that wants them
    // would only answer 407, and the tunnel is not retried.
    if (proxy->hasCredentials) req.set(http::field::proxy_authorization, basicProxyAuthorization(*proxy));
    auto [writeEc, written] = co_await http::async_write(tcpStream, req, kTuple);
    if (writeEc) {
      state.error = "proxy CONNECT: " + lowerFirst(writeEc.message());
      co_return;
    }
    beast::flat_buffer buf;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // a 2xx answer to CONNECT has no body, whatever its headers say
    auto [readEc, read] = co_await http::async_read_header(tcpStream, buf, parser, kTuple);
    if (readEc) {
      state.error = "proxy CONNECT: " + lowerFirst(readEc.message());
      co_return;
    }
    const auto& res = parser.get();
    if (res.result_int() / 100 != 2) {
      state.error = "proxy CONNECT: " + std::to_string(res.result_int()) + " " + std::string(res.reason());
      co_return;
    }
    if (buf.size() != 0) {  // our ClientHello must be the first thing on the tunnel
      state.error = "proxy CONNECT: unexpected data after the proxy's answer";
      co_return;
    }
  }

  // TLS: the server name goes out as SNI (never an IP literal) and OpenSSL
  // checks it against the certificate, which gives a precise failure reason.
  state.step = "tls handshake";
  state.kind = NetFailure::Tls;
  SSL* ssl = ws_.next_layer().native_handle();
  const bool ipHost = isIpLiteral(options.host);
  if (!ipHost) SSL_set_tlsext_host_name(ssl, options.host.c_str());
  if (options.verify) {
    if (ipHost)
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), options.host.c_str());
    else
      SSL_set1_host(ssl, options.host.c_str());
    // OpenSSL stops at the first problem and checks the dates last, so an
    // expired certificate that is also self-signed, of an unknown issuer or
    // for another host is reported as that other problem only. Windows names
    // every problem at once; to give the same verdict, each failure looks at
    // the dates of every certificate at hand. The verdict itself is left as
    // it is: every bad certificate still fails the handshake.
    ws_.next_layer().set_verify_callback([&state](bool preverified, asio::ssl::verify_context& vc) {
      X509_STORE_CTX* ctx = vc.native_handle();
      state.verified.note(preverified, ctx);
      if (preverified) return true;
      const int err = X509_STORE_CTX_get_error(ctx);
      if (state.outOfDate == NetFailure::None &&
          (err == X509_V_ERR_CERT_HAS_EXPIRED || err == X509_V_ERR_CERT_NOT_YET_VALID))
        state.outOfDate = verifyFailure(err);
      auto check = [&state](X509* cert) {
        if (!cert || state.outOfDate != NetFailure::None) return;
        if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0)
          state.outOfDate = NetFailure::TlsExpired;
        else if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0)
          state.outOfDate = NetFailure::TlsNotYetValid;
      };
      check(X509_STORE_CTX_get_current_cert(ctx));
      if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx))
        for (int i = 0; i < sk_X509_num(chain); ++i) check(sk_X509_value(chain, i));
      return false;
    });
  }
  auto [tlsEc] = co_await ws_.next_layer().async_handshake(ssl::stream_base::client, kTuple);
  if (tlsEc) {
    // The handshake error itself only says "certificate verify failed"; the
    // reason is kept by OpenSSL.
    if (options.verify) state.verifyResult = SSL_get_verify_result(ssl);
    if (state.verified.seen()) state.dates = state.verified.dates();
    if (state.verifyResult != X509_V_OK) {
      state.error = "tls handshake: certificate verify failed: " +
                    std::string(X509_verify_cert_error_string(state.verifyResult));
      // A date problem anywhere in the chain names the failure, as Windows does.
      state.kind = state.outOfDate != NetFailure::None ? state.outOfDate : verifyFailure(state.verifyResult);
    } else {
      state.error = "tls handshake: " + failureText(tlsEc);
      const NetFailure socketKind = failureKind(tlsEc);
      state.kind = socketKind == NetFailure::Other ? NetFailure::Tls : socketKind;
    }
    co_return;
  }
  state.dates = peerDates(ssl);

  // Upgrade: plain RFC 6455, no subprotocol, no compression (Beast's defaults).
  state.step = "websocket handshake";
  const std::string userAgent = options.userAgent;
  ws_.set_option(websocket::stream_base::decorator([userAgent](websocket::request_type& r) {
    if (!userAgent.empty()) r.set(http::field::user_agent, userAgent);
  }));
  const std::string hostHeader = options.port == "443" ? bracketed(options.host) : hostPort;
  websocket::response_type res;
  auto [wsEc] = co_await ws_.async_handshake(res, hostHeader, options.target, kTuple);
  if (wsEc) {
    if (res.result_int() != 0 && res.result() != http::status::switching_protocols) {
      state.error = "websocket handshake: bad status " + std::to_string(res.result_int());
      state.kind = NetFailure::BadUpgrade;
    } else {
      state.error = "websocket handshake: " + failureText(wsEc);
      const NetFailure socketKind = failureKind(wsEc);
      state.kind = socketKind == NetFailure::Other ? NetFailure::BadUpgrade : socketKind;
    }
    co_return;
  }
  state.done = true;
}

bool BeastWsConnection::dial(const WsDialOptions& options, WsDialResult& result) {
  auto proxy = proxyFor(true, options.host, options.port);
  // Only an HTTP proxy can take a CONNECT; another kind is refused, not
  // spoken to as if it were one.
  if (proxy) {
    if (auto refusal = proxySchemeRefusal(*proxy, {"http"}); !refusal.empty()) {
      result.error.set(NetFailure::Proxy, refusal);
      return false;
    }
  }
  DialState state;
  bool finished = false;
  asio::co_spawn(ioc_, handshake(options, std::move(proxy), state),
                [&](std::exception_ptr e) {
                  finished = true;
                  if (e && state.error.empty()) {
                    try {
                      std::rethrow_exception(e);
                    } catch (const std::exception& ex) {
                      state.error = state.step + ": " + ex.what();
                    } catch (...) {
                      state.error = state.step + ": failed";
                    }
                  }
                });

  // One bound for every step together; zero or less means no bound.
  if (options.timeout.count() > 0)
    ioc_.run_for(options.timeout);
  else
    ioc_.run();

  if (!finished) {
    // Abort whatever is pending and let the coroutine unwind.
    const std::string step = state.step;
    resolver_.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    ioc_.restart();
    ioc_.run();
    result.certNotAfter = state.dates.notAfter;
    result.chainNotAfter = state.dates.chainNotAfter;
    if (stop_->stopped())
      result.error.set(stop_->closedKind(), step + ": operation was canceled");
    else
      result.error.set(NetFailure::TimedOut, step + ": i/o timeout");
    return false;
  }
  ioc_.restart();

  result.certNotAfter = state.dates.notAfter;
  result.chainNotAfter = state.dates.chainNotAfter;
  if (!state.done) {
    result.error.set(state.kind, state.error.empty() ? "dial failed" : state.error);
    return false;
  }
  fd_ = beast::get_lowest_layer(ws_).socket().native_handle();
  result.error.clear();
  return true;
}

}  // namespace

WsDialResult WsConnection::dial(const WsDialOptions& options) {
  WsDialResult result;
  const RunStopPtr stop = stopOrNew(options.stop);
  auto permit = std::make_shared<ConnectionPermit>(*stop);
  if (stop->stopped()) {
    result.error.set(stop->closedKind(), "dial: operation was canceled");
    return result;
  }
  auto conn = std::make_shared<BeastWsConnection>(options.verify, stop);
  const StopHook hook(*stop, [c = conn.get()] { c->stopDial(); });
  if (conn->dial(options, result))
    result.connection = holdingPermit<WsConnection>(std::move(conn), std::move(permit), stop);
  return result;
}

}  // namespace vantor::net
