#pragma once
#include <stdexcept>
#include <string>

namespace vantor {

// A condition the checks do not handle (an answer member of an unexpected type,
// a log file that cannot be reopened). Caught once at the top of the main task
// and by the hold-test guards. The stack is captured where it is raised, since
// by the time a handler runs the stack has unwound.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message);
  const std::string& trace() const noexcept { return trace_; }

 private:
  std::string trace_;
};

}  // namespace vantor
