#include "platform/connection_limit.h"

#include <condition_variable>
#include <mutex>

namespace vantor::platform {

namespace {

struct Places {
  std::mutex m;
  std::condition_variable freed;
  std::size_t limit = 64;
  std::size_t used = 0;
};

Places& places() {
  static auto* p = new Places;  // never destroyed: permits may outlive main
  return *p;
}

}  // namespace

ConnectionPermit::ConnectionPermit() {
  auto& p = places();
  std::unique_lock lock(p.m);
  p.freed.wait(lock, [&p] { return p.used < p.limit; });
  ++p.used;
}

ConnectionPermit::~ConnectionPermit() {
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
    // Zero would block every permit until a stop. With 30 used, a limit of 10 admits the next one
    // at 9.
    p.limit = limit < 1 ? 1 : limit;
  }
  p.freed.notify_all();
}

}  // namespace vantor::platform
