// The part of signal handling that is the same on every system.
#include "os/signals.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace vantor::os {

struct SignalHold::State {
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::string> name;  // the first signal
  bool waiting = false;             // wait() has begun: later signals are not the hold's business
};

SignalHold::SignalHold() : state_(std::make_unique<State>()) {
  State* state = state_.get();
  subscription_ = std::make_unique<SignalSubscription>([state](const std::string& name) {
    {
      std::lock_guard lock(state->m);
      if (!state->name) {
        state->name = name;
      } else if (!state->waiting) {
        // Asked again while the work still runs: the operator means it.
        endBySignal(name);
      }
    }
    state->cv.notify_all();
  });
}

SignalHold::~SignalHold() = default;  // the subscription goes first

std::string SignalHold::wait() {
  std::unique_lock lock(state_->m);
  state_->waiting = true;
  state_->cv.wait(lock, [&] { return state_->name.has_value(); });
  return *state_->name;
}

std::string waitForSignal() { return SignalHold().wait(); }

}  // namespace vantor::os
