/*
 * Captures the calling thread's stack with Boost.Stacktrace and returns it as text, with no depth
 * limit.
 */
#include "os/stacktrace.h"

#include <boost/stacktrace.hpp>
#include <sstream>

namespace vantor::os {

std::string stackTrace(unsigned skip) {
  std::ostringstream out;
  // +1: this function itself
  out << boost::stacktrace::stacktrace(skip + 1, static_cast<std::size_t>(-1));
  return out.str();
}

}  // namespace vantor::os
