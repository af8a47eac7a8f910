// The part of signal handling that is the same on every system.
#include "os/signals.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace vantor::os {

std::string waitForSignal() {
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::string> name;
  {
    SignalSubscription subscription([&](const std::string& n) {
      {
        std::lock_guard lock(m);
        if (!name) name = n;
      }
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return name.has_value(); });
  }
  return *name;
}

}  // namespace vantor::os
