/*
 * Turns a WinHTTP or Winsock error code, with the record of how far the request got, into a
 * readable reason and a failure kind. The two functions are separate switches over overlapping
 * codes, so a code handled specially in one may need a look in the other. Nothing is stored
 * between calls: the caller fills in Progress before it asks. Codes without a case of their own
 * end in the system's message text or in winHttpFailure.
 */
#include "os/win/http_winhttp_failure.h"

#include <winhttp.h>

#include "net/http_common.h"
#include "os/win/certificate_flags.h"
#include "os/win/wide.h"
#include "os/win/winsock_text.h"

namespace vantor::net::winhttp {

namespace {

// The certificate problem in the words every client uses, after the
// phrase OpenSSL's clients give it.
std::string certificateText(CertificateProblem problem) {
  return std::string("certificate verify failed: ") + certificateWords(problem);
}

// The system's text for an error WinHTTP (or Winsock under it) reported.
std::string systemMessage(DWORD error) {
  // The message table for WinHTTP's own codes is in winhttp.dll, so the lookup needs that module.
  // GetModuleHandleW takes no reference, so there is nothing to release.
  std::string s = os::systemErrorText(error, GetModuleHandleW(L"winhttp.dll"));
  if (s.empty()) return "WinHTTP error " + std::to_string(error);
  return s + " (error " + std::to_string(error) + ")";
}

}  // namespace

std::string reasonOf(DWORD error, const Progress& p) {
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return kCannotConnectText;
    case WSAECONNREFUSED:
      return winsockText(WSAECONNREFUSED);
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      // The flags are tested in the order a request reaches them, and the first one still false
      // names the phase. Connected but not sent gives the TLS handshake text. The 30 s below is
      // fixed text, not read from a setting.
      if (!p.everConnected) return "connection timed out";
      if (!p.requestSent) return "TLS handshake timed out";
      if (!p.headReceived) return "timed out awaiting the response head";
      return "timed out reading the response body (no data for 30 s)";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "could not resolve host";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return p.headReceived ? "connection reset or aborted by the peer while reading the body"
                            : "connection reset or aborted by the peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "malformed HTTP response";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
    case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
    case ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW:
      return "response head too large";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      // The 10 in the text is written out and has to change together with kMaxRedirects.
      return p.redirects >= static_cast<int>(kMaxRedirects) ? "stopped after 10 redirects" : "redirect failed";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      // The optional is dereferenced unchecked, so certificateProblemOfError has to know each of
      // the six codes listed here.
      return certificateText(*certificateProblemOfError(error));
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: {
      // These codes don't say what was wrong, so the collected flags are asked first. With no
      // known flag, only SECURE_INVALID_CERT still blames the certificate.
      if (auto problem = firstProblem(certificateProblemsOf(p.secureFlags))) return certificateText(*problem);
      if (error == ERROR_WINHTTP_SECURE_INVALID_CERT) return certificateText(CertificateProblem::Invalid);
      return "secure channel error: the TLS handshake failed or the certificate was not accepted";
    }
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "request cancelled";
    default:
      return systemMessage(error);
  }
}

// The kind of the same failures.
NetFailure kindOf(DWORD error, const Progress& p) {
  switch (error) {
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
    case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
    case ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW:
      return NetFailure::TooLarge;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return NetFailure::Other;
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: {
      // Several flags can be set at once and the first test that matches wins: an expired
      // certificate from an unknown issuer gives TlsExpired, not TlsUntrusted.
      const DWORD f = p.secureFlags;
      if (f & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return NetFailure::TlsExpired;  // dates first, as above
      if (f & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return NetFailure::Tls;
      if (f & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return NetFailure::TlsUntrusted;
      if (f & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return NetFailure::TlsWrongHost;
      return NetFailure::Tls;
    }
    default:
      // Timeouts, refused connects and the specific certificate codes get here; their kind depends
      // on the code alone, not on the progress.
      return winHttpFailure(error);
  }
}

// gzip bodies are inflated here: WinHTTP's own decompression is not

}  // namespace vantor::net::winhttp
