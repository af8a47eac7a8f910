#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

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

void writeStdout(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  // One write normally takes the whole line; loop only for short writes on pipes.
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nobody reads us any more; nothing sensible to do
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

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
