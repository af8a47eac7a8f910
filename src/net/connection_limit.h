#pragma once
// How many TCP connections the process has open at once (HTTP requests,
// WebSocket and binary connections): at most 64 by default, whatever runs
// at the same time. A dial or request waits for a free place, so a long box
// or address list never opens more at once. Idle connections kept by a
// shared HTTP client for reuse are not counted. The count is one per
// process by nature: it protects the process's descriptors and the peers,
// whichever run asks.
//
// And the end of one run's connections: RunStop::stop() ends what that run
// still has under way on the network (open connections and sockets are
// closed, dials and requests give up) and no new one is made for it, so its
// checks still running end quickly. Other runs go on.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "net/net_failure.h"

namespace vantor::net {

class StopHook;

// The stop of one run's connections. Every connection, socket, dial and
// request is made for one stop (a run's network hands its own to each).
class RunStop {
 public:
  RunStop() = default;
  RunStop(const RunStop&) = delete;
  RunStop& operator=(const RunStop&) = delete;

  // Ends every connection and socket, dial and request under way for this
  // stop, and refuses new ones from now on. `reason`: the kind the steps it
  // ends fail with (closed on this side, or timed out when the run's bound
  // stopped them). Only the first stop's reason counts.
  void stop(NetFailure reason = NetFailure::Closed);
  bool stopped() const { return stopped_.load(); }
  // The kind of a step that ended because its connection was closed on this
  // side: the stop's reason once stopped, else closed.
  NetFailure closedKind() const { return stopped() ? reason_.load() : NetFailure::Closed; }
  // `kind`, with "closed on this side" read as the stop says.
  NetFailure closedAs(NetFailure kind) const { return kind == NetFailure::Closed ? closedKind() : kind; }

 private:
  friend class StopHook;
  mutable std::mutex m_;
  std::atomic<bool> stopped_{false};
  std::atomic<NetFailure> reason_{NetFailure::Closed};
  mutable std::set<StopHook*> hooks_;  // a hook may be set through a const stop
};

using RunStopPtr = std::shared_ptr<RunStop>;

// `stop`, or a stop of its own when none is given (a caller that never stops).
inline RunStopPtr stopOrNew(RunStopPtr stop) { return stop ? std::move(stop) : std::make_shared<RunStop>(); }

class ConnectionPermit {
 public:
  // Waits for a free place, or for `stop`.
  explicit ConnectionPermit(const RunStop& stop);
  ~ConnectionPermit();
  ConnectionPermit(const ConnectionPermit&) = delete;
  ConnectionPermit& operator=(const ConnectionPermit&) = delete;

 private:
  bool counted_ = false;
};

// Changes the number of places (tests); at least 1.
void setConnectionLimit(std::size_t places);

// While it lives, `onStop` is called once when `stop` is stopped, at once
// when it already is. It runs under the stop's lock, so once the hook is
// gone it is not running: it must be quick (close a socket, stop an event
// loop) and must make or drop no hook itself.
class StopHook {
 public:
  StopHook(const RunStop& stop, std::function<void()> onStop);
  ~StopHook();
  StopHook(const StopHook&) = delete;
  StopHook& operator=(const StopHook&) = delete;

 private:
  friend class RunStop;
  void fire();

  const RunStop& stop_;
  std::function<void()> onStop_;
  bool registered_ = false;
};

// `connection`, closed by `stop` while any owner holds it (the stop is kept
// alive as long).
template <class T>
std::shared_ptr<T> closedOnStop(std::shared_ptr<T> connection, const RunStopPtr& stop) {
  if (!connection) return connection;
  T* raw = connection.get();
  auto hook = std::make_shared<StopHook>(*stop, [raw] { raw->close(); });
  return std::shared_ptr<T>(raw, [connection = std::move(connection), hook = std::move(hook), stop](T*) mutable {
    hook.reset();  // not closed from now on
    connection.reset();
  });
}

// `connection`, holding `permit` until the last owner lets the connection
// go, and closed by `stop`.
template <class T>
std::shared_ptr<T> holdingPermit(std::shared_ptr<T> connection, std::shared_ptr<ConnectionPermit> permit,
                                 const RunStopPtr& stop) {
  if (!connection) return connection;
  connection = closedOnStop(std::move(connection), stop);
  T* raw = connection.get();
  return std::shared_ptr<T>(raw, [connection = std::move(connection), permit = std::move(permit)](T*) mutable {
    connection.reset();  // the connection goes first, then its place
    permit.reset();
  });
}

}  // namespace vantor::net
