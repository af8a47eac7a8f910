#include "run/run_bound.h"

#include <chrono>

#include "log/log.h"

namespace vantor::run {

RunBound::RunBound(std::optional<double> seconds, results::RunTree& tree, std::function<void()> stop) {
  if (!seconds) return;
  const auto limit = std::chrono::duration<double>(*seconds);
  thread_ = std::thread([this, limit, &tree, stop = std::move(stop)] {
    std::unique_lock lock(m_);
    if (cv_.wait_for(lock, limit, [this] { return ended_; })) return;
    // The checks stop first (a log that is slow to write must not delay
    // them); what the stop ends fails as timed out.
    tree.markTimedOut();
    stop();
    log::Release("the run's time-out of %v s has passed: stopping the checks still running", limit.count());
  });
}

RunBound::~RunBound() { end(); }

void RunBound::end() {
  {
    std::lock_guard lock(m_);
    ended_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantor::run
