// HTTP client profiles on WinHTTP: Schannel and the Windows trust store.
//
// Requests run in WinHTTP's asynchronous mode so that every bound is kept by
// the calling thread: it waits for each step with the time left, and on a
// bound it closes the request handle, which cancels whatever is pending. A
// step that completes after that only touches the heap state it owns
// (Exchange), which lives until WinHTTP reports the handle closed.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "net/http.h"
#include "os/win/http_winhttp_failure.h"
#include "os/win/server_cert.h"
#include "os/win/wide.h"
#include "os/win/winsock_text.h"
#include "net/connection_limit.h"
#include "net/http_common.h"
#include "net/proxy.h"

namespace vantor::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxBody = 16 * 1024 * 1024;  // more than any answer of a box; stops an endless body
constexpr long kConnectMs = 30000;              // a host not connected (TLS included) by then counts as down
constexpr long kTlsHandshakeMs = 10000;         // the shared client's handshake bound
constexpr long kStallMs = 30000;                // a head that gets nothing for this long: a stalled peer
// A body slower than 1 byte/s over a 30 s window is a stalled peer (the
// Linux client's bound): fewer than 30 bytes in a window ends the read.
constexpr std::chrono::seconds kStallWindow{30};
constexpr long long kStallWindowBytes = 30;
constexpr const char* kTooSlowText = "Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds";
constexpr long kMaxRequestMs = 120000;          // a whole request, redirects included
constexpr DWORD kMaxRedirects = winhttp::kMaxRedirects;
constexpr DWORD kMaxHead = 100 * 1024;  // status line and headers
constexpr DWORD kReadChunk = 64 * 1024;
constexpr DWORD kIgnoreCertificateErrors = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                                           SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                                           SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;



// What one request shares with the status callback. Two owners: the request
// in progress and the request handle (released on HANDLE_CLOSING).
struct Exchange {
  std::atomic<int> refs{1};
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::mutex m;
  // the step in progress
  bool completed = false;
  DWORD completion = 0;  // the WINHTTP_CALLBACK_STATUS_* that ended it
  DWORD error = 0;       // REQUEST_ERROR
  DWORD bytes = 0;       // READ_COMPLETE
  // progress, for the connect and handshake bounds and the messages
  Clock::time_point connectingAt{};  // set while a connection (TLS included) is being made
  Clock::time_point connectedAt{};   // set between the TCP connect and the first request bytes
  bool everConnected = false;
  bool requestSent = false;
  DWORD secureFlags = 0;
  int redirects = 0;
  // Certificate errors to ignore on every hop (0: verify). Set before the
  // request is sent and never changed after.
  DWORD ignoreCertificateErrors = 0;
  // WinHttpReadData may still write here after the request gave up
  std::vector<char> buffer = std::vector<char>(kReadChunk);

  ~Exchange() {
    if (done) CloseHandle(done);
  }
  void release() {
    if (refs.fetch_sub(1) == 1) delete this;
  }
};

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
  auto* x = reinterpret_cast<Exchange*>(context);
  if (!x) return;  // the connect handle's own notices
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    x->release();
    return;
  }
  // A redirect from http to https opens a secure connection on the same
  // request handle: the flags must hold for it as well, whatever the first
  // URL's scheme was (set again here for systems that keep them per hop).
  if (status == WINHTTP_CALLBACK_STATUS_REDIRECT && x->ignoreCertificateErrors) {
    DWORD flags = x->ignoreCertificateErrors;
    WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  std::lock_guard lock(x->m);
  const auto now = Clock::now();
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME:
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
      if (x->connectingAt == Clock::time_point{}) x->connectingAt = now;
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      if (x->connectingAt == Clock::time_point{}) x->connectingAt = now;
      x->connectedAt = now;
      x->everConnected = true;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      // the connection, TLS included, is up
      x->connectingAt = {};
      x->connectedAt = {};
      x->requestSent = true;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info && infoLength >= sizeof(DWORD)) x->secureFlags |= *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_REDIRECT:
      ++x->redirects;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      x->completed = true;
      x->completion = status;
      if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE) x->bytes = infoLength;
      if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE && info) x->bytes = *static_cast<DWORD*>(info);
      if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && info)
        x->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      SetEvent(x->done);
      break;
    default:
      break;
  }
}

using winhttp::kindOf;
using winhttp::Progress;
using winhttp::reasonOf;

// available everywhere.
class Gunzip {
 public:
  Gunzip() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~Gunzip() {
    if (ok_) inflateEnd(&z_);
  }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Appends what `data` inflates to; "" or the reason it cannot go on.
  std::string feed(const char* data, size_t size, std::string& out) {
    if (!ok_) return "cannot inflate the gzip body";
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(size);
    char chunk[64 * 1024];
    while (z_.avail_in > 0 && !ended_) {
      z_.next_out = reinterpret_cast<Bytef*>(chunk);
      z_.avail_out = sizeof chunk;
      int rc = inflate(&z_, Z_NO_FLUSH);
      size_t produced = sizeof chunk - z_.avail_out;
      if (out.size() + produced > kMaxBody) return "response body larger than 16 MiB";
      out.append(chunk, produced);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return std::string("invalid gzip body") + (z_.msg ? std::string(": ") + z_.msg : std::string());
      } else if (rc == Z_BUF_ERROR && produced == 0) {
        break;
      }
    }
    return {};
  }
  bool ended() const { return ended_; }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
};

std::wstring queryHeader(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  value.resize(size / sizeof(wchar_t));
  return value;
}

void setDword(HINTERNET h, DWORD option, DWORD value) {
  WinHttpSetOption(h, option, &value, sizeof value);
}

// Closes a handle once.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  void close() {
    if (h) WinHttpCloseHandle(h);
    h = nullptr;
  }
  explicit operator bool() const { return h != nullptr; }
};

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  RunStopPtr stop;  // options.stop, or one nobody stops
  std::mutex mutex;
  // Sessions by proxy ("" = direct). Every session is opened with an explicit
  // access type, so none picks a proxy on its own; a proxy named here was
  // chosen per request from the environment.
  std::map<std::wstring, HINTERNET> sessions;

  ~Impl() {
    for (auto& [proxy, session] : sessions) WinHttpCloseHandle(session);
  }

  HINTERNET session(const std::wstring& proxy, DWORD& error) {
    std::lock_guard lock(mutex);
    if (auto it = sessions.find(proxy); it != sessions.end()) return it->second;
    HINTERNET s = proxy.empty()
                      ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                      : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(), WINHTTP_NO_PROXY_BYPASS,
                                    WINHTTP_FLAG_ASYNC);
    if (!s) {
      error = GetLastError();
      return nullptr;
    }
    if (WinHttpSetStatusCallback(s, onStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      error = GetLastError();
      WinHttpCloseHandle(s);
      return nullptr;
    }
    sessions.emplace(proxy, s);
    return s;
  }
};

HttpClient::HttpClient(const HttpClientOptions& options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->stop = stopOrNew(options.stop);
}

HttpClient::~HttpClient() = default;

namespace {

// What WinHTTP needs of a URL.
struct Target {
  std::wstring host;  // as in the URL (an IPv6 literal keeps its brackets)
  INTERNET_PORT port = 0;
  bool https = false;
  std::wstring path;  // path and query, never empty; the fragment stays local
};

// Empty text when the URL was taken apart, else why not.
std::string crackUrl(const std::string& url, Target& t) {
  std::string why;
  if (!hasHttpScheme(url, why)) return why;
  const std::wstring wurl = os::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), static_cast<DWORD>(wurl.size()), 0, &parts))
    return "invalid URL: " + reasonOf(GetLastError(), {});
  t.host.assign(parts.lpszHostName ? parts.lpszHostName : L"", parts.dwHostNameLength);
  if (t.host.empty()) return "invalid URL: no host";
  t.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.port = parts.nPort;
  t.path.assign(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (auto hash = t.path.find(L'#'); hash != std::wstring::npos) t.path.resize(hash);
  if (t.path.empty() || t.path[0] != L'/') t.path.insert(0, L"/");
  return {};
}

// The asynchronous steps of one request under its bounds: the connect
// (TLS included), the shared client's handshake, the whole request and,
// once the head is in, the body's stall window.
class Steps {
 public:
  Steps(Exchange* x, const RunStop& stop, bool https, bool isDefault, long connectMs, long totalMs,
        Clock::time_point deadline)
      : x_(x),
        stop_(stop),
        https_(https),
        isDefault_(isDefault),
        connectMs_(connectMs),
        totalMs_(totalMs),
        deadline_(deadline) {}

  // One step: `started` is what the call that starts it returned. Nothing
  // when the step completed, else why it failed (a failure reported on
  // completion gets `failedSuffix`).
  // The failure's kind is kept for kind().
  std::optional<std::string> run(BOOL started, const std::string& failedSuffix = {}) {
    if (!started) {
      error_ = GetLastError();
      snapshot();
      kind_ = stop_.closedAs(kindOf(error_, progress_));
      return reasonOf(error_, progress_);
    }
    if (auto bound = wait(); !bound.empty()) {
      kind_ = stop_.stopped() ? stop_.closedKind() : NetFailure::TimedOut;
      return bound;
    }
    if (completion_ != WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return std::nullopt;
    snapshot();
    kind_ = stop_.closedAs(kindOf(error_, progress_));
    return reasonOf(error_, progress_) + failedSuffix;
  }
  // The kind of the last failed step.
  NetFailure kind() const { return kind_; }

  // From here on the body's stall window bounds the reads.
  void headIn() {
    progress_.headReceived = true;
    window_.on = true;
    window_.start = Clock::now();
  }
  void counted(DWORD bytes) { window_.bytes += bytes; }
  // A failure's outcome: before the head, the request failed; after it, the body.
  HttpOutcome failure() const {
    return progress_.headReceived ? HttpOutcome::BodyReadFailed : HttpOutcome::RequestFailed;
  }

 private:
  void snapshot() {
    std::lock_guard lock(x_->m);
    progress_.everConnected = x_->everConnected;
    progress_.requestSent = x_->requestSent;
    progress_.secureFlags = x_->secureFlags;
    progress_.redirects = x_->redirects;
  }

  // Waits for the step just started. Returns "" when it completed (error_
  // set on REQUEST_ERROR), else the bound (or the stop) that ended it.
  std::string wait() {
    for (;;) {
      if (stop_.stopped()) return "net/http: request canceled";
      const auto now = Clock::now();
      auto next = deadline_;
      {
        std::lock_guard lock(x_->m);
        if (x_->completed) {
          x_->completed = false;
          completion_ = x_->completion;
          error_ = x_->error;
          return {};
        }
        if (x_->connectingAt != Clock::time_point{}) {
          auto connectEnd = x_->connectingAt + std::chrono::milliseconds(connectMs_);
          if (now >= connectEnd)
            return x_->connectedAt != Clock::time_point{} ? "TLS handshake timed out"
                   : https_                               ? "connection timed out (TLS handshake included)"
                                                          : "connection timed out";
          next = std::min(next, connectEnd);
        }
        if (isDefault_ && x_->connectedAt != Clock::time_point{}) {
          auto handshakeEnd = x_->connectedAt + std::chrono::milliseconds(kTlsHandshakeMs);
          if (now >= handshakeEnd) return "net/http: TLS handshake timeout";
          next = std::min(next, handshakeEnd);
        }
      }
      if (now >= deadline_) return "operation timed out after " + std::to_string(totalMs_) + " milliseconds";
      if (window_.on) {
        if (now >= window_.start + kStallWindow) {
          if (window_.bytes < kStallWindowBytes) return kTooSlowText;
          window_.start += kStallWindow;
          window_.bytes = 0;
        }
        next = std::min(next, window_.start + kStallWindow);
      }
      // Wake for the nearest bound, and now and then for phase changes.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
      WaitForSingleObject(x_->done, static_cast<DWORD>(std::clamp<long long>(ms, 1, 100)));
    }
  }

  Exchange* const x_;
  const RunStop& stop_;
  const bool https_;
  const bool isDefault_;
  const long connectMs_;
  const long totalMs_;
  const Clock::time_point deadline_;
  Progress progress_;
  struct {
    bool on = false;
    Clock::time_point start{};
    long long bytes = 0;
  } window_;
  DWORD completion_ = 0;
  DWORD error_ = 0;
  NetFailure kind_ = NetFailure::Other;
};

// Reads the body into out.body (inflated when gzip); empty text when it
// arrived whole, else why not, with the outcome to report and out.failure set.
std::string readBody(HINTERNET request, Exchange* x, Steps& steps, bool gzip, long long expected, HttpResponse& out,
                     HttpOutcome& outcome) {
  out.failure = NetFailure::TooLarge;  // the only early return that is no step's own
  Gunzip inflater;
  long long received = 0;
  outcome = steps.failure();
  for (;;) {
    // What has arrived is asked for first and then read, so every read
    // completes with what the peer sent so far (a read for a whole buffer
    // may wait for the buffer to fill), and the stall window sees each byte.
    if (auto why = steps.run(WinHttpQueryDataAvailable(request, nullptr))) {
      outcome = HttpOutcome::BodyReadFailed;
      out.failure = steps.kind();
      return *why;
    }
    if (x->bytes == 0) break;
    const DWORD want = std::min<DWORD>(x->bytes, static_cast<DWORD>(x->buffer.size()));
    if (auto why = steps.run(WinHttpReadData(request, x->buffer.data(), want, nullptr))) {
      outcome = HttpOutcome::BodyReadFailed;
      out.failure = steps.kind();
      return *why;
    }
    DWORD n = x->bytes;
    if (n == 0) break;
    received += n;
    steps.counted(n);
    if (gzip) {
      if (received > static_cast<long long>(kMaxBody)) return "response body larger than 16 MiB";
      if (auto bad = inflater.feed(x->buffer.data(), n, out.body); !bad.empty()) {
        out.failure = NetFailure::Other;
        return bad;
      }
    } else {
      if (out.body.size() + n > kMaxBody) return "response body larger than 16 MiB";
      out.body.append(x->buffer.data(), n);
    }
  }
  outcome = HttpOutcome::BodyReadFailed;
  out.failure = NetFailure::PeerClosed;
  if (expected >= 0 && received < expected)
    return "connection closed with " + std::to_string(expected - received) + " bytes of the body not received";
  if (gzip && !inflater.ended()) return "gzip body cut short";
  outcome = HttpOutcome::Ok;
  out.failure = NetFailure::None;
  return {};
}

}  // namespace

HttpResponse HttpClient::get(const std::string& url, const HttpRequestOptions& req) {
  HttpResponse out;
  out.failure = NetFailure::BadAddress;
  if (auto refused = controlCharacterError(url)) {
    out.error = *refused;
    return out;
  }
  const std::string prefix = "Get \"" + url + "\": ";
  auto failed = [&](const std::string& why) {
    out.error = prefix + why;
    return out;
  };

  Target t;
  if (auto why = crackUrl(url, t); !why.empty()) return failed(why);
  out.failure = NetFailure::Other;
  const RunStop& stop = *impl_->stop;
  const ConnectionPermit permit(stop);  // one connection at a time per request (redirects reuse or replace it)
  if (stop.stopped()) {
    out.failure = stop.closedKind();
    return failed("net/http: request canceled");
  }
  const std::wstring& host = t.host;
  const bool https = t.https;
  const INTERNET_PORT port = t.port;

  const auto& o = impl_->options;
  const bool isDefault = o.profile == HttpProfile::Default;
  const long connectMs = o.connectTimeoutMs > 0 ? o.connectTimeoutMs : kConnectMs;
  const long totalMs = o.totalTimeoutMs > 0 && o.totalTimeoutMs < kMaxRequestMs ? o.totalTimeoutMs : kMaxRequestMs;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(totalMs);

  // WinHTTP speaks only to HTTP proxies: another kind is refused rather than
  // spoken to as one. The session is named by the proxy's address alone;
  // credentials go with each request.
  std::wstring proxy;
  std::optional<ProxyAddress> chosen;
  if (isDefault) {
    std::string bare = os::narrow(host);
    if (bare.size() > 1 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    chosen = proxyFor(https, bare, std::to_string(port));
    if (chosen) {
      if (auto refusal = proxySchemeRefusal(*chosen, {"http"}); !refusal.empty()) {
        out.failure = NetFailure::Proxy;
        return failed(refusal);
      }
      proxy = os::widen(joinHostPort(chosen->host, chosen->port));
    }
  }
  const bool proxyCredentials = chosen && chosen->hasCredentials;

  DWORD error = 0;
  HINTERNET session = impl_->session(proxy, error);
  if (!session) return failed("cannot create an HTTP client: " + reasonOf(error, {}));
  Handle connect(WinHttpConnect(session, host.c_str(), port, 0));
  if (!connect) return failed(reasonOf(GetLastError(), {}));
  Handle request(WinHttpOpenRequest(connect.h, L"GET", t.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return failed(reasonOf(GetLastError(), {}));

  auto* x = new Exchange;
  struct Owner {
    Exchange* x;
    ~Owner() { x->release(); }
  } owner{x};
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(x);
  ++x->refs;  // the request handle's reference, dropped on HANDLE_CLOSING
  if (!WinHttpSetOption(request.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    --x->refs;
    return failed(reasonOf(GetLastError(), {}));
  }

  // Bounds: connect (and name lookup) and the receive steps; the TLS
  // handshake and the whole request are watched below.
  WinHttpSetTimeouts(request.h, connectMs, connectMs, kStallMs, kStallMs);
  setDword(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, kStallMs);  // not implied by the above everywhere
  setDword(request.h, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS);
  setDword(request.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, kMaxRedirects);
  setDword(request.h, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);
  setDword(request.h, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, kMaxHead);
  // A server that asks for a client certificate gets none and decides; without
  // this the request fails with CLIENT_AUTH_CERT_NEEDED where libcurl goes on.
  WinHttpSetOption(request.h, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0);
  if (isDefault) {
    setDword(request.h, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, WINHTTP_PROTOCOL_FLAG_HTTP2);  // absent on older systems
  } else if (o.insecure) {
    // On an http URL too: a redirect may lead to https on this handle. A
    // system that refuses the flags on a plain request gets them again from
    // the redirect notice.
    x->ignoreCertificateErrors = kIgnoreCertificateErrors;
    setDword(request.h, WINHTTP_OPTION_SECURITY_FLAGS, kIgnoreCertificateErrors);
  }
  auto setProxyCredentials = [&] {
    return WinHttpSetCredentials(request.h, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                 os::widen(chosen->user).c_str(), os::widen(chosen->password).c_str(), nullptr);
  };
  if (proxyCredentials && !setProxyCredentials()) return failed("proxy credentials: " + reasonOf(GetLastError(), {}));
  std::wstring headers = L"Accept-Encoding: gzip\r\n";
  if (req.userAgent) headers += L"User-Agent: " + os::widen(*req.userAgent) + L"\r\n";
  WinHttpAddRequestHeaders(request.h, headers.c_str(), static_cast<DWORD>(-1L),
                           WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);

  auto finish = [&](HttpOutcome outcome, const std::string& reason, NetFailure kind) {
    // A handshake the verification refused still told the server's certificate.
    if (https && outcome == HttpOutcome::RequestFailed && !out.certNotAfter) {
      const ServerCertDates d = serverCertDates(request.h, false);
      out.certNotAfter = d.notAfter;
      out.chainNotAfter = d.chainNotAfter;
    }
    request.close();  // cancels whatever is still pending
    out.outcome = outcome;
    out.failure = outcome == HttpOutcome::Ok ? NetFailure::None : kind;
    if (outcome != HttpOutcome::Ok) out.error = prefix + reason;
    return out;
  };
  // Through a proxy, a refused tunnel shows only as a failed handshake here.
  const std::string viaProxy = https && !proxy.empty() ? " (through the proxy)" : "";

  {
    std::lock_guard lock(x->m);
    x->connectingAt = Clock::now();  // a pooled connection clears it on SENDING_REQUEST
  }
  Steps steps(x, stop, https, isDefault, connectMs, totalMs, deadline);
  DWORD status = 0;
  // A proxy that asks for the credentials (407) gets them once; WinHTTP
  // leaves answering the challenge to the caller.
  for (int attempt = 0;; ++attempt) {
    if (auto why = steps.run(WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                                0, 0, context),
                             viaProxy))
      return finish(HttpOutcome::RequestFailed, *why, steps.kind());
    if (auto why = steps.run(WinHttpReceiveResponse(request.h, nullptr)))
      return finish(HttpOutcome::RequestFailed, *why, steps.kind());
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (status != HTTP_STATUS_PROXY_AUTH_REQ || !proxyCredentials || attempt > 0) break;
    if (!setProxyCredentials()) break;
  }

  // The final head (redirects followed). A head this large is refused as
  // the Linux client refuses it; WinHTTP's own cap is not the same everywhere.
  {
    DWORD headSize = 0;
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &headSize, WINHTTP_NO_HEADER_INDEX);
    if (headSize / sizeof(wchar_t) > kMaxHead) return finish(HttpOutcome::RequestFailed, "response head too large", NetFailure::TooLarge);
  }
  out.status = static_cast<int>(status);
  out.statusLine = statusLineText(out.status, os::narrow(queryHeader(request.h, WINHTTP_QUERY_STATUS_TEXT)));
  if (https && !proxy.empty()) {
    // A proxy that refuses the tunnel answers in its own name; that is no
    // answer from the host.
    PCCERT_CONTEXT cert = nullptr;
    DWORD certSize = sizeof cert;
    if (!WinHttpQueryOption(request.h, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &certSize) || !cert) {
      auto line = out.statusLine;
      out.status = 0;
      out.statusLine.clear();
      return finish(HttpOutcome::RequestFailed, "proxy refused the tunnel: " + line, NetFailure::Proxy);
    }
    CertFreeCertificateContext(cert);
  }
  if (https) {
    const ServerCertDates d = serverCertDates(request.h, !o.insecure);
    out.certNotAfter = d.notAfter;
    out.chainNotAfter = d.chainNotAfter;
  }
  if (req.headOnly || (req.bodyOnlyForStatus && out.status != *req.bodyOnlyForStatus))
    return finish(HttpOutcome::Ok, {}, NetFailure::None);

  const bool gzip = asciiLower(trimBlanks(os::narrow(queryHeader(request.h, WINHTTP_QUERY_CONTENT_ENCODING)))) == "gzip";
  long long expected = -1;  // Content-Length, to tell a cut body from a whole one
  if (trimBlanks(os::narrow(queryHeader(request.h, WINHTTP_QUERY_TRANSFER_ENCODING))).empty() && status != 204 &&
      status != 304 && status >= 200) {
    std::string length = os::narrow(queryHeader(request.h, WINHTTP_QUERY_CONTENT_LENGTH));
    if (!length.empty()) expected = std::strtoll(length.c_str(), nullptr, 10);
  }
  // From here the stall window bounds the reads; WinHTTP's own per-read
  // bound is moved out of its way.
  setDword(request.h, WINHTTP_OPTION_RECEIVE_TIMEOUT,
           static_cast<DWORD>(std::chrono::milliseconds(kStallWindow).count() + 5000));
  steps.headIn();
  HttpOutcome outcome;
  const std::string why = readBody(request.h, x, steps, gzip, expected, out, outcome);
  return finish(outcome, why, out.failure);
}

}  // namespace vantor::net
