// Workers stay for the next job: jobs that come one after another reuse one
// thread, jobs at the same time get a thread each, and the count is capped
// for all but the jobs that cannot wait.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/workers.h"

namespace vantor::support {
namespace {

using namespace std::chrono_literals;

// Blocks the workers that enter it until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  size_t inside = 0;
  void enter() {
    std::unique_lock lock(m);
    ++inside;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
    --inside;
    cv.notify_all();
  }
  bool waitInside(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return inside >= n; });
  }
  void release() {
    std::unique_lock lock(m);
    open = true;
    cv.notify_all();
    cv.wait_for(lock, 10s, [this] { return inside == 0; });
  }
};

// Waits (bounded) until a worker is idle.
bool awaitIdleWorker() {
  for (int i = 0; i < 1000 && workersIdle() == 0; ++i) std::this_thread::sleep_for(10ms);
  return workersIdle() > 0;
}

TEST(Workers, JobsOneAfterAnotherReuseAWorker) {
  std::promise<void> warm;
  ASSERT_TRUE(runOnWorker([&] { warm.set_value(); }));
  warm.get_future().wait();
  const size_t before = workersStarted();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(awaitIdleWorker());
    std::promise<std::thread::id> ran;
    ASSERT_TRUE(runOnWorker([&] { ran.set_value(std::this_thread::get_id()); }));
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
  }
  EXPECT_EQ(workersStarted(), before);
}

TEST(Workers, BusyWorkersAreNeverWaitedForAndTheCountIsCapped) {
  Gate gate;
  size_t taken = 0;
  // Every worker the pool may have, held in the gate; one job more is refused
  // at once rather than queued behind them.
  while (runOnWorker([&gate] { gate.enter(); })) {
    ++taken;
    ASSERT_LE(taken, kMaxWorkers);
  }
  EXPECT_TRUE(gate.waitInside(taken));
  EXPECT_EQ(workersStarted(), kMaxWorkers);
  EXPECT_FALSE(runOnWorker([] {}));
  // A job that cannot wait (a probe's reader) still gets a thread.
  std::promise<void> reader;
  EXPECT_TRUE(runOnWorkerBeyondCap([&] { reader.set_value(); }));
  EXPECT_EQ(reader.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(workersStarted(), kMaxWorkers + 1);
  gate.release();
  // Free again: the next job is taken without a new thread.
  std::promise<void> ran;
  EXPECT_TRUE(runOnWorker([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(workersStarted(), kMaxWorkers + 1);
}

}  // namespace
}  // namespace vantor::support
