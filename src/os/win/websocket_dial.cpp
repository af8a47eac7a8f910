// The WinHTTP WebSocket dial: its steps in order (route, session, request,
// proxy credentials, TLS options, time-outs, send and receive, the answer's
// check, upgrade), and what it reports when one fails.
#include "os/win/certificate_flags.h"
#include "os/win/websocket_core.h"

#include <boost/beast/http/rfc7230.hpp>

#include "os/win/server_cert.h"
#include "os/win/wide.h"
#include "os/win/websocket_diagnosis.h"
#include "os/win/winsock_text.h"
#include "net/connection_limit.h"
#include "net/http_common.h"
#include "util/text.h"

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>

namespace vantor::net::winws {

namespace {

bool isCertificateError(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return true;
    default:
      return false;
  }
}

// Expected Sec-WebSocket-Accept for a key (RFC 6455 section 4.2.2).
std::string acceptFor(const std::string& key) {
  std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  BYTE hash[20];
  DWORD hashSize = sizeof(hash);
  if (!CryptHashCertificate(0, CALG_SHA1, 0, reinterpret_cast<const BYTE*>(text.data()),
                            static_cast<DWORD>(text.size()), hash, &hashSize))
    return {};
  DWORD chars = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringA(hash, hashSize, flags, nullptr, &chars)) return {};
  std::string out(chars, '\0');
  if (!CryptBinaryToStringA(hash, hashSize, flags, out.data(), &chars)) return {};
  out.resize(chars);
  return out;
}

// True when the header's token list holds the token (any case), read as
// Beast reads it for the Linux dial.
bool hasToken(const std::string& value, const std::string& token) {
  return boost::beast::http::token_list(value).exists(token);
}

// One asynchronous operation's outcome, as the callback reports it.

}  // namespace

// ---------------------------------------------------------------- dial

bool Core::waitDial(std::unique_lock<std::mutex>& lock, const std::optional<Clock::time_point>& deadline,
                    const WsDialOptions& options) {
  auto ready = [this] { return dialOp_.done || closed_; };
  if (!deadline) {
    cv_.wait(lock, ready);
    return true;
  }
  // A second before the deadline, a dial that has not reported its TCP
  // connection yet checks whether the first hop takes connections at all:
  // Wine reports the connection only after the proxy and TLS steps, and the
  // time-out text must name the step that stalls.
  if (options.timeout > std::chrono::seconds(2) && !cv_.wait_until(lock, *deadline - std::chrono::seconds(1), ready) &&
      step_ == Step::Connect) {
    lock.unlock();
    Diagnosis d = diagnose(options, proxy_, *deadline, true);
    lock.lock();
    if (d.connected && step_ == Step::Connect) step_ = proxied_ ? Step::Proxy : Step::Tls;
  }
  return cv_.wait_until(lock, *deadline, ready);
}

std::string Core::stepTimeoutText() const {
  switch (step_) {
    case Step::Resolve:
      return "dial tcp: lookup " + dialHost_ + ": i/o timeout";
    case Step::Connect:
      return std::string(proxied_ ? "proxy dial tcp " : "dial tcp ") + joinHostPort(dialHost_, dialPort_) +
             ": connect: i/o timeout";
    case Step::Proxy:
      return "proxy CONNECT " + hostPort_ + ": i/o timeout";
    case Step::Tls:
      return "tls handshake: i/o timeout";
    case Step::Upgrade:
      return "websocket handshake: i/o timeout";
  }
  return "i/o timeout";
}

std::string Core::stepErrorPrefix() const {
  switch (step_) {
    case Step::Resolve:
      return "dial tcp: lookup " + dialHost_;
    case Step::Connect:
      return std::string(proxied_ ? "proxy dial tcp " : "dial tcp ") + joinHostPort(dialHost_, dialPort_) +
             ": connect";
    case Step::Proxy:
      return "proxy CONNECT";
    case Step::Tls:
      return "tls handshake";
    case Step::Upgrade:
      return "websocket handshake";
  }
  return "dial";
}

// Expired or not yet valid, from the server certificate when WinHTTP still
// has it; nullopt when it cannot tell.
std::optional<bool> Core::certificateExpired() {
  HINTERNET h = enter(&Core::request_);
  if (!h) return std::nullopt;
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof(cert);
  std::optional<bool> expired;
  if (WinHttpQueryOption(h, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) && cert) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    if (CompareFileTime(&now, &cert->pCertInfo->NotAfter) > 0)
      expired = true;
    else if (CompareFileTime(&now, &cert->pCertInfo->NotBefore) < 0)
      expired = false;
    CertFreeCertificateContext(cert);
  }
  leave();
  return expired;
}

NetError Core::dialFailure(DWORD code) {
  DWORD flags;
  {
    std::lock_guard lock(mutex_);
    flags = secureFailure_;
  }
  NetError e;
  if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) {
    e.set(NetFailure::TimedOut, stepTimeoutText());
    return e;
  }
  if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) {
    e.set(proxied_ ? NetFailure::Proxy : NetFailure::Resolve, "dial tcp: lookup " + dialHost_ + ": no such host");
    return e;
  }
  if (code == ERROR_WINHTTP_CANNOT_CONNECT) {
    e.set(proxied_ ? NetFailure::Proxy : NetFailure::Unreachable,
          std::string(proxied_ ? "proxy dial tcp " : "dial tcp ") + joinHostPort(dialHost_, dialPort_) +
              ": connect: " + errorText(code));
    return e;
  }
  if (flags || isCertificateError(code)) {
    const bool dateInvalid = (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) ||
                             code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
    NetFailure kind = winHttpFailure(code);
    std::optional<bool> expired;
    if (dateInvalid) {
      flags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
      expired = certificateExpired();
      kind = expired && !*expired ? NetFailure::TlsNotYetValid : NetFailure::TlsExpired;
    } else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
      kind = NetFailure::TlsUntrusted;
    } else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
      kind = NetFailure::TlsWrongHost;
    } else if (flags) {
      kind = NetFailure::Tls;
    }
    std::string problem = winhttp::certificateProblemText(flags, expired);
    e.set(kind, problem.empty() ? "tls handshake: " + errorText(code)
                                : "tls handshake: certificate verify failed: " + problem);
    return e;
  }
  std::lock_guard lock(mutex_);
  e.set(stop_->closedAs(winHttpFailure(code)), stepErrorPrefix() + ": " + errorText(code));
  return e;
}

std::string Core::queryHeader(const wchar_t* name, bool requestHeader) {
  HINTERNET h = enter(&Core::request_);
  if (!h) return {};
  DWORD level = WINHTTP_QUERY_CUSTOM | (requestHeader ? WINHTTP_QUERY_FLAG_REQUEST_HEADERS : 0);
  DWORD size = 0;
  std::string value;
  bool present = false;
  WinHttpQueryHeaders(h, level, name, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(h, level, name, buf.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      buf.resize(size / sizeof(wchar_t));
      value = os::narrow(buf);
      present = true;
    }
  }
  leave();
  return present ? value : std::string();
}

// The checks a WebSocket client makes of the 101 answer, in the order and
// words of the Linux backend, so both report the same.
std::string Core::checkUpgradeResponse(DWORD status) {
  if (status != HTTP_STATUS_SWITCH_PROTOCOLS) return "websocket handshake: bad status " + std::to_string(status);
  std::string connection = queryHeader(L"Connection", false);
  if (connection.empty()) return "websocket handshake: the WebSocket handshake Connection field is missing";
  if (!hasToken(connection, "upgrade"))
    return "websocket handshake: the WebSocket handshake Connection field is missing the upgrade token";
  std::string upgrade = queryHeader(L"Upgrade", false);
  if (upgrade.empty()) return "websocket handshake: the WebSocket handshake Upgrade field is missing";
  if (!hasToken(upgrade, "websocket"))
    return "websocket handshake: the WebSocket handshake Upgrade field is missing the websocket token";
  std::string accept = queryHeader(L"Sec-WebSocket-Accept", false);
  if (accept.empty()) return "websocket handshake: the WebSocket handshake Sec-WebSocket-Accept field is missing";
  // WinHTTP checks the key itself on Windows; Wine does not. The key it sent
  // is read back so the check is the same on both.
  std::string key = queryHeader(L"Sec-WebSocket-Key", true);
  if (!key.empty() && accept != acceptFor(key))
    return "websocket handshake: the WebSocket handshake Sec-WebSocket-Accept field is invalid";
  return {};
}

// The dial in its steps, in the order they run. Each step gives the failure
// that ends the dial, or nothing to go on.
bool Core::dial(const WsDialOptions& options, WsDialResult& result) {
  if (options.timeout.count() > 0) deadline_ = Clock::now() + options.timeout;
  Answer answer;
  StepFailure failed = chooseRoute(options);
  if (!failed) failed = openSession(options);
  if (!failed) failed = openRequest(options);
  if (!failed && proxyCredentials_ && !setProxyCredentials())
    failed = netError(NetFailure::Other, "winhttp: proxy credentials: " + errorText(GetLastError()));
  verify_ = options.verify;
  if (!failed) failed = setTlsOptions(options);
  if (!failed) setDialTimeouts(options);
  if (!failed) failed = exchange(options, result, answer);
  if (!failed) failed = checkAnswer(answer);
  if (!failed) failed = upgrade(result);
  if (failed) {
    close();
    if (refusedNotAfter_ && !result.certNotAfter) {
      result.certNotAfter = refusedNotAfter_;
      result.chainNotAfter = refusedChainNotAfter_;
    }
    result.error = std::move(*failed);
    return false;
  }
  closeRequest();
  result.error.clear();
  return true;
}

// Where the dial goes: the proxy chosen for the target, or the target itself.
StepFailure Core::chooseRoute(const WsDialOptions& options) {
  host_ = options.host;
  port_ = options.port;
  hostPort_ = joinHostPort(host_, port_);
  auto proxy = proxyFor(true, options.host, options.port);
  // Only an HTTP proxy can take a CONNECT; another kind is refused, not
  // spoken to as if it were one.
  if (proxy) {
    if (auto refusal = proxySchemeRefusal(*proxy, {"http"}); !refusal.empty())
      return netError(NetFailure::Proxy, refusal);
  }
  proxy_ = proxy;
  proxied_ = proxy.has_value();
  proxyCredentials_ = proxy && proxy->hasCredentials;
  dialHost_ = proxy ? proxy->host : host_;
  dialPort_ = proxy ? proxy->port : port_;

  unsigned long value = 0;
  bool digits = !port_.empty() && port_.size() <= 5;
  for (char c : port_) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (digits) value = std::stoul(port_);
  if (!digits || value == 0 || value > 65535)
    return netError(NetFailure::BadAddress, "dial tcp: address " + hostPort_ + ": invalid port");
  targetPort_ = static_cast<INTERNET_PORT>(value);
  return {};
}

// The session (with its callback) and the connection handle. Nothing but the
// proxy chosen here is used: no system or Wine setting.
StepFailure Core::openSession(const WsDialOptions& options) {
  agent_ = asciiHeaderValue(options.userAgent);
  const std::wstring proxyName = proxy_ ? os::widen(joinHostPort(proxy_->host, proxy_->port)) : std::wstring();
  HINTERNET session = WinHttpOpen(agent_.empty() ? nullptr : agent_.c_str(),
                                  proxy_ ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  proxy_ ? proxyName.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                  WINHTTP_FLAG_ASYNC);
  if (!session) return netError(NetFailure::Other, "winhttp: open session: " + errorText(GetLastError()));
  if (WinHttpSetStatusCallback(session, &Core::callback, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
          WINHTTP_INVALID_STATUS_CALLBACK ||
      !adopt(session)) {
    DWORD e = GetLastError();
    WinHttpCloseHandle(session);
    return netError(NetFailure::Other, "winhttp: status callback: " + errorText(e));
  }
  session_ = session;  // not shared with any other thread yet

  HINTERNET connect = WinHttpConnect(session, os::widen(host_).c_str(), targetPort_, 0);
  if (!connect) return netError(NetFailure::BadAddress, "dial tcp " + hostPort_ + ": " + errorText(GetLastError()));
  if (!adopt(connect)) {
    WinHttpCloseHandle(connect);
    return netError(NetFailure::Other, "winhttp: connect handle: " + errorText(GetLastError()));
  }
  connect_ = connect;
  return {};
}

// The upgrade request: the target as given, no redirect, no cookie, and
// authentication for the proxy only.
StepFailure Core::openRequest(const WsDialOptions& options) {
  // The target is already encoded: WinHTTP must not escape it again.
  HINTERNET request =
      WinHttpOpenRequest(connect_, L"GET", os::widen(options.target.empty() ? "/" : options.target).c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                         WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
  if (!request) return netError(NetFailure::Other, "winhttp: open request: " + errorText(GetLastError()));
  if (!adopt(request)) {
    WinHttpCloseHandle(request);
    return netError(NetFailure::Other, "winhttp: request handle: " + errorText(GetLastError()));
  }
  request_ = request;

  if (!WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
    return netError(NetFailure::Other, "winhttp: websocket upgrade: " + errorText(GetLastError()));
  // An answer other than 101 is reported as it is, not followed or retried;
  // only a proxy's 407 is answered, once, when the proxy URL has credentials.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  if (!proxyCredentials_) features |= WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));
  // Authentication stays on for the proxy only: the server never gets the
  // user's logon credentials in answer to a 401.
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof(logon));
  if (!options.userAgent.empty()) headers_ = L"User-Agent: " + agent_;
  return {};
}

// Proxy authentication: Basic, with the proxy URL's credentials.
bool Core::setProxyCredentials() {
  HINTERNET h = enter(&Core::request_);
  if (!h) return false;
  BOOL ok = WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                  os::widen(proxy_->user).c_str(), os::widen(proxy_->password).c_str(), nullptr);
  leave();
  return ok != FALSE;
}

// No client certificate; without verification, no certificate problem stops
// the handshake (its notAfter is still read).
StepFailure Core::setTlsOptions(const WsDialOptions& options) {
  WinHttpSetOption(request_, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0);
  if (!options.verify) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    if (!WinHttpSetOption(request_, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags)))
      return netError(NetFailure::Other, "winhttp: security flags: " + errorText(GetLastError()));
  }
  return {};
}

// WinHTTP's own bounds as well as ours; the wait on the deadline is what holds.
void Core::setDialTimeouts(const WsDialOptions& options) {
  if (!deadline_) return;
  const int ms = static_cast<int>(std::min<long long>(options.timeout.count(), 0x7fffffff));
  WinHttpSetTimeouts(request_, ms, ms, ms, ms);
  DWORD value = static_cast<DWORD>(ms);
  WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof(value));
}

// Sends the request and reads the answer. A proxy that asks for the
// credentials (407) gets them once: WinHTTP leaves answering the challenge to
// the caller.
StepFailure Core::exchange(const WsDialOptions& options, WsDialResult& result, Answer& answer) {
  for (int attempt = 0;; ++attempt) {
    if (auto failed = runCall(options, Call::Send)) return failed;
    if (auto failed = runCall(options, Call::Receive)) return failed;
    if (auto failed = readAnswer(result, answer)) return failed;
    if (!answer.fromProxy || answer.status != HTTP_STATUS_PROXY_AUTH_REQ || !proxyCredentials_ || attempt > 0 ||
        !setProxyCredentials())
      return {};
  }
}

// One asynchronous call on the request, and its completion under the deadline.
StepFailure Core::runCall(const WsDialOptions& options, Call call) {
  {
    std::lock_guard lock(mutex_);
    dialOp_ = Completion{};
  }
  HINTERNET h = enter(&Core::request_);
  if (!h) return closedFailure();
  BOOL started;
  if (call == Call::Send)
    started = WinHttpSendRequest(h, headers_.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers_.c_str(),
                                 headers_.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0,
                                 reinterpret_cast<DWORD_PTR>(this));
  else
    started = WinHttpReceiveResponse(h, nullptr);
  DWORD startError = started ? 0 : GetLastError();
  leave();
  if (!started) return dialFailure(startError);

  std::unique_lock lock(mutex_);
  if (!waitDial(lock, deadline_, options)) {
    lock.unlock();
    return stalledFailure();
  }
  if (closed_) {
    lock.unlock();
    return closedFailure();
  }
  const DWORD error = dialOp_.error;
  const Step step = step_;
  const DWORD flags = secureFailure_;
  const std::string timeoutText = stepTimeoutText();
  lock.unlock();
  if (!error) return {};

  const bool definite = error == ERROR_WINHTTP_NAME_NOT_RESOLVED || error == ERROR_WINHTTP_CANNOT_CONNECT;
  // Wine ends a handshake that outlives its receive time-out with a channel
  // error: at the deadline, any error is the deadline's.
  if (!definite && deadline_ && Clock::now() >= *deadline_ - std::chrono::milliseconds(200))
    return netError(NetFailure::TimedOut, timeoutText);
  // The steps by hand give the precise reason where WinHTTP gave none (Wine
  // names no certificate problem). Certificate flags are WinHTTP's own
  // verdict on the certificate: it stands.
  if (!definite && !flags && step < Step::Upgrade && error != ERROR_WINHTTP_TIMEOUT && error != WSAETIMEDOUT) {
    Diagnosis d = diagnose(options, proxy_, deadline_ ? *deadline_ : Clock::now() + std::chrono::seconds(10), false);
    if (!d.error.empty() && !d.timedOut) {
      NetFailure kind = d.kind;
      if (error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID && !certificateOutOfDate(kind))
        kind = NetFailure::TlsExpired;
      return netError(kind, d.error);
    }
  }
  if (flags || isCertificateError(error)) {
    // A handshake the verification refused still told the server's certificate.
    if (HINTERNET h = enter(&Core::request_)) {
      const ServerCertDates dates = serverCertDates(h, false);
      refusedNotAfter_ = dates.notAfter;
      refusedChainNotAfter_ = dates.chainNotAfter;
      leave();
    }
  }
  return dialFailure(error);
}

// Still no answer at the deadline: the step that stalls. Through a proxy, a
// server certificate means the tunnel stands and TLS or the upgrade stalls.
StepFailure Core::stalledFailure() {
  std::string text;
  bool inTunnel;
  {
    std::lock_guard lock(mutex_);
    text = stepTimeoutText();
    inTunnel = step_ == Step::Proxy;
  }
  if (inTunnel) {
    if (HINTERNET rq = enter(&Core::request_)) {
      PCCERT_CONTEXT cert = nullptr;
      DWORD size = sizeof(cert);
      if (WinHttpQueryOption(rq, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) && cert) {
        CertFreeCertificateContext(cert);
        text = "tls handshake: i/o timeout";
      }
      leave();
    }
  }
  return netError(NetFailure::TimedOut, text);
}

StepFailure Core::closedFailure() { return netError(stop_->closedKind(), "dial: " + std::string(kClosedText)); }

// The answer's status line, the certificate's notAfter, and whether the answer
// is the proxy's own: through a proxy, no server certificate means the proxy
// answered instead of opening the tunnel.
StepFailure Core::readAnswer(WsDialResult& result, Answer& answer) {
  answer = Answer{};
  HINTERNET h = enter(&Core::request_);
  if (!h) return closedFailure();
  DWORD size = sizeof(answer.status);
  WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &answer.status, &size, WINHTTP_NO_HEADER_INDEX);
  wchar_t text[256] = {};
  size = sizeof(text) - sizeof(wchar_t);
  if (WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                          WINHTTP_NO_HEADER_INDEX))
    answer.statusText = os::narrow(std::wstring_view(text, size / sizeof(wchar_t)));
  const ServerCertDates dates = serverCertDates(h, verify_);
  result.certNotAfter = dates.notAfter;
  result.chainNotAfter = dates.chainNotAfter;
  if (proxied_) {
    PCCERT_CONTEXT cert = nullptr;
    size = sizeof(cert);
    if (WinHttpQueryOption(h, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) && cert)
      CertFreeCertificateContext(cert);
    else
      answer.fromProxy = true;
  }
  leave();
  return {};
}

// A proxy's refusal of the tunnel, or an answer that is no WebSocket upgrade.
StepFailure Core::checkAnswer(const Answer& answer) {
  if (answer.fromProxy && answer.status / 100 != 2)
    return netError(NetFailure::Proxy, "proxy CONNECT: " + std::to_string(answer.status) +
                                           (answer.statusText.empty() ? "" : " " + answer.statusText));
  std::string bad = checkUpgradeResponse(answer.status);
  if (!bad.empty()) return netError(NetFailure::BadUpgrade, bad);
  return {};
}

// The request becomes the WebSocket.
StepFailure Core::upgrade(WsDialResult& result) {
  HINTERNET h = enter(&Core::request_);
  if (!h) return closedFailure();
  // Reads on the connection wait as long as the peer keeps it open: the
  // handshake's bounds must not carry over to the socket.
  WinHttpSetTimeouts(h, 0, 0, 0, 0);
  DWORD infinite = 0;
  WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &infinite, sizeof(infinite));
  HINTERNET socket = WinHttpWebSocketCompleteUpgrade(h, reinterpret_cast<DWORD_PTR>(this));
  DWORD e = socket ? 0 : GetLastError();
  if (socket) {
    // WinHTTP sends a keep-alive frame on a quiet WebSocket every 30 s by
    // default; the Linux dial sends none, and a hold test must end the same
    // way on both when a server drops silent clients. Nothing turns them
    // off: the longest interval (about 24 days) does the same. Only the
    // WebSocket handle takes the option; a system that refuses it keeps its
    // way, and the log says so.
    DWORD keepAliveMs = 0x7fffffff;
    if (!WinHttpSetOption(socket, WINHTTP_OPTION_WEB_SOCKET_KEEPALIVE_INTERVAL, &keepAliveMs, sizeof(keepAliveMs)))
      result.notice = "the keep-alive interval was refused (" + errorText(GetLastError()) +
                      "): WinHTTP sends its keep-alive frames every 30 s";
  }
  leave();
  if (!socket) {
    if (e == ERROR_WINHTTP_INVALID_SERVER_RESPONSE)
      return netError(NetFailure::BadUpgrade,
                      "websocket handshake: the WebSocket handshake Sec-WebSocket-Accept field is invalid");
    return netError(NetFailure::BadUpgrade, "websocket handshake: " + errorText(e));
  }
  std::lock_guard lock(mutex_);
  ++openHandles_;  // the context was given to CompleteUpgrade
  socket_ = socket;
  return {};
}

}  // namespace vantor::net::winws
