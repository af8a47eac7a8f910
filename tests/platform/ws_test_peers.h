// Test peers for the WebSocket client tests: self-signed certificates made
// with the OpenSSL API, and a Beast TLS WebSocket server on its own thread.
// Kept out of the test file so that the Beast server compiles on its own (it
// is the heaviest file of the tests) and, in the ASan build, uninstrumented:
// like the simulated box, it is the peer, not the code under test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vantor::test_support {

struct KeyAndCert {
  std::string keyPem;
  std::string certPem;
};

// Self-signed EC certificates for localhost and 127.0.0.1, made once.
struct Certs {
  KeyAndCert good;         // valid now
  KeyAndCert expired;      // ended yesterday
  KeyAndCert notYetValid;  // starts tomorrow
  KeyAndCert ipOnly;       // 127.0.0.1 only, no host name
  KeyAndCert stranger;     // valid, but nobody trusts it
};
const Certs& certs();

// A TLS WebSocket server on 127.0.0.1 on its own thread. Every connection is
// served by one coroutine; destroying the server ends them all.
class WsServer {
 public:
  enum class Mode { Echo, Silent, NotWebSocket, CloseAfterUpgrade };

  WsServer(const KeyAndCert& kc, Mode mode);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  uint16_t port() const;
  std::string portText() const { return std::to_string(port()); }

  struct Seen {
    int upgrades = 0;
    int messages = 0;
    std::string userAgent;
    std::string host;
  };
  Seen seen();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::test_support
