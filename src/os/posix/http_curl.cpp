// HTTP client profiles on libcurl.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <memory>
#include <optional>
#include <vector>

#include "net/http.h"
#include "os/posix/tls_trust.h"
#include "os/asio_failure.h"
#include "net/connection_limit.h"
#include "net/http_common.h"
#include "net/proxy.h"

namespace vantor::net {

namespace {

constexpr size_t kMaxBody = 16 * 1024 * 1024;  // more than any answer of a box; stops an endless body
constexpr long kConnectMs = 30000;      // a host not connected (TLS included) by then counts as down
constexpr long kTlsHandshakeMs = 10000;
constexpr long kLowSpeedBytes = 1;      // fewer body bytes per second than this (a slow head counts as none) ...
constexpr long kLowSpeedSeconds = 30;   // ... for this long is a stalled peer (accepts, never answers)
constexpr long kMaxRequestMs = 120000;  // a whole request, redirects included: ends a peer that trickles forever

// "HTTP/1.1 404 Not Found\r\n" -> "404 Not Found"; HTTP/2 carries no reason phrase.
std::string statusLineOf(std::string_view line, int& code) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) {
    code = 0;
    return {};
  }
  std::string rest(line.substr(sp + 1));
  code = std::atoi(rest.c_str());
  if (rest.size() <= 3) {
    const char* r = reasonPhrase(code);
    return *r ? rest + " " + r : rest;
  }
  return rest;
}

int onVerify(int preverifyOk, X509_STORE_CTX* store);

CURLcode useSystemTrust(CURL*, void* sslCtx, void*) {
  // The system store, and whatever SSL_CERT_FILE / SSL_CERT_DIR point at,
  // read once for the process. libcurl makes a new TLS context for every
  // connection and has already set its verification flags on that
  // context's (empty) store: the shared store carries the same flags.
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  unsigned long flags = X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(SSL_CTX_get_cert_store(ctx)));
  X509_STORE* store = acquireTrustStore(flags);
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(ctx, store);  // takes our reference
  // libcurl verifies without a callback: ours notes the dates and changes nothing
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), onVerify);
  return CURLE_OK;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  // header state of the current response; reset on every status line (redirect hops, 1xx)
  std::string statusLine;
  int status = 0;
  bool sawLocation = false;
  bool finalHeadDone = false;
  bool headOnly = false;
  std::optional<int> bodyOnlyForStatus;
  bool headStop = false;
  bool tooLarge = false;
  std::string body;
  // TLS handshake bound
  CURL* handle = nullptr;
  bool https = false;
  std::chrono::steady_clock::time_point connectedAt{};
  bool handshakeTimedOut = false;
  const RunStop* stop = nullptr;  // the client's
  bool stopped = false;  // the stop ended it
  PeerDates dates;      // of the connection the current response came on
  VerifyDates verified;  // of the last handshake (a refused one leaves no connection to read)
};

// The transfer this thread performs now: the verify callback notes its
// dates there (a TLS context outlives its transfer when its connection is
// kept for reuse, so it holds no pointer to one).
thread_local Transfer* tTransfer = nullptr;

int onVerify(int preverifyOk, X509_STORE_CTX* store) {
  if (tTransfer) tTransfer->verified.note(preverifyOk, store);
  return preverifyOk;
}

// The certificate dates of the connection a response is arriving on; none
// when it is not TLS.
PeerDates responseDates(CURL* h) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
    return {};
  return peerDates(static_cast<SSL*>(info->internals));
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->statusLine = statusLineOf(line, t->status);
    t->dates = responseDates(t->handle);
    t->sawLocation = false;
    t->finalHeadDone = false;
  } else if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    t->sawLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    bool interim = t->status >= 100 && t->status < 200;
    bool willFollow = t->status >= 300 && t->status < 400 && t->sawLocation;
    if (!interim && !willFollow) {
      t->finalHeadDone = true;
      if (t->headOnly || (t->bodyOnlyForStatus && t->status != *t->bodyOnlyForStatus)) {
        t->headStop = true;
        return 0;  // stop here: the head is all we wanted
      }
    }
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->body.size() + size * n > kMaxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, size * n);
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop->stopped()) {
    t->stopped = true;
    return 1;
  }
  if (!t->https) return 0;
  curl_off_t connect = 0, appconnect = 0;
  curl_easy_getinfo(t->handle, CURLINFO_CONNECT_TIME_T, &connect);
  curl_easy_getinfo(t->handle, CURLINFO_APPCONNECT_TIME_T, &appconnect);
  auto now = std::chrono::steady_clock::now();
  if (connect > 0 && appconnect == 0) {
    if (t->connectedAt == std::chrono::steady_clock::time_point{}) t->connectedAt = now;
    if (now - t->connectedAt > std::chrono::milliseconds(kTlsHandshakeMs)) {
      t->handshakeTimedOut = true;
      return 1;
    }
  } else {
    t->connectedAt = {};
  }
  return 0;
}

// A URL must name its scheme: libcurl would otherwise guess http.
bool validUrl(const std::string& url, std::string& why) {
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    if (rc == CURLUE_BAD_SCHEME || rc == CURLUE_UNSUPPORTED_SCHEME || rc == CURLUE_MALFORMED_INPUT)
      why = "unsupported protocol scheme \"\"";
    else
      why = std::string("invalid URL: ") + curl_url_strerror(rc);
    return false;
  }
  char* scheme = nullptr;
  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  std::string s = scheme ? scheme : "";
  curl_free(scheme);
  curl_url_cleanup(u);
  if (s != "http" && s != "https") {
    why = "unsupported protocol scheme \"" + s + "\"";
    return false;
  }
  return true;
}

// The host (no brackets) and port (the scheme's default when none) of a URL
// already checked by validUrl.
bool urlHostPort(const std::string& url, std::string& host, std::string& port) {
  CURLU* u = curl_url();
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* h = nullptr;
  char* p = nullptr;
  ok = ok && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
       curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok) {
    host = h;
    port = p;
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  }
  curl_free(h);
  curl_free(p);
  curl_url_cleanup(u);
  return ok;
}

// The kind of a failed transfer. `osError`: the system's code for a failed
// connect or receive, 0 when none.
NetFailure transferFailure(CURLcode rc, CURL* h, bool viaProxy, long osError) {
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return NetFailure::BadAddress;
    case CURLE_COULDNT_RESOLVE_HOST: return NetFailure::Resolve;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY: return NetFailure::Proxy;
    case CURLE_COULDNT_CONNECT: {
      if (viaProxy) return NetFailure::Proxy;
      const NetFailure kind = osError ? socketFailure(static_cast<int>(osError)) : NetFailure::Unreachable;
      return kind == NetFailure::Other ? NetFailure::Unreachable : kind;
    }
    case CURLE_OPERATION_TIMEDOUT: return NetFailure::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = X509_V_OK;
      curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify);
      const NetFailure kind = verifyFailure(verify);
      return kind == NetFailure::None ? NetFailure::Tls : kind;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED: return NetFailure::Tls;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: {
      const NetFailure kind = osError ? socketFailure(static_cast<int>(osError)) : NetFailure::PeerClosed;
      return kind == NetFailure::Other ? NetFailure::PeerClosed : kind;
    }
    default: return NetFailure::Other;
  }
}

// curl_easy_perform, on the handle's own multi handle so that the stop of
// the connections ends the transfer the moment it comes: libcurl calls the
// progress callback only about once a second while it waits on the network.
CURLcode perform(CURL* h, CURLM* multi, Transfer& t) {
  if (curl_multi_add_handle(multi, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_OK;
  tTransfer = &t;
  {
    StopHook wake(*t.stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left))
          if (m->msg == CURLMSG_DONE && m->easy_handle == h) rc = m->data.result;
        break;
      }
      if (t.stop->stopped()) {
        t.stopped = true;
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // libcurl's own time-outs bound the wait; the stop ends it early
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
    }
  }  // the hook goes before the handle leaves the multi handle
  curl_multi_remove_handle(multi, h);
  tTransfer = nullptr;
  return rc;
}

}  // namespace

// A client may be used by several threads at once: each request takes an
// easy handle of its own from the client's pool (made when none is free)
// and gives it back after. The handles of the Default profile share one
// connection cache and DNS cache, so a request reuses a connection another
// one left idle, as one handle would. No TLS session is ever taken up again:
// every new connection is a full handshake whose certificate is checked.
struct HttpClient::Impl {
  struct Handle {
    CURL* curl = nullptr;
    CURLM* multi = nullptr;  // the one transfer's: its wait can be woken by the stop
    char errbuf[CURL_ERROR_SIZE] = {};
  };

  HttpClientOptions options;
  RunStopPtr stop;  // options.stop, or one nobody stops
  CURLSH* share = nullptr;
  std::mutex shareLocks[CURL_LOCK_DATA_LAST];
  std::mutex poolMutex;
  std::vector<std::unique_ptr<Handle>> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->shareLocks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->shareLocks[data].unlock(); }

  std::unique_ptr<Handle> take() {
    {
      std::lock_guard lock(poolMutex);
      if (!idle.empty()) {
        auto h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    auto h = std::make_unique<Handle>();
    h->curl = curl_easy_init();
    h->multi = curl_multi_init();
    if (!h->multi && h->curl) {
      curl_easy_cleanup(h->curl);
      h->curl = nullptr;
    }
    if (h->curl && share) curl_easy_setopt(h->curl, CURLOPT_SHARE, share);  // kept by curl_easy_reset
    return h;
  }
  void giveBack(std::unique_ptr<Handle> h) {
    if (!h->curl) {
      if (h->multi) curl_multi_cleanup(h->multi);
      return;
    }
    std::lock_guard lock(poolMutex);
    idle.push_back(std::move(h));
  }
};

HttpClient::HttpClient(const HttpClientOptions& options) : impl_(std::make_unique<Impl>()) {
  globalInit();
  impl_->options = options;
  impl_->stop = stopOrNew(options.stop);
  if (options.profile == HttpProfile::Default) {
    CURLSH* share = curl_share_init();
    if (share) {
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, impl_.get());
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      impl_->share = share;
    }
  }
}

HttpClient::~HttpClient() {
  if (!impl_) return;
  for (auto& h : impl_->idle) {
    curl_easy_cleanup(h->curl);
    curl_multi_cleanup(h->multi);
  }
  impl_->idle.clear();
  if (impl_->share) curl_share_cleanup(impl_->share);
}

HttpResponse HttpClient::get(const std::string& url, const HttpRequestOptions& req) {
  HttpResponse out;
  out.failure = NetFailure::BadAddress;
  if (auto refused = controlCharacterError(url)) {
    out.error = *refused;
    return out;
  }
  const std::string prefix = "Get \"" + url + "\": ";
  std::string why;
  if (!validUrl(url, why)) {
    out.error = prefix + why;
    return out;
  }
  const RunStop& stop = *impl_->stop;
  const ConnectionPermit permit(stop);  // one connection at a time per request (redirects reuse or replace it)
  if (stop.stopped()) {
    out.failure = stop.closedKind();
    out.error = prefix + "net/http: request canceled";
    return out;
  }
  struct Lease {
    Impl& impl;
    std::unique_ptr<Impl::Handle> handle;
    ~Lease() { impl.giveBack(std::move(handle)); }
  } lease{*impl_, impl_->take()};
  CURL* h = lease.handle->curl;
  char* errbuf = lease.handle->errbuf;
  if (!h) {
    out.failure = NetFailure::Other;
    out.error = prefix + "cannot create an HTTP client";
    return out;
  }
  const auto& o = impl_->options;
  bool isDefault = o.profile == HttpProfile::Default;
  bool https = url.compare(0, 8, "https://") == 0;

  Transfer t;
  t.stop = &stop;
  t.headOnly = req.headOnly;
  t.bodyOnlyForStatus = req.bodyOnlyForStatus;
  t.handle = h;
  t.https = https;
  errbuf[0] = 0;

  curl_easy_reset(h);  // keeps the connection cache
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, useSystemTrust);
  if (req.userAgent) curl_easy_setopt(h, CURLOPT_USERAGENT, req.userAgent->c_str());

  // The proxy is chosen here, by the same rules as every other client's;
  // libcurl gets it without user info (the credentials go by their own
  // options, so no libcurl message can quote them) and with no NO_PROXY list
  // of its own to apply on top.
  std::optional<ProxyAddress> proxy;
  if (isDefault) {
    std::string host, port;
    if (!urlHostPort(url, host, port)) {
      out.error = prefix + "invalid URL";
      return out;
    }
    proxy = proxyFor(https, host, port);
    if (proxy) {
      if (auto refusal = proxySchemeRefusal(*proxy, {"http", "https", "socks4", "socks4a", "socks5", "socks5h"});
          !refusal.empty()) {
        out.failure = NetFailure::Proxy;
        out.error = prefix + refusal;
        return out;
      }
    }
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 100L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    long verify = o.insecure ? 0L : 1L;
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, o.insecure ? 0L : 2L);
  }
  const std::string proxyUrl =
      proxy ? proxy->scheme + "://" + joinHostPort(proxy->host, proxy->port) : std::string();
  curl_easy_setopt(h, CURLOPT_PROXY, proxyUrl.c_str());  // "" = direct; never curl's own guesses
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (proxy && proxy->hasCredentials) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));  // sent with the first request
  }
  // Every request ends within bounds, whatever the peer does.
  const long connectMs = o.connectTimeoutMs > 0 ? o.connectTimeoutMs : kConnectMs;
  const long totalMs = o.totalTimeoutMs > 0 && o.totalTimeoutMs < kMaxRequestMs ? o.totalTimeoutMs : kMaxRequestMs;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  // The 10 s handshake bound is only for the shared client; a box-profile handshake has the connect bound.
  if (!isDefault) t.https = false;

  CURLcode rc = perform(h, lease.handle->multi, t);
  out.status = t.status;
  out.statusLine = t.statusLine;
  out.body = std::move(t.body);

  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.headStop)) {
    out.certNotAfter = t.dates.notAfter;
    out.chainNotAfter = t.dates.chainNotAfter;
    out.outcome = HttpOutcome::Ok;
    out.failure = NetFailure::None;
    return out;
  }
  long oserr = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &oserr);
  out.failure = transferFailure(rc, h, proxy.has_value(), oserr);
  if (t.tooLarge) out.failure = NetFailure::TooLarge;
  if (t.handshakeTimedOut) out.failure = NetFailure::TimedOut;
  std::string message = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (t.tooLarge) message = "response body larger than 16 MiB";
  if (t.handshakeTimedOut) message = "net/http: TLS handshake timeout";
  if (t.stopped) {
    out.failure = stop.closedKind();
    message = "net/http: request canceled";
  }
  if (rc == CURLE_COULDNT_CONNECT) {
    if (oserr) message += std::string(" (") + std::strerror(static_cast<int>(oserr)) + ")";
  }
  out.outcome = t.finalHeadDone ? HttpOutcome::BodyReadFailed : HttpOutcome::RequestFailed;
  // The dates of the answer's connection; with none, those of the last
  // handshake, refused or not.
  const PeerDates dates = t.finalHeadDone ? t.dates : t.verified.dates();
  out.certNotAfter = dates.notAfter;
  out.chainNotAfter = dates.chainNotAfter;
  out.error = prefix + message;
  return out;
}

}  // namespace vantor::net
