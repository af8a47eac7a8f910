// Alarms: each rings once, at its time, on the alarm thread, in time order
// whatever order they were set in; one destroyed first never rings, and the
// destructor of one that is ringing waits for the ring to end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "util/alarm.h"

namespace vantor::util {
namespace {

using namespace std::chrono_literals;
using Clock = Alarm::Clock;

TEST(Alarm, RingsInTimeOrderOnItsOwnThreadAndNeverWhenGoneFirst) {
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::atomic<int> cancelledRang{0};
  const auto now = Clock::now();
  {
    auto note = [&](int n) {
      return [&, n] {
        std::lock_guard lock(m);
        order.push_back(n);
        threads.push_back(std::this_thread::get_id());
      };
    };
    Alarm third(now + 150ms, note(3));
    Alarm first(now + 50ms, note(1));
    Alarm second(now + 100ms, note(2));
    {
      Alarm cancelled(now + 60ms, [&] { ++cancelledRang; });
      ASSERT_TRUE(cancelled.armed());
    }
    // bounded: the last is due in 150 ms
    for (int i = 0; i < 400 && !third.rang(); ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(first.rang());
    EXPECT_TRUE(third.rang());
    EXPECT_GE(Clock::now() - now, 150ms);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(cancelledRang.load(), 0);
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// The alarm the thread is waiting for goes before its time: the thread then
// waits for the next one (the sanitizer builds catch a wait that still reads
// the gone alarm's time).
TEST(Alarm, TheAlarmWaitedForGoesFirst) {
  std::atomic<bool> early{false}, next{false};
  {
    Alarm waitedFor(Clock::now() + 300ms, [&] { early = true; });
    std::this_thread::sleep_for(30ms);  // the alarm thread now waits for it
  }
  Alarm later(Clock::now() + 20ms, [&] { next = true; });
  for (int i = 0; i < 400 && !next; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(next.load());
  EXPECT_FALSE(early.load());
}

// With nothing left to ring the thread waits for work: an alarm set then
// wakes it (the first alarm of an empty list is the earliest one).
TEST(Alarm, OneSetWhileTheThreadIdlesRings) {
  {
    std::atomic<bool> warm{false};
    Alarm first(Clock::now(), [&] { warm = true; });
    for (int i = 0; i < 400 && !warm; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(warm.load());
  }
  std::this_thread::sleep_for(50ms);  // the thread idles, no alarm due
  std::atomic<bool> rang{false};
  Alarm a(Clock::now() + 20ms, [&] { rang = true; });
  for (int i = 0; i < 400 && !rang; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(rang.load());
}

TEST(Alarm, DestroyedWhileRingingWaitsForTheRingToEnd) {
  std::atomic<bool> started{false}, ended{false};
  {
    Alarm a(Clock::now(), [&] {
      started = true;
      std::this_thread::sleep_for(100ms);
      ended = true;
    });
    for (int i = 0; i < 400 && !started; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started.load());
  }
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace vantor::util
