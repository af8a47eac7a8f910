// Whole-line printing, the same on every system; the backend's writeStdout
// puts the bytes out.
#include "platform/console.h"

#include <atomic>
#include <string>
#include <utility>

namespace vantor::platform {

namespace {
std::atomic<LineFilter> gFilter{nullptr};
thread_local std::shared_ptr<ConsoleSink> tSink;

void writeLine(std::string line) {
  if (LineFilter f = gFilter.load()) line = f(line);
  line.push_back('\n');
  writeStdout(line);
}
}  // namespace

void setLineFilter(LineFilter filter) { gFilter.store(filter); }

void writeStdout(std::string_view text) {
  if (tSink)
    tSink->write(text);
  else
    writeStdoutNow(text);
}

std::shared_ptr<ConsoleSink> currentSink() { return tSink; }
void setSink(std::shared_ptr<ConsoleSink> sink) { tSink = std::move(sink); }

SinkScope::SinkScope(std::shared_ptr<ConsoleSink> sink) : previous_(std::exchange(tSink, std::move(sink))) {}
SinkScope::~SinkScope() { tSink = std::move(previous_); }

void printLine(std::string_view text) { writeLine(std::string(text)); }

void printOperands(std::initializer_list<std::string_view> operands) {
  std::string line;
  bool first = true;
  for (auto op : operands) {
    if (!first) line.push_back(' ');
    line.append(op);
    first = false;
  }
  writeLine(std::move(line));
}

}  // namespace vantor::platform
