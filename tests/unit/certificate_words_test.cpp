// The words every client gives a certificate problem: OpenSSL's own, which
// the Linux clients print, and the one a report names when a certificate
// has several problems at once.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "net/certificate_words.h"

using namespace vantor::net;

TEST(CertificateWords, AreOpenSslsVerifyTexts) {
  struct Case { CertificateProblem problem; long openssl; };
  const Case cases[] = {
      {CertificateProblem::Expired, X509_V_ERR_CERT_HAS_EXPIRED},
      {CertificateProblem::NotYetValid, X509_V_ERR_CERT_NOT_YET_VALID},
      {CertificateProblem::UnknownIssuer, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {CertificateProblem::SelfSigned, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {CertificateProblem::WrongHost, X509_V_ERR_HOSTNAME_MISMATCH},
      {CertificateProblem::Revoked, X509_V_ERR_CERT_REVOKED},
      {CertificateProblem::RevocationUnknown, X509_V_ERR_UNABLE_TO_GET_CRL},
      {CertificateProblem::WrongUsage, X509_V_ERR_INVALID_PURPOSE},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(certificateWords(c.problem), X509_verify_cert_error_string(c.openssl)) << c.openssl;
  // two that OpenSSL has no single text for
  EXPECT_STREQ(certificateWords(CertificateProblem::OutOfDate), "certificate has expired or is not yet valid");
  EXPECT_STREQ(certificateWords(CertificateProblem::Invalid), "invalid certificate");
}

TEST(CertificateWords, TheDatesComeFirstThenIssuerHostRevocationPurpose) {
  using P = CertificateProblem;
  auto with = [](auto set) {
    CertificateProblems p;
    set(p);
    return firstProblem(p);
  };
  EXPECT_EQ(firstProblem({}), std::nullopt);
  EXPECT_EQ(with([](auto& p) { p.outOfDate = p.unknownIssuer = p.wrongHost = p.revoked = true; }), P::OutOfDate);
  EXPECT_EQ(with([](auto& p) { p.outOfDate = true; p.expired = true; p.unknownIssuer = true; }), P::Expired);
  EXPECT_EQ(with([](auto& p) { p.outOfDate = true; p.expired = false; }), P::NotYetValid);
  EXPECT_EQ(with([](auto& p) { p.unknownIssuer = p.wrongHost = p.revoked = true; }), P::UnknownIssuer);
  EXPECT_EQ(with([](auto& p) { p.wrongHost = p.revoked = p.wrongUsage = true; }), P::WrongHost);
  EXPECT_EQ(with([](auto& p) { p.revoked = p.revocationUnknown = true; }), P::Revoked);
  EXPECT_EQ(with([](auto& p) { p.revocationUnknown = p.wrongUsage = p.invalid = true; }), P::RevocationUnknown);
  EXPECT_EQ(with([](auto& p) { p.wrongUsage = p.invalid = true; }), P::WrongUsage);
  EXPECT_EQ(with([](auto& p) { p.invalid = true; }), P::Invalid);
  // "expired" alone, without the dates flag, is no problem of its own
  EXPECT_EQ(with([](auto& p) { p.expired = true; }), std::nullopt);
}
