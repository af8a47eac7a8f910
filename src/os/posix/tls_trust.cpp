/*
 * Keeps one OpenSSL trust store per set of verification flags and hands out counted references to
 * it, and reduces certificate chains to their earliest expiry. The dates come by two paths:
 * peerDates reads them off a connection, while VerifyDates gathers them during the handshake, call
 * by call, so they survive a refusal. Both paths end in earliestNotAfter. The store cache is
 * shared by the process and guarded by a mutex.
 */
#include "os/posix/tls_trust.h"
#include "net/http_common.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantor::net {
namespace {

struct CachedStore {
  std::optional<std::string> file, dir;  // the variables the store was read under
  unsigned long flags = 0;
  X509_STORE* store = nullptr;
};

}  // namespace

X509_STORE* acquireTrustStore(unsigned long flags) {
  static std::mutex mutex;
  // One entry per flag set; never destroyed, like the contexts that use it.
  static auto* cache = new std::vector<CachedStore>;

  auto file = envValue(X509_get_default_cert_file_env());
  auto dir = envValue(X509_get_default_cert_dir_env());
  std::lock_guard lock(mutex);
  CachedStore* entry = nullptr;
  for (auto& c : *cache)
    if (c.flags == flags) entry = &c;
  // A hit needs the same flags and unchanged values of both variables; otherwise the store is
  // built anew below.
  if (entry && entry->store && entry->file == file && entry->dir == dir) {
    X509_STORE_up_ref(entry->store);
    return entry->store;
  }
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  // Same lookups as SSL_CTX_set_default_verify_paths: the default file, the
  // hashed folder (read lazily, certificates kept once found) and the store URI.
  if (X509_STORE_set_default_paths(store) != 1) {
    X509_STORE_free(store);
    return nullptr;
  }
  if (flags) X509_STORE_set_flags(store, flags);
  // An entry already held for these flags is refilled in place. The failure returns above come
  // before this, so a failed reload leaves the old entry as it was.
  if (!entry) entry = &cache->emplace_back();
  if (entry->store) X509_STORE_free(entry->store);  // contexts still using it hold their own reference
  *entry = CachedStore{std::move(file), std::move(dir), flags, store};
  // The reference from X509_STORE_new stays with the cache; this second one belongs to the caller.
  X509_STORE_up_ref(store);
  return store;
}

std::optional<long long> earliestNotAfter(const STACK_OF(X509)* chain) {
  if (!chain) return std::nullopt;
  ASN1_TIME* epoch = ASN1_TIME_set(nullptr, 0);
  if (!epoch) return std::nullopt;
  std::optional<long long> earliest;
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    const ASN1_TIME* notAfter = X509_get0_notAfter(sk_X509_value(chain, i));
    int days = 0, seconds = 0;
    // A date that cannot be read is skipped, so the other certificates still count.
    if (!notAfter || !ASN1_TIME_diff(&days, &seconds, epoch, notAfter)) continue;
    // An expiry of 2 January 1970, 00:01:00 gives 1 day and 60 seconds, so 86460.
    const long long at = static_cast<long long>(days) * 86400 + seconds;
    if (!earliest || at < *earliest) earliest = at;
  }
  ASN1_TIME_free(epoch);
  return earliest;
}

std::optional<long long> notAfterOf(const X509* cert) {
  if (!cert) return std::nullopt;
  STACK_OF(X509)* one = sk_X509_new_null();
  if (!one) return std::nullopt;
  // The stack only borrows the certificate: sk_X509_free below releases the stack and not its
  // elements.
  sk_X509_push(one, const_cast<X509*>(cert));
  auto at = earliestNotAfter(one);
  sk_X509_free(one);
  return at;
}

PeerDates peerDates(const SSL* ssl) {
  PeerDates d;
  if (!ssl) return d;
  // a client's peer chain starts with the server's own certificate
  const STACK_OF(X509)* presented = SSL_get_peer_cert_chain(ssl);
  d.chainNotAfter = earliestNotAfter(presented);
  // OpenSSL also reports X509_V_OK when the peer sent no certificate; the verified chain then
  // yields no date and the leaf lookup below decides.
  if (SSL_get_verify_result(ssl) == X509_V_OK) {
    if (auto verified = earliestNotAfter(SSL_get0_verified_chain(ssl))) {
      d.notAfter = verified;
      return d;
    }
  }
  const X509* leaf = SSL_get0_peer_certificate(ssl);
  if (!leaf && presented && sk_X509_num(presented) > 0) leaf = sk_X509_value(presented, 0);
  d.notAfter = notAfterOf(leaf);
  return d;
}

void VerifyDates::note(int preverifyOk, X509_STORE_CTX* store) {
  const X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf != leaf_) {
    // a new handshake (a redirect's connection): its own dates
    *this = VerifyDates();
    leaf_ = leaf;
    leafNotAfter_ = notAfterOf(leaf);
    presented_ = earliestNotAfter(X509_STORE_CTX_get0_untrusted(store));
    // The leaf's date is merged in, so the minimum covers it even if the untrusted list lacks it.
    if (leafNotAfter_ && (!presented_ || *leafNotAfter_ < *presented_)) presented_ = leafNotAfter_;
  }
  // A failure sticks for the rest of the handshake, so later passing calls cannot set verified_.
  if (!preverifyOk) failed_ = true;
  // the last call, for the server's own certificate, has the whole chain
  if (!failed_ && X509_STORE_CTX_get_error_depth(store) == 0) verified_ = earliestNotAfter(X509_STORE_CTX_get0_chain(store));
}

PeerDates VerifyDates::dates() const {
  PeerDates d;
  d.chainNotAfter = presented_;
  // After any failure the leaf's own date is reported instead of the chain's.
  d.notAfter = !failed_ && verified_ ? verified_ : leafNotAfter_;
  return d;
}

NetFailure verifyFailure(long verifyResult) {
  switch (verifyResult) {
    case X509_V_OK: return NetFailure::None;
    case X509_V_ERR_CERT_HAS_EXPIRED: return NetFailure::TlsExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID: return NetFailure::TlsNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return NetFailure::TlsWrongHost;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return NetFailure::TlsUntrusted;
    default: return NetFailure::Tls;
  }
}

}  // namespace vantor::net
