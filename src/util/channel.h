#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace vantor::util {

// Hand-over point between a probe and the thread that reads for it. The reader
// keeps its own copy of the handle, so an offer that comes after the probe has
// given up (or returned) touches state that is still alive and is simply
// dropped. offer() never blocks.
template <class T>
class Channel {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;
    bool closed = false;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();

 public:
  // false when the value was dropped: already holding one, or closed.
  bool offer(T v) const {
    {
      std::lock_guard lock(s_->m);
      if (s_->closed || s_->value) return false;
      s_->value = std::move(v);
    }
    s_->cv.notify_all();
    return true;
  }

  // Waits for an offer or the deadline; after it returns the channel is closed
  // and every later offer is dropped.
  template <class Rep, class Period>
  std::optional<T> waitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(s_->m);
    s_->cv.wait_for(lock, d, [&] { return s_->value.has_value(); });
    s_->closed = true;
    return std::move(s_->value);
  }

  // Waits without a deadline.
  T wait() const {
    std::unique_lock lock(s_->m);
    s_->cv.wait(lock, [&] { return s_->value.has_value(); });
    s_->closed = true;
    return std::move(*s_->value);
  }

  void close() const {
    std::lock_guard lock(s_->m);
    s_->closed = true;
  }
};

}  // namespace vantor::util
