// Whole-line printing, the same on every system; the backend's writeStdout
// puts the bytes out.
#include "platform/console.h"

#include <atomic>
#include <string>

namespace vantor::platform {

namespace {
std::atomic<LineFilter> gFilter{nullptr};

void writeLine(std::string line) {
  if (LineFilter f = gFilter.load()) line = f(line);
  line.push_back('\n');
  writeStdout(line);
}
}  // namespace

void setLineFilter(LineFilter filter) { gFilter.store(filter); }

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
