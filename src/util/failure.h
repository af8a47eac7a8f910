#pragma once
#include <functional>
#include <stdexcept>
#include <string>

namespace vantor {

// A condition the checks do not handle (an answer member of an unexpected type,
// a log file that cannot be reopened). Caught once at the top of the main task
// and by the hold-test guards. The stack is captured where it is raised, since
// by the time a handler runs the stack has unwound.
//
// The trace comes from the capture the program installs at start-up (the
// system's stack walker); without one a failure carries no trace.
using TraceCapture = std::string (*)(unsigned skip);
void setTraceCapture(TraceCapture capture);

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message);
  const std::string& trace() const noexcept { return trace_; }

  // What the failure leaves running (probes started before it was raised):
  // the handler calls it once, on its own thread, after the failure's
  // report; it shows what they find, after the report, and returns when
  // they are done.
  const std::function<void()>& sequel() const noexcept { return sequel_; }
  void setSequel(std::function<void()> sequel) { sequel_ = std::move(sequel); }

 private:
  std::string trace_;
  std::function<void()> sequel_;
};

}  // namespace vantor
