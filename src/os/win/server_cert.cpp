#include "os/win/server_cert.h"

#include <wincrypt.h>

#include <algorithm>

#include "net/http_common.h"

namespace vantor::net {

namespace {
long long unixSeconds(const FILETIME& t) {
  return unixSecondsOfFileTime((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}
}  // namespace

std::optional<long long> presentedNotAfter(HINTERNET request) {
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) return std::nullopt;
  long long earliest = unixSeconds(cert->pCertInfo->NotAfter);
  // The context's store holds what the server sent along with its own.
  if (cert->hCertStore) {
    PCCERT_CONTEXT other = nullptr;
    while ((other = CertEnumCertificatesInStore(cert->hCertStore, other)) != nullptr)
      earliest = std::min(earliest, unixSeconds(other->pCertInfo->NotAfter));
  }
  CertFreeCertificateContext(cert);
  return earliest;
}

}  // namespace vantor::net
