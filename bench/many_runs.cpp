// Many runs one after another in one process, as a long-lived process
// makes them, against a real vantor-simbox: the heap in use (and threads,
// open descriptors) after each stretch of runs. A run must leave nothing
// behind: after the first few the figures stay flat.
//
//   build/many_runs_bench [RUNS]      (default 1000)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/memory.h"
#include "run_fixture.h"
#include "util/workers.h"

namespace {

using namespace vantor;

long threadsNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

long fdsNow() {
  long n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
  os::shareHeapsBetweenThreads();  // as the program does
  auto simbox = std::make_unique<run::Simbox>(0);
  std::printf("| runs | heap in use | threads | open descriptors | checks of the last run |\n|---|---|---|---|---|\n");
  for (int i = 1; i <= runs; ++i) {
    const run::Outcome out = run::runBox(simbox->url("http"), std::nullopt);
    if (i == 1 || i == 5 || i == 10 || i % 100 == 0 || i == runs) {
      const struct mallinfo2 m = mallinfo2();
      std::printf("| %d | %.1f KiB | %ld | %ld | %zu |\n", i, (m.uordblks + m.hblkhd) / 1024.0, threadsNow(),
                  fdsNow(), out.results.checks.size());
      std::fflush(stdout);
    }
  }
  simbox.reset();
  // Ended as it stands: what a heap profiler finds still held is what the
  // runs left (no static destructor frees it first).
  std::fflush(stdout);
  std::_Exit(0);
}
