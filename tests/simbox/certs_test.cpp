// The simulated box's test certificates as the strictest client sees them.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "certs.h"

namespace {

namespace fs = std::filesystem;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// Every certificate of a PEM file, in order.
std::vector<std::unique_ptr<X509, X509Free>> readCerts(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  std::vector<std::unique_ptr<X509, X509Free>> certs;
  while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(c);
  ERR_clear_error();  // the end of the file
  return certs;
}

// wine's crypt32 refuses an ECDSA signature with an r or s shorter than 32
// bytes; a signature draws one about once in 128. Enough certificates that a
// simbox which never signs again would write such a one with a probability
// of about 1 in 5,000 (the test CA kept in a CA folder included).
TEST(SimboxCerts, EverySignatureItWritesIsFullLength) {
  constexpr int kSets = 100;
  int certificates = 0;
  for (int i = 0; i < kSets; ++i) {
    vantor::test_support::TempDir dir("vantor-certs-");
    const std::string caDir = i % 2 ? (dir.path() / "kept-ca").string() : "";
    simbox::CertSet::generate(dir.path().string(), caDir);
    for (const auto& file : fs::recursive_directory_iterator(dir.path())) {
      if (file.path().extension() != ".pem" || file.path().filename() == "ca-key.pem") continue;
      const auto certs = readCerts(file.path());
      ASSERT_FALSE(certs.empty()) << file.path();
      for (const auto& cert : certs) {
        EXPECT_TRUE(simbox::ecdsa_signature_full_length(cert.get()))
            << file.path().filename() << " of set " << i << " has a short r or s";
        ++certificates;
      }
    }
  }
  // the 10 leaves, the good one again with the retired CA along, the CA, and
  // the kept CA's copy in every other set
  EXPECT_EQ(certificates, kSets * 13 + kSets / 2);
}

}  // namespace
