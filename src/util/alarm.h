#pragma once
// An action at a set time, on one thread the whole process shares: what
// bounds a blocking call that cannot bound itself. A probe reads its reply
// on its own thread and an alarm closes the connection when the wait is
// over, which ends the read, instead of a thread per connection that reads
// while the probe waits.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>

namespace vantor::util {

class Alarm {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs `ring` at `when` on the alarm thread, unless the alarm is destroyed
  // first. `ring` must be quick and must not let an exception out.
  Alarm(Clock::time_point when, std::function<void()> ring);
  // After it returns the alarm never rings; a ring under way is waited for.
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  // False when no thread could be started for alarms: it never rings.
  bool armed() const { return armed_; }
  // Whether it has rung (or is ringing now).
  bool rang() const { return rang_.load(); }

 private:
  friend struct AlarmThread;
  std::function<void()> ring_;
  std::multimap<Clock::time_point, Alarm*>::iterator due_;
  bool armed_ = false;
  std::atomic<bool> rang_{false};
};

}  // namespace vantor::util
