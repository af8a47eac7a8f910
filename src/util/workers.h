#pragma once
// The threads that run checks and probe readers. A worker stays for the next
// job once it has finished one, so a report starts a thread only when every
// worker is busy, and never more than a fixed number in all, whatever the box
// or address lists hold. Threads that stay also keep the Windows build away
// from a fault seen under wine when many detached threads end while others
// start.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace vantor::util {

// The most jobs that run on workers at once, and so the most threads the
// process starts for jobs (readers aside). A thread started for a reader
// stays as a worker, but never adds to the jobs that run side by side.
inline constexpr std::size_t kMaxWorkers = 64;

// A job for the workers that its owner may take back: when every worker is
// busy it waits in line, and whoever comes first runs it, the next free
// worker or the owner (runOrWait). Nobody waits on a job that has not
// started, so jobs that wait for other jobs cannot lock the workers up.
class Job {
 public:
  // Hands `fn` to a free worker, a new one while there are fewer than
  // kMaxWorkers, or else to the line. `fn` must not let an exception out.
  static std::shared_ptr<Job> start(std::function<void()> fn);

  // Runs the job here if no worker has taken it, else waits until it ends.
  void runOrWait();
  // A job no one has taken is dropped (its owner no longer wants it).
  void drop();

 private:
  bool take();  // true for the one who runs it
  void run();

  std::function<void()> fn_;
  std::mutex m_;
  std::condition_variable ended_;
  bool taken_ = false;
  bool done_ = false;
};

// For a job that cannot wait or run in its owner's place (a probe's reader,
// which reads while its probe writes): a free worker or a new thread, beyond
// kMaxWorkers when every worker is busy. Such jobs are bounded by what they
// serve (a reader holds one of the limited connections). False only when no
// thread could be started. `job` must not let an exception out.
[[nodiscard]] bool runOnWorkerBeyondCap(std::function<void()> job);

// A worker that has run `tasks` tasks ends when nothing waits for it, and a
// new one starts when one is needed (its thread's allocator caches go with
// it: os::workerTasksBeforeEnd). 0, as at start: workers stay.
void setWorkerTasksBeforeEnd(std::size_t tasks);

// Workers there are, those waiting for a job, and jobs in line (tests).
std::size_t workersStarted();
std::size_t workersIdle();
std::size_t jobsWaiting();

}  // namespace vantor::util
