#include "net/connection_limit.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace vantor::net {

namespace {

struct Places {
  std::mutex m;
  std::condition_variable freed;
  std::size_t limit = 64;
  std::size_t used = 0;
  std::atomic<bool> stopped{false};
  std::set<StopHook*> hooks;
};

Places& places() {
  static auto* p = new Places;  // never destroyed: permits may outlive main
  return *p;
}

}  // namespace

ConnectionPermit::ConnectionPermit() {
  auto& p = places();
  std::unique_lock lock(p.m);
  p.freed.wait(lock, [&p] { return p.used < p.limit || p.stopped; });
  if (p.stopped) return;  // the caller finds the connections stopped
  ++p.used;
  counted_ = true;
}

ConnectionPermit::~ConnectionPermit() {
  if (!counted_) return;
  auto& p = places();
  {
    std::lock_guard lock(p.m);
    --p.used;
  }
  p.freed.notify_one();
}

void setConnectionLimit(std::size_t limit) {
  auto& p = places();
  {
    std::lock_guard lock(p.m);
    p.limit = limit < 1 ? 1 : limit;
  }
  p.freed.notify_all();
}

namespace {
std::atomic<NetFailure> gStopReason{NetFailure::Closed};
}

void stopConnections(NetFailure reason) {
  auto& p = places();
  {
    std::lock_guard lock(p.m);
    if (!p.stopped.load()) gStopReason.store(reason);
    if (!p.stopped.exchange(true))
      for (StopHook* hook : p.hooks) hook->fire();
    p.hooks.clear();
  }
  p.freed.notify_all();
}

bool connectionsStopped() { return places().stopped; }

NetFailure closedKind() { return places().stopped ? gStopReason.load() : NetFailure::Closed; }

void resumeConnections() {
  auto& p = places();
  std::lock_guard lock(p.m);
  p.stopped = false;
  gStopReason.store(NetFailure::Closed);
}

StopHook::StopHook(std::function<void()> onStop) : onStop_(std::move(onStop)) {
  auto& p = places();
  std::lock_guard lock(p.m);
  if (p.stopped) {
    onStop_();
    return;
  }
  p.hooks.insert(this);
  registered_ = true;
}

StopHook::~StopHook() {
  if (!registered_) return;
  auto& p = places();
  std::lock_guard lock(p.m);
  p.hooks.erase(this);
}

void StopHook::fire() { onStop_(); }

}  // namespace vantor::net
