#pragma once
#include <windows.h>
#include <winhttp.h>

#include <optional>

namespace vantor::net {

// The certificate dates of a request's TLS connection, in seconds since the
// epoch: the notAfter the alerts read (with `verified`, the earliest of the
// chain the system builds for the server's certificate, else that
// certificate's own) and the earliest of every certificate the server
// presented. Also after a handshake the verification refused, where WinHTTP
// still holds the certificate. None when the request has no server
// certificate (plain http, or an answer that came from a proxy).
struct ServerCertDates {
  std::optional<long long> notAfter, chainNotAfter;
};
ServerCertDates serverCertDates(HINTERNET request, bool verified);

}  // namespace vantor::net
