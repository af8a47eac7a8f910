#pragma once
// What a check hands back: what was checked, the verdict, for a failure its
// kind and the error text, and how long it took. Checks print nothing; the
// report (src/report/) words results for the console, and any other writer
// reads the same values.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "net/net_failure.h"

namespace vantor::results {

// Every failure a check states, in one closed list: the network layer's
// kinds (a step of a request, dial, send or read failed) and the answer's
// (connected, but not the answer that counts as up). Each has one stable
// name (failureKindName) for the machine-readable reports.
enum class FailureKind {
  None,
  // the network layer's (net::NetFailure)
  BadAddress,      // not in a form that may be dialled or requested
  Resolve,         // the host name did not resolve
  Refused,         // the peer refused the connection (UDP: the port is unreachable)
  TimedOut,        // a bound ran out (the run's --timeout included)
  Unreachable,     // no route, or another connect failure
  Proxy,           // the proxy could not be used or refused the tunnel
  TlsUntrusted,    // the certificate chain is not trusted
  TlsExpired,      // the certificate has expired
  TlsNotYetValid,  // the certificate is not valid yet
  TlsWrongHost,    // the certificate does not name the host
  Tls,             // another TLS failure
  BadUpgrade,      // the WebSocket upgrade was answered without switching protocols
  PeerClosed,      // the peer closed or reset the connection
  Closed,          // the connection was closed on this side
  TooLarge,        // the answer exceeded its size bound
  Other,           // another network failure
  // the answer's
  WriteFailed,     // connected, the probe could not be sent
  NoReply,         // sent, nothing (or not enough) came back in time
  ReadFailed,      // the reply could not be read
  BadAnswer,       // an answer, but not the one that counts as up (status, content)
  Down,            // the box reports the service (or its database, redis) down
  NotListening,    // the box reports the port not listening
  Offline,         // the cluster lists the box offline
  NotFound,        // discovery found no address to probe
  FetchFailed,     // what the checks need (ports, box list, configuration) could not be had
  RequestFailed,   // the session request failed
  RefusedByApi,    // the management API answered with an error code
  NotConfigured,   // no address is configured for it
  NotReached,      // planned, but the run ended before it
};
inline constexpr FailureKind kLastFailureKind = FailureKind::NotReached;

// "refused", "tls-expired", "no-reply", "refused-by-api", ...; "" for None.
std::string_view failureKindName(FailureKind kind);
// The kind of a network step's failure.
FailureKind failureKindOf(net::NetFailure failure);
inline bool certificateOutOfDate(FailureKind kind) {
  return kind == FailureKind::TlsExpired || kind == FailureKind::TlsNotYetValid;
}

struct CheckResult {
  std::string address;  // where: a URL or host:port
  bool ok = false;
  FailureKind kind = FailureKind::None;
  std::string detail;   // the failure's text (empty when ok)
  std::chrono::milliseconds took{0};
  // TLS peers, in seconds since the epoch, whether or not the verification
  // passed: the notAfter the alerts read (the earliest of the verified chain
  // when it passed, else the peer certificate's own), and the earliest of
  // every certificate the peer presented.
  std::optional<long long> certNotAfter;
  std::optional<long long> chainNotAfter;
};

// One service's answer to the status request.
struct ServiceStatus {
  std::string name;
  bool up = false;                // the service answered and is not down
  std::optional<bool> database;   // "sqlStatus", when the answer has it
  std::optional<bool> redis;      // "redisStatus", when the answer has it
  std::string address;            // the status request's URL
  FailureKind kind = FailureKind::None;  // not up: why (None when the service says it is down)
  std::string detail;             // not up: the request's error, or what the answer said
  std::chrono::milliseconds took{0};
};

// The box's service ports as the port fetch read them.
struct ServicePorts {
  long long boxLapis = 0;
  long long udp = 0;
  long long web = 0;
  long long websocket = 0;
  long long binary = 0;
};

// One entry of the box's port listen report.
struct PortStatus {
  std::string name;
  std::string port;  // as the box gave it (text, number, or "<nil>")
  bool listening = false;
};

// Starts a clock for a result's `took`.
class Stopwatch {
 public:
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace vantor::results

namespace vantor::results {

// What a WebSocket or binary probe reports while it runs, in this order:
// connecting (by-address WebSocket probes only), then dialFailed, or
// established (by-address and hold probes) followed by readerFailed (binary:
// the reply could not be read, at once), and the verdict or holdEnded. A UDP
// probe reports its verdict alone. dialFailed or the verdict, told once, is
// the probe's result: the report words it and keeps its record the moment it
// comes, while the probe goes on to close its connection. The report words
// the rest; a probe without a report passes the defaults.
class ProbeEvents {
 public:
  virtual ~ProbeEvents() = default;
  virtual void connecting(const std::string& /*url*/) {}
  virtual void dialFailed(const CheckResult&) {}
  virtual void established() {}
  virtual void readerFailed(const CheckResult&) {}
  virtual void verdict(const CheckResult&) {}
  // signalName empty: the peer ended the hold.
  virtual void holdEnded(const std::string& /*signalName*/) {}
  virtual void taskFailed(const std::string& /*what*/) {}
};

}  // namespace vantor::results
