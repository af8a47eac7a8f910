#include "probes/binary_probe.h"
#include "probes/probe_steps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "probes/http_probes.h"
#include "api/box_api.h"
#include "log/log.h"
#include "os/console.h"
#include "net/http.h"
#include "os/signals.h"
#include "net/socket.h"
#include "net/websocket.h"
#include "probes/binary_wire.h"
#include "util/alarm.h"
#include "util/channel.h"
#include "util/decode.h"
#include "util/failure.h"
#include "util/mask.h"
#include "net/endpoint.h"
#include "util/text.h"
#include "util/workers.h"

namespace vantor::probes {

using log::Release;
using util::Arg;

namespace {

// Dials the binary address's host:port (what comes before any '/'), logging
// as `who`. On failure the failure is reported and the connection null.
std::shared_ptr<net::TcpConnection> dialBinary(const Net& net, const std::string& binaryAddr, const std::string& who,
                                               results::ProbeEvents& events, const results::Stopwatch& clock,
                                               std::string& target) {
  target = util::splitAll(binaryAddr, '/')[0];
  Release(who + " connecting to %v start", target);
  net::Dialled<net::TcpConnection> dialled;
  const bool dialable = net::isHostPort(target);
  if (dialable)
    dialled = net.network->dialTcp(target, net.binaryDial);
  else
    dialled.error.set(net::NetFailure::BadAddress, notHostPort("dial tcp", target));
  if (dialled) return dialled.connection;
  const net::NetError& error = dialled.error;
  events.dialFailed(failed(target, dialable ? stepKind(error) : results::FailureKind::BadAddress, error, clock));
  Release(who + " connecting to %v faild err = %v", target, Arg::error(error.text));
  return nullptr;
}

void binaryEcho(const Net& net, const std::string& binaryAddr, const std::string& who,
                const std::shared_ptr<results::ProbeEvents>& events) {
  if (binaryAddr.empty()) return;
  results::Stopwatch clock;
  std::string target;
  auto conn = dialBinary(net, binaryAddr, who, *events, clock, target);
  if (!conn) return;
  auto start = std::chrono::steady_clock::now();  // the ticker starts before the write
  std::string frame = echoFrame();
  const net::Transferred written = conn->writeOnce(frame);
  const net::NetError& error = written.error;
  const size_t n = written.bytes;
  if (error.failed() || n == 0) {
    results::CheckResult r = error.failed() ? failed(target, results::FailureKind::WriteFailed, error, clock)
                                   : failed(target, results::FailureKind::WriteFailed, "nothing written", clock);
    events->verdict(r);
    Release(who + " write data to %v faild err = %v len = %v", target,
            error.failed() ? Arg::error(error.text) : Arg::error(std::nullopt), static_cast<long>(n));
    conn->close();
    return;
  }
  // The reply is read here, for as long as the echo wait: then the alarm
  // closes the connection, which ends the read.
  util::Alarm alarm(start + net.echoWait, [conn] { conn->close(); });
  if (!alarm.armed()) {
    events->verdict(failed(target, results::FailureKind::NoReply, kNoReaderThread, clock));
    conn->close();
    return;
  }
  std::string err;
  net::NetFailure cause = net::NetFailure::None;
  auto read = [&conn, &cause](char* buffer, size_t size, std::string& error) {
    const net::Transferred got = conn->readOnce(buffer, size);
    error = got.error.text;
    cause = got.error.kind;
    return got.bytes;
  };
  const bool replied = readEchoReply(read, err);
  const bool waitOver = !replied && alarm.rang();
  auto readFailed = [&] {
    events->readerFailed(failed(target,
                                cause == net::NetFailure::TimedOut ? results::FailureKind::TimedOut : results::FailureKind::ReadFailed,
                                err, clock));
    Release(who + " read data err = %v", Arg::error(err));
  };
  if (!replied && !waitOver) {
    // The read failed before the wait was over: said at once, and the
    // probe's own line follows when the wait is over.
    readFailed();
    std::this_thread::sleep_until(start + net.echoWait);
  }
  events->verdict(replied ? passed(target, clock)
                           : failed(target, results::FailureKind::NoReply, "no reply within 2 s", clock));
  conn->close();
  if (waitOver) readFailed();  // the read the wait's end closed, after the probe's line
}

}  // namespace

void CheckBinaryConnection(const Net& net, const std::string& binaryAddr,
                           const std::shared_ptr<results::ProbeEvents>& events) {
  binaryEcho(net, binaryAddr, "CheckBinaryConnection", events);
}

void CheckBinaryConnectionByAddr(const Net& net, const std::string& binaryAddr,
                                 const std::shared_ptr<results::ProbeEvents>& events) {
  binaryEcho(net, binaryAddr, "CheckBinaryConnectionByAddr", events);
}

void CheckBinaryConnectionByAddrNoEcho(const Net& net, const std::string& binaryAddr,
                                       const std::shared_ptr<results::ProbeEvents>& events) {
  if (binaryAddr.empty()) return;
  results::Stopwatch clock;
  std::string target;
  auto conn = dialBinary(net, binaryAddr, "CheckBinaryConnection", *events, clock, target);
  if (!conn) return;
  events->established();
  util::Channel<Wake> done;
  bool reading = startReader(events, [conn, done] {
    char buf[2];
    net::NetError err;
    for (;;) {
      net::Transferred got = conn->readOnce(buf, sizeof buf);
      err = std::move(got.error);
      if (got.bytes == 0 || err.failed()) break;
    }
    // logged before the hold hears of it: the hold's end may end the program
    Release("Binary recv data err = %v", Arg::error(err.failed() ? std::optional<std::string>(err.text) : std::nullopt));
    done.offer(Wake{});
  });
  if (reading)
    holdUntilEndOrSignal(done, *events);
  else
    events->taskFailed(kNoReaderThread);
  conn->close();
}

}  // namespace vantor::probes
