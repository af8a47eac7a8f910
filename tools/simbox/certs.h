#pragma once
// Test certificates made at start-up with OpenSSL (EC P-256, so it takes
// milliseconds): a test CA and one leaf per kind a server may ask for.

#include <openssl/x509.h>

#include <map>
#include <string>

namespace simbox {

// Whether the ECDSA signature of `cert` has an r and an s of 32 bytes each
// (P-256 at full length); false for anything else.
bool ecdsa_signature_full_length(const X509* cert);

struct CertKey {
  std::string cert_pem;  // the leaf only: a client must find the issuer itself
  std::string key_pem;
};

class CertSet {
 public:
  // Generates everything and writes ca.pem (the test CA) and <kind>.pem (the
  // leaves, for inspection) into `workdir`. With `ca_dir`, the test CA is the
  // one kept there (ca.pem, ca-key.pem), made and kept on first use: a client
  // whose trust store cannot be pointed at a file per run (the Windows
  // program under wine) trusts that one CA once.
  static CertSet generate(const std::string& workdir, const std::string& ca_dir = "");

  // good, expired, notyet, wronghost, selfsigned, untrusted; throws otherwise.
  const CertKey& get(const std::string& kind) const;
  static bool known(const std::string& kind);

  std::string ca_path;

 private:
  std::map<std::string, CertKey> leaves_;
};

}  // namespace simbox
