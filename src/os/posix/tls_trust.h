#pragma once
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

// The failure kind of an OpenSSL verification result (X509_V_ERR_...).
NetFailure verifyFailure(long verifyResult);

}  // namespace vantor::net
