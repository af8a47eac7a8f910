#pragma once
// Test certificates made at start-up with OpenSSL (EC P-256, so it takes
// milliseconds): a test CA and one leaf per kind a server may ask for.

#include <map>
#include <string>

namespace simbox {

struct CertKey {
  std::string cert_pem;  // the leaf only: a client must find the issuer itself
  std::string key_pem;
};

class CertSet {
 public:
  // Generates everything and writes ca.pem (the test CA) and <kind>.pem (the
  // leaves, for inspection) into `workdir`.
  static CertSet generate(const std::string& workdir);

  // good, expired, notyet, wronghost, selfsigned, untrusted; throws otherwise.
  const CertKey& get(const std::string& kind) const;
  static bool known(const std::string& kind);

  std::string ca_path;

 private:
  std::map<std::string, CertKey> leaves_;
};

}  // namespace simbox
