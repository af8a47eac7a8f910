#pragma once
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <optional>

#include "net/net_failure.h"

namespace vantor::net {

// The system's trusted certificates (the default file and folder, or what
// SSL_CERT_FILE / SSL_CERT_DIR name), read once and shared by every TLS
// context of the process: each HTTPS request and WebSocket dial still makes
// its own connection and full handshake, but re-reading and re-parsing the
// store for each of them is avoidable work. The store is read again when
// those two variables change. `flags` are the verification flags the store
// carries (libcurl sets its own on the store it hands over).
// Returns a new reference (X509_STORE_free, or hand it to
// SSL_CTX_set_cert_store), or nullptr when no store could be made.
X509_STORE* acquireTrustStore(unsigned long flags);

// The earliest notAfter, in seconds since the epoch, among the certificates
// of `chain` (the peer's, as SSL_get_peer_cert_chain gives it); nullopt for
// an empty or missing chain or a date that cannot be read.
std::optional<long long> earliestNotAfter(const STACK_OF(X509)* chain);

// A certificate's notAfter in seconds since the epoch; nullopt for a date
// that cannot be read.
std::optional<long long> notAfterOf(const X509* cert);

// The certificate dates of a TLS peer: the notAfter the alerts read (the
// earliest of the verified chain when the verification passed, else the
// peer certificate's own) and the earliest of every certificate presented.
struct PeerDates {
  std::optional<long long> notAfter, chainNotAfter;
};
// Of a client connection whose peer has presented its chain, also after a
// handshake the verification ended.
PeerDates peerDates(const SSL* ssl);

// The dates as a verify callback sees them: call note() at each call, then
// dates() once the handshake is over (passed or failed).
class VerifyDates {
 public:
  void note(int preverifyOk, X509_STORE_CTX* store);
  PeerDates dates() const;
  bool seen() const { return leaf_ != nullptr; }

 private:
  const X509* leaf_ = nullptr;  // of the handshake noted last
  std::optional<long long> leafNotAfter_, presented_, verified_;
  bool failed_ = false;
};

// The failure kind of an OpenSSL verification result (X509_V_ERR_...).
NetFailure verifyFailure(long verifyResult);

}  // namespace vantor::net
