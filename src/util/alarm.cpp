#include "util/alarm.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantor::util {

struct AlarmThread {
  std::mutex m;
  std::condition_variable changed;  // an earlier alarm, or the first
  std::condition_variable rung;     // a ring has ended
  std::multimap<Alarm::Clock::time_point, Alarm*> due;
  const Alarm* ringing = nullptr;
  bool started = false;

  [[noreturn]] void run() {
    std::unique_lock lock(m);
    for (;;) {
      if (due.empty()) {
        changed.wait(lock);
        continue;
      }
      const auto first = due.begin();
      // A copy: while this waits, the alarm may go, and its entry with it.
      const Alarm::Clock::time_point when = first->first;
      if (Alarm::Clock::now() < when) {
        changed.wait_until(lock, when);
        continue;
      }
      Alarm* a = first->second;
      due.erase(first);
      a->rang_.store(true);
      ringing = a;
      lock.unlock();
      a->ring_();  // the alarm stays until the ring has ended (its destructor waits)
      lock.lock();
      ringing = nullptr;
      rung.notify_all();
    }
  }
};

namespace {

AlarmThread& alarms() {
  static auto* t = new AlarmThread;  // never destroyed: its thread outlives main
  return *t;
}

}  // namespace

Alarm::Alarm(Clock::time_point when, std::function<void()> ring) : ring_(std::move(ring)) {
  auto& t = alarms();
  std::lock_guard lock(t.m);
  if (!t.started) {
    try {
      std::thread([&t] { t.run(); }).detach();
    } catch (const std::system_error&) {
      return;  // not armed: the caller says no thread was left
    }
    t.started = true;
  }
  due_ = t.due.emplace(when, this);
  armed_ = true;
  if (due_ == t.due.begin()) t.changed.notify_one();
}

Alarm::~Alarm() {
  if (!armed_) return;
  auto& t = alarms();
  std::unique_lock lock(t.m);
  if (!rang_.load()) {
    t.due.erase(due_);
    return;
  }
  t.rung.wait(lock, [&] { return t.ringing != this; });
}

}  // namespace vantor::util
