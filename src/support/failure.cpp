/*
 * Passes the message to the base class and stores the raising stack.
 */
#include "support/failure.h"

#include "platform/stacktrace.h"

namespace vantor {

Failure::Failure(const std::string& message)
    : std::runtime_error(message), trace_(platform::stackTrace(1)) {}

}  // namespace vantor
