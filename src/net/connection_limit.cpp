#include "net/connection_limit.h"

#include <condition_variable>

namespace vantor::net {

namespace {

struct Places {
  std::mutex m;
  std::condition_variable freed;  // a place was freed, or a stop came
  std::size_t limit = 64;
  std::size_t used = 0;
};

Places& places() {
  static auto* p = new Places;  // never destroyed: permits may outlive main
  return *p;
}

}  // namespace

void RunStop::stop(NetFailure reason) {
  {
    std::lock_guard lock(m_);
    if (!stopped_.load()) {
      reason_.store(reason);
      stopped_.store(true);
      for (StopHook* hook : hooks_) hook->fire();
      hooks_.clear();
    }
  }
  // Permits waiting for a place look at their stop again (under the lock of
  // the places, so that none misses it between its look and its wait).
  auto& p = places();
  { std::lock_guard lock(p.m); }
  p.freed.notify_all();
}

ConnectionPermit::ConnectionPermit(const RunStop& stop) {
  auto& p = places();
  std::unique_lock lock(p.m);
  p.freed.wait(lock, [&] { return p.used < p.limit || stop.stopped(); });
  if (stop.stopped()) return;  // the caller finds its connections stopped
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
  // Waiters of several runs share the condition: each looks at its own stop.
  p.freed.notify_all();
}

void setConnectionLimit(std::size_t limit) {
  auto& p = places();
  {
    std::lock_guard lock(p.m);
    p.limit = limit < 1 ? 1 : limit;
  }
  p.freed.notify_all();
}

StopHook::StopHook(const RunStop& stop, std::function<void()> onStop) : stop_(stop), onStop_(std::move(onStop)) {
  std::lock_guard lock(stop_.m_);
  if (stop_.stopped_.load()) {
    onStop_();
    return;
  }
  stop_.hooks_.insert(this);
  registered_ = true;
}

StopHook::~StopHook() {
  if (!registered_) return;
  std::lock_guard lock(stop_.m_);
  stop_.hooks_.erase(this);
}

void StopHook::fire() { onStop_(); }

}  // namespace vantor::net
