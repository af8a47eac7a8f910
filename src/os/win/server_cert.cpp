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

ServerCertDates serverCertDates(HINTERNET request, bool verified) {
  ServerCertDates d;
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) return d;
  const long long own = unixSeconds(cert->pCertInfo->NotAfter);
  long long earliest = own;
  // The context's store holds what the server sent along with its own.
  if (cert->hCertStore) {
    PCCERT_CONTEXT other = nullptr;
    while ((other = CertEnumCertificatesInStore(cert->hCertStore, other)) != nullptr)
      earliest = std::min(earliest, unixSeconds(other->pCertInfo->NotAfter));
  }
  d.chainNotAfter = earliest;
  d.notAfter = own;
  if (verified) {
    // the chain the verification built: the server's certificate up to a
    // trusted root, through what the server sent where it needed it
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain) && chain) {
      if (chain->cChain > 0) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        for (DWORD i = 0; i < simple->cElement; ++i)
          d.notAfter = std::min(*d.notAfter, unixSeconds(simple->rgpElement[i]->pCertContext->pCertInfo->NotAfter));
      }
      CertFreeCertificateChain(chain);
    }
  }
  CertFreeCertificateContext(cert);
  return d;
}

}  // namespace vantor::net
