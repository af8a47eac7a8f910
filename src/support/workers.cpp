#include "support/workers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantor::support {

namespace {

struct Pool {
  std::mutex m;
  std::condition_variable jobs;
  std::deque<std::function<void()>> queue;  // never longer than the idle workers
  std::size_t idle = 0;                     // waiting and not yet promised a job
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
    ++p.idle;
    p.jobs.wait(lock, [&p] { return !p.queue.empty(); });
    job = std::move(p.queue.front());
    p.queue.pop_front();
  }
}

bool hand(std::function<void()> job, bool beyondCap) {
  auto& p = pool();
  std::unique_lock lock(p.m);
  if (p.idle > 0) {
    --p.idle;  // this job is that worker's
    p.queue.push_back(std::move(job));
    lock.unlock();
    p.jobs.notify_one();
    return true;
  }
  if (p.started >= kMaxWorkers && !beyondCap) return false;
  try {
    std::thread([&p, job = std::move(job)]() mutable { work(p, std::move(job)); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  ++p.started;
  return true;
}

}  // namespace

bool runOnWorker(std::function<void()> job) { return hand(std::move(job), false); }
bool runOnWorkerBeyondCap(std::function<void()> job) { return hand(std::move(job), true); }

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

}  // namespace vantor::support
