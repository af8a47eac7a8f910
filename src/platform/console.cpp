// Whole-line printing, the same on every system; the backend's writeStdout
// puts the bytes out.
#include "platform/console.h"

#include <atomic>
#include <string>
#include <utility>

namespace vantor::platform {

namespace {
std::atomic<LineFilter> gFilter{nullptr};
std::atomic<RecordReceiver> gRecords{nullptr};
std::atomic<ConsoleTarget> gTarget{ConsoleTarget::Stdout};
// The thread's sink, held through a plain pointer: a thread_local with a
// destructor is unsafe where the runtime frees a thread's TLS block before it
// runs the thread's TLS destructors (mingw-w64 with winpthreads), and a
// thread ends with no sink anyway (SinkScope puts the empty one back).
thread_local std::shared_ptr<ConsoleSink>* tSink = nullptr;

std::shared_ptr<ConsoleSink> exchangeSink(std::shared_ptr<ConsoleSink> sink) {
  std::shared_ptr<ConsoleSink> previous;
  if (tSink) previous = std::move(*tSink);
  if (sink) {
    if (!tSink) tSink = new std::shared_ptr<ConsoleSink>;
    *tSink = std::move(sink);
  } else {
    delete tSink;
    tSink = nullptr;
  }
  return previous;
}

void writeLine(std::string line) {
  if (LineFilter f = gFilter.load()) line = f(line);
  line.push_back('\n');
  writeStdout(line);
}
}  // namespace

void setLineFilter(LineFilter filter) { gFilter.store(filter); }

void writeStdout(std::string_view text) {
  if (tSink)
    (*tSink)->write(text);
  else
    writeStdoutNow(text);
}

void setConsoleTarget(ConsoleTarget target) { gTarget.store(target); }

void writeStdoutNow(std::string_view text) {
  switch (gTarget.load()) {
    case ConsoleTarget::Stdout:
      writeNow(Stream::Out, text);
      break;
    case ConsoleTarget::Stderr:
      writeNow(Stream::Err, text);
      break;
    case ConsoleTarget::Nowhere:
      break;
  }
}

void writeRecord(std::any item) {
  if (tSink)
    (*tSink)->record(std::move(item));
  else
    deliverRecord(item);
}

void setRecordReceiver(RecordReceiver receiver) { gRecords.store(receiver); }

void deliverRecord(const std::any& item) {
  if (RecordReceiver r = gRecords.load()) r(item);
}

std::shared_ptr<ConsoleSink> currentSink() { return tSink ? *tSink : nullptr; }
void setSink(std::shared_ptr<ConsoleSink> sink) { exchangeSink(std::move(sink)); }

SinkScope::SinkScope(std::shared_ptr<ConsoleSink> sink) : previous_(exchangeSink(std::move(sink))) {}
SinkScope::~SinkScope() { exchangeSink(std::move(previous_)); }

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
