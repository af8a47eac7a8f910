#pragma once
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace vantor::log {
class Sink;
}

namespace vantor::os {

// Writes text plus a line break to standard output with one write, so lines
// from several threads never mix and a pipe sees every line at once.
void printLine(std::string_view text);

// Writes a text that already ends the way it should (log lines) with one write.
// While this thread has a console sink, the text goes to the sink instead.
void writeStdout(std::string_view text);

// The console text now, whatever the thread's sink: to standard output,
// or where setConsoleTarget sent it. It is queued for the console's one
// writer thread, which writes the texts in the order they were handed over:
// whoever hands text over never waits for the console (a terminal that is
// slow, a pipe that nobody reads).
void writeStdoutNow(std::string_view text);

// Waits, at most `limit`, until every console text handed over so far has
// been written. True when it has.
bool drainConsole(std::chrono::milliseconds limit);
// How long the program's end (exitProcess) waits for the console text still
// queued; 10 s unless set.
void setConsoleGrace(std::chrono::milliseconds limit);
std::chrono::milliseconds consoleGrace();

// Where the console text goes: standard output (the default), standard
// error (standard output then carries a machine-readable document), or
// nowhere (a monitoring system reads only what the program writes itself).
enum class ConsoleTarget { Stdout, Stderr, Nowhere };
void setConsoleTarget(ConsoleTarget target);

// The bytes to standard output or standard error now, whatever the console
// target and the thread's sink.
enum class Stream { Out, Err };
void writeNow(Stream stream, std::string_view text);

// Where a thread's console text goes instead of standard output (the report
// puts the text of checks that run at the same time in order through it).
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void write(std::string_view text) = 0;
  // Where the log lines of the thread whose sink this is go (its run's);
  // nullptr: the process's.
  virtual log::Sink* logSink() const { return nullptr; }
};

// This thread's sink; nullptr when its text goes straight out.
std::shared_ptr<ConsoleSink> currentSink();
// Replaces this thread's sink (nullptr: straight out); the previous one is let go.
void setSink(std::shared_ptr<ConsoleSink> sink);

// Sets this thread's sink for a scope and puts the previous one back after:
// a thread started for a check takes the starting thread's sink with it.
class SinkScope {
 public:
  explicit SinkScope(std::shared_ptr<ConsoleSink> sink);
  ~SinkScope();
  SinkScope(const SinkScope&) = delete;
  SinkScope& operator=(const SinkScope&) = delete;

 private:
  std::shared_ptr<ConsoleSink> previous_;
};

// Operands joined by exactly one space, then a line break.
void printOperands(std::initializer_list<std::string_view> operands);

// A filter every printLine / printOperands line passes through before it is
// written (the program hides credentials with it). None by default.
using LineFilter = std::string (*)(std::string_view);
void setLineFilter(LineFilter filter);

}  // namespace vantor::os
