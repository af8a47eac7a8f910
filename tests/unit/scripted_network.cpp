/*
 * Serves TCP, UDP, WebSocket and HTTP traffic from scripts held in memory, so no real socket is
 * opened. A dial looks up its target in the network's maps, fails as the script says, or builds a
 * connection that owns a copy of that script. TCP and WebSocket connections feed their replies
 * through a blocking queue, which a reader on one thread drains while another may close it. The
 * fakes report what they were asked back to the network, whose one mutex guards both logs and the
 * list of connections handed out. The network must outlive its connections, as they hold a plain
 * reference to it.
 */
#include "scripted_network.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

namespace vantor::test_support {

using namespace std::chrono_literals;

namespace {

// A blocking queue of what a connection still has to give.
class Pending {
 public:
  void push(std::string chunk) {
    std::lock_guard lock(m_);
    chunks_.push_back(std::move(chunk));
    cv_.notify_all();
  }
  // Waits for a chunk or the end; nullopt at the end.
  std::optional<std::string> pop() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return closed_ || !chunks_.empty() || ended_; });
    // Closing beats queued chunks, ending does not. After two pushes and end(), pop() gives both
    // chunks and then nullopt; after close() it gives nullopt at once, even with chunks left.
    if (closed_ || chunks_.empty()) return std::nullopt;
    std::string c = std::move(chunks_.front());
    chunks_.pop_front();
    return c;
  }
  void end() {
    std::lock_guard lock(m_);
    ended_ = true;
    cv_.notify_all();
  }
  // Ends it, and no chunk comes any more.
  void close() {
    std::lock_guard lock(m_);
    closed_ = true;
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(m_);
    return closed_;
  }
  // Waits until closed, at most `limit`.
  void waitClosed(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    // The predicate looks at closed_ alone, so a push() or end() during the wait does not cut a
    // reply delay short.
    cv_.wait_for(lock, limit, [this] { return closed_; });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  bool ended_ = false, closed_ = false;
};

// Marks a read stopped by our own close(), so that it can be told from the peer's EOF or a
// scripted error.
const NetError kClosedHere = netError(NetFailure::Closed, "use of closed network connection");

class ScriptedTcp : public net::TcpConnection {
 public:
  ScriptedTcp(const ScriptedNetwork& net, std::string target, TcpScript script)
      : net_(net), target_(std::move(target)), script_(std::move(script)) {
    // the reads are there for the asking (the probes write first anyway)
    for (auto& chunk : script_.reads) pending_.push(chunk);
    // With Silence the queue stays open: a read past the last chunk blocks until close().
    if (script_.then != Then::Silence) pending_.end();
  }
  // Noted before the script is consulted, so a write that fails is in asked() too. A write takes
  // the whole of the data or none of it.
  net::Transferred writeOnce(std::string_view data) override {
    net_.note("tcp write " + target_ + " " + std::to_string(data.size()));
    if (script_.write.failed()) return {0, script_.write};
    return {data.size(), {}};
  }
  net::Transferred readOnce(char* buffer, size_t size) override {
    if (!delayed_) {
      // Set before the wait, so only the first read is delayed. If close() cuts the delay short,
      // the pop() below finds the queue closed and no chunk is given.
      delayed_ = true;
      if (script_.replyDelay > 0ms) pending_.waitClosed(script_.replyDelay);
    }
    if (rest_.empty()) {
      auto chunk = pending_.pop();
      if (!chunk) {
        // after the scripted chunks: closed here, EOF, or the scripted error
        return {0, pending_.closed()                 ? kClosedHere
                   : script_.then == Then::Close ? netError(NetFailure::PeerClosed, "EOF")
                                                 : script_.readError};
      }
      rest_ = std::move(*chunk);
    }
    // Hands out one chunk in pieces and never joins two: a chunk of 10 bytes read with a 4-byte
    // buffer comes as 4, 4 and 2, and only then is the next one popped.
    const size_t n = std::min(size, rest_.size());
    std::memcpy(buffer, rest_.data(), n);
    rest_.erase(0, n);
    return {n, {}};
  }
  void close() override { pending_.close(); }

 private:
  const ScriptedNetwork& net_;
  std::string target_;
  TcpScript script_;
  Pending pending_;
  std::string rest_;     // of the chunk being read (one reader at a time)
  bool delayed_ = false;  // the reply delay has been waited (by the one reader)
};

class ScriptedUdp : public net::UdpSocket {
 public:
  ScriptedUdp(const ScriptedNetwork& net, std::string target, UdpScript script)
      : net_(net), target_(std::move(target)), script_(std::move(script)) {}
  net::Transferred send(std::string_view data) override {
    net_.note("udp send " + target_ + " " + std::string(data));
    if (script_.send.failed()) return {0, script_.send};
    return {data.size(), {}};
  }
  net::Transferred receive(char* buffer, size_t size) override {
    // Shares the scripted outcome with receiveWithin(), and so also leaves a "udp wait" entry of 0
    // ms in boundsAsked().
    const net::Received r = receiveWithin(buffer, size, 0ms);
    // nothing came: the closed socket's pending read
    return {r.bytes, r.timedOut ? kClosedHere : r.error};
  }
  net::Received receiveWithin(char* buffer, size_t size, std::chrono::milliseconds limit) override {
    net_.noteBound("udp wait " + target_, limit);
    net::Received r;
    // A scripted receive error wins over a scripted reply.
    if (script_.receive.failed()) {
      r.error = script_.receive;
      return r;
    }
    if (!script_.reply) {
      r.timedOut = true;  // nothing came: the wait ran out (no clock is kept here)
      return r;
    }
    // A datagram longer than the buffer is cut, and no remainder is kept. The reply is not used
    // up: each further receive gives it again from its start.
    r.bytes = std::min(size, script_.reply->size());
    std::memcpy(buffer, script_.reply->data(), r.bytes);
    return r;
  }
  void close() override {}

 private:
  const ScriptedNetwork& net_;
  std::string target_;
  UdpScript script_;
};

class ScriptedWs : public net::WsConnection {
 public:
  ScriptedWs(const ScriptedNetwork& net, std::string target, WsScript script)
      : net_(net), target_(std::move(target)), script_(std::move(script)) {
    // a peer that answers nothing and ends: at once, sent to or not
    if (script_.replies == 0 && script_.then != Then::Silence) pending_.end();
  }
  NetError sendBinary(std::string_view payload) override {
    net_.note("ws send " + target_ + " " + std::to_string(payload.size()));
    if (script_.send.failed()) return script_.send;
    // The replies are queued before the end is marked, so they are still read: with two replies
    // and Close, two reads succeed and the third returns readError.
    for (int i = 0; i < script_.replies; ++i) pending_.push("message");
    if (script_.then != Then::Silence) pending_.end();
    return {};
  }
  NetError readMessage() override {
    if (!delayed_) {
      delayed_ = true;
      if (script_.replyDelay > 0ms) pending_.waitClosed(script_.replyDelay);
    }
    if (!pending_.closed() && pending_.pop()) return {};
    // Asked again because close() may have come while pop() was blocked. Close and Fail both end
    // in readError here.
    return pending_.closed() ? kClosedHere : script_.readError;
  }
  void close() override { pending_.close(); }

 private:
  const ScriptedNetwork& net_;
  std::string target_;
  WsScript script_;
  Pending pending_;
  bool delayed_ = false;  // the reply delay has been waited (by the one reader)
};

class ScriptedFetcher : public net::HttpFetcher {
 public:
  ScriptedFetcher(const ScriptedNetwork& net, std::string profile) : net_(net), profile_(std::move(profile)) {}
  net::HttpResponse get(const std::string& url, const net::HttpRequestOptions& options) override {
    std::string what = "http " + profile_ + " GET " + url;
    if (options.headOnly) what += " head-only";
    if (options.userAgent) what += " ua=" + *options.userAgent;
    net_.note(what);
    // The URL must match its key exactly, query included.
    auto it = net_.answers.find(url);
    if (it != net_.answers.end()) return it->second;
    net::HttpResponse refused;
    refused.failure = NetFailure::Refused;
    refused.error = "Get \"" + url + "\": connection refused";
    return refused;
  }

 private:
  const ScriptedNetwork& net_;
  std::string profile_;
};

}  // namespace

ScriptedNetwork::~ScriptedNetwork() {
  // 500 rounds of 10 ms make the 5 s limit. The lock is dropped before each sleep, since a
  // connection winding down may still need it for note().
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(m_);
      bool gone = true;
      for (const auto& c : handedOut_) gone = gone && c.expired();
      if (gone) return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// Const, with the log and mutex mutable, because the connections hold the network by const
// reference.
void ScriptedNetwork::note(std::string what) const {
  std::lock_guard lock(m_);
  asked_.push_back(std::move(what));
}

std::vector<std::string> ScriptedNetwork::asked() const {
  std::lock_guard lock(m_);
  return asked_;
}

void ScriptedNetwork::noteBound(const std::string& what, std::chrono::milliseconds bound) const {
  std::lock_guard lock(m_);
  bounds_.push_back(what + " " + std::to_string(bound.count()) + " ms");
}

std::vector<std::string> ScriptedNetwork::boundsAsked() const {
  std::lock_guard lock(m_);
  return bounds_;
}

// Puts the options into the text that starts each of the fetcher's log entries, leaving out
// time-outs of zero: an insecure default client with a 3000 ms connect limit logs "http default
// insecure connect=3000 GET URL".
std::shared_ptr<net::HttpFetcher> ScriptedNetwork::http(const net::HttpClientOptions& o) {
  std::string profile = o.profile == net::HttpProfile::Default ? "default" : "box-tls";
  if (o.insecure) profile += " insecure";
  if (o.connectTimeoutMs) profile += " connect=" + std::to_string(o.connectTimeoutMs);
  if (o.totalTimeoutMs) profile += " total=" + std::to_string(o.totalTimeoutMs);
  return std::make_shared<ScriptedFetcher>(*this, profile);
}

net::Dialled<net::TcpConnection> ScriptedNetwork::dialTcp(const std::string& target,
                                                          std::chrono::milliseconds timeout) {
  note("tcp dial " + target);
  noteBound("tcp dial " + target, timeout);
  // The script maps are read without the lock, so a test must not change them while probes are
  // dialling on other threads.
  auto it = tcp.find(target);
  if (it == tcp.end()) return {nullptr, netError(NetFailure::Refused, "dial tcp " + target + ": connect: connection refused")};
  if (it->second.dial.failed()) return {nullptr, it->second.dial};
  // The script is copied, so every dial of the same target plays it from the beginning.
  return {handOut<net::TcpConnection>(std::make_shared<ScriptedTcp>(*this, target, it->second)), {}};
}

net::Dialled<net::UdpSocket> ScriptedNetwork::openUdp(const std::string& target) {
  note("udp open " + target);
  auto it = udp.find(target);
  // Unlike a TCP dial, opening an address without a script succeeds: sends work, and each wait
  // reports a time-out.
  const UdpScript script = it == udp.end() ? UdpScript{} : it->second;
  if (script.open.failed()) return {nullptr, script.open};
  return {handOut<net::UdpSocket>(std::make_shared<ScriptedUdp>(*this, target, script)), {}};
}

net::WsDialResult ScriptedNetwork::dialWebSocket(const net::WsDialOptions& o) {
  const std::string target = o.host + ":" + o.port;
  note("ws dial " + target + o.target + (o.verify ? " verify" : " no-verify"));
  noteBound("ws dial " + target, o.timeout);
  auto it = ws.find(target);
  if (it == ws.end()) {
    net::WsDialResult refused;
    refused.error = netError(NetFailure::Refused, "dial tcp " + target + ": connect: connection refused");
    return refused;
  }
  // Copied whole so that the certificate dates reach the caller even when the dial fails. The
  // connection is then cleared and set only on success.
  net::WsDialResult result = it->second.dial;
  result.connection.reset();
  if (!result.error.failed())
    result.connection = handOut<net::WsConnection>(std::make_shared<ScriptedWs>(*this, target, it->second));
  return result;
}

probes::Net scriptedNet(ScriptedNetwork& network) {
  probes::Net net;  // the run's (run::RunOptions)
  // Only a pointer is kept, so the network must live as long as the returned Net is in use.
  net.network = &network;
  // A scripted echo comes at once: the echo wait stays the run's, and
  // tables that want none shorten it. A probe whose read fails waits out
  // the UDP wait before its verdict, as it does over a real network.
  net.udpWait = 50ms;
  return net;
}

}  // namespace vantor::test_support
