#pragma once
// Why a network step failed, as a closed set, beside the message that words
// it. Both backends set the kind where the failure is known (an errno or
// Winsock code, a libcurl code, a TLS verification result, a status line);
// callers decide on the kind and only show or log the text.
#include <string>
#include <string_view>

namespace vantor::net {

enum class NetFailure {
  None,
  BadAddress,      // refused before any network step: not a form that can be dialled or requested
  Resolve,         // the host name did not resolve
  Refused,         // the peer refused the connection (or, for UDP, the port is unreachable)
  TimedOut,        // a bound ran out: connect, handshake, a stalled transfer, the whole request
  Unreachable,     // no route: network or host unreachable, or another connect failure
  Proxy,           // the proxy could not be used or refused the tunnel
  TlsUntrusted,    // the certificate chain is not trusted
  TlsExpired,      // the certificate has expired
  TlsNotYetValid,  // the certificate is not valid yet
  TlsWrongHost,    // the certificate does not name the host
  Tls,             // any other TLS failure
  BadUpgrade,      // the server answered the WebSocket upgrade without switching protocols
  PeerClosed,      // the peer closed or reset the connection
  Closed,          // the connection was closed on this side
  TooLarge,        // the answer exceeded its size bound
  Other,
};

// A stable lower-case name ("refused", "tls-expired", ...) for logs and
// machine-readable reports.
std::string_view failureName(NetFailure kind);

inline bool certificateOutOfDate(NetFailure kind) {
  return kind == NetFailure::TlsExpired || kind == NetFailure::TlsNotYetValid;
}

// A failed step: its kind and its message. Empty text: no failure.
struct NetError {
  NetFailure kind = NetFailure::None;
  std::string text;

  bool failed() const { return !text.empty(); }
  void clear() {
    kind = NetFailure::None;
    text.clear();
  }
  void set(NetFailure k, std::string message) {
    kind = k;
    text = std::move(message);
  }
};

}  // namespace vantor::net
