#pragma once
// Checks that do not depend on each other run at the same time; their
// results, their console log copies and any failure they raise are taken in
// the order the report shows them, so the console reads as if they had run
// one after another.
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "log/log.h"

namespace vantor::run {

template <class T>
class Background {
 public:
  // Starts `check` on a thread of its own. When the system has no thread to
  // spare it is not started here but run by get(), in its turn.
  explicit Background(std::function<T()> check) : check_(std::move(check)) {
    try {
      future_ = std::async(std::launch::async, [check = check_] {
        log::ConsoleCapture capture;
        Outcome o;
        try {
          o.value.emplace(check());
        } catch (...) {
          o.error = std::current_exception();
        }
        o.console = capture.take();
        return o;
      });
    } catch (const std::system_error&) {
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // A check still running is waited for (every check is bounded).
  ~Background() = default;

  // Waits for the check, puts out its console copies, then returns its
  // result or raises what it raised. Once only.
  T get() {
    if (!future_.valid()) return check_();
    Outcome o = future_.get();
    log::writeCaptured(o.console);
    if (o.error) std::rethrow_exception(o.error);
    return std::move(*o.value);
  }

 private:
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    std::string console;
  };
  std::function<T()> check_;
  std::future<Outcome> future_;
};

}  // namespace vantor::run
