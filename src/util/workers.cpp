#include "util/workers.h"

#include <deque>
#include <system_error>
#include <thread>

namespace vantor::util {

namespace {

struct Pool {
  std::mutex m;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;     // waiting for a worker
  std::deque<std::function<void()>> readers;  // each promised to a worker waiting now
  std::size_t idle = 0;         // workers waiting
  std::size_t started = 0;      // threads there are, readers' included
  std::size_t runningJobs = 0;  // at most kMaxWorkers
  std::size_t tasksBeforeEnd = 0;  // 0: workers stay

  // A waiting worker has something to take: a reader, or a job while fewer
  // than kMaxWorkers run.
  bool workWaiting() const { return !readers.empty() || (!jobs.empty() && runningJobs < kMaxWorkers); }
};

Pool& pool() {
  static auto* p = new Pool;  // never destroyed: workers outlive main
  return *p;
}

// A thread that has run a reader stays as a worker like any other, but the
// jobs of all of them together never run on more than kMaxWorkers at once:
// threads started for readers do not add to the jobs that run side by side.
// One that has run its share of tasks ends when nothing waits for it.
void work(Pool& p, std::function<void()> task, bool isJob) {
  for (std::size_t ran = 1;; ++ran) {
    task();
    task = nullptr;  // what the task held goes now, not when the next one comes
    std::unique_lock lock(p.m);
    if (isJob) --p.runningJobs;
    if (!p.workWaiting()) {
      if (p.tasksBeforeEnd && ran >= p.tasksBeforeEnd) {
        --p.started;
        return;
      }
      ++p.idle;
      p.wake.wait(lock, [&p] { return p.workWaiting(); });
      --p.idle;
    }
    isJob = p.readers.empty();
    auto& from = isJob ? p.jobs : p.readers;
    task = std::move(from.front());
    from.pop_front();
    if (isJob) ++p.runningJobs;
  }
}

bool startThread(Pool& p, std::function<void()> task, bool isJob) {
  try {
    std::thread([&p, task = std::move(task), isJob]() mutable { work(p, std::move(task), isJob); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  ++p.started;
  if (isJob) ++p.runningJobs;
  return true;
}

// A job: a waiting worker or a new thread while fewer than kMaxWorkers
// run jobs, else the line.
void handJob(std::function<void()> job) {
  auto& p = pool();
  std::unique_lock lock(p.m);
  if (p.runningJobs < kMaxWorkers) {
    if (p.idle > p.readers.size() + p.jobs.size()) {
      p.jobs.push_back(std::move(job));
      lock.unlock();
      p.wake.notify_one();
      return;
    }
    if (startThread(p, job, true)) return;
  }
  p.jobs.push_back(std::move(job));
}

// A reader: a waiting worker not promised to another reader, or a new thread.
bool handReader(std::function<void()> reader) {
  auto& p = pool();
  std::unique_lock lock(p.m);
  if (p.idle > p.readers.size()) {
    p.readers.push_back(std::move(reader));
    lock.unlock();
    p.wake.notify_one();  // a woken worker takes a reader before any job
    return true;
  }
  return startThread(p, std::move(reader), false);
}

}  // namespace

std::shared_ptr<Job> Job::start(std::function<void()> fn) {
  auto job = std::make_shared<Job>();
  job->fn_ = std::move(fn);
  handJob([job] {
    if (job->take()) job->run();
  });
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

bool runOnWorkerBeyondCap(std::function<void()> job) { return handReader(std::move(job)); }

void setWorkerTasksBeforeEnd(std::size_t tasks) {
  auto& p = pool();
  std::lock_guard lock(p.m);
  p.tasksBeforeEnd = tasks;
}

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
  return p.jobs.size();
}

}  // namespace vantor::util
