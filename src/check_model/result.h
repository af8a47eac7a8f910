#pragma once
// What a check hands back: what was checked, the verdict, for a failure its
// kind and the error text, and how long it took. Checks print nothing; the
// report (src/report/) words results for the console, and any other writer
// reads the same values.
#include <chrono>
#include <optional>
#include <string>

#include "platform/net_failure.h"

namespace vantor::check_model {

enum class FailureKind {
  None,
  BadAddress,            // not in a form that may be dialled or requested
  Unreachable,           // no connection (resolve, refused, time-out, TLS, proxy)
  CertificateOutOfDate,  // the server's certificate is expired or not yet valid
  BadAnswer,             // an answer, but not the one that counts as up (status, content)
  WriteFailed,           // connected, the probe could not be sent
  NoReply,               // sent, nothing (or not enough) came back in time
  ReadFailed,            // the reply could not be read
};

struct CheckResult {
  std::string label;    // what was checked ("http host", a service name, ...)
  std::string address;  // where: a URL or host:port
  bool ok = false;
  FailureKind kind = FailureKind::None;
  std::string detail;   // the failure's text (empty when ok)
  platform::NetFailure cause = platform::NetFailure::None;  // the network layer's kind, when it failed there
  std::chrono::milliseconds took{0};
};

// One service's answer to the status request.
struct ServiceStatus {
  std::string name;
  bool up = false;                // the service answered and is not down
  std::optional<bool> database;   // "sqlStatus", when the answer has it
  std::optional<bool> redis;      // "redisStatus", when the answer has it
  std::string address;            // the status request's URL
  std::string kind;               // not up: why ("" when the service says it is down)
  std::string detail;             // not up: the request's error, or what the answer said
  platform::NetFailure cause = platform::NetFailure::None;  // the request failed in the network layer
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

}  // namespace vantor::check_model

namespace vantor::check_model {

// What a WebSocket or binary probe reports while it runs, in this order:
// connecting (by-address WebSocket probes only), then dialFailed, or
// established (by-address and hold probes) followed by readerFailed (binary:
// the reply could not be read, at once), and the verdict or holdEnded. The
// report words them; a probe without a report passes the defaults.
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

}  // namespace vantor::check_model
