// add-root-ca CERT.pem: adds one PEM certificate to the trusted root stores
// (the local machine's and the current user's). Used only inside the
// throw-away wine prefix of the end-to-end tests, so the Windows program can
// verify the simulated box's certificates the way it verifies real ones,
// through the system store.
//
// add-root-ca --check CERT.pem: builds the certificate's chain with the
// default chain engine (the one WinHTTP uses) and exits 0 when it ends in a
// trusted root, 1 when it does not (with the chain's error bits).
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool readDer(const char* path, std::vector<BYTE>& der) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  const std::string text = pem.str();
  if (!in || text.empty()) {
    std::fprintf(stderr, "add-root-ca: cannot read %s\n", path);
    return false;
  }
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    std::fprintf(stderr, "add-root-ca: %s holds no PEM certificate\n", path);
    return false;
  }
  der.resize(size);
  return CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr) != FALSE;
}

bool addTo(DWORD location, const wchar_t* where, std::vector<BYTE>& der) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, L"Root");
  if (!store) {
    std::fprintf(stderr, "add-root-ca: cannot open the %ls root store (%lu)\n", where, GetLastError());
    return false;
  }
  const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                   static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                   nullptr);
  const DWORD err = GetLastError();
  CertCloseStore(store, 0);
  if (!ok) std::fprintf(stderr, "add-root-ca: adding to the %ls root store failed (%lu)\n", where, err);
  return ok != FALSE;
}

int check(std::vector<BYTE>& der) {
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (!cert) {
    std::fprintf(stderr, "add-root-ca: not a certificate (%lu)\n", GetLastError());
    return 1;
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const BOOL built = CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain);
  int rc = 1;
  if (!built) {
    std::fprintf(stderr, "add-root-ca: no chain could be built (%lu)\n", GetLastError());
  } else {
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
      std::fprintf(stderr, "add-root-ca: the certificate is not trusted (chain status 0x%08lx)\n", status);
    else
      rc = 0;
    CertFreeCertificateChain(chain);
  }
  CertFreeCertificateContext(cert);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checkOnly = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !checkOnly) {
    std::fprintf(stderr, "usage: add-root-ca [--check] CERT.pem\n");
    return 2;
  }
  std::vector<BYTE> der;
  if (!readDer(argv[argc - 1], der)) return 1;
  if (checkOnly) return check(der);
  const bool machine = addTo(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"local machine", der);
  const bool user = addTo(CERT_SYSTEM_STORE_CURRENT_USER, L"current user", der);
  return machine && user ? 0 : 1;
}
