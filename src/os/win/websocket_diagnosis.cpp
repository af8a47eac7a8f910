// The dial's steps by hand, for the Windows WebSocket dial's diagnosis.
#include "net/certificate_words.h"
#include "os/win/websocket_diagnosis.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
// SCH_CREDENTIALS (and the UNICODE_STRING it uses) comes with these two.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <cstdio>

#include "net/http_common.h"
#include "os/win/wide.h"
#include "os/win/winsock_text.h"

namespace vantor::net {

// Header values go out as ASCII; anything else (and line breaks, which would
// end the header) becomes '?'.
std::wstring asciiHeaderValue(std::string_view s) {
  std::wstring out;
  // Works byte by byte, so a two-byte UTF-8 character becomes two question marks, and a tab
  // becomes one. The unsigned type keeps bytes from 0x80 up from turning negative.
  for (unsigned char c : s) out.push_back(c >= 0x20 && c < 0x7f ? static_cast<wchar_t>(c) : L'?');
  return out;
}

namespace {

std::string failedText(CertificateProblem problem) {
  return std::string("certificate verify failed: ") + certificateWords(problem);
}

using Clock = std::chrono::steady_clock;

// The probe's own deadline ends a step as WSAETIMEDOUT.
std::string probeSocketText(int code) { return code == WSAETIMEDOUT ? "i/o timeout" : winsockText(code); }

std::string securityText(SECURITY_STATUS status) {
  char hex[16];
  // A failing status is a negative number; the cast prints it as its usual eight digits, such as
  // 0x80090326.
  std::snprintf(hex, sizeof(hex), "0x%08lx", static_cast<unsigned long>(status));
  switch (status) {
    case SEC_E_ILLEGAL_MESSAGE:
      return std::string("illegal message (") + hex + ")";
    case SEC_E_ALGORITHM_MISMATCH:
      return std::string("no protocol or cipher in common (") + hex + ")";
    case SEC_E_INTERNAL_ERROR:
      return std::string("internal error (") + hex + ")";
    default:
      return std::string("error ") + hex;
  }
}

// One TCP connection whose waits share a single deadline. The socket is non-blocking, and each
// operation waits in select before or after its call. Results are texts, empty on success. connect
// has to succeed before sendAll or readSome, which use the socket it stored. A deadline once hit
// stays recorded in timedOut_.
class ProbeSocket {
 public:
  explicit ProbeSocket(Clock::time_point deadline) : deadline_(deadline) {
    WSADATA data;
    // Remembered so that the destructor calls WSACleanup only for a start that succeeded.
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~ProbeSocket() {
    // The socket goes first, while Winsock is still started for it.
    if (s_ != INVALID_SOCKET) closesocket(s_);
    if (started_) WSACleanup();
  }
  // A copy would close the same socket and undo the same WSAStartup a second time.
  ProbeSocket(const ProbeSocket&) = delete;
  // Whether a step ran into the deadline.
  bool timedOut() const { return timedOut_; }
  // The kind of the last failed connect.
  NetFailure connectFailure() const {
    // Meant for use after connect has failed. Zero then means that no address got as far as a
    // connect attempt, for example because the lookup failed.
    switch (connectCode_) {
      case WSAECONNREFUSED: return NetFailure::Refused;
      case WSAETIMEDOUT: return NetFailure::TimedOut;
      case 0: return timedOut_ ? NetFailure::TimedOut : NetFailure::Resolve;  // nothing was dialled
      default: return NetFailure::Unreachable;
    }
  }
  ProbeSocket& operator=(const ProbeSocket&) = delete;

  // Empty on success, else the reason.
  std::string connect(const std::string& host, const std::string& port) {
    if (!started_) return "winsock unavailable";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list) return "no such host";
    std::string error = "no address";
    // Addresses are tried in the resolver's order and the first that connects is kept. If none
    // does, the text and connectCode_ are those of the last one attempted.
    for (addrinfo* a = list; a; a = a->ai_next) {
      SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (s == INVALID_SOCKET) continue;
      // Set before the connect, which would otherwise block for the system's own time-out instead
      // of the probe's deadline.
      u_long nonBlocking = 1;
      ioctlsocket(s, FIONBIO, &nonBlocking);
      int rc = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
      int code = rc == 0 ? 0 : WSAGetLastError();
      // The normal answer of a non-blocking connect: it has started, and its outcome is known only
      // after the wait.
      if (code == WSAEWOULDBLOCK) {
        if (!wait(s, true)) {
          code = WSAETIMEDOUT;
        } else {
          int soError = 0;
          int len = sizeof(soError);
          // select only tells that the attempt is over. SO_ERROR tells how: 0 for connected,
          // otherwise a code such as WSAECONNREFUSED.
          getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
          code = soError;
        }
      }
      if (code == WSAETIMEDOUT) timedOut_ = true;
      connectCode_ = code;
      if (code == 0) {
        s_ = s;
        freeaddrinfo(list);
        return {};
      }
      closesocket(s);
      error = probeSocketText(code);
    }
    freeaddrinfo(list);
    return error;
  }

  std::string sendAll(const char* data, std::size_t size) {
    while (size > 0) {
      if (!wait(s_, true)) return "i/o timeout";
      // send takes an int length, so at most 1 MiB is offered per call. It may accept less; the
      // pointer and the remaining size move on by what it took.
      int n = ::send(s_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
      if (n == SOCKET_ERROR) {
        int code = WSAGetLastError();
        // The socket can be full again despite the wait, so this goes back to waiting and is no
        // failure.
        if (code == WSAEWOULDBLOCK) continue;
        return probeSocketText(code);
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }

  // Appends what arrives next.
  std::string readSome(std::string& into) {
    // Returns after the first successful recv, however little it brought, so callers loop until
    // they have what they need.
    for (;;) {
      if (!wait(s_, false)) return "i/o timeout";
      char buf[16384];
      int n = ::recv(s_, buf, sizeof(buf), 0);
      if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        return {};
      }
      // The peer closed its side in an orderly way. That is an error here because the callers ask
      // only while they still need data.
      if (n == 0) return "unexpected EOF";
      int code = WSAGetLastError();
      if (code != WSAEWOULDBLOCK) return probeSocketText(code);
    }
  }

 private:
  bool wait(SOCKET s, bool forWrite) {
    // Computed anew for each wait, so many small steps together still can't outlast the one
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      timedOut_ = true;
      return false;
    }
    fd_set set, failed;
    FD_ZERO(&set);
    FD_ZERO(&failed);
    FD_SET(s, &set);
    // Winsock reports a failed non-blocking connect in this third set and not in the write set.
    // Without it a refused connect would look like a time-out.
    FD_SET(s, &failed);
    // Split into seconds and microseconds: 2500000 left becomes 2 s and 500000 µs.
    timeval tv{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
    int n = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &failed, &tv);
    if (n == 0) timedOut_ = true;
    return n > 0;
  }

  Clock::time_point deadline_;
  int connectCode_ = 0;
  bool timedOut_ = false;
  bool started_ = false;
  SOCKET s_ = INVALID_SOCKET;
};

// The certificate check, in OpenSSL's words like the Linux backend.
std::string checkCertificate(PCCERT_CONTEXT cert, const std::string& host, NetFailure& kind) {
  // The fallback for failures without a more exact kind, such as wrong usage or a revoked
  // certificate.
  kind = NetFailure::Tls;
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof(chainPara);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The certificate's own store is passed along because it holds the intermediates the server
  // sent, which the chain may need.
  if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &chainPara, 0, nullptr, &chain))
    return "certificate verify failed: unable to build the certificate chain";
  std::wstring name = os::widen(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // Only a pointer into name is stored, so name has to live until the policy check has run.
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policyPara{};
  policyPara.cbSize = sizeof(policyPara);
  policyPara.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &status);
  // Wine's policy check passes a chain that ends at an unknown issuer: the
  // chain's own status is read first, in OpenSSL's order (issuer, then dates).
  const DWORD trust = chain->TrustStatus.dwErrorStatus;
  // Freed only after the policy check and after the trust bits were copied out.
  CertFreeCertificateChain(chain);
  if (!checked) return "certificate verify failed: the chain could not be checked";
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  HRESULT verdict = static_cast<HRESULT>(status.dwError);
  // The chain's own bits override the policy's verdict, and the issuer comes before the dates: an
  // expired certificate from an unknown root is reported as untrusted. With none of these bits set
  // the policy's verdict stands, which is how a wrong host name is found.
  if (trust & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT))
    verdict = CERT_E_UNTRUSTEDROOT;
  else if (trust & CERT_TRUST_IS_NOT_TIME_VALID)
    verdict = CERT_E_EXPIRED;
  else if (trust & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
    verdict = TRUST_E_CERT_SIGNATURE;
  switch (verdict) {
    case S_OK:
      kind = NetFailure::None;
      return {};
    case CERT_E_EXPIRED:
      // One code covers both ends of the validity period. Only a server certificate whose
      // NotBefore is still ahead counts as not yet valid; the rest is reported as expired, also
      // when another certificate of the chain is the cause.
      if (CompareFileTime(&now, &cert->pCertInfo->NotBefore) < 0) {
        kind = NetFailure::TlsNotYetValid;
        return failedText(CertificateProblem::NotYetValid);
      }
      kind = NetFailure::TlsExpired;
      return failedText(CertificateProblem::Expired);
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case TRUST_E_CERT_SIGNATURE:
      kind = NetFailure::TlsUntrusted;
      // Equal subject and issuer names are what tells a self-signed certificate from one whose
      // issuer is unknown.
      if (CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Subject, &cert->pCertInfo->Issuer))
        return failedText(CertificateProblem::SelfSigned);
      return failedText(CertificateProblem::UnknownIssuer);
    case CERT_E_CN_NO_MATCH:
      kind = NetFailure::TlsWrongHost;
      return failedText(CertificateProblem::WrongHost);
    case CERT_E_WRONG_USAGE:
      return failedText(CertificateProblem::WrongUsage);
    case CERT_E_REVOKED:
      return failedText(CertificateProblem::Revoked);
    default: {
      char hex[16];
      // The overriding verdicts above all have a case, so what arrives here is the policy's own
      // code.
      std::snprintf(hex, sizeof(hex), "0x%08lx", static_cast<unsigned long>(status.dwError));
      return std::string("certificate verify failed: error ") + hex;
    }
  }
}

// The TLS handshake by hand over the probe's connection, up to the server's
// certificate; empty when handshake and certificate are good.
std::string probeTls(ProbeSocket& sock, const std::string& host, bool verify, NetFailure& kind) {
  // Holds for each handshake failure; checkCertificate replaces it once there is a certificate to
  // judge.
  kind = NetFailure::Tls;
  HMODULE secur32 = LoadLibraryW(L"secur32.dll");
  if (!secur32) return {};
  auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
      reinterpret_cast<void*>(GetProcAddress(secur32, "InitSecurityInterfaceW")));
  // The function table belongs to secur32.dll, so the library has to stay loaded until the last
  // call through it.
  PSecurityFunctionTableW sspi = init ? init() : nullptr;
  if (!sspi) {
    FreeLibrary(secur32);
    return {};
  }
  // SCH_CREDENTIALS speaks every protocol the system allows, TLS 1.3
  // included; systems before it (Windows 10 1809) only know SCHANNEL_CRED.
  const DWORD credFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  // Manual validation keeps Schannel from judging the certificate itself, so that checkCertificate
  // can do it and name the problem.
  modern.dwFlags = credFlags;
  SCHANNEL_CRED legacy{};
  legacy.dwVersion = SCHANNEL_CRED_VERSION;
  legacy.dwFlags = credFlags;
  CredHandle credHandle;
  TimeStamp expiry;
  wchar_t package[] = UNISP_NAME_W;
  // The second call runs only if the first fails, and both fill the same credHandle, so the rest
  // needn't know which structure was accepted.
  if (sspi->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr, nullptr,
                                      &credHandle, &expiry) != SEC_E_OK &&
      sspi->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &legacy, nullptr, nullptr,
                                      &credHandle, &expiry) != SEC_E_OK) {
    FreeLibrary(secur32);
    return {};
  }
  std::wstring target = os::widen(host);
  // ALLOCATE_MEMORY makes the provider allocate the output tokens, which is why they are released
  // with FreeContextBuffer below.
  const ULONG want = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                     ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
  CtxtHandle ctx;
  bool haveCtx = false;
  std::string received;
  std::string error;
  bool done = false;
  bool plainText = false;  // the peer's first bytes are no TLS record
  bool firstSeen = false;
  // Each round hands the unread bytes to the provider, sends its reply and reads more if needed.
  // The limit of 64 ends an exchange that never settles.
  for (int round = 0; round < 64 && !done && error.empty(); ++round) {
    if (!firstSeen && received.size() >= 3) {
      firstSeen = true;
      const auto type = static_cast<unsigned char>(received[0]);
      // A TLS record starts with a type from 20 to 24 and a major version of 3. A plain "HTTP"
      // answer starts with 'H', which is 72, and is caught here before the provider reduces it to
      // a general error.
      plainText = type < 20 || type > 24 || received[1] != 3;
      if (plainText) break;
    }
    SecBuffer in[2] = {{static_cast<ULONG>(received.size()), SECBUFFER_TOKEN, received.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
    ULONG got = 0;
    // The first call has no context and no input and only produces the client's opening message.
    // Later calls pass the context back in together with what was received.
    SECURITY_STATUS st = sspi->InitializeSecurityContextW(
        &credHandle, haveCtx ? &ctx : nullptr, target.data(), want, 0, 0, haveCtx ? &inDesc : nullptr, 0,
        haveCtx ? nullptr : &ctx, &outDesc, &got, &expiry);
    haveCtx = true;
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      // The bytes so far are kept and the next ones appended, because the provider wants the whole
      // record again from its start.
      error = sock.readSome(received);
      continue;
    }
    // Sent before the status is judged, since a token can come with the final status as well.
    if (out[0].cbBuffer > 0 && out[0].pvBuffer) {
      std::string sendError = sock.sendAll(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
      sspi->FreeContextBuffer(out[0].pvBuffer);
      // Once the handshake is complete the server's certificate is at hand, so a failed last send
      // no longer matters to the probe.
      if (!sendError.empty() && st != SEC_E_OK) {
        error = sendError;
        continue;
      }
    }
    if (st == SEC_E_OK) {
      done = true;
    } else if (st == SEC_I_CONTINUE_NEEDED || st == SEC_I_INCOMPLETE_CREDENTIALS) {
      // EXTRA counts the bytes at the end that were not consumed. Of 5000 received with 1200
      // extra, the last 1200 are kept for the next round; dropping them would lose the start of
      // the next record.
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
        received = received.substr(received.size() - in[1].cbBuffer);
      else
        received.clear();
      // Reads only when nothing is left over. Waiting while unread bytes are at hand could stall
      // until the deadline.
      if (received.empty() && st == SEC_I_CONTINUE_NEEDED) error = sock.readSome(received);
    } else {
      error = securityText(st);
    }
  }
  std::string result;
  if (plainText) {
    result = "tls handshake: wrong version number";  // OpenSSL's words for it
  } else if (!done) {
    result = "tls handshake: " + (error.empty() ? std::string("handshake did not finish") : error);
  } else if (verify) {
    PCCERT_CONTEXT cert = nullptr;
    if (sspi->QueryContextAttributesW(&ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) == SEC_E_OK && cert) {
      std::string problem = checkCertificate(cert, host, kind);
      if (!problem.empty()) result = "tls handshake: " + problem;
      // The query handed out a reference of its own, which is given back here.
      CertFreeCertificateContext(cert);
    }
  }
  // Released in reverse order of creation, with the library last because the calls before it run
  // inside it.
  if (haveCtx) sspi->DeleteSecurityContext(&ctx);
  sspi->FreeCredentialsHandle(&credHandle);
  FreeLibrary(secur32);
  return result;
}

}  // namespace

// Repeats the dial step by step: TCP connect, CONNECT through the proxy if there is one, then TLS.
// The first step that fails sets the error text and kind and ends the diagnosis; tcpOnly ends it
// after the connect.
Diagnosis diagnose(const WsDialOptions& options, const std::optional<ProxyAddress>& proxy,
                   Clock::time_point deadline, bool tcpOnly) {
  Diagnosis d;
  ProbeSocket sock(deadline);
  auto done = [&] {
    d.timedOut = sock.timedOut();
    return d;
  };
  // Only the TCP connection goes to the proxy. The CONNECT line and the TLS check keep using the
  // real host.
  const std::string& dialHost = proxy ? proxy->host : options.host;
  const std::string& dialPort = proxy ? proxy->port : options.port;
  std::string error = sock.connect(dialHost, dialPort);
  if (!error.empty()) {
    d.error = std::string(proxy ? "proxy dial tcp " : "dial tcp ") + joinHostPort(dialHost, dialPort) +
              ": connect: " + error;
    d.kind = proxy ? NetFailure::Proxy : sock.connectFailure();
    return done();
  }
  d.connected = true;
  if (tcpOnly) return done();
  if (proxy) {
    // Set ahead for the early returns in this block; probeTls overwrites it once the tunnel
    // stands.
    d.kind = NetFailure::Proxy;
    const std::string hostPort = joinHostPort(options.host, options.port);
    std::string req = "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n";
    // The filter turns line breaks into question marks, so the agent text can't end its header and
    // begin another.
    if (!options.userAgent.empty()) req += "User-Agent: " + os::narrow(asciiHeaderValue(options.userAgent)) + "\r\n";
    if (proxy->hasCredentials) req += "Proxy-Authorization: " + basicProxyAuthorization(*proxy) + "\r\n";
    req += "\r\n";
    error = sock.sendAll(req.data(), req.size());
    std::string answer;
    std::size_t end = std::string::npos;
    // The head may arrive in pieces, so the whole answer is searched again after each read.
    // Leaving the loop with no blank line and no error means that the size limit was reached.
    while (error.empty() && (end = answer.find("\r\n\r\n")) == std::string::npos && answer.size() < 65536)
      error = sock.readSome(answer);
    if (end == std::string::npos) {
      d.error = "proxy CONNECT: " + (error.empty() ? std::string("answer too long") : error);
      return done();
    }
    // "HTTP/1.1 407 Proxy Authentication Required"
    std::string line = answer.substr(0, answer.find("\r\n"));
    // In the line above the first space is at 8, so the code is the three characters from 9 and
    // the reason starts at 13. A line that ends with the code gets an empty reason, which also
    // keeps substr in range.
    std::size_t sp = line.find(' ');
    std::string code = sp == std::string::npos ? "" : line.substr(sp + 1, 3);
    std::string reason = sp == std::string::npos || line.size() <= sp + 5 ? "" : line.substr(sp + 5);
    if (code.empty() || code[0] != '2') {
      d.error = "proxy CONNECT: " + code + (reason.empty() ? "" : " " + reason);
      return done();
    }
    // In TLS the client speaks first, so nothing should follow the head yet. probeTls starts with
    // an empty buffer and would never see these bytes.
    if (answer.size() > end + 4) {
      d.error = "proxy CONNECT: unexpected data after the proxy's answer";
      return done();
    }
  }
  d.error = probeTls(sock, options.host, options.verify, d.kind);
  // probeTls can return no error and still leave its preset kind, for instance when verification
  // is off, so success is written here.
  if (d.error.empty()) d.kind = NetFailure::None;
  if (d.timedOut && !d.error.empty()) d.kind = NetFailure::TimedOut;
  return done();
}

}  // namespace vantor::net
