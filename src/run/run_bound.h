#pragma once
// A run's bound (--timeout): when it passes, what still runs is stopped and
// fails as timed out; the run then ends with its checks. Each run has its
// own: another run in the process goes on.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "results/run_tree.h"

namespace vantor::run {

class RunBound {
 public:
  // Nothing without `seconds`. Otherwise, unless end() comes first, the tree
  // marks the run as timed out and `stop` ends the run's network (what that
  // ends fails as timed out).
  RunBound(std::optional<double> seconds, results::RunTree& tree, std::function<void()> stop);
  ~RunBound();
  RunBound(const RunBound&) = delete;
  RunBound& operator=(const RunBound&) = delete;

  // The run's checks have ended: the bound no longer applies.
  void end();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace vantor::run
