#pragma once
// Wine's WinHTTP reports every proxy refusal, TLS failure and certificate
// problem as the same secure-channel error, and it tells of the TCP
// connection only once TLS is done too. When a dial fails that way, the
// steps are repeated by hand up to the end of the TLS handshake (TCP
// connect, CONNECT through the proxy, Schannel handshake, certificate check)
// to find which one fails and why. Nothing is sent after the handshake.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "net/proxy.h"
#include "net/websocket.h"

namespace vantor::net {

struct Diagnosis {
  bool connected = false;                // the TCP connection to the first hop stands
  NetFailure kind = NetFailure::None;    // the failing step's kind
  std::string error;                     // empty: no step failed
  bool timedOut = false;                 // the failing step ran into the deadline
};

// tcpOnly: only whether the first hop takes a TCP connection before the
// deadline.
Diagnosis diagnose(const WsDialOptions& options, const std::optional<ProxyAddress>& proxy,
                   std::chrono::steady_clock::time_point deadline, bool tcpOnly);

// Header values go out as ASCII; anything else (and line breaks, which would
// end the header) becomes '?'.
std::wstring asciiHeaderValue(std::string_view s);

}  // namespace vantor::net
