/*
 * Gives each FailureKind its fixed text and translates the network layer's NetFailure into a
 * FailureKind. A network failure goes through failureKindOf first, and the kind it yields can then
 * be named by failureKindName. Both are plain switches with a fallback behind them and keep no
 * state.
 */
#include "results/check_result.h"

namespace vantor::results {

// The views point at string literals, so they stay valid for the whole run. The switch has no
// default, which lets a compiler that checks enum switches point out a kind added without a name.
std::string_view failureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::None: return "";
    case FailureKind::BadAddress: return "bad-address";
    case FailureKind::Resolve: return "resolve";
    case FailureKind::Refused: return "refused";
    case FailureKind::TimedOut: return "timed-out";
    case FailureKind::Unreachable: return "unreachable";
    case FailureKind::Proxy: return "proxy";
    case FailureKind::TlsUntrusted: return "tls-untrusted";
    case FailureKind::TlsExpired: return "tls-expired";
    case FailureKind::TlsNotYetValid: return "tls-not-yet-valid";
    case FailureKind::TlsWrongHost: return "tls-wrong-host";
    case FailureKind::Tls: return "tls";
    case FailureKind::BadUpgrade: return "bad-upgrade";
    case FailureKind::PeerClosed: return "peer-closed";
    case FailureKind::Closed: return "closed";
    case FailureKind::TooLarge: return "too-large";
    case FailureKind::Other: return "other";
    case FailureKind::WriteFailed: return "write-failed";
    case FailureKind::NoReply: return "no-reply";
    case FailureKind::ReadFailed: return "read-failed";
    case FailureKind::BadAnswer: return "bad-answer";
    case FailureKind::Down: return "down";
    case FailureKind::NotListening: return "not-listening";
    case FailureKind::Offline: return "offline";
    case FailureKind::NotFound: return "not-found";
    case FailureKind::FetchFailed: return "fetch-failed";
    case FailureKind::RequestFailed: return "request-failed";
    case FailureKind::RefusedByApi: return "refused-by-api";
    case FailureKind::NotConfigured: return "not-configured";
    case FailureKind::NotReached: return "not-reached";
  }
  // Reached only by a value no case lists, for example one cast from a byte as PackedCheck::kind
  // does; it then reads like Other.
  return "other";
}

// Maps by name instead of casting, so the order and the numbers of the two enums may differ. The
// kinds from WriteFailed on never come out of here: they describe answers, not network steps.
FailureKind failureKindOf(net::NetFailure failure) {
  using net::NetFailure;
  switch (failure) {
    case NetFailure::None: return FailureKind::None;
    case NetFailure::BadAddress: return FailureKind::BadAddress;
    case NetFailure::Resolve: return FailureKind::Resolve;
    case NetFailure::Refused: return FailureKind::Refused;
    case NetFailure::TimedOut: return FailureKind::TimedOut;
    case NetFailure::Unreachable: return FailureKind::Unreachable;
    case NetFailure::Proxy: return FailureKind::Proxy;
    case NetFailure::TlsUntrusted: return FailureKind::TlsUntrusted;
    case NetFailure::TlsExpired: return FailureKind::TlsExpired;
    case NetFailure::TlsNotYetValid: return FailureKind::TlsNotYetValid;
    case NetFailure::TlsWrongHost: return FailureKind::TlsWrongHost;
    case NetFailure::Tls: return FailureKind::Tls;
    case NetFailure::BadUpgrade: return FailureKind::BadUpgrade;
    case NetFailure::PeerClosed: return FailureKind::PeerClosed;
    case NetFailure::Closed: return FailureKind::Closed;
    case NetFailure::TooLarge: return FailureKind::TooLarge;
    case NetFailure::Other: return FailureKind::Other;
  }
  // A network failure without a case still counts as a failure; returning None here would hide it.
  return FailureKind::Other;
}

}  // namespace vantor::results
