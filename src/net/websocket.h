#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/connection_limit.h"
#include "net/net_failure.h"

namespace vantor::net {

struct WsDialOptions {
  std::string host;          // no port; also the TLS server name
  std::string port = "443";
  std::string target = "/";  // request target of the upgrade, already encoded
  bool verify = true;        // verify the server certificate and host name
  std::string userAgent;     // extra User-Agent header of the upgrade request
  std::chrono::milliseconds timeout{45000};  // resolve, connect, proxy, TLS and upgrade together
  RunStopPtr stop{};  // ends the dial and the connection (none: only their own end)
};

class WsConnection;

// What a WebSocket dial gives back: the connection, or none and why, and
// what the dial saw of the server either way.
struct WsDialResult {
  std::shared_ptr<WsConnection> connection;
  NetError error;  // failed when there is no connection: which step failed, and how
  // Once the server presented its certificate, whether or not the
  // verification passed (the dial may still fail), in seconds since the
  // epoch: the notAfter the certificate alerts read (the earliest of the
  // verified chain when the verification passed, else the server
  // certificate's own), and the earliest of every certificate presented.
  std::optional<long long> certNotAfter;
  std::optional<long long> chainNotAfter;
  // For the log: a setting of the connection the system refused (the
  // connection works without it).
  std::optional<std::string> notice;

  explicit operator bool() const { return connection != nullptr; }
};

// A WebSocket client connection over TLS. A proxy for the dial is taken from
// https_proxy / HTTPS_PROXY, honouring no_proxy / NO_PROXY (HTTP CONNECT,
// with Basic credentials from the proxy URL; a proxy of another scheme fails
// the dial).
class WsConnection {
 public:
  virtual ~WsConnection() = default;

  // Dials wss://host:port/target.
  static WsDialResult dial(const WsDialOptions& options);

  // Sends one binary message: no error when it went out.
  [[nodiscard]] virtual NetError sendBinary(std::string_view payload) = 0;

  // Blocks until a text or binary message arrives (no error) or reading
  // fails (its error): peer close, close frame, network error, or close().
  // Control frames are answered inside and are not messages.
  [[nodiscard]] virtual NetError readMessage() = 0;

  // Ends the network connection at once (no close frame) and any pending
  // read; safe to call from another thread than the reader.
  virtual void close() = 0;
};

}  // namespace vantor::net
