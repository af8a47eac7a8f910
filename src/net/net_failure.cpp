/*
 * Maps each failure kind to a fixed word through a single switch, keeping no state.
 */
#include "net/net_failure.h"

namespace vantor::net {

// The views point at string literals, so they stay valid for the whole run and callers free
// nothing.
std::string_view failureName(NetFailure kind) {
  // With no default label, a compiler's switch warning can point out a newly added kind that lacks
  // a name.
  switch (kind) {
    case NetFailure::None: return "none";
    case NetFailure::BadAddress: return "bad-address";
    case NetFailure::Resolve: return "resolve";
    case NetFailure::Refused: return "refused";
    case NetFailure::TimedOut: return "timed-out";
    case NetFailure::Unreachable: return "unreachable";
    case NetFailure::Proxy: return "proxy";
    case NetFailure::TlsUntrusted: return "tls-untrusted";
    case NetFailure::TlsExpired: return "tls-expired";
    case NetFailure::TlsNotYetValid: return "tls-not-yet-valid";
    case NetFailure::TlsWrongHost: return "tls-wrong-host";
    case NetFailure::Tls: return "tls";
    case NetFailure::BadUpgrade: return "bad-upgrade";
    case NetFailure::PeerClosed: return "peer-closed";
    case NetFailure::Closed: return "closed";
    case NetFailure::TooLarge: return "too-large";
    case NetFailure::Other: return "other";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; without it the
  // function would run off its end, which is undefined.
  return "other";
}

}  // namespace vantor::net
