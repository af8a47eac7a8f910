// The program's console output, line by line as it comes, against the
// expected transcript (stepMismatch in case_file.cpp: the text, and the gaps
// between lines where it bounds them); signals are sent where the
// transcript says. With stdout-unread, nothing is read from the console:
// the program has to end by itself all the same.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <regex>
#include <sstream>

#include "case_run.h"

namespace vantor::e2e {

using namespace std::chrono_literals;

namespace {

constexpr auto kHandlerWait = 20s;  // until the program takes a signal
constexpr auto kQuietBeforeSignal = 300ms;
// Under wine a program that has printed nothing yet may still be starting
// (wine's own start-up takes a good part of a second, more with other cases
// running beside it): a signal is then sent no earlier than this after its
// start.
constexpr auto kWineStartBeforeSignal = 5s;
constexpr auto kDrainAfterExit = 2s;  // output still in flight once the program ended
// Once the transcript's last step is done (its last line read, its last
// signal sent) the program ends within this, unless the case gives its own
// `exit-within`: its last words are out, and what is left is writing them.
constexpr double kExitWithinDefault = 5;
// How often the end of a program whose standard output is left unread is
// looked for: the resolution of the time it ran.
constexpr auto kUnreadPoll = 10ms;

// Seconds to the millisecond, rounded up (a time over a bound never reads
// as the bound itself).
std::string millisUp(double seconds) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(3) << std::ceil(seconds * 1000) / 1000;
  return s.str();
}

const std::regex kTraceFrame(R"(^ ?\d+# )");

}  // namespace

// Waits until the program has written `n` lines; false on end of output or time-out.
bool CaseRun::waitLines(size_t n) {
  while (diag_.lines.size() < n) {
    if (diag_.outEof || Clock::now() >= deadline_) return false;
    if (diag_.exited && Clock::now() - diag_.exitedAt > kDrainAfterExit) return false;
    diag_.pump(deadline_ - Clock::now());
  }
  return true;
}

// Walks the expected items as the output comes; reports the first difference.
bool CaseRun::matchTranscript() {
  size_t pos = 0;  // next actual line
  for (size_t i = 0; i < expected_.size(); ++i) {
    const Item& item = expected_[i];
    if (item.kind == Item::Line || item.kind == Item::Unordered) {
      size_t n = item.lines.size();
      if (!waitLines(pos + n))
        return fail(i, pos,
                    diag_.outEof || diag_.exited
                        ? "the output ended early"
                        : "no such output within the case timeout (" + std::to_string(timeout_) + " s)");
      if (auto why = stepMismatch(item, diag_.lines, diag_.lineReadAt, pos)) return fail(i, pos, *why);
      pos += n;
    } else if (item.kind == Item::Trace) {
      // A stack trace: frame lines "N# ...", then the empty line that ends it.
      size_t frames = 0;
      for (;;) {
        if (!waitLines(pos + 1)) return fail(i, pos, "the stack trace did not end with an empty line");
        const std::string& l = diag_.lines[pos];
        if (l.empty()) break;
        if (!std::regex_search(l, kTraceFrame)) return fail(i, pos, "not a stack frame: " + shown(l));
        ++frames;
        ++pos;
      }
      if (frames == 0) return fail(i, pos, "a stack trace without frames");
      ++pos;
    } else if (!sendSignal(item)) {
      return fail(
          i, pos,
          "could not send " + item.directive + ": the program " +
              (diag_.exited ? "had ended (" + diag_.describeEnd() + ")" : "had no handler for it in time"));
    }
  }
  const auto lastStep = Clock::now();
  while (!diag_.checkExited() && Clock::now() < deadline_) diag_.pump(deadline_ - Clock::now());
  if (!diag_.exited)
    return fail(expected_.size(), pos,
                "the program did not end within the case timeout (" + std::to_string(timeout_) + " s)");
  // (a case that expects no output at all has no last step but the start)
  const double bound = exitWithin_.value_or(expected_.empty() ? timeout_ : kExitWithinDefault);
  if (const double took = std::chrono::duration<double>(diag_.exitedAt - lastStep).count(); took > bound)
    return fail(expected_.size(), pos,
                "the program ended " + millisUp(took) + " s after the transcript's last step; expected it within " +
                    secondsText(bound) + " s (exit-within)");
  for (auto until = Clock::now() + kDrainAfterExit;
       !(diag_.outEof && diag_.errEof) && Clock::now() < until;)
    diag_.pump(until - Clock::now());
  // Standard output that holds the JSON document is read whole by the json check.
  if (!stdoutIsJson_ && diag_.lines.size() != pos)
    return fail(expected_.size(), pos, "unexpected output after the last expected line");
  return true;
}

// stdout-unread: standard output is a pipe nobody reads while the program
// runs, like a console nobody looks at; once the pipe is full (64 KiB on
// Linux) every further write to it blocks. The program still has to end by
// itself, within the case timeout, and within ends-within seconds of its
// start when the case gives them. Standard error is read as usual; what
// is left in the pipe at the end is thrown away.
bool CaseRun::awaitUnreadEnd(const UnreadStdout& unread) {
  while (!diag_.checkExited() && Clock::now() < deadline_)
    diag_.pump(std::min<Clock::duration>(deadline_ - Clock::now(), kUnreadPoll));
  if (!diag_.exited) {
    const long waiting = diag_.unreadBytes(), capacity = diag_.pipeCapacity();
    diag_.stop(SIGKILL, 0ms);
    std::ostringstream m;
    m << file_.filename().string()
      << ": with its standard output unread, the program did not end within the case timeout (" << timeout_
      << " s); killed now";
    if (waiting >= 0 && capacity > 0) {
      m << "\n" << waiting << " bytes of its standard output were waiting in the pipe, which holds " << capacity;
      if (waiting >= capacity) m << ": the pipe was full, every further write to it blocked";
    }
    m << stderrNote() << "\n" << logTail() << simboxStderr();
    ADD_FAILURE_AT(file_.c_str(), 1) << m.str() << "--- working directory kept: " << root_.string();
    return false;
  }
  const double ran = std::chrono::duration<double>(diag_.exitedAt - diag_.startedAt).count();
  ::testing::Test::RecordProperty("stdout_unread_ran_seconds", millisUp(ran));
  std::cout << "[   ran    ] " << file_.filename().string() << ": " << millisUp(ran)
            << " s from start to exit, standard output unread" << std::endl;
  diag_.discardOutput(kDrainAfterExit);
  for (auto until = Clock::now() + kDrainAfterExit; !diag_.errEof && Clock::now() < until;)
    diag_.pump(until - Clock::now());
  if (unread.endsWithin && ran > *unread.endsWithin)
    ADD_FAILURE_AT(file_.c_str(), 1) << file_.filename().string()
                                     << ": with its standard output unread, the program ran " << millisUp(ran)
                                     << " s from start to exit; expected it to end within "
                                     << secondsText(*unread.endsWithin) << " s" << stderrNote();
  return true;
}

bool CaseRun::sendSignal(const Item& item) {
  // Under wine every process has the loader's own handlers, so whether the
  // program itself listens cannot be read from outside: wait for the
  // output to settle instead (the program subscribes right after a line),
  // and, for a program that has printed nothing, to be well past its start.
  if (item.now || onWindows()) {
    auto quietSince = Clock::now();
    const bool silentSoFar = diag_.out.empty() && diag_.lines.empty();
    const auto notBefore = onWindows() && silentSoFar ? diag_.startedAt + kWineStartBeforeSignal : Clock::now();
    while (Clock::now() - quietSince < kQuietBeforeSignal || Clock::now() < notBefore) {
      if (diag_.exited || Clock::now() >= deadline_) return false;
      const auto now = Clock::now();
      if (diag_.pump(std::max({kQuietBeforeSignal - (now - quietSince), notBefore - now, Clock::duration(1ms)})))
        quietSince = Clock::now();
    }
  } else {
    const auto until = std::min(deadline_, Clock::now() + kHandlerWait);
    while (!catchesSignal(diag_.pid, item.sig)) {
      if (diag_.exited || Clock::now() >= until) return false;
      diag_.pump(10ms);
    }
  }
  if (diag_.checkExited()) return false;
  kill(diag_.pid, item.sig);
  return true;
}

// Reports a transcript mismatch at expected item `item` / actual line `pos`.
bool CaseRun::fail(size_t item, size_t pos, const std::string& why) {
  // A little more output often explains the difference.
  for (auto quiet = Clock::now(); Clock::now() - quiet < 300ms && !diag_.outEof;)
    if (diag_.pump(100ms)) quiet = Clock::now();
  const std::string state = diag_.checkExited() ? diag_.describeEnd() : "still running, killed now";
  diag_.stop(SIGKILL, 0ms);

  std::ostringstream m;
  m << file_.filename().string() << ": " << why << "\n--- expected\n";
  size_t line = 0;
  for (size_t i = 0; i < expected_.size(); ++i) {
    const Item& it = expected_[i];
    const char* mark = i == item ? ">" : " ";
    if (it.kind == Item::Trace) m << mark << "       @@trace\n";
    if (it.kind == Item::Signal) m << mark << "       " << it.directive << "\n";
    if (it.kind == Item::Unordered) m << mark << "       @@unordered " << it.lines.size() << "\n";
    if (it.after) m << mark << "       @@after " << secondsText(*it.after) << "\n";
    if (it.within) m << mark << "       @@within " << secondsText(*it.within) << "\n";
    for (auto& l : it.lines) m << mark << std::setw(5) << ++line << "  " << printable(l) << "\n";
  }
  if (item >= expected_.size()) m << ">       (end)\n";
  // With gaps expected, each line also shows the seconds since the one before it.
  const bool gaps =
      std::any_of(expected_.begin(), expected_.end(), [](const Item& it) { return it.after || it.within; });
  m << "--- actual (" << state << (gaps ? "; +seconds since the line before" : "") << ")\n";
  for (size_t i = 0; i < diag_.lines.size(); ++i) {
    m << (i == pos ? ">" : " ") << std::setw(5) << i + 1 << "  ";
    if (gaps) {
      std::ostringstream since;
      if (i > 0)
        since << "+" << std::fixed << std::setprecision(3)
              << std::chrono::duration<double>(diag_.lineReadAt[i] - diag_.lineReadAt[i - 1]).count();
      m << std::setw(8) << since.str() << "  ";
    }
    m << printable(diag_.lines[i]) << "\n";
  }
  if (pos >= diag_.lines.size()) m << ">       (end)\n";
  if (!diag_.err.empty()) m << "--- stderr\n" << diag_.err << (diag_.err.back() == '\n' ? "" : "\n");
  m << logTail() << simboxStderr();
  ADD_FAILURE_AT(file_.c_str(), 1) << m.str() << "--- working directory kept: " << root_.string();
  return false;
}

}  // namespace vantor::e2e
