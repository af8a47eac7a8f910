// Whole-line printing, the same on every system; the backend's writeStdout
// puts the bytes out.
#include "os/console.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vantor::os {

namespace {
std::atomic<LineFilter> gFilter{nullptr};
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

// The console's one writer: texts queue up, one thread writes them in turn.
// Never destroyed: the process ends with _Exit, the writer with it.
struct Writer {
  std::mutex m;
  std::condition_variable wake;     // text queued
  std::condition_variable drained;  // the queue ran empty
  std::deque<std::pair<Stream, std::string>> queue;
  bool writing = false;
  bool started = false;

  void put(Stream stream, std::string_view text) {
    std::lock_guard lock(m);
    if (!started) {
      started = true;
      std::thread([this] { run(); }).detach();
    }
    // Text for the same stream as the last queued one joins it: one write.
    if (!queue.empty() && queue.back().first == stream)
      queue.back().second.append(text);
    else
      queue.emplace_back(stream, std::string(text));
    wake.notify_one();
  }

  void run() {
    std::unique_lock lock(m);
    for (;;) {
      wake.wait(lock, [this] { return !queue.empty(); });
      auto [stream, text] = std::move(queue.front());
      queue.pop_front();
      writing = true;
      lock.unlock();
      writeNow(stream, text);
      lock.lock();
      writing = false;
      if (queue.empty()) drained.notify_all();
    }
  }

  bool drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    return drained.wait_for(lock, limit, [this] { return queue.empty() && !writing; });
  }
};

Writer& writer() {
  static auto* w = new Writer;
  return *w;
}

std::atomic<long long> gGraceMs{10000};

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
      writer().put(Stream::Out, text);
      break;
    case ConsoleTarget::Stderr:
      writer().put(Stream::Err, text);
      break;
    case ConsoleTarget::Nowhere:
      break;
  }
}

bool drainConsole(std::chrono::milliseconds limit) { return writer().drain(limit); }
void setConsoleGrace(std::chrono::milliseconds limit) { gGraceMs.store(limit.count()); }
std::chrono::milliseconds consoleGrace() { return std::chrono::milliseconds(gGraceMs.load()); }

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

}  // namespace vantor::os
