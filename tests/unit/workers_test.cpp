// Workers stay for the next job: jobs one after another reuse one thread,
// the count is capped, a job that finds every worker busy waits in line for
// the next free one unless its owner runs it first, a reader (a job that
// cannot wait) always gets a thread, and the threads readers leave behind
// never let more jobs run at once than the cap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "util/workers.h"

namespace vantor::util {
namespace {

using namespace std::chrono_literals;

// Blocks the jobs that enter it until opened.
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

// Waits (bounded) until `n` workers are idle.
bool awaitIdle(size_t n) {
  for (int i = 0; i < 1000 && workersIdle() < n; ++i) std::this_thread::sleep_for(10ms);
  return workersIdle() >= n;
}

// The pool is shared by the whole test program: what other tests left
// running (a probe's reader winding down) must be done before a count of
// this test's own means anything.
bool awaitPoolAtRest() {
  for (int i = 0; i < 1000; ++i) {
    if (workersIdle() == workersStarted() && jobsWaiting() == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A worker that has run its share of tasks ends once nothing waits for it
// (its thread's caches go with it); the pool starts another when one is
// needed. By default workers stay.
TEST(Workers, AWorkerThatHasRunItsShareEndsWhenNothingWaits) {
  Job::start([] {})->runOrWait();
  ASSERT_TRUE(awaitPoolAtRest()) << "a job of another test still holds a worker";
  const size_t before = workersStarted();
  ASSERT_GT(before, 0u);
  setWorkerTasksBeforeEnd(1);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(runOnWorkerBeyondCap([&ran] { ran = true; }));
  for (int i = 0; i < 1000 && workersStarted() != before - 1; ++i) std::this_thread::sleep_for(10ms);
  setWorkerTasksBeforeEnd(0);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(workersStarted(), before - 1);
  // the pool still runs what comes, on a thread it starts if it must
  std::promise<void> done;
  ASSERT_TRUE(runOnWorkerBeyondCap([&done] { done.set_value(); }));
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Workers, JobsOneAfterAnotherReuseAWorker) {
  Job::start([] {})->runOrWait();
  ASSERT_TRUE(awaitPoolAtRest()) << "a job of another test still holds a worker";
  const size_t before = workersStarted();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(awaitIdle(1));
    std::thread::id ranOn;
    std::promise<void> ran;
    auto job = Job::start([&] {
      ranOn = std::this_thread::get_id();
      ran.set_value();
    });
    ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);  // a worker took it
    job->runOrWait();
    EXPECT_NE(ranOn, std::this_thread::get_id());
  }
  EXPECT_EQ(workersStarted(), before);
}

TEST(Workers, BusyWorkersLeaveJobsInLineForTheNextFreeOneOrTheirOwner) {
  Gate gate;
  std::vector<std::shared_ptr<Job>> held;
  // As many jobs as the pool may have workers: each gets one, and all of
  // them are held in the gate.
  for (size_t i = 0; i < kMaxWorkers; ++i) held.push_back(Job::start([&gate] { gate.enter(); }));
  ASSERT_TRUE(gate.waitInside(kMaxWorkers));
  EXPECT_EQ(workersStarted(), kMaxWorkers);
  EXPECT_EQ(jobsWaiting(), 0u);

  // Two jobs more wait in line; no thread is started for them.
  std::atomic<bool> dropped{false};
  auto dropping = Job::start([&] { dropped = true; });
  std::thread::id ranOn;
  auto mine = Job::start([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(jobsWaiting(), 2u);
  // Its owner's turn came first: it runs here.
  mine->runOrWait();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // Not wanted any more: it never runs.
  dropping->drop();

  // A reader cannot wait: it gets a thread beyond the cap.
  std::promise<void> reader;
  EXPECT_TRUE(runOnWorkerBeyondCap([&] { reader.set_value(); }));
  EXPECT_EQ(reader.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(workersStarted(), kMaxWorkers + 1);

  // The reader's thread stays, idle, but the jobs already run on as many
  // workers as may run them: one more waits in line all the same.
  ASSERT_TRUE(awaitIdle(1));
  const size_t inLine = jobsWaiting();
  std::promise<std::thread::id> later;
  auto waiting = Job::start([&] { later.set_value(std::this_thread::get_id()); });
  auto f = later.get_future();
  EXPECT_EQ(f.wait_for(200ms), std::future_status::timeout) << "a job ran beside the capped ones";
  EXPECT_EQ(jobsWaiting(), inLine + 1);
  EXPECT_EQ(workersStarted(), kMaxWorkers + 1);
  // It goes to the first worker that is free.
  gate.release();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
  waiting->runOrWait();
  for (auto& j : held) j->runOrWait();
  EXPECT_FALSE(dropped);
  EXPECT_EQ(workersStarted(), kMaxWorkers + 1);
}

}  // namespace
}  // namespace vantor::util
