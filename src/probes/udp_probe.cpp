#include "probes/udp_probe.h"
#include "probes/probe_steps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <vector>

#include "probes/http_probes.h"
#include "api/answers.h"
#include "log/log.h"
#include "os/console.h"
#include "net/http.h"
#include "os/signals.h"
#include "net/socket.h"
#include "net/websocket.h"
#include "probes/binary_wire.h"
#include "util/channel.h"
#include "util/failure.h"
#include "util/mask.h"
#include "net/endpoint.h"
#include "util/text.h"
#include "util/workers.h"

namespace vantor::probes {

using log::Release;
using util::Arg;

namespace {

// How many UDP probes run at once: the address list comes from the box, and
// each probe takes a thread for up to its 5 s wait.
constexpr size_t kUdpProbesAtOnce = 32;

}  // namespace

void sendUdpPing(const Net& net, const std::string& serverAddr, results::ProbeEvents& events) {
  results::Stopwatch clock;
  Release("send udp data to %v", serverAddr);
  // An empty host (":port", an empty element of the address list) is this
  // system, as a dial of ":port" means on every system.
  const std::string dialed = !serverAddr.empty() && serverAddr[0] == ':' ? "127.0.0.1" + serverAddr : serverAddr;
  const bool dialable = net::isHostPort(dialed);
  net::Dialled<net::UdpSocket> opened;
  if (dialable) opened = net.network->openUdp(dialed);
  const std::shared_ptr<net::UdpSocket> sock = opened.connection;
  net::NetError error = opened.error;
  if (!sock && !error.failed()) error.set(net::NetFailure::BadAddress, notHostPort("dial udp", serverAddr));
  if (!sock) {
    // Nothing can be sent to an address that does not resolve: report it as
    // not answering, the way an operator reads the line.
    events.verdict(failed(serverAddr, dialable ? stepKind(error) : results::FailureKind::BadAddress, error, clock));
    Release("udp连接失败 err = %v", Arg::error(error.text));
    return;
  }
  error = sock->send(kEchoPayload).error;
  if (error.failed()) {
    // No line and no record for this address: the send failure is in the
    // log only.
    Release("udp发送数据失败 err = %v", Arg::error(error.text));
    sock->close();
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + net.udpWait;
  // One datagram within the wait is the answer. The wait is done here, on
  // the probe's own thread: a reader thread per address would let a long
  // address list start thousands of threads.
  char msg[7];
  const net::Received received = sock->receiveWithin(msg, sizeof msg, net.udpWait);
  const bool timedOut = received.timedOut;
  size_t n = received.bytes;
  net::NetError err = received.error;
  bool answered = !timedOut && n >= 1 && !err.failed();
  auto logReadFailure = [&] {
    Release("udp接收数据失败 err = %v len = %v", Arg::error(err.failed() ? std::optional<std::string>(err.text) : std::nullopt),
            static_cast<long>(n));
  };
  const net::NetError readError = err;
  if (!answered && !timedOut) {
    logReadFailure();
    // A failed read is no answer either: the verdict comes when the wait is up.
    std::this_thread::sleep_until(deadline);
  }
  events.verdict(answered   ? passed(serverAddr, clock)
                 : timedOut ? failed(serverAddr, results::FailureKind::NoReply, "no reply within 5 s", clock)
                            : failed(serverAddr, results::FailureKind::ReadFailed, readError, clock));
  sock->close();
  if (timedOut) {
    // The read still pending ends with the socket, as a closed socket's read
    // does, and says so in the log like any failed read.
    const net::Transferred pending = sock->receive(msg, sizeof msg);
    n = pending.bytes;
    err = pending.error;
    logReadFailure();
  }
}

UdpAddressList GetUdpAddresses(const Net& net, const Settings& cfg, long long udpPort) {
  UdpAddressList list;
  auto r = api::getNetworkAddresses({*net.network, cfg.isCertified}, cfg.httpsHost);
  if (r.error) {
    Release("CheckUdpConnection get udp addr faild = %v", Arg::error(r.error));
    return list;
  }
  const util::Json* obj = api::answerOf(r);
  Release("CheckUdpConnection get udp addr rsp = %v udp_port = %v", obj ? Arg::ref(*obj) : Arg::emptyMap(),
          static_cast<long>(udpPort));
  const api::NetworkAddresses found = api::decodeNetworkAddresses(obj);
  list.fetched = found.listed;
  // The elements before one that is not text are probed all the same.
  for (const auto& ip : found.ips) list.addrs.push_back(ip + ":" + std::to_string(udpPort));
  if (found.badElement) list.bad.emplace(*found.badElement);
  return list;
}

void probeUdpAddresses(const Net& net, const std::vector<std::string>& addrs, results::ProbeEvents& events) {
  // A few workers take the addresses in turn, however long the list is.
  std::atomic<size_t> next{0};
  const auto sink = os::currentSink();  // the workers' lines go where the caller's go
  auto work = [&] {
    os::SinkScope scope(sink);
    for (size_t i; (i = next.fetch_add(1)) < addrs.size();) {
      try {
        sendUdpPing(net, addrs[i], events);
      } catch (const std::exception& e) {
        events.taskFailed(e.what());
      }
    }
  };
  // The caller takes addresses too, then waits for the workers it started
  // (or runs what is still in line: it finds the list done).
  std::vector<std::shared_ptr<util::Job>> helpers;
  for (size_t k = 1; k < std::min(kUdpProbesAtOnce, addrs.size()); ++k) helpers.push_back(util::Job::start(work));
  work();
  for (auto& h : helpers) h->runOrWait();
}

}  // namespace vantor::probes
