#pragma once
// How many TCP connections the process has open at once (HTTP requests,
// WebSocket and binary connections): at most 64 by default. A dial or
// request waits for a free place, so a long box or address list never opens
// more at once, whatever runs at the same time. Idle connections kept by the
// shared HTTP client for reuse are not counted.
#include <cstddef>
#include <memory>

namespace vantor::platform {

class ConnectionPermit {
 public:
  ConnectionPermit();  // waits for a free place
  ~ConnectionPermit();
  ConnectionPermit(const ConnectionPermit&) = delete;
  ConnectionPermit& operator=(const ConnectionPermit&) = delete;
};

// Changes the number of places (tests); at least 1.
void setConnectionLimit(std::size_t places);

// `connection`, holding `permit` until the last owner lets the connection go.
template <class T>
std::shared_ptr<T> holdingPermit(std::shared_ptr<T> connection, std::shared_ptr<ConnectionPermit> permit) {
  if (!connection) return connection;
  T* raw = connection.get();
  return std::shared_ptr<T>(raw, [connection = std::move(connection), permit = std::move(permit)](T*) mutable {
    connection.reset();  // the connection goes first, then its place
    permit.reset();
  });
}

}  // namespace vantor::platform
