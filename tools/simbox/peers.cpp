// The non-HTTP peers: WebSocket over TLS, the length-prefixed binary peer,
// UDP, and the two kinds of unreachable port (closed, blackhole).

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <chrono>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "servers.h"
#include "serving.h"

namespace simbox {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using asio::awaitable;
using asio::use_awaitable;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr auto nothrow = asio::as_tuple(use_awaitable);

constexpr size_t kHugeMessageBytes = 8 * 1024 * 1024;     // wss "huge"
constexpr size_t kOversizedMessageBytes = 17 * 1024 * 1024;  // wss "oversized": beyond a 16 MiB reader limit
constexpr auto kSplitPause = std::chrono::milliseconds(200);  // binary "split"
constexpr int kFragments = 4096;                           // wss "fragmented"
constexpr int kPingsPerBatch = 500;                        // wss "pingflood": one batch per millisecond ...
constexpr auto kPingFloodTime = std::chrono::seconds(5);   // ... for this long,
constexpr auto kPingFloodHold = std::chrono::seconds(30);  // then silence, at most this long
constexpr size_t kOversizedDatagram = 60000;               // udp "oversized"
constexpr int kSeveralReplies = 5;                         // udp "several"

// Sec-WebSocket-Accept for a Sec-WebSocket-Key (RFC 6455, 4.2.2).
std::string accept_key(const std::string& key) {
  static const std::string guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  const std::string text = key + guid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("sha1 failed");
  unsigned char out[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(out, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

tcp::endpoint loopback_any_port() { return {asio::ip::make_address(kLoopback), 0}; }

void close_socket(tcp::socket& sock) {
  beast::error_code ig;
  sock.shutdown(tcp::socket::shutdown_both, ig);
  sock.close(ig);
}

// Reads and throws away until the peer leaves (or the socket is closed).
awaitable<void> drain(tcp::socket& sock) {
  std::array<char, 4096> sink;
  for (;;) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(sink), nothrow);
    if (ec) co_return;
  }
}

// "hold" (ms == nullopt) or "closeafter:MS": never send, close at the deadline.
awaitable<void> hold(tcp::socket& sock, std::optional<int> ms) {
  if (ms) {
    asio::steady_timer timer(sock.get_executor(), std::chrono::milliseconds(*ms));
    co_await (drain(sock) || timer.async_wait(use_awaitable));
  } else {
    co_await drain(sock);
  }
  close_socket(sock);
}

// The MS of a mode "<prefix>MS"; nullopt for any other mode.
std::optional<int> mode_ms(const std::string& mode, const std::string& prefix) {
  if (mode.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string digits = mode.substr(prefix.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
    throw std::runtime_error("bad mode \"" + mode + "\"");
  return std::stoi(digits);
}

// Splits "closeafter:MS"; nullopt for any other mode.
std::optional<int> close_after(const std::string& mode) { return mode_ms(mode, "closeafter:"); }

// Ends a connection with a reset (RST) instead of a FIN.
void reset_socket(tcp::socket& sock) {
  beast::error_code ig;
  sock.set_option(asio::socket_base::linger(true, 0), ig);
  sock.close(ig);
}

void check_mode(const ServerDef& def, const std::set<std::string>& modes) {
  if (modes.count(def.mode)) return;
  if (def.kind != "udp" && close_after(def.mode)) return;
  throw std::runtime_error("server \"" + def.name + "\": unknown " + def.kind + " mode \"" + def.mode + "\"");
}

// ---------------------------------------------------------------- wss

class WssListener : public Listener {
 public:
  WssListener(Env& env, const ServerDef& def)
      : env_(env), def_(def), acceptor_(open_acceptor(env.ioc)),
        tls_(make_tls_context(env.certs.get(def.cert))) {}
  unsigned short port() const override { return acceptor_.local_endpoint().port(); }
  void start() override {
    spawn(env_.ioc, accept_each(env_.ioc, acceptor_, [this](tcp::socket sock) { return serve(std::make_shared<Ws>(std::move(sock), *tls_)); }));
  }

 private:
  using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;


  // Every message read goes to the requests log, so a test can see what the client sent.
  void note(const Ws& ws, const beast::flat_buffer& msg) {
    env_.log.received(def_.name, ws.got_binary() ? "binary" : "text", beast::buffers_to_string(msg.data()));
  }

  awaitable<void> read_all(std::shared_ptr<Ws> ws) {
    for (;;) {
      beast::flat_buffer msg;
      auto [ec, n] = co_await ws->async_read(msg, nothrow);
      if (ec) co_return;
      note(*ws, msg);
    }
  }

  // Reads below the TLS layer; the stream stays alive while it does.
  static awaitable<void> drain_raw(std::shared_ptr<Ws> ws) { co_await drain(beast::get_lowest_layer(*ws).socket()); }

  awaitable<void> serve(std::shared_ptr<Ws> ws) {
    auto& tcp_layer = beast::get_lowest_layer(*ws);
    tcp_layer.expires_after(30s);
    auto [ec] = co_await ws->next_layer().async_handshake(ssl::stream_base::server, nothrow);
    if (ec) co_return close_socket(tcp_layer.socket());
    env_.log.handshake(def_.name, SSL_session_reused(ws->next_layer().native_handle()) == 1);

    // The upgrade is read by hand so that it can be logged as it came.
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    std::tie(ec, std::ignore) = co_await http::async_read(ws->next_layer(), buffer, req, nothrow);
    if (ec) co_return close_socket(tcp_layer.socket());
    Headers headers;
    for (const auto& f : req) headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    env_.log.record(def_.name, std::string(req.method_string()), std::string(req.target()), headers);
    if (!websocket::is_upgrade(req)) {
      http::response<http::string_body> res{http::status::bad_request, req.version()};
      res.set(http::field::content_type, "text/plain");
      res.body() = "WebSocket only\n";
      res.keep_alive(false);
      res.prepare_payload();
      co_await http::async_write(ws->next_layer(), res, nothrow);
      co_return close_socket(tcp_layer.socket());
    }

    tcp_layer.expires_never();
    const std::string& mode = def_.mode;
    if (mode == "silenttls") {  // TLS is up, the upgrade is never answered
      co_return co_await hold(tcp_layer.socket(), std::nullopt);
    }
    if (mode == "upgrade200" || mode == "badaccept" || mode == "noupgrade") {
      const std::string accept = accept_key(std::string(req[http::field::sec_websocket_key]));
      std::string head;
      if (mode == "upgrade200")
        head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nno websocket";
      else if (mode == "badaccept")
        head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " + accept_key("not the key") + "\r\n\r\n";
      else
        head = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
               "\r\n\r\n";
      std::tie(ec, std::ignore) = co_await asio::async_write(ws->next_layer(), asio::buffer(head), nothrow);
      if (!ec) co_await hold(tcp_layer.socket(), std::nullopt);
      co_return close_socket(tcp_layer.socket());
    }
    websocket::stream_base::timeout t{};
    t.handshake_timeout = 5s;  // also bounds the closing handshake
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws->set_option(t);
    std::tie(ec) = co_await ws->async_accept(req, nothrow);
    if (ec) co_return close_socket(tcp_layer.socket());

    if (mode == "echo" || mode == "text" || mode == "badutf8") {
      for (;;) {
        beast::flat_buffer msg;
        std::tie(ec, std::ignore) = co_await ws->async_read(msg, nothrow);
        if (ec) break;
        note(*ws, msg);
        co_await wait_latency(env_.latency);
        static const std::string ok = "ok";
        static const std::string notUtf8 = "\xc3\x28 \xff not UTF-8";
        if (mode == "echo") {
          ws->binary(true);
          std::tie(ec, std::ignore) = co_await ws->async_write(msg.data(), nothrow);
        } else {
          ws->text(true);
          std::tie(ec, std::ignore) =
              co_await ws->async_write(asio::buffer(mode == "text" ? ok : notUtf8), nothrow);
        }
        if (ec) break;
      }
    } else if (mode == "closehold") {
      // A close frame (1000) written straight into the TLS stream; then the
      // connection stays open whatever the client answers, until it leaves.
      static const std::string closeFrame("\x88\x02\x03\xe8", 4);
      std::tie(ec, std::ignore) = co_await asio::async_write(ws->next_layer(), asio::buffer(closeFrame), nothrow);
      if (!ec) co_await drain_raw(ws);
    } else if (mode == "oversized") {
      // Each message received is answered with one binary message of 17 MiB.
      ws->binary(true);
      for (;;) {
        beast::flat_buffer msg;
        std::tie(ec, std::ignore) = co_await ws->async_read(msg, nothrow);
        if (ec) break;
        note(*ws, msg);
        const std::string big(kOversizedMessageBytes, 'o');
        std::tie(ec, std::ignore) = co_await ws->async_write(asio::buffer(big), nothrow);
        if (ec) break;
      }
    } else if (mode == "silent") {
      co_await read_all(ws);
    } else if (mode == "closeframe") {
      std::tie(ec) = co_await ws->async_close(websocket::close_code::normal, nothrow);
      if (!ec) co_await read_all(ws);  // returns once the stream is closed
    } else if (auto code = mode_ms(mode, "closecode:")) {
      // A close frame with that code; the client's reply is logged as a
      // request "CLOSE" whose target is the code it answered with.
      // The close ends in an error when the client drops TCP without ending
      // TLS; the reply's code is known by then all the same.
      std::tie(ec) = co_await ws->async_close(websocket::close_reason(static_cast<std::uint16_t>(*code)), nothrow);
      if (ws->reason().code != websocket::close_code::none)
        env_.log.record(def_.name, "CLOSE", std::to_string(ws->reason().code), {});
    } else if (mode == "pings") {
      // Reading in parallel lets the stream see the peer's pongs and close.
      spawn(env_.ioc, read_all(ws));
      asio::steady_timer timer(env_.ioc);
      while (ws->is_open()) {
        timer.expires_after(100ms);
        co_await timer.async_wait(nothrow);
        if (!ws->is_open()) break;
        std::tie(ec) = co_await ws->async_ping({}, nothrow);
        if (ec) break;
      }
    } else if (mode == "huge" || mode == "fragmented") {
      // Each message received is answered with one binary message: 8 MiB in
      // a single frame, or 4096 bytes in 4096 frames of one byte.
      ws->binary(true);
      ws->auto_fragment(false);
      for (;;) {
        beast::flat_buffer msg;
        std::tie(ec, std::ignore) = co_await ws->async_read(msg, nothrow);
        if (ec) break;
        note(*ws, msg);
        if (mode == "huge") {
          const std::string big(kHugeMessageBytes, 'm');
          std::tie(ec, std::ignore) = co_await ws->async_write(asio::buffer(big), nothrow);
        } else {
          const std::string piece = "f";
          for (int i = 0; i < kFragments && !ec; ++i) {
            const bool last = i + 1 == kFragments;
            std::tie(ec, std::ignore) = co_await ws->async_write_some(last, asio::buffer(piece), nothrow);
          }
        }
        if (ec) break;
      }
    } else if (mode == "pingflood") {
      // Unmasked empty pings written straight into the TLS stream, in batches,
      // for a few seconds; what comes back (pongs, the message) is read and
      // thrown away below the TLS layer. No message is ever sent.
      spawn(env_.ioc, drain_raw(ws));
      std::string batch;
      for (int i = 0; i < kPingsPerBatch; ++i) batch += std::string("\x89\x00", 2);
      asio::steady_timer timer(env_.ioc);
      const auto until = std::chrono::steady_clock::now() + kPingFloodTime;
      while (std::chrono::steady_clock::now() < until) {
        std::tie(ec, std::ignore) = co_await asio::async_write(ws->next_layer(), asio::buffer(batch), nothrow);
        if (ec) break;
        timer.expires_after(1ms);
        co_await timer.async_wait(nothrow);
      }
      // then silence until the client leaves
      if (!ec) {
        timer.expires_after(kPingFloodHold);
        co_await timer.async_wait(nothrow);
      }
    } else if (mode == "hold" || close_after(mode)) {
      // Raw reads below TLS: nothing is ever answered, not even a pong.
      co_await hold(tcp_layer.socket(), close_after(mode));
    }
    // "close", and the end of every other mode
    close_socket(tcp_layer.socket());
  }

  Env& env_;
  ServerDef def_;
  tcp::acceptor acceptor_;
  std::shared_ptr<ssl::context> tls_;
};

// ---------------------------------------------------------------- binary

class BinaryListener : public Listener {
 public:
  BinaryListener(Env& env, const ServerDef& def) : env_(env), def_(def), acceptor_(open_acceptor(env.ioc)) {}
  unsigned short port() const override { return acceptor_.local_endpoint().port(); }
  void start() override {
    spawn(env_.ioc, accept_each(env_.ioc, acceptor_, [this](tcp::socket sock) { return serve(std::move(sock)); }));
  }

 private:

  // The answer to one received frame (2-byte big-endian length, then body).
  std::string answer(const std::string& frame) const {
    const std::string& mode = def_.mode;
    if (mode == "zero") return std::string(2, '\0');
    if (mode == "short") return std::string("\xff\xff", 2) + "x";
    if (mode == "trailing") return frame + "extra";
    return frame;  // echo
  }

  awaitable<void> serve(tcp::socket sock) {
    const std::string& mode = def_.mode;
    if (mode == "close") co_return close_socket(sock);
    if (mode == "silent" || mode == "hold" || close_after(mode)) co_return co_await hold(sock, close_after(mode));
    if (mode == "reset") {  // the first frame is read, then the connection is reset
      std::string frame(2, '\0');
      auto [ec, n] = co_await asio::async_read(sock, asio::buffer(frame), nothrow);
      size_t len = (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
      frame.resize(2 + len);
      if (!ec && len) std::tie(ec, n) = co_await asio::async_read(sock, asio::buffer(frame.data() + 2, len), nothrow);
      if (!ec) env_.log.received(def_.name, "frame", frame);
      co_return reset_socket(sock);
    }

    for (;;) {
      std::string frame(2, '\0');
      auto [ec, n] = co_await asio::async_read(sock, asio::buffer(frame), nothrow);
      if (ec) break;
      size_t len = (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
      frame.resize(2 + len);
      if (len) std::tie(ec, n) = co_await asio::async_read(sock, asio::buffer(frame.data() + 2, len), nothrow);
      if (ec) break;
      env_.log.received(def_.name, "frame", frame);
      co_await wait_latency(env_.latency);
      const std::string reply = answer(frame);  // one write: the client reads it in one go
      if (mode == "split") {
        // The first byte alone, the rest a little later: TCP may cut a reply
        // anywhere, even inside its 2-byte length.
        std::tie(ec, n) = co_await asio::async_write(sock, asio::buffer(reply.data(), 1), nothrow);
        if (ec) break;
        asio::steady_timer pause(sock.get_executor(), kSplitPause);
        co_await pause.async_wait(nothrow);
        std::tie(ec, n) = co_await asio::async_write(sock, asio::buffer(reply.data() + 1, reply.size() - 1), nothrow);
      } else {
        std::tie(ec, n) = co_await asio::async_write(sock, asio::buffer(reply), nothrow);
      }
      if (ec) break;
    }
    close_socket(sock);
  }

  Env& env_;
  ServerDef def_;
  tcp::acceptor acceptor_;
};

// ---------------------------------------------------------------- udp

class UdpListener : public Listener {
 public:
  UdpListener(Env& env, const ServerDef& def)
      : env_(env), def_(def), socket_(env.ioc, udp::endpoint(asio::ip::make_address(kLoopback), 0)),
        other_(env.ioc, udp::endpoint(asio::ip::make_address(kLoopback), 0)) {}
  unsigned short port() const override { return socket_.local_endpoint().port(); }
  void start() override { spawn(env_.ioc, serve()); }

 private:
  awaitable<void> serve() {
    std::vector<char> data(65536);
    udp::endpoint from;
    for (;;) {
      auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(data), from, nothrow);
      if (!socket_.is_open() || ec == asio::error::operation_aborted) co_return;
      if (ec) continue;  // e.g. an ICMP error for an earlier reply
      env_.log.received(def_.name, "datagram", std::string(data.data(), n));
      // A late answer goes out on its own, so that the datagrams behind it are not held up.
      const auto wait = env_.latency + std::chrono::milliseconds(mode_ms(def_.mode, "delay:").value_or(0));
      if (wait.count() > 0)
        spawn(env_.ioc, answer_later(std::string(data.data(), n), from, wait));
      else
        co_await answer(asio::buffer(data.data(), n), from);
    }
  }

  awaitable<void> answer(asio::const_buffer received, const udp::endpoint& from) {
    const std::string& mode = def_.mode;
    if (mode == "echo" || mode_ms(mode, "delay:")) {
      co_await socket_.async_send_to(received, from, nothrow);
    } else if (mode == "otherport") {
      co_await other_.async_send_to(received, from, nothrow);
    } else if (mode == "several") {
      for (int i = 0; i < kSeveralReplies; ++i) co_await socket_.async_send_to(received, from, nothrow);
    } else if (mode == "oversized") {
      const std::string big(kOversizedDatagram, 'u');
      co_await socket_.async_send_to(asio::buffer(big), from, nothrow);
    }
  }

  // "delay:MS" and --latency-ms: the answer goes MS milliseconds after the datagram came.
  awaitable<void> answer_later(std::string datagram, udp::endpoint to, std::chrono::milliseconds wait) {
    asio::steady_timer timer(env_.ioc, wait);
    co_await timer.async_wait(nothrow);
    if (socket_.is_open()) co_await answer(asio::buffer(datagram), to);
  }

  Env& env_;
  ServerDef def_;
  udp::socket socket_;
  udp::socket other_;  // "otherport" answers from here
};

// ---------------------------------------------------------------- tcp

// A plain TCP port that takes connections and misbehaves: "silent" reads and
// never sends, "text" answers the first bytes with plain text and closes,
// "reset" resets every connection right after accepting it.
class TcpListener : public Listener {
 public:
  TcpListener(Env& env, const ServerDef& def) : env_(env), def_(def), acceptor_(open_acceptor(env.ioc)) {}
  unsigned short port() const override { return acceptor_.local_endpoint().port(); }
  void start() override {
    spawn(env_.ioc, accept_each(env_.ioc, acceptor_, [this](tcp::socket sock) { return serve(std::move(sock)); }));
  }

 private:

  awaitable<void> serve(tcp::socket sock) {
    const std::string& mode = def_.mode;
    if (mode == "reset") co_return reset_socket(sock);
    if (mode == "text") {
      std::array<char, 4096> first;
      auto [ec, n] = co_await sock.async_read_some(asio::buffer(first), nothrow);
      if (ec) co_return close_socket(sock);
      static const std::string text =
          "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 24\r\nConnection: close\r\n\r\n"
          "this port speaks no TLS\n";
      std::tie(ec, n) = co_await asio::async_write(sock, asio::buffer(text), nothrow);
      beast::error_code ig;
      sock.shutdown(tcp::socket::shutdown_send, ig);
      asio::steady_timer timer(sock.get_executor(), 2s);  // let the client read it before the close
      co_await (drain(sock) || timer.async_wait(use_awaitable));
      co_return close_socket(sock);
    }
    co_await hold(sock, std::nullopt);  // silent
  }

  Env& env_;
  ServerDef def_;
  tcp::acceptor acceptor_;
};

// ---------------------------------------------------------------- closed, blackhole

class ClosedListener : public Listener {
 public:
  explicit ClosedListener(Env& env) {
    tcp::acceptor acc(env.ioc, tcp::v4());
    acc.bind(loopback_any_port());
    port_ = acc.local_endpoint().port();
  }  // released here: nothing listens there any more
  unsigned short port() const override { return port_; }
  void start() override {}

 private:
  unsigned short port_ = 0;
};

class BlackholeListener : public Listener {
 public:
  explicit BlackholeListener(Env& env) : acceptor_(open_acceptor(env.ioc, 0)) {
    // With backlog 0 the accept queue is full after one connection; our own
    // connections fill it, so the kernel drops every further SYN. A connect
    // that does not complete within 200 ms shows the queue is full.
    const tcp::endpoint target = acceptor_.local_endpoint();
    for (int i = 0; i < 4; ++i) {
      tcp::socket& s = fillers_.emplace_back(env.ioc, tcp::v4());
      s.non_blocking(true);
      // Asio's connect() would wait for the handshake even on a non-blocking
      // socket, so the system call is made directly.
      if (::connect(s.native_handle(), target.data(), static_cast<socklen_t>(target.size())) == 0) continue;
      if (errno != EINPROGRESS) throw std::runtime_error(std::string("blackhole: ") + std::strerror(errno));
      pollfd p{s.native_handle(), POLLOUT, 0};
      if (::poll(&p, 1, 200) == 0) return;  // this SYN was dropped: the hole is ready
    }
    throw std::runtime_error("blackhole: the listen queue does not fill up");
  }
  unsigned short port() const override { return acceptor_.local_endpoint().port(); }
  void start() override {}

 private:
  tcp::acceptor acceptor_;  // never accepts
  std::vector<tcp::socket> fillers_;
};

}  // namespace

std::unique_ptr<Listener> make_peer_listener(Env& env, const ServerDef& def) {
  if (def.kind == "wss") {
    if (!mode_ms(def.mode, "closecode:"))
      check_mode(def, {"echo", "text", "silent", "close", "closeframe", "pings", "hold", "upgrade200", "badaccept",
                       "noupgrade", "silenttls", "pingflood", "huge", "fragmented", "badutf8", "closehold",
                       "oversized"});
    if (!CertSet::known(def.cert))
      throw std::runtime_error("server \"" + def.name + "\": unknown cert \"" + def.cert + "\"");
    return std::make_unique<WssListener>(env, def);
  }
  if (def.kind == "binary") {
    check_mode(def, {"echo", "silent", "close", "zero", "hold", "short", "trailing", "reset", "split"});
    return std::make_unique<BinaryListener>(env, def);
  }
  if (def.kind == "udp") {
    if (!mode_ms(def.mode, "delay:")) check_mode(def, {"echo", "silent", "otherport", "several", "oversized"});
    return std::make_unique<UdpListener>(env, def);
  }
  if (def.kind == "tcp") {
    if (def.mode != "silent" && def.mode != "text" && def.mode != "reset")
      throw std::runtime_error("server \"" + def.name + "\": unknown tcp mode \"" + def.mode + "\"");
    return std::make_unique<TcpListener>(env, def);
  }
  if (def.kind == "closed") return std::make_unique<ClosedListener>(env);
  if (def.kind == "blackhole") return std::make_unique<BlackholeListener>(env);
  throw std::runtime_error("server \"" + def.name + "\": kind \"" + def.kind + "\" is not a peer");
}

}  // namespace simbox
