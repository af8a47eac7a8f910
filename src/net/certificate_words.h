#pragma once
// What a TLS client's check of the peer's certificate found, in OpenSSL's
// words: those the Linux clients print. The Windows clients read WinHTTP's
// flags and codes into these, so both platforms name a problem alike.
#include <optional>
#include <string>

namespace vantor::net {

enum class CertificateProblem {
  Expired,
  NotYetValid,
  OutOfDate,  // expired or not yet valid, which of the two unknown
  UnknownIssuer,
  SelfSigned,
  WrongHost,
  Revoked,
  RevocationUnknown,
  WrongUsage,
  Invalid,
};

// Everything a check found wrong with one certificate at once.
struct CertificateProblems {
  bool outOfDate = false;
  std::optional<bool> expired;  // with outOfDate, when known: expired (true) or not yet valid (false)
  bool unknownIssuer = false;
  bool wrongHost = false;
  bool revoked = false;
  bool revocationUnknown = false;
  bool wrongUsage = false;
  bool invalid = false;
};

// The one a report names: the dates first, then the issuer, the host name,
// revocation, the purpose; nullopt when nothing was found.
std::optional<CertificateProblem> firstProblem(const CertificateProblems& found);
const char* certificateWords(CertificateProblem problem);

}  // namespace vantor::net
