#include "util/failure.h"

#include <atomic>

namespace vantor {

namespace {
std::atomic<TraceCapture> traceCapture{nullptr};
}  // namespace

void setTraceCapture(TraceCapture capture) { traceCapture.store(capture); }

Failure::Failure(const std::string& message) : std::runtime_error(message) {
  if (const TraceCapture capture = traceCapture.load()) trace_ = capture(1);
}

}  // namespace vantor
