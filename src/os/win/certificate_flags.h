#pragma once
// WinHTTP's secure-failure flags and error codes as the certificate problems
// every client names alike (net/certificate_words.h).
#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>

#include "net/certificate_words.h"

namespace vantor::net::winhttp {

inline CertificateProblems certificateProblemsOf(DWORD flags, std::optional<bool> expired = std::nullopt) {
  CertificateProblems p;
  p.outOfDate = flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
  if (p.outOfDate) p.expired = expired;
  p.unknownIssuer = flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
  p.wrongHost = flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
  p.revoked = flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
  p.revocationUnknown = flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED;
  p.wrongUsage = flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE;
  p.invalid = flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
  return p;
}

// The words for the flags, "" when they name no problem.
inline std::string certificateProblemText(DWORD flags, std::optional<bool> expired = std::nullopt) {
  const auto problem = firstProblem(certificateProblemsOf(flags, expired));
  return problem ? certificateWords(*problem) : "";
}

// The problem an error code names by itself.
inline std::optional<CertificateProblem> certificateProblemOfError(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return CertificateProblem::OutOfDate;
    case ERROR_WINHTTP_SECURE_INVALID_CA: return CertificateProblem::UnknownIssuer;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return CertificateProblem::WrongHost;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return CertificateProblem::Revoked;
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return CertificateProblem::RevocationUnknown;
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return CertificateProblem::WrongUsage;
    case ERROR_WINHTTP_SECURE_INVALID_CERT: return CertificateProblem::Invalid;
    default: return std::nullopt;
  }
}

}  // namespace vantor::net::winhttp
