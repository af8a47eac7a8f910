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

struct WsDialResult {
  bool ok = false;
  NetFailure failure = NetFailure::None;  // when !ok: which step failed, and how
  std::string error;                      // message when !ok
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
};

// A WebSocket client connection over TLS. A proxy for the dial is taken from
// https_proxy / HTTPS_PROXY, honouring no_proxy / NO_PROXY (HTTP CONNECT,
// with Basic credentials from the proxy URL; a proxy of another scheme fails
// the dial).
class WsConnection {
 public:
  virtual ~WsConnection() = default;

  // Dials wss://host:port/target. Returns nullptr on failure (see result).
  static std::shared_ptr<WsConnection> dial(const WsDialOptions& options, WsDialResult& result);

  // Sends one binary message; true on success, else false and `error` set.
  virtual bool sendBinary(std::string_view payload, NetError& error) = 0;

  // Blocks until a text or binary message arrives (true) or reading fails
  // (false, `error` set): peer close, close frame, network error, or close().
  // Control frames are answered inside and are not messages.
  virtual bool readMessage(NetError& error) = 0;

  // Ends the network connection at once (no close frame) and any pending
  // read; safe to call from another thread than the reader.
  virtual void close() = 0;
};

}  // namespace vantor::net
