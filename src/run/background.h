#pragma once
// Checks that do not depend on each other run at the same time, and the
// console reads as if they had run one after another.
//
// A Stage opens, at the caller's point of the report, places in the run's
// tree (results::RunTree): one for the caller's own text, then one per check
// started on it, in report order. A check's console text and results (log
// copies, the lines its probe prints as it goes, text of the threads it
// starts) land in its place; the caller enters that place before it waits
// for the check's result (what came before the check is then done and the
// check's own lines stream), so what it prints for the check follows. A
// check may open stages of its own: they nest inside its place.
//
// A failure a check raises is raised again by get(), in its turn, and the
// innermost place it was raised in (a check's own, or one of a stage the
// check opened) is marked where the report ends: nothing after it comes
// out, and the caller
// reports the failure there, after every line before it. Checks still running
// then end as their connections are stopped and show nothing; checks still
// waiting for a worker never start.
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <chrono>
#include <utility>
#include <vector>

#include "os/console.h"
#include "results/run_tree.h"
#include "util/workers.h"

namespace vantor::run {

// Waits (at most `limit`) until what the calling thread wrote has gone out to
// the console: a reader that is still ending may hold a place before it.
inline void awaitReportOut(std::chrono::milliseconds limit) {
  if (auto place = results::currentPlace()) place->waitReached(std::chrono::steady_clock::now() + limit);
}

// Marks the place a failure was raised in as where its run's report ends:
// nothing after it comes out, and its results are the run's last. The mark
// is the tree's: the place closes like any other when its handles go.
inline void markRaised(const std::shared_ptr<os::ConsoleSink>& place) {
  if (auto p = std::dynamic_pointer_cast<results::RunTree::Place>(place)) p->markRaised();
}

// What a check hands back, kept until get(): nothing for a check that
// reports its own outcome as it goes (a probe whose verdict line comes
// before its connection is over).
template <class T>
struct KeptResult {
  std::optional<T> value;
  template <class F>
  void run(F& check) {
    value.emplace(check());
  }
  T take() { return std::move(*value); }
};
template <>
struct KeptResult<void> {
  template <class F>
  void run(F& check) {
    check();
  }
  void take() {}
};

class Stage {
 public:
  // The calling thread must write into a place of a run's tree.
  Stage() : outer_(results::currentPlace()) {
    if (!outer_) throw std::logic_error("a stage outside a run's tree");
    os::setSink(outer_->open());
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // The next place, after every one taken before.
  std::shared_ptr<results::RunTree::Place> place() { return outer_->open(); }

 private:
  std::shared_ptr<results::RunTree::Place> outer_;
};

template <class T>
class Background {
 public:
  // Starts `check` on a worker, with the stage's next place. `check` must
  // own what it uses (it may outlive the caller's frame). When every worker
  // is busy it waits in line for one, and get() runs it itself if its turn
  // comes first.
  Background(Stage& stage, std::function<T()> check) : outcome_(std::make_shared<Outcome>()), slot_(stage.place()) {
    job_ = util::Job::start([outcome = outcome_, check = std::move(check), slot = slot_]() mutable {
      os::SinkScope sink(std::move(slot));
      try {
        outcome->kept.run(check);
      } catch (...) {
        // Where the failure was raised ends the report: the check's place,
        // or the place a check it waited for raised it in.
        outcome->raisedIn = os::currentSink();
        markRaised(outcome->raisedIn);
        outcome->error = std::current_exception();
      }
    });  // the check lets go of its place before it counts as ended
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // A check no one asked for any more (a failure came before it) and that
  // has not started is not started at all.
  ~Background() { job_->drop(); }

  // Enters the check's place (the caller's place before it closes), waits
  // for the check (or runs it here), then returns its result (none for a
  // Background<void>) or raises what it raised, with the place it was raised
  // in as the calling thread's: the report of the failure goes there. Once
  // only.
  T get() {
    os::setSink(std::move(slot_));
    job_->runOrWait();
    if (outcome_->error) {
      if (outcome_->raisedIn) os::setSink(outcome_->raisedIn);
      markRaised(os::currentSink());
      std::rethrow_exception(outcome_->error);
    }
    return outcome_->kept.take();
  }

 private:
  struct Outcome {
    KeptResult<T> kept;
    std::exception_ptr error;
    std::shared_ptr<os::ConsoleSink> raisedIn;  // with error: the innermost place it was raised in
  };
  std::shared_ptr<Outcome> outcome_;
  std::shared_ptr<results::RunTree::Place> slot_;
  std::shared_ptr<util::Job> job_;
};

}  // namespace vantor::run
