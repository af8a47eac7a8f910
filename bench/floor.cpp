// The floor of the healthy full box report: the same requests, handshakes
// and echoes as vantor-diag's "ALL" run, in the same order, made by one tight
// process that keeps only the unavoidable work. A fresh TCP connection and a
// full TLS handshake (certificate chain and host name verified) wherever the
// report makes a fresh client; keep-alive where it reuses one (the shared
// client's two plain-HTTP requests, each discovery's two requests). Nothing
// else: one TLS context, trusted certificates read once, no session
// resumption, no threads, no logging, answers read by plain string search.
//
//   floor HTTP_HOST HTTPS_HOST ACCESS_KEY SECRET_KEY
//     e.g. floor http://127.0.0.1:41000 https://localhost:41001 key secret
// Trusts what SSL_CERT_FILE / SSL_CERT_DIR name. Prints one line per check;
// exit status 1 with a message on the first failure.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "floor: %s\n", what.c_str());
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

struct HostPort {
  std::string host, port;
};

HostPort splitHostPort(const std::string& hp, const char* defPort) {
  auto colon = hp.rfind(':');
  if (colon == std::string::npos) return {hp, defPort};
  return {hp.substr(0, colon), hp.substr(colon + 1)};
}

HostPort fromUrl(const std::string& url, const char* scheme, const char* defPort) {
  std::string prefix = std::string(scheme) + "://";
  if (url.compare(0, prefix.size(), prefix) != 0) fail("not a " + prefix + " URL: " + url);
  return splitHostPort(url.substr(prefix.size()), defPort);
}

int dial(const HostPort& hp, int type = SOCK_STREAM) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  addrinfo* res = nullptr;
  if (getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &res) != 0) fail("lookup " + hp.host);
  for (addrinfo* a = res; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      freeaddrinfo(res);
      if (type == SOCK_STREAM) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      return fd;
    }
    close(fd);
  }
  freeaddrinfo(res);
  fail("connect " + hp.host + ":" + hp.port);
}

// A connection, plain or TLS.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;

  void writeAll(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      long n = ssl ? SSL_write(ssl, s.data() + off, static_cast<int>(s.size() - off))
                   : send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) fail("write");
      off += static_cast<size_t>(n);
    }
  }
  long readSome(char* buf, size_t n) {
    return ssl ? SSL_read(ssl, buf, static_cast<int>(n)) : recv(fd, buf, n, 0);
  }
  void readExactly(std::string& into, size_t n) {
    char buf[4096];
    while (into.size() < n) {
      long r = readSome(buf, std::min(sizeof buf, n - into.size()));
      if (r <= 0) fail("read");
      into.append(buf, static_cast<size_t>(r));
    }
  }
  void end() {
    if (ssl) SSL_free(ssl);  // no close_notify: the connection just ends, as in the report
    if (fd >= 0) close(fd);
    ssl = nullptr;
    fd = -1;
  }
};

SSL_CTX* g_ctx = nullptr;

Conn connectPlain(const HostPort& hp) { return Conn{dial(hp), nullptr}; }

Conn connectTls(const HostPort& hp) {
  Conn c{dial(hp), SSL_new(g_ctx)};
  if (!c.ssl) fail("SSL_new");
  SSL_set_fd(c.ssl, c.fd);
  in6_addr ip{};
  bool literal = inet_pton(AF_INET, hp.host.c_str(), &ip) == 1 || inet_pton(AF_INET6, hp.host.c_str(), &ip) == 1;
  if (literal) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c.ssl), hp.host.c_str());
  } else {
    SSL_set_tlsext_host_name(c.ssl, hp.host.c_str());
    SSL_set1_host(c.ssl, hp.host.c_str());
  }
  if (SSL_connect(c.ssl) != 1) fail("TLS handshake with " + hp.host + ":" + hp.port);
  return c;
}

// One GET on `c`; the head only when `headOnly`, else head and body
// (Content-Length, or up to the end of the connection).
std::string get(Conn& c, const HostPort& hp, const std::string& target, const char* userAgent = "floor",
                bool headOnly = false) {
  c.writeAll("GET " + target + " HTTP/1.1\r\nHost: " + hp.host + ":" + hp.port + "\r\nUser-Agent: " + userAgent +
             "\r\nAccept: */*\r\n\r\n");
  std::string in;
  char buf[8192];
  size_t headEnd;
  while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
    long r = c.readSome(buf, sizeof buf);
    if (r <= 0) fail("no answer to " + target);
    in.append(buf, static_cast<size_t>(r));
  }
  if (in.compare(0, 5, "HTTP/") != 0) fail("not HTTP: " + target);
  if (headOnly) return {};
  std::string head = in.substr(0, headEnd);
  std::string body = in.substr(headEnd + 4);
  for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto cl = head.find("\r\ncontent-length:");
  if (cl != std::string::npos) {
    size_t want = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
    c.readExactly(body, want);
  } else {
    long r;
    while ((r = c.readSome(buf, sizeof buf)) > 0) body.append(buf, static_cast<size_t>(r));
  }
  return body;
}

// The text after `key` up to the next of `stops`; the answers are known.
std::string after(const std::string& body, const std::string& key, const char* stops) {
  auto p = body.find(key);
  if (p == std::string::npos) fail("no " + key + " in " + body);
  p += key.size();
  return body.substr(p, body.find_first_of(stops, p) - p);
}

std::string queryEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// Token and serverinfo over one fresh TLS connection: the room server's uri.
std::string discover(const HostPort& api, const std::string& key, const std::string& secret, const char* userAgent) {
  Conn c = connectTls(api);
  std::string token = after(get(c, api, "/sdkapi/v2/app/get_token?access_key=" + key + "&secret_key=" + secret),
                            "\"token\":\"", "\"");
  std::string info = queryEscape("{\"access_tocken\":\"" + token + "\"}");
  std::string uri = after(get(c, api, "/sdk/config/serverinfo?uri_encode=yes&is_use_cascade=false&client_info=" + info,
                              userAgent),
                          "\"uri\":\"", "\"");
  c.end();
  return uri;
}

const char kEcho[] = "\x00\x08\x00qorecho";  // the 10-byte echo frame
constexpr size_t kEchoSize = sizeof kEcho - 1;

void websocketEcho(const std::string& uri) {
  auto slash = uri.find('/');
  HostPort hp = splitHostPort(uri.substr(0, slash), "443");
  std::string path = slash == std::string::npos ? "/" : uri.substr(slash);
  Conn c = connectTls(hp);
  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  unsigned char key[32];
  EVP_EncodeBlock(key, nonce, sizeof nonce);
  c.writeAll("GET " + path + " HTTP/1.1\r\nHost: " + hp.host + ":" + hp.port +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
             reinterpret_cast<char*>(key) + "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: qorecho\r\n\r\n");
  std::string in;
  char buf[4096];
  size_t headEnd;
  while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
    long r = c.readSome(buf, sizeof buf);
    if (r <= 0) fail("no upgrade answer");
    in.append(buf, static_cast<size_t>(r));
  }
  if (in.compare(0, 12, "HTTP/1.1 101") != 0) fail("upgrade refused");
  // one masked binary frame
  std::string frame = {'\x82', static_cast<char>(0x80 | kEchoSize)};
  unsigned char mask[4];
  RAND_bytes(mask, sizeof mask);
  frame.append(reinterpret_cast<char*>(mask), 4);
  for (size_t i = 0; i < kEchoSize; ++i) frame += static_cast<char>(kEcho[i] ^ mask[i % 4]);
  c.writeAll(frame);
  // the answer: one unmasked frame of up to 125 bytes
  std::string reply = in.substr(headEnd + 4);
  c.readExactly(reply, 2);
  size_t len = static_cast<unsigned char>(reply[1]) & 0x7f;
  c.readExactly(reply, 2 + len);
  c.end();
  std::printf("Websocket地址: %s : 正常\n", hp.host.c_str());
}

void binaryEcho(const std::string& uri) {
  HostPort hp = splitHostPort(uri.substr(0, uri.find('/')), "0");
  Conn c = connectPlain(hp);
  c.writeAll(std::string(kEcho, kEchoSize));
  std::string reply;
  c.readExactly(reply, 2);
  size_t len = (static_cast<unsigned char>(reply[0]) << 8) | static_cast<unsigned char>(reply[1]);
  c.readExactly(reply, 2 + len);
  c.end();
  std::printf("binary地址: %s:%s : 正常\n", hp.host.c_str(), hp.port.c_str());
}

void udpEcho(const HostPort& hp) {
  int fd = dial(hp, SOCK_DGRAM);
  if (send(fd, "qorecho", 7, 0) != 7) fail("udp send");
  char buf[2048];
  if (recv(fd, buf, sizeof buf, 0) <= 0) fail("udp recv");
  close(fd);
  std::printf("udp地址: %s:%s : 正常\n", hp.host.c_str(), hp.port.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail("usage: floor HTTP_HOST HTTPS_HOST ACCESS_KEY SECRET_KEY");
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const HostPort box = fromUrl(argv[1], "http", "80");
  const HostPort api = fromUrl(argv[2], "https", "443");
  const std::string key = argv[3], secret = argv[4];

  g_ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(g_ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(g_ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_read_ahead(g_ctx, 1);  // whole TCP reads, not one TLS record header at a time
  if (SSL_CTX_set_default_verify_paths(g_ctx) != 1) fail("trusted certificates");

  // Hosts: the shared client's connection stays open for the REST check.
  Conn shared = connectPlain(box);
  get(shared, box, "/");
  Conn https = connectTls(api);
  get(https, api, "/", "floor", true);
  https.end();
  std::printf("Http host\t\t状态:正常\nHttps host\t\t状态:正常\n");
  get(shared, box, "/box/detect/check");

  // Services: a fresh client each.
  for (const char* s : {"rtsp", "live", "mqtt", "lapis", "mcu", "link", "sip", "rtsp", "rtmp", "h323", "live",
                        "media_mixer", "video_transfer", "stream_importer", "stream_exporter", "tms_transfer"}) {
    Conn c = connectTls(api);
    get(c, api, std::string("/box/detect/check_service?service=") + s);
    c.end();
    std::printf("%s\t\t\t状态:正常\n", s);
  }

  // Ports: the port fetch goes to the plain host through a fresh client.
  Conn ports = connectPlain(box);
  std::string udpPort = after(get(ports, box, "/box/detect/service_all_port"), "\"udp_port\":", ",}");
  ports.end();
  Conn report = connectTls(api);
  get(report, api, "/box/detect/detect_service_port_all");
  report.end();
  std::printf("udp_port\t\t端口: %s\t状态：正常\n", udpPort.c_str());

  // Addresses.
  websocketEcho(discover(api, key, secret, "floor"));
  binaryEcho(discover(api, key, secret, "SDK"));
  Conn addr = connectTls(api);
  std::string ip = after(get(addr, api, "/box/detect/get_network_addr"), "[\"", "\"");
  addr.end();
  udpEcho({ip, udpPort});
  shared.end();
  return 0;
}
