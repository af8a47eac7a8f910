#include "util/workers.h"

#include <deque>
#include <system_error>
#include <thread>

namespace vantor::util {

namespace {

struct Pool {
  std::mutex m;
  std::condition_variable jobs;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;  // workers waiting for the line to fill
  std::size_t started = 0;
};

Pool& pool() {
  static auto* p = new Pool;  // never destroyed: workers outlive main
  return *p;
}

[[noreturn]] void work(Pool& p, std::function<void()> job) {
  for (;;) {
    job();
    job = nullptr;  // what the job held goes now, not when the next one comes
    std::unique_lock lock(p.m);
    if (p.queue.empty()) {
      ++p.idle;
      p.jobs.wait(lock, [&p] { return !p.queue.empty(); });
      --p.idle;
    }
    job = std::move(p.queue.front());
    p.queue.pop_front();
  }
}

// To a waiting worker, a new thread (within the cap unless `beyondCap`), or
// else to the line when `mayWait`. False when it went nowhere.
bool hand(std::function<void()> job, bool beyondCap, bool mayWait) {
  auto& p = pool();
  std::unique_lock lock(p.m);
  if (p.idle > p.queue.size()) {
    p.queue.push_back(std::move(job));
    lock.unlock();
    p.jobs.notify_one();
    return true;
  }
  if (p.started < kMaxWorkers || beyondCap) {
    try {
      std::thread([&p, job]() mutable { work(p, std::move(job)); }).detach();
      ++p.started;
      return true;
    } catch (const std::system_error&) {
      if (!mayWait) return false;
    }
  }
  if (!mayWait) return false;
  p.queue.push_back(std::move(job));
  return true;
}

}  // namespace

std::shared_ptr<Job> Job::start(std::function<void()> fn) {
  auto job = std::make_shared<Job>();
  job->fn_ = std::move(fn);
  (void)hand(
      [job] {
        if (job->take()) job->run();
      },
      false, true);
  return job;
}

bool Job::take() {
  std::lock_guard lock(m_);
  if (taken_) return false;
  taken_ = true;
  return true;
}

void Job::run() {
  fn_();
  fn_ = nullptr;
  std::lock_guard lock(m_);
  done_ = true;
  ended_.notify_all();
}

void Job::runOrWait() {
  if (take()) {
    run();
    return;
  }
  std::unique_lock lock(m_);
  ended_.wait(lock, [this] { return done_; });
}

void Job::drop() {
  if (take()) fn_ = nullptr;  // what it held (its place in the report) goes now
}

bool runOnWorkerBeyondCap(std::function<void()> job) { return hand(std::move(job), true, false); }

std::size_t workersStarted() {
  auto& p = pool();
  std::lock_guard lock(p.m);
  return p.started;
}

std::size_t workersIdle() {
  auto& p = pool();
  std::lock_guard lock(p.m);
  return p.idle;
}

std::size_t jobsWaiting() {
  auto& p = pool();
  std::lock_guard lock(p.m);
  return p.queue.size();
}

}  // namespace vantor::util
