// Runs as values: two box runs at once in one process against a real
// vantor-simbox, each with its own tree, network, bound and credentials.
// The bounded run against a box that never answers times out; the healthy
// run beside it reads exactly as it does alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "os/console.h"
#include "os/system_network.h"
#include "run_fixture.h"
#include "results/run_tree.h"
#include "run/background.h"
#include "run/run_bound.h"
#include "run/run.h"
#include "run/runs.h"
#include "log/log.h"
#include "util/failure.h"
#include "util/workers.h"

namespace vantor::run {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The checks as a reader compares them: everything but the times.
std::string checksOf(const results::RunResults& r) {
  std::string out;
  for (const auto& c : r.checks)
    out += c.section + " | " + c.label + " | " + c.address + " | " + (c.verdict == results::Verdict::Passed ? "passed" : "failed") +
           " | " + std::string(results::failureKindName(c.kind)) + " | " + c.detail + " | " + c.line + "\n";
  return out;
}

TEST(TwoRuns, ABoundedRunBesideAHealthyOneStopsOnlyItself) {
  Simbox simbox(250);  // every answer takes 250 ms: a healthy run lasts over a second
  const Outcome alone = runBox(simbox.url("http"), std::nullopt);
  ASSERT_GE(alone.results.passed, 20u) << checksOf(alone.results);

  // The healthy run starts a little after the bounded one, whose bound
  // passes while the healthy run is at work.
  std::optional<Outcome> bounded, healthy;
  std::thread a([&] { bounded = runBox(simbox.url("hole"), 1.0); });
  std::this_thread::sleep_for(300ms);
  std::thread b([&] { healthy = runBox(simbox.url("http"), std::nullopt); });
  a.join();
  b.join();
  // (the case is only one if the bound passed while the healthy run was at
  // work: it started before, and a run alone lasts long enough to be still
  // at it then)
  ASSERT_LT(healthy->started, bounded->started + 1s);
  ASSERT_GT(alone.ended - alone.started, 1s + 300ms) << "a run is over too soon for the bound to meet it";

  EXPECT_EQ(checksOf(healthy->results), checksOf(alone.results));
  EXPECT_EQ(healthy->console, alone.console);
  EXPECT_FALSE(healthy->timedOut);
  // the healthy run learned the token (and knows its secret key); the
  // bounded one learned nothing
  EXPECT_EQ(healthy->credentials, alone.credentials);
  EXPECT_EQ(bounded->credentials, 1u);

  EXPECT_TRUE(bounded->timedOut);
  ASSERT_FALSE(bounded->results.checks.empty());
  for (const auto& c : bounded->results.checks) {
    if (c.verdict != results::Verdict::Failed) continue;
    EXPECT_EQ(results::failureKindName(c.kind), std::string("timed-out")) << c.label << ": " << c.detail;
  }
  EXPECT_GE(bounded->results.failed, 1u);
  EXPECT_EQ(bounded->console.find(simbox.url("http")), std::string::npos);
  EXPECT_EQ(healthy->console.find(simbox.url("hole")), std::string::npos);
  // each run's log is its own: the same lines as alone, none of the other's
  EXPECT_EQ(linesOf(healthy->log), linesOf(alone.log));
  EXPECT_NE(bounded->log.find(simbox.url("hole")), std::string::npos);
  EXPECT_EQ(bounded->log.find(simbox.url("http")), std::string::npos);
  EXPECT_EQ(healthy->log.find(simbox.url("hole")), std::string::npos);
}

// A run that raises a failure (a service answer of the wrong shape) beside
// a healthy one: the failure ends the run that raised it, and the healthy
// run reads as it does alone.
TEST(TwoRuns, AFailureRaisedInOneRunEndsOnlyThatRun) {
  Simbox simbox(250);
  const Outcome alone = runBox(simbox.url("http"), std::nullopt);
  ASSERT_FALSE(alone.raised) << *alone.raised;
  std::optional<Outcome> failing, healthy;
  std::thread b([&] { healthy = runBox(simbox.url("http"), std::nullopt); });
  std::this_thread::sleep_for(300ms);
  std::thread a([&] { failing = runBox(simbox.url("bad"), std::nullopt); });
  a.join();
  b.join();
  ASSERT_LT(failing->ended, healthy->ended) << "the failure came after the healthy run: no case";
  ASSERT_TRUE(failing->raised);
  EXPECT_NE(failing->raised->find("interface conversion"), std::string::npos) << *failing->raised;
  EXPECT_FALSE(healthy->raised);
  EXPECT_EQ(checksOf(healthy->results), checksOf(alone.results));
  EXPECT_EQ(healthy->console, alone.console);
  EXPECT_EQ(healthy->console.find("interface conversion"), std::string::npos);
  EXPECT_EQ(linesOf(healthy->log), linesOf(alone.log));
  EXPECT_EQ(healthy->log.find(simbox.url("bad")), std::string::npos);
}

// The console is one reader of a run: a run without one makes the same
// records, lines included (the text each check's line would show).
TEST(TwoRuns, ARunWithoutAConsoleMakesTheSameRecords) {
  Simbox simbox(0);
  const Outcome shown = runBox(simbox.url("http"), std::nullopt);
  const Outcome unseen = runBox(simbox.url("http"), std::nullopt, false);
  ASSERT_GE(shown.results.passed, 20u) << checksOf(shown.results);
  EXPECT_EQ(checksOf(unseen.results), checksOf(shown.results));
  EXPECT_TRUE(unseen.console.empty());
  EXPECT_EQ(linesOf(unseen.log), linesOf(shown.log));
}

// What the process holds: its threads but the kept workers (the process's
// own, which stay for the next checks whichever run has them, up to their
// cap), and its open descriptors.
std::pair<long, long> processHold() {
  long threads = -1;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) threads = std::stol(line.substr(8));
  long fds = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++fds;
  }
  return {threads - static_cast<long>(util::workersStarted()), fds};
}

// Runs one after another, as a long-lived process makes them: each run
// leaves the threads (the kept workers aside) and descriptors as it found
// them, and its credentials go with it.
TEST(ManyRuns, ThirtyRunsLeaveTheProcessAsTheyFoundIt) {
  Simbox simbox(0);
  const Outcome first = runBox(simbox.url("http"), std::nullopt);
  ASSERT_GE(first.results.passed, 20u) << checksOf(first.results);
  std::this_thread::sleep_for(200ms);  // a reader's thread that is ending
  const auto warm = processHold();
  for (int i = 2; i <= 30; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const Outcome run = runBox(simbox.url("http"), std::nullopt);
    ASSERT_EQ(checksOf(run.results), checksOf(first.results));
    EXPECT_EQ(run.credentials, first.credentials);  // its own only, not the earlier runs'
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(processHold(), warm) << "threads, open descriptors";
}

}  // namespace
}  // namespace vantor::run
