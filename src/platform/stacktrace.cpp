/*
 * Captures the calling thread's stack with Boost.Stacktrace and returns it as text.
 */
#include "platform/stacktrace.h"

#include <boost/stacktrace.hpp>
#include <sstream>

namespace vantor::platform {

std::string stackTrace() {
  std::ostringstream out;
  out << boost::stacktrace::stacktrace();
  return out.str();
}

}  // namespace vantor::platform
