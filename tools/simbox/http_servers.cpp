// The HTTP side: plain and TLS servers playing the scenario routes, and the
// HTTP proxy. Beast/Asio live here and in peers.cpp only (each is a heavy
// translation unit).

#include <array>
#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <zlib.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "servers.h"
#include "serving.h"

namespace simbox {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;

bool is_auth_mode(const std::string& mode) { return mode.rfind("auth:", 0) == 0; }

// Takes three bytes at a time as one 24-bit number and writes four 6-bit digits, with = for
// missing bytes: "a:b" gives YTpi, "a:" gives YTo=. The casts to unsigned char stop bytes above
// 0x7f from being sign-extended over their neighbours.
std::string base64(const std::string& in) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < in.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? digits[v & 63] : '=';
  }
  return out;
}
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr auto nothrow = asio::as_tuple(use_awaitable);
constexpr size_t kHugeHeaderBytes = 1024 * 1024;  // the value of the header sent by "huge-header"
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Headers headers_of(const Request& req) {
  Headers out;
  for (const auto& field : req) out.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return out;
}

// The first list element named gzip or * decides. Without a q it counts as yes, otherwise q has to
// be above zero: "br, gzip;q=0.5" accepts and "gzip;q=0" refuses. An absent or empty header
// refuses.
bool accepts_gzip(const Request& req) {
  std::string list = lower(req[http::field::accept_encoding]);
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    size_t semi = item.find(';');
    std::string name = item.substr(0, semi);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name != "gzip" && name != "*") continue;
    if (semi == std::string::npos) return true;
    std::string params = item.substr(semi);
    size_t q = params.find("q=");
    if (q == std::string::npos) return true;
    return std::strtod(params.c_str() + q + 2, nullptr) > 0;
  }
  return false;
}

std::string gzip(const std::string& in) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete and
  // anything but Z_STREAM_END is an error. The result is tested after deflateEnd, so throwing does
  // not leak zlib's state.
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

Response build_response(const Route& route, const Request& req) {
  Response res;
  res.version(11);
  unsigned status = static_cast<unsigned>(route.status);
  if (route.action == "redirect" && !route.status_given) status = 302;
  res.result(status);
  if (route.reason)
    res.reason(*route.reason);
  else if (http::int_to_status(status) == http::status::unknown)
    res.reason("Unknown");
  // These statuses carry no body by definition; a body in the route is ignored.
  const bool bodiless = status < 200 || status == 204 || status == 304;
  if (!bodiless && route.body_is_json)
    res.set(http::field::content_type, "application/json");
  else if (!bodiless && !route.body.empty())
    res.set(http::field::content_type, "text/plain; charset=utf-8");
  if (route.action == "redirect") res.set(http::field::location, route.redirect_to);
  // Set after the defaults, so a route's own header of the same name replaces them, Content-Type
  // and Location included.
  for (const auto& [name, value] : route.headers) res.set(name, value);
  res.body() = bodiless ? std::string() : route.body;
  if (!bodiless && route.action == "gzip" && accepts_gzip(req)) {
    res.body() = gzip(route.body);
    res.set(http::field::content_encoding, "gzip");
    res.set(http::field::vary, "Accept-Encoding");
  }
  res.keep_alive(req.keep_alive());
  // prepare_payload derives Content-Length from the body as it now stands, so it has to follow the
  // compression. For a bodiless status the resulting length of 0 is removed again.
  res.prepare_payload();
  if (bodiless) res.erase(http::field::content_length);
  return res;
}

Response no_route(const Request& req) {
  Response res{http::status::not_found, 11};
  res.set(http::field::content_type, "application/json");
  res.body() = R"({"ret":-1,"msg":"no route"})";
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

// Head and body as sent on the wire, so that actions can cut them anywhere.
struct Wire {
  std::string text;
  size_t head_size;
};

Wire serialize(const Response& res) {
  std::ostringstream out;
  out << res;
  Wire w{out.str(), 0};
  size_t end = w.text.find("\r\n\r\n");
  w.head_size = end == std::string::npos ? w.text.size() : end + 4;
  return w;
}

// Goes straight to the TCP socket, so a TLS client sees the connection end without close_notify.
// Errors are dropped, which makes a second call on a closed socket harmless.
template <class Stream>
void close_now(Stream& stream) {
  beast::error_code ig;
  auto& sock = beast::get_lowest_layer(stream).socket();
  sock.shutdown(tcp::socket::shutdown_both, ig);
  sock.close(ig);
}

// Ends a connection with a reset (RST) instead of the usual FIN.
template <class Stream>
void reset_now(Stream& stream) {
  beast::error_code ig;
  auto& sock = beast::get_lowest_layer(stream).socket();
  // Lingering for zero seconds makes close() discard unsent data and send RST. There is no
  // shutdown first, because that would send a FIN.
  sock.set_option(asio::socket_base::linger(true, 0), ig);
  sock.close(ig);
}

// Reads and discards until the peer goes away: keeps a connection open
// without ever answering.
template <class Stream>
awaitable<void> drain(Stream& stream) {
  beast::get_lowest_layer(stream).expires_never();
  std::array<char, 4096> sink;
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), nothrow);
    if (ec) break;
  }
  close_now(stream);
}

// Ends a connection after the last response without cutting it off: TLS
// close_notify, then FIN, with a short wait for the peer.
template <class Stream>
awaitable<void> finish(Stream& stream) {
  // One two-second deadline covers everything below, so a peer that never closes cannot hold the
  // connection.
  beast::get_lowest_layer(stream).expires_after(2s);
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
    co_await stream.async_shutdown(nothrow);
  } else {
    // Only the sending side is shut, then input is read until the peer closes. Closing a socket
    // with unread data can trigger a reset, which may destroy the response before the client has
    // read it.
    beast::error_code ig;
    stream.socket().shutdown(tcp::socket::shutdown_send, ig);
    std::array<char, 4096> sink;
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), nothrow);
      if (ec) break;
    }
  }
  close_now(stream);
}

// Serves requests on one connection until the client leaves, asks for no keep-alive, or an error
// or action ends it. Each round reads a request, logs it, waits the configured latency, picks a
// route and acts on its action name. Actions that send no HTTP response come first; the others
// build one, flatten it to bytes and decide how much of it to send and how fast. `env`, `server`
// and `stream` are references held across suspensions, so the caller has to keep them alive until
// this finishes.
template <class Stream>
awaitable<void> serve_routes(Env& env, const std::string& server, Stream& stream) {
  // Lives outside the loop because a read may take in bytes of the next request, which the next
  // round needs. The parser is new each time, as one parser handles one message.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(4 * 1024 * 1024);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, nothrow);
    if (ec) {
      close_now(stream);
      co_return;
    }
    Request req = parser.release();
    env.log.record(server, std::string(req.method_string()), std::string(req.target()), headers_of(req));
    // Whatever the route does, it does it that much later (head and body alike).
    co_await wait_latency(env.latency);

    auto lookup = [&req](std::string_view name) -> std::optional<std::string> {
      auto it = req.find(name);
      if (it == req.end()) return std::nullopt;
      return std::string(it->value());
    };
    // A client that went through a proxy may send the absolute form
    // ("GET https://host:port/path") even inside a CONNECT tunnel; routes
    // match on the path either way.
    std::string_view target = req.target();
    for (std::string_view scheme : {"http://", "https://"}) {
      if (target.size() > scheme.size() && lower(std::string(target.substr(0, scheme.size()))) == scheme) {
        size_t slash = target.find('/', scheme.size());
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        break;
      }
    }
    const Route* route = env.scenario.match(server, target, lookup);
    // No match acts as "respond" with a null route. The branches below that dereference `route`
    // test for some other action name, so they run only when a route was found.
    const std::string action = route ? route->action : "respond";
    if (action == "close") {
      close_now(stream);
      co_return;
    }
    if (action == "silent") {  // the request has been read; no answer ever comes
      co_await drain(stream);
      co_return;
    }
    if (action == "reset") {
      reset_now(stream);
      co_return;
    }
    if (action == "garbage") {
      // The default bytes start with a NUL, so their length is given explicitly; from a plain C
      // string the result would be empty.
      static const std::string junk = std::string("\0\x01\x02\x03\xff\xfe", 6) + " this is not HTTP\r\n\r\n";
      const std::string& bytes = route->body.empty() ? junk : route->body;
      auto [gec, gn] = co_await asio::async_write(stream, asio::buffer(bytes), nothrow);
      if (gec)
        close_now(stream);
      else
        co_await finish(stream);
      co_return;
    }
    if (action == "delay") {
      asio::steady_timer timer(stream.get_executor(), std::chrono::milliseconds(route->delay_ms));
      co_await timer.async_wait(nothrow);
    }
    Response res = route ? build_response(*route, req) : no_route(req);
    // The length computed by build_response has to go before serialising: a body that never ends
    // is announced as chunked, and only the head of this serialised text is sent.
    if (action == "endless") {
      res.erase(http::field::content_length);
      res.set(http::field::transfer_encoding, "chunked");
    }
    Wire wire = serialize(res);
    if (action == "huge-header") {
      // Beast keeps a field value under 64 KiB, so this one goes in on the wire, after the status line.
      const std::string field = "X-Huge: " + std::string(kHugeHeaderBytes, 'h') + "\r\n";
      wire.text.insert(wire.text.find("\r\n") + 2, field);
      wire.head_size += field.size();
    }
    // A HEAD answer keeps the headers of the full response, Content-Length included, and loses
    // just the body. The body size is taken before that cut.
    const size_t body_size = wire.text.size() - wire.head_size;
    if (req.method() == http::verb::head) wire.text.resize(wire.head_size);

    // Each chunk is prefixed with its size in hex: 10000 is 65,536 bytes, matching the 0x10000
    // fill characters. No zero-size chunk is sent, so the body never ends properly and the loop
    // stops only when a write fails.
    if (action == "endless") {
      // The head, then 64 KiB chunks as fast as the client takes them, until it leaves.
      std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
      auto [hec, hn] = co_await asio::async_write(stream, asio::buffer(wire.text, wire.head_size), nothrow);
      while (!hec) std::tie(hec, hn) = co_await asio::async_write(stream, asio::buffer(chunk), nothrow);
      close_now(stream);
      co_return;
    }
    if (action == "trickle" || action == "trickle-body") {
      // One byte at a time (trickle-body: the head at once, then the body
      // byte by byte), then on as usual (keep-alive honoured).
      asio::steady_timer timer(stream.get_executor());
      const auto pause = std::chrono::milliseconds(route->delay_ms > 0 ? route->delay_ms : 1000);
      bool failed = false;
      size_t first = 0;
      if (action == "trickle-body") {
        first = wire.head_size;
        auto [hec, hn] = co_await asio::async_write(stream, asio::buffer(wire.text, first), nothrow);
        failed = static_cast<bool>(hec);
      }
      for (size_t i = first; i < wire.text.size() && !failed; ++i) {
        // There is no pause before the first byte of a plain trickle, where first and i are both
        // 0. With trickle-body the head has just gone out, so its first body byte waits as well.
        if (i > first || first > 0) {
          timer.expires_after(pause);
          co_await timer.async_wait(nothrow);
        }
        auto [tec, tn] = co_await asio::async_write(stream, asio::buffer(wire.text.data() + i, 1), nothrow);
        failed = static_cast<bool>(tec);
      }
      if (failed) {
        close_now(stream);
        co_return;
      }
      if (!req.keep_alive()) {
        co_await finish(stream);
        co_return;
      }
      continue;
    }

    // With a 100-byte body this sends the head and 50 bytes, so the client gets less than
    // Content-Length promised. After HEAD the text is already cut to the head, and asio::buffer
    // clamps the size to it.
    if (action == "drop-mid-body") {
      co_await asio::async_write(stream, asio::buffer(wire.text, wire.head_size + body_size / 2), nothrow);
      close_now(stream);
      co_return;
    }
    if (action == "head-then-stall") {
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(wire.text, wire.head_size), nothrow);
      if (!wec) co_await drain(stream);
      close_now(stream);
      co_return;
    }
    auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(wire.text), nothrow);
    if (wec) {
      close_now(stream);
      co_return;
    }
    if (!req.keep_alive()) {
      co_await finish(stream);
      co_return;
    }
  }
}

// Listens on one port for kind https, proxy or, for any other kind, plain HTTP. The acceptor
// exists from construction, so port() can be asked before start() begins accepting. The connection
// coroutines use env_, def_ and tls_ through `this`, so the listener has to outlive them. tls_ is
// set for https only, the one kind whose path dereferences it.
class HttpListener : public Listener {
 public:
  HttpListener(Env& env, const ServerDef& def)
      : env_(env), def_(def), acceptor_(open_acceptor(env.ioc)) {
    if (def.kind == "https") tls_ = make_tls_context(env.certs.get(def.cert), def.askClientCert);
  }
  unsigned short port() const override { return acceptor_.local_endpoint().port(); }
  void start() override {
    spawn(env_.ioc, accept_each(env_.ioc, acceptor_, [this](tcp::socket sock) -> awaitable<void> {
            if (def_.kind == "https") return serve_tls(std::move(sock));
            if (def_.kind == "proxy") return serve_proxy(std::move(sock));
            return serve_plain(std::move(sock));
          }));
  }

 private:

  awaitable<void> serve_plain(tcp::socket sock) {
    beast::tcp_stream stream(std::move(sock));
    co_await serve_routes(env_, def_.name, stream);
  }

  awaitable<void> serve_tls(tcp::socket sock) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(sock), *tls_);
    // A client that rejects the certificate ends here; so does one that never speaks.
    beast::get_lowest_layer(stream).expires_after(30s);
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, nothrow);
    if (ec) {
      close_now(stream);
      co_return;
    }
    env_.log.handshake(def_.name, SSL_session_reused(stream.native_handle()) == 1);
    // The 30 seconds were for the handshake only; actions such as trickle or silent may last far
    // longer.
    beast::get_lowest_layer(stream).expires_never();
    co_await serve_routes(env_, def_.name, stream);
  }

  // ----- proxy -----

  static awaitable<void> pipe(tcp::socket& from, tcp::socket& to) {
    std::array<char, 16384> data;
    beast::error_code ig;
    for (;;) {
      auto [ec, n] = co_await from.async_read_some(asio::buffer(data), nothrow);
      // End of input closes just the sending side of the other socket, so data can still flow the
      // opposite way, as when a client half-closes and waits for its answer.
      if (ec == asio::error::eof) {
        to.shutdown(tcp::socket::shutdown_send, ig);
        co_return;
      }
      if (!ec) std::tie(ec, n) = co_await asio::async_write(to, asio::buffer(data, n), nothrow);
      if (ec) {  // reset or closed: take both sides down so the other direction ends too
        from.close(ig);
        to.close(ig);
        co_return;
      }
    }
  }

  // Only loopback destinations: simbox never reaches beyond the machine.
  static std::optional<tcp::endpoint> loopback_endpoint(std::string host, const std::string& port) {
    // "[::1]" loses its brackets and "localhost" is mapped by hand; no other name is looked up, so
    // make_address rejects it and the proxy answers 502.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (lower(host) == "localhost") host = kLoopback;
    beast::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec || !addr.is_loopback()) return std::nullopt;
    char* end = nullptr;
    long p = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end || p <= 0 || p > 65535) return std::nullopt;
    return tcp::endpoint(addr, static_cast<unsigned short>(p));
  }

  // Splits "host:port" (host may be [v6]).
  static std::pair<std::string, std::string> split_authority(const std::string& a, const char* default_port) {
    // A colon inside brackets belongs to an IPv6 address: "[::1]" keeps the default port, while
    // "[::1]:81" splits into "[::1]" and "81".
    size_t colon = a.rfind(':');
    if (colon == std::string::npos || (a.find(']') != std::string::npos && colon < a.find(']')))
      return {a, default_port};
    return {a.substr(0, colon), a.substr(colon + 1)};
  }

  awaitable<void> reply_and_close(beast::tcp_stream& stream, const std::string& head) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), nothrow);
    if (ec)
      close_now(stream);
    else
      co_await finish(stream);
  }

  awaitable<void> serve_proxy(tcp::socket sock) {
    beast::tcp_stream stream(std::move(sock));
    beast::flat_buffer buffer;
    Request req;
    auto [ec, n] = co_await http::async_read(stream, buffer, req, nothrow);
    if (ec) {
      close_now(stream);
      co_return;
    }
    env_.log.record(def_.name, std::string(req.method_string()), std::string(req.target()), headers_of(req));

    const std::string& mode = def_.mode;
    // auth:USER:PASSWORD: a tunnel for requests with those Basic credentials, 407 for any other.
    const bool refused = mode == "407" || (is_auth_mode(mode) && std::string(req[http::field::proxy_authorization]) !=
                                                                  "Basic " + base64(mode.substr(5)));
    if (refused) {
      co_await reply_and_close(stream,
                               "HTTP/1.1 407 Proxy Authentication Required\r\n"
                               "Proxy-Authenticate: Basic realm=\"simbox\"\r\n"
                               "Content-Length: 0\r\nConnection: close\r\n\r\n");
      co_return;
    }
    if (mode == "502") {
      co_await reply_and_close(stream, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      co_return;
    }
    if (mode == "stall") {
      co_await drain(stream);
      co_return;
    }

    const std::string target(req.target());
    const bool connect = req.method() == http::verb::connect;
    std::string authority, path;
    if (connect) {
      authority = target;
    } else if (lower(target.substr(0, 7)) == "http://") {
      size_t slash = target.find('/', 7);
      authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
      path = slash == std::string::npos ? "/" : target.substr(slash);
    } else {
      co_await reply_and_close(stream, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      co_return;
    }
    auto [host, port] = split_authority(authority, connect ? "443" : "80");
    auto dest = loopback_endpoint(host, port);
    tcp::socket upstream(env_.ioc);
    // Preset to an error so that a refused destination, where no connect is tried, takes the same
    // 502 path as a failed one.
    beast::error_code cec = asio::error::host_unreachable;
    if (dest) std::tie(cec) = co_await upstream.async_connect(*dest, nothrow);
    if (cec) {
      co_await reply_and_close(stream, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      co_return;
    }

    // From here on raw sockets are used, which pipe() needs and which have no stream deadline.
    // Returning early closes both through their destructors.
    tcp::socket client = stream.release_socket();
    if (connect) {
      static const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
      auto [wec, wn] = co_await asio::async_write(client, asio::buffer(ok), nothrow);
      if (wec) co_return;
      // Bytes the client sent right behind its CONNECT belong to the tunnel.
      if (buffer.size()) {
        std::tie(wec, wn) = co_await asio::async_write(upstream, buffer.data(), nothrow);
        if (wec) co_return;
      }
      // Waits for both directions to finish; each ends by itself on end of input, and an error in
      // one closes both sockets, which ends the other.
      co_await (pipe(client, upstream) && pipe(upstream, client));
      co_return;
    }

    // Absolute-form request: pass it on in origin form, one request per connection.
    req.target(path);
    req.erase(http::field::proxy_authorization);
    req.erase("Proxy-Connection");
    // Asking the server to close after its response is what ends the copy below: pipe() stops at
    // end of input and knows nothing of message lengths.
    req.keep_alive(false);
    auto [wec, wn] = co_await http::async_write(upstream, req, nothrow);
    if (wec) co_return;
    co_await pipe(upstream, client);
    beast::error_code ig;
    client.shutdown(tcp::socket::shutdown_send, ig);
    client.close(ig);
  }

  Env& env_;
  ServerDef def_;
  tcp::acceptor acceptor_;
  std::shared_ptr<ssl::context> tls_;
};

}  // namespace

std::unique_ptr<Listener> make_http_listener(Env& env, const ServerDef& def) {
  // Configuration errors are thrown here, before the listener is built. The search starts at 5,
  // just past "auth:", so "auth:bob:pw" finds its second colon at 8, while "auth:bob" finds none
  // and is refused.
  if (def.kind == "proxy" && is_auth_mode(def.mode) && def.mode.find(':', 5) == std::string::npos)
    throw std::runtime_error("server \"" + def.name + "\": proxy mode auth needs auth:USER:PASSWORD");
  if (def.kind == "https" && !CertSet::known(def.cert))
    throw std::runtime_error("server \"" + def.name + "\": unknown cert \"" + def.cert + "\"");
  if (def.kind == "proxy" && def.mode != "tunnel" && def.mode != "407" && def.mode != "502" &&
      def.mode != "stall" && !is_auth_mode(def.mode))
    throw std::runtime_error("server \"" + def.name + "\": unknown proxy mode \"" + def.mode + "\"");
  return std::make_unique<HttpListener>(env, def);
}

}  // namespace simbox
