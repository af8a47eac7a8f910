/*
 * Makes a test CA and a range of leaf certificates, valid and deliberately faulty, and holds them
 * as PEM text keyed by kind. CertSet::generate drives everything: it creates or reloads the CA,
 * makes a second CA whose certificate stays in memory, then walks a table of leaves through
 * make_cert, add_ext and sign, storing each result in the set and in a file in the work directory.
 * Issuer certificates and keys have to exist before the table is built, since its rows borrow raw
 * pointers to them. OpenSSL objects are owned by unique_ptr wrappers, and failures surface as
 * std::runtime_error.
 */
#include "certs.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace simbox {

namespace {

template <auto Fn>
struct Deleter {
  template <class T>
  void operator()(T* p) const { Fn(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

constexpr long kDay = 24L * 3600;

[[noreturn]] void ssl_fail(const std::string& what) {
  char buf[256] = "";
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("certificate generation: " + what + ": " + buf);
}

// Fits only calls that report success as exactly 1. X509_sign returns a length and other calls
// return pointers, so those are tested against zero or null where they are made.
void check(int rc, const char* what) {
  if (rc != 1) ssl_fail(what);
}

Key new_key() {
  Key k(EVP_EC_gen("P-256"));
  if (!k) ssl_fail("EC key");
  return k;
}

// Offsets relative to the moment of issue, where a negative value lies in the past: {-kDay, 30 *
// kDay} started yesterday and lasts another 30 days.
struct Validity {
  long not_before;  // seconds from now
  long not_after;
};

// Builds the extension from OpenSSL's config syntax. The context is needed by values that are
// computed: "hash" digests the public key of `cert`, and "keyid:always" copies the key identifier
// of `issuer`. So the public key must be set first, and the issuer must already carry its own
// identifier.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) ssl_fail("extension " + value);
  // X509_add_ext stores a copy, so ours is freed in either case, and before check() can throw.
  int rc = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(rc, "add extension");
}

// Signs `cert` with the P-256 key `key`. Some TLS clients (wine's crypt32
// among them) refuse an ECDSA signature whose r or s encodes in fewer than 32
// bytes, which one signature in about 128 draws: such a signature is made
// again until both are full length.
void sign(X509* cert, EVP_PKEY* key) {
  constexpr int kAttempts = 64;  // a short one comes twice in a row once in 16,000 times
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Each ECDSA signing draws a fresh nonce, so signing unchanged contents again gives a new r
    // and s and replaces the earlier signature.
    if (!X509_sign(cert, key, EVP_sha256())) ssl_fail("sign");
    if (ecdsa_signature_full_length(cert)) return;
  }
  throw std::runtime_error("certificate generation: no full-length ECDSA signature in " +
                           std::to_string(kAttempts) + " attempts");
}

// issuer == nullptr: self-signed with `key`.
Cert make_cert(const std::string& cn, const std::string& san, bool is_ca, Validity v,
               EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) ssl_fail("X509_new");
  check(X509_set_version(cert.get(), 2), "version");

  unsigned char serial_bytes[16];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes), "serial");
  serial_bytes[0] &= 0x7f;  // keep it positive
  std::unique_ptr<BIGNUM, Deleter<BN_free>> bn(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) ssl_fail("serial");

  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), v.not_before) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), v.not_after))
    ssl_fail("validity");
  check(X509_set_pubkey(cert.get(), key), "public key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("vantor simbox"), -1, -1, 0),
        "subject");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0),
        "subject");
  X509* signer = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "issuer");

  // Order matters for a self-signed certificate: the authority identifier is taken from the
  // signer's subject identifier, and here the signer is this same certificate.
  add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers everything set above; a later change would
  // invalidate it. Without an issuer key the certificate's own key signs.
  sign(cert.get(), issuer_key ? issuer_key : key);
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509(bio.get(), cert)) ssl_fail("PEM certificate");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    ssl_fail("PEM key");
  return bio_text(bio.get());
}

// An open that fails leaves the stream in a failed state, so the single test after flush covers
// open, write and flush errors.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

const char* const kLocalNames = "DNS:localhost,IP:127.0.0.1";

// A file that is missing or cannot be opened gives an empty string, not an error; kept_ca relies
// on this to see that no CA is kept yet.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// Writes through a temporary name and renames, so a simbox starting at the
// same moment reads either nothing or the whole file.
void write_file_atomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  write_file(tmp, text);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + tmp);
}

// The kept test CA of `dir`, made there when it has none yet.
void kept_ca(const std::string& dir, const Validity& valid, Key& key, Cert& cert) {
  const std::string cert_path = dir + "/ca.pem", key_path = dir + "/ca-key.pem";
  const std::string key_text = read_file(key_path), cert_text = read_file(cert_path);
  // Both files have to be present; with just one, a new pair is made and replaces it. Text that is
  // present but does not parse throws instead, so a CA that clients may already trust is not
  // silently replaced.
  if (!key_text.empty() && !cert_text.empty()) {
    Bio kb(BIO_new_mem_buf(key_text.data(), static_cast<int>(key_text.size())));
    Bio cb(BIO_new_mem_buf(cert_text.data(), static_cast<int>(cert_text.size())));
    key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    if (!key || !cert) ssl_fail("reading the kept CA in " + dir);
    return;
  }
  key = new_key();
  cert = make_cert("vantor simbox test CA", "", true, valid, key.get(), nullptr, nullptr);
  std::filesystem::create_directories(dir);
  write_file_atomically(key_path, key_pem(key.get()));
  write_file_atomically(cert_path, cert_pem(cert.get()));
}

}  // namespace

// The signature is a DER sequence of two integers. BN_num_bytes ignores leading zeros, so a value
// below 2^248 counts as 31 bytes or fewer and fails, which is what makes sign() try again. The
// pointers from X509_get0_signature and ECDSA_SIG_get0 are borrowed and must not be freed.
bool ecdsa_signature_full_length(const X509* cert) {
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, cert);
  if (!sig) return false;
  const unsigned char* p = ASN1_STRING_get0_data(sig);
  std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>> ecdsa(d2i_ECDSA_SIG(nullptr, &p, ASN1_STRING_length(sig)));
  if (!ecdsa) return false;
  const BIGNUM *r = nullptr, *s = nullptr;
  ECDSA_SIG_get0(ecdsa.get(), &r, &s);
  return BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
}

// Has to list the same kinds that generate() stores: make_http_listener checks a name here before
// HttpListener calls get(), which throws on a kind that is missing from the map.
bool CertSet::known(const std::string& kind) {
  return kind == "good" || kind == "expired" || kind == "notyet" || kind == "wronghost" ||
         kind == "selfsigned" || kind == "untrusted" || kind == "expired-selfsigned" ||
         kind == "expired-untrusted" || kind == "expired-wronghost" || kind == "notyet-selfsigned" ||
         kind == "good-expired-extra";
}

const CertKey& CertSet::get(const std::string& kind) const {
  auto it = leaves_.find(kind);
  if (it == leaves_.end()) throw std::runtime_error("unknown certificate kind \"" + kind + "\"");
  return it->second;
}

// `workdir` must exist already: only `ca_dir` is created on demand, and write_file throws when it
// cannot open its target.
CertSet CertSet::generate(const std::string& workdir, const std::string& ca_dir) {
  const Validity ca_valid{-30 * kDay, 3650 * kDay};
  Key ca_key;
  Cert ca;
  if (ca_dir.empty()) {
    ca_key = new_key();
    ca = make_cert("vantor simbox test CA", "", true, ca_valid, ca_key.get(), nullptr, nullptr);
  } else {
    kept_ca(ca_dir, ca_valid, ca_key, ca);
  }
  // Same shape as the test CA, but never written out: nothing trusts it.
  Key other_key = new_key();
  Cert other = make_cert("vantor simbox untrusted CA", "", true, ca_valid, other_key.get(), nullptr, nullptr);

  struct Leaf {
    const char* kind;
    const char* cn;
    const char* san;
    Validity valid;
    X509* issuer;
    EVP_PKEY* issuer_key;
  };
  // Starting a day back keeps these valid for a client whose clock runs up to a day behind.
  const Validity usual{-kDay, 30 * kDay};
  const Leaf leaves[] = {
      {"good", "localhost", kLocalNames, usual, ca.get(), ca_key.get()},
      {"expired", "localhost", kLocalNames, {-60 * kDay, -kDay}, ca.get(), ca_key.get()},
      {"notyet", "localhost", kLocalNames, {2 * kDay, 60 * kDay}, ca.get(), ca_key.get()},
      {"wronghost", "wrong.example", "DNS:wrong.example", usual, ca.get(), ca_key.get()},
      {"selfsigned", "localhost", kLocalNames, usual, nullptr, nullptr},
      {"untrusted", "localhost", kLocalNames, usual, other.get(), other_key.get()},
      // Out of date and wrong in another way as well.
      {"expired-selfsigned", "localhost", kLocalNames, {-60 * kDay, -kDay}, nullptr, nullptr},
      {"expired-untrusted", "localhost", kLocalNames, {-60 * kDay, -kDay}, other.get(), other_key.get()},
      {"expired-wronghost", "wrong.example", "DNS:wrong.example", {-60 * kDay, -kDay}, ca.get(), ca_key.get()},
      {"notyet-selfsigned", "localhost", kLocalNames, {2 * kDay, 60 * kDay}, nullptr, nullptr},
  };

  // A CA certificate out of date for ten days, sent along with a good leaf
  // that does not need it (as a server may still send a retired
  // cross-signed certificate): no client builds its chain through it.
  Key retired_key = new_key();
  Cert retired = make_cert("vantor simbox retired CA", "", true, {-400 * kDay, -10 * kDay}, retired_key.get(), nullptr,
                           nullptr);

  CertSet set;
  set.ca_path = workdir + "/ca.pem";
  write_file(set.ca_path, cert_pem(ca.get()));
  for (const Leaf& leaf : leaves) {
    Key key = new_key();
    Cert cert = make_cert(leaf.cn, leaf.san, false, leaf.valid, key.get(), leaf.issuer, leaf.issuer_key);
    CertKey ck{cert_pem(cert.get()), key_pem(key.get())};
    write_file(workdir + "/" + leaf.kind + ".pem", ck.cert_pem);
    // The extra kind reuses the good leaf and its key and appends the retired CA to the PEM. It
    // has to be built before ck is moved into the map below.
    if (std::string(leaf.kind) == "good") {
      CertKey extra{ck.cert_pem + cert_pem(retired.get()), ck.key_pem};
      write_file(workdir + "/good-expired-extra.pem", extra.cert_pem);
      set.leaves_.emplace("good-expired-extra", std::move(extra));
    }
    set.leaves_.emplace(leaf.kind, std::move(ck));
  }
  return set;
}

}  // namespace simbox
