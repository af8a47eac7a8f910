#pragma once
// Child processes (the program under test and vantor-simbox): started in
// their own process group with piped output, watched without blocking, and
// stopped with their whole group.

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "common.h"

namespace vantor::e2e {

struct Child {
  pid_t pid = -1;
  int outFd = -1, errFd = -1;
  std::string out, err;            // raw bytes as received
  std::vector<std::string> lines;  // complete stdout lines, log prefixes rewritten
  // Per line of `lines`: when it arrived, that is when the read that
  // completed it returned (the lines of one read share the time).
  std::vector<Clock::time_point> lineReadAt;
  size_t consumed = 0;             // bytes of `out` already split into `lines`
  Clock::time_point lastOutRead;   // when the latest read of stdout returned (data or end)
  bool outEof = false, errEof = false;
  bool exited = false;
  Clock::time_point startedAt;
  Clock::time_point exitedAt;
  siginfo_t info{};
  bool countThreads = false;  // sample the thread count at every pump
  // False: standard output is still a pipe, but nobody reads it while the
  // process runs (pump() takes standard error only); once it has ended,
  // discardOutput() empties the pipe.
  bool readOut = true;
  long peakThreads = 0;
  ~Child();

  // Starts `argv` in its own process group, cwd `dir`, stdin /dev/null,
  // stdout piped, stderr piped or appended to `errFile`. It is killed if this
  // process dies first.
  void start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
             const std::string& errFile = "");

  // Notices the end of the process without reaping it: while the zombie
  // exists its id (and process group id) cannot be reused.
  bool checkExited();

  // Waits up to `timeout` (at most 50 ms, so that the end of the process is
  // noticed even while someone else holds the pipes) for output and takes
  // what is there; true if anything came.
  bool pump(Clock::duration timeout);

  long threadCount() const;
  // Standard output left unread: the bytes waiting in the pipe and what it
  // holds at most (-1 when they cannot be read).
  long unreadBytes() const;
  long pipeCapacity() const;
  // Reads standard output and throws it away, until its end or for `upTo`
  // at most.
  void discardOutput(Clock::duration upTo);
  // Splits what `out` holds into `lines`; a line it completes was read at `lastOutRead`.
  void splitOutput();
  void addLine(const std::string& line, Clock::time_point readAt);

  // Sends `first` to the process, gives it `grace` to end, then kills the
  // whole process group and reaps the process.
  void stop(int first, Clock::duration grace);

  std::string describeEnd() const;
};

// Whether the process has a handler for `sig` (the SigCgt mask).
bool catchesSignal(pid_t pid, int sig);

// This process's environment without the proxy and certificate variables.
std::vector<std::string> baseEnvironment();

// Sets NAME=value in `env`, or removes NAME when there is no value.
void setEnv(std::vector<std::string>& env, const std::string& name, const std::optional<std::string>& value);

}  // namespace vantor::e2e
