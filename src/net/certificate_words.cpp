/*
 * Reduces the flags of one certificate check to a single problem and turns a problem into the text
 * shown for it. The order of the tests in firstProblem is the priority. SelfSigned has words here
 * but no flag in CertificateProblems, so firstProblem does not return it.
 */
#include "net/certificate_words.h"

namespace vantor::net {

std::optional<CertificateProblem> firstProblem(const CertificateProblems& f) {
  using P = CertificateProblem;
  // `expired` is read only when outOfDate is set: unset gives OutOfDate, true Expired, false
  // NotYetValid.
  if (f.outOfDate) return !f.expired ? P::OutOfDate : *f.expired ? P::Expired : P::NotYetValid;
  if (f.unknownIssuer) return P::UnknownIssuer;
  if (f.wrongHost) return P::WrongHost;
  if (f.revoked) return P::Revoked;
  if (f.revocationUnknown) return P::RevocationUnknown;
  if (f.wrongUsage) return P::WrongUsage;
  if (f.invalid) return P::Invalid;
  return std::nullopt;
}

const char* certificateWords(CertificateProblem problem) {
  switch (problem) {
    case CertificateProblem::Expired: return "certificate has expired";
    case CertificateProblem::NotYetValid: return "certificate is not yet valid";
    case CertificateProblem::OutOfDate: return "certificate has expired or is not yet valid";
    case CertificateProblem::UnknownIssuer: return "unable to get local issuer certificate";
    case CertificateProblem::SelfSigned: return "self-signed certificate";
    case CertificateProblem::WrongHost: return "hostname mismatch";
    case CertificateProblem::Revoked: return "certificate revoked";
    case CertificateProblem::RevocationUnknown: return "unable to get certificate CRL";
    case CertificateProblem::WrongUsage: return "unsuitable certificate purpose";
    case CertificateProblem::Invalid: return "invalid certificate";
  }
  // Reached only by a value outside the enumerators, so the result is never null.
  return "invalid certificate";
}

}  // namespace vantor::net
