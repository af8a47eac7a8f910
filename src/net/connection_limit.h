#pragma once
// How many TCP connections the process has open at once (HTTP requests,
// WebSocket and binary connections): at most 64 by default. A dial or
// request waits for a free place, so a long box or address list never opens
// more at once, whatever runs at the same time. Idle connections kept by the
// shared HTTP client for reuse are not counted.
//
// And the end of them: once the report has stopped (a failure ended it),
// stopConnections() ends what is still under way on the network (open
// connections and sockets are closed, dials and requests give up) and no new
// one is made, so the checks still running end quickly, with failures no one
// sees.
#include <cstddef>
#include <functional>
#include <memory>

#include "net/net_failure.h"

namespace vantor::net {

class ConnectionPermit {
 public:
  ConnectionPermit();  // waits for a free place, or for the stop
  ~ConnectionPermit();
  ConnectionPermit(const ConnectionPermit&) = delete;
  ConnectionPermit& operator=(const ConnectionPermit&) = delete;

 private:
  bool counted_ = false;
};

// Changes the number of places (tests); at least 1.
void setConnectionLimit(std::size_t places);

// Ends every connection and socket, dial and request under way, and refuses
// new ones from now on. `reason`: the kind the steps it ends fail with
// (closed on this side, or timed out when the run's bound stopped them).
void stopConnections(NetFailure reason = NetFailure::Closed);
bool connectionsStopped();
// The kind of a step that ended because its connection was closed on this
// side: the stop's reason once the connections are stopped, else closed.
NetFailure closedKind();
// Lets connections be made again (tests).
void resumeConnections();

// While it lives, `onStop` is called once when the connections are stopped,
// at once when they already are. It runs under the registry's lock, so once
// the hook is gone it is not running: it must be quick (close a socket, stop
// an event loop) and must make or drop no hook itself.
class StopHook {
 public:
  explicit StopHook(std::function<void()> onStop);
  ~StopHook();
  StopHook(const StopHook&) = delete;
  StopHook& operator=(const StopHook&) = delete;

 private:
  friend void stopConnections(NetFailure reason);
  void fire();

  std::function<void()> onStop_;
  bool registered_ = false;
};

// `connection`, closed by stopConnections() while any owner holds it.
template <class T>
std::shared_ptr<T> closedOnStop(std::shared_ptr<T> connection) {
  if (!connection) return connection;
  T* raw = connection.get();
  auto hook = std::make_shared<StopHook>([raw] { raw->close(); });
  return std::shared_ptr<T>(raw, [connection = std::move(connection), hook = std::move(hook)](T*) mutable {
    hook.reset();  // not closed from now on
    connection.reset();
  });
}

// `connection`, holding `permit` until the last owner lets the connection
// go, and closed by stopConnections().
template <class T>
std::shared_ptr<T> holdingPermit(std::shared_ptr<T> connection, std::shared_ptr<ConnectionPermit> permit) {
  if (!connection) return connection;
  connection = closedOnStop(std::move(connection));
  T* raw = connection.get();
  return std::shared_ptr<T>(raw, [connection = std::move(connection), permit = std::move(permit)](T*) mutable {
    connection.reset();  // the connection goes first, then its place
    permit.reset();
  });
}

}  // namespace vantor::net
