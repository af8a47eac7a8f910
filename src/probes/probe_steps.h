#pragma once
// What the connection probes share: a reader thread that never ends the
// process, the hold of a hold test, and the results a step hands back.
#include <memory>
#include <string>

#include "log/log.h"
#include "net/net_failure.h"
#include "os/console.h"
#include "results/check_result.h"
#include "util/channel.h"
#include "os/signals.h"
#include "util/workers.h"

namespace vantor::probes {

inline constexpr const char* kNoReaderThread = "no thread left to read the connection";

// Runs `body` on a detached reader thread. A reader must never end the
// process, whatever it meets. False when no thread could be started (the
// system has none to spare): the caller reports its probe as not answering.
// `events` must outlive the reader (the callers hold it in a shared_ptr).
template <class F>
[[nodiscard]] bool startReader(std::shared_ptr<results::ProbeEvents> events, F body) {
  // The reader writes where its probe writes (its place in the report).
  const bool started = util::runOnWorkerBeyondCap([events, body = std::move(body), sink = os::currentSink()]() mutable {
    os::SinkScope scope(std::move(sink));
    try {
      body();
    } catch (const std::exception& e) {
      events->taskFailed(e.what());
    } catch (...) {
      events->taskFailed("unknown failure");
    }
  });
  if (!started) log::Release("reader not started: no thread could be started");
  return started;
}

// The kind of a failed dial or open: the network layer's.
inline results::FailureKind stepKind(const net::NetError& error) {
  const results::FailureKind k = results::failureKindOf(error.kind);
  return k == results::FailureKind::None ? results::FailureKind::Other : k;
}

// An address a peer handed over is dialled only in host[:port] form; the
// error of one that is not.
inline std::string notHostPort(const std::string& step, const std::string& address) {
  return step + ": address " + address + ": not in host[:port] form";
}

// What a hold test wakes up for: the connection ended, or a signal.
struct Wake {
  bool signal = false;
  std::string name;
};

// The hold of a hold test: until the reader reports the end of the
// connection or a signal arrives. Signals are taken only during this wait
// (the subscription ends before the end is reported).
inline void holdUntilEndOrSignal(const util::Channel<Wake>& done, results::ProbeEvents& events) {
  Wake w;
  {
    os::SignalSubscription sub([done](const std::string& name) { done.offer(Wake{true, name}); });
    w = done.wait();
  }
  events.holdEnded(w.signal ? w.name : std::string());
}

inline results::CheckResult failed(const std::string& address, results::FailureKind kind, const std::string& detail, const results::Stopwatch& clock) {
  results::CheckResult r;
  r.address = address;
  r.kind = kind;
  r.detail = detail;
  r.took = clock.elapsed();
  return r;
}

inline results::CheckResult failed(const std::string& address, results::FailureKind kind, const net::NetError& error,
                   const results::Stopwatch& clock) {
  // A step that a bound ended (the run's --timeout included) failed on it,
  // whichever step it was.
  return failed(address, error.kind == net::NetFailure::TimedOut ? results::FailureKind::TimedOut : kind, error.text,
                clock);
}

inline results::CheckResult passed(const std::string& address, const results::Stopwatch& clock) {
  results::CheckResult r;
  r.address = address;
  r.ok = true;
  r.took = clock.elapsed();
  return r;
}

}  // namespace vantor::probes
