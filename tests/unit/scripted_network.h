#pragma once
// A network in memory for the probes' own tests: each address plays a
// script (a failing step, the bytes or messages that come back, then
// silence, a close or an error), and everything the probes asked of it is
// kept in order. Reads that wait block until the connection is closed, as a
// real silent peer's do; the only clock is a TCP script's reply delay.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/network.h"
#include "probes/net.h"

namespace vantor::test_support {

using net::NetError;
using net::NetFailure;

inline NetError netError(NetFailure kind, std::string text) {
  NetError e;
  e.set(kind, std::move(text));
  return e;
}

// What a peer does once its scripted replies are read.
enum class Then { Silence, Close, Fail };

struct TcpScript {
  NetError dial{};                    // failed: the dial fails so
  NetError write{};                   // failed: the write fails so
  std::vector<std::string> reads{};   // what comes back, chunk by chunk (a read takes at most what it asks for)
  Then then = Then::Silence;          // Close: EOF (PeerClosed); Fail: `readError`
  NetError readError{};
  std::chrono::milliseconds replyDelay{0};  // the first read waits this long (or until closed here)
};

struct UdpScript {
  NetError open{};                    // failed: the socket cannot be had
  NetError send{};                    // failed: the send fails so
  std::optional<std::string> reply{}; // the datagram that comes back; none: nothing comes (the wait runs out)
  NetError receive{};                 // failed: the receive fails so
};

struct WsScript {
  net::WsDialResult dial{};           // its error failed: the dial fails so; its certificate dates either way
  NetError send{};                    // failed: the send fails so
  int replies = 1;                    // messages that come back after each send
  std::chrono::milliseconds replyDelay{0};  // the first read waits this long (or until closed here)
  Then then = Then::Silence;          // after them: Close (a close frame or EOF), Fail
  NetError readError = netError(NetFailure::PeerClosed, "websocket: close 1000 (normal)");
};

class ScriptedNetwork : public net::Network {
 public:
  ScriptedNetwork() = default;
  // Waits (up to 5 s) until every connection handed out is gone: a probe's
  // reader that is still winding down (logging its end) must not outlive
  // the test that started it.
  ~ScriptedNetwork() override;
  ScriptedNetwork(const ScriptedNetwork&) = delete;
  ScriptedNetwork& operator=(const ScriptedNetwork&) = delete;

  std::map<std::string, TcpScript> tcp;                  // by "host:port"
  std::map<std::string, UdpScript> udp;                  // by "host:port"
  std::map<std::string, WsScript> ws;                    // by "host:port" of the dial
  std::map<std::string, net::HttpResponse> answers; // HTTP, by URL; another URL is refused

  // Everything asked, in order: "http box-tls insecure GET URL", "tcp dial
  // A", "tcp write A 8", "udp open A", "udp send A qorecho", "ws dial
  // A/target verify", "ws send A 8", ...
  std::vector<std::string> asked() const;
  // The time-outs the probes handed the network, in order: "tcp dial A
  // 3000 ms", "ws dial A 45000 ms", "udp wait A 5000 ms" (the HTTP clients'
  // are in their profile, in asked()).
  std::vector<std::string> boundsAsked() const;

  std::shared_ptr<net::HttpFetcher> http(const net::HttpClientOptions& options) override;
  net::Dialled<net::TcpConnection> dialTcp(const std::string& target, std::chrono::milliseconds timeout) override;
  net::Dialled<net::UdpSocket> openUdp(const std::string& target) override;
  net::WsDialResult dialWebSocket(const net::WsDialOptions& options) override;

  void note(std::string what) const;
  void noteBound(const std::string& what, std::chrono::milliseconds bound) const;

 private:
  template <class T>
  std::shared_ptr<T> handOut(std::shared_ptr<T> conn) {
    std::lock_guard lock(m_);
    handedOut_.push_back(conn);
    return conn;
  }

  mutable std::mutex m_;
  mutable std::vector<std::string> asked_, bounds_;
  std::vector<std::weak_ptr<void>> handedOut_;
};

// The run's own waits over a scripted network, but for those the probes
// wait out themselves while nothing comes (a UDP answer's): those are short.
// The dial bounds stay the run's, as the scripted network never waits on
// them: what a probe asked for is in boundsAsked().
probes::Net scriptedNet(ScriptedNetwork& network);

}  // namespace vantor::test_support
