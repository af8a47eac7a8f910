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
#include "process.h"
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

// A healthy box over plain HTTP (hosts, REST API, services, ports, a
// binary and two UDP echoes; no WebSocket address, which fails the same way
// in every run), a box whose service answers have the wrong shape (a run of
// it raises a failure), and a blackhole: a listener whose backlog is full, so every
// connect to it waits for its bound.
constexpr const char* kScenario = R"({
  "servers": [
    {"name": "http", "kind": "http"},
    {"name": "udp1", "kind": "udp", "mode": "echo"},
    {"name": "bin", "kind": "binary", "mode": "echo"},
    {"name": "hole", "kind": "blackhole"},
    {"name": "bad", "kind": "http"}
  ],
  "routes": [
    {"server": "http", "path": "/box/detect/check", "json": {"ret": 0}},
    {"server": "bad", "path": "/box/detect/check", "json": {"ret": 0}},
    {"server": "bad", "path": "/box/detect/check_service", "json": {"ret": null}},
    {"server": "http", "path": "/box/detect/check_service", "json": {"ret": 0}},
    {"server": "http", "path": "/box/detect/service_all_port",
     "json": {"box_lapis_port": 1, "udp_port": "${num:port:udp1}", "web_port": 3, "websocket_port": 4, "binary_port": 5}},
    {"server": "http", "path": "/box/detect/detect_service_port_all", "json": {"ret": 0}},
    {"server": "http", "path": "/sdkapi/v2/app/get_token", "json": {"token": "tok-of-the-healthy-run"}},
    {"server": "http", "path": "/sdk/config/serverinfo", "header": {"User-Agent": "SDK"},
     "json": {"room_server": {"protocol": "binary", "uri": "127.0.0.1:${port:bin}/"}}},
    {"server": "http", "path": "/sdk/config/serverinfo", "json": {"room_server": {"protocol": "wss", "uri": ""}}},
    {"server": "http", "path": "/box/detect/get_network_addr",
     "json": {"ret": 0, "data": {"/box/base/ip": ["127.0.0.1", "127.0.0.1"]}}}
  ]
})";

class Simbox {
 public:
  explicit Simbox(int latencyMs) {
    char tmpl[] = "/tmp/vantor-runs-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    std::ofstream(dir_ / "scenario.json") << kScenario;
    fs::create_directories(dir_ / "simbox");
    child_.start({VANTOR_SIMBOX_BIN, "--scenario", (dir_ / "scenario.json").string(), "--workdir",
                  (dir_ / "simbox").string(), "--lifetime", "120", "--latency-ms", std::to_string(latencyMs)},
                 e2e::baseEnvironment(), dir_.string(), (dir_ / "simbox.stderr").string());
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (child_.lines.empty() && !child_.outEof && std::chrono::steady_clock::now() < until) child_.pump(50ms);
    if (child_.lines.empty()) throw std::runtime_error("vantor-simbox gave no ready line");
    const auto ready = nlohmann::json::parse(child_.lines.front());
    for (auto& [name, port] : ready.at("ports").items()) ports_[name] = port.get<int>();
  }
  ~Simbox() {
    child_.stop(SIGTERM, 3s);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string url(const std::string& server) const { return "http://127.0.0.1:" + std::to_string(ports_.at(server)); }

 private:
  fs::path dir_;
  e2e::Child child_;
  std::map<std::string, int> ports_;
};

struct Outcome {
  std::chrono::steady_clock::time_point started, ended;
  std::string console;
  std::string log;  // the run's log lines
  results::RunResults results;
  bool timedOut = false;
  std::size_t credentials = 0;  // what the run's masking knows
  std::optional<std::string> raised;  // the failure the run raised
};

// A text several threads add to.
struct Text {
  std::mutex m;
  std::string text;
  void add(std::string_view t) {
    std::lock_guard lock(m);
    text += t;
  }
  std::string get() {
    std::lock_guard lock(m);
    return text;
  }
};

// One run as the program makes it, on the calling thread: its own tree,
// network, bound, credentials and log.
Outcome runBox(const std::string& host, std::optional<double> bound) {
  RunSetup setup;
  setup.config.HttpHost = host;
  setup.config.HttpsHost = host;
  setup.config.TestType = "ALL";
  setup.config.AccessKey = "ak";
  setup.config.SecretKey = "sk-of-each-run";
  setup.boundSeconds = bound;
  auto console = std::make_shared<Text>();
  auto log = std::make_shared<Text>();
  setup.console = [console](std::string_view text) { console->add(text); };
  setup.tree.log = log::Sink::capture([log](std::string_view line) { log->add(line); });
  Outcome out;
  out.started = std::chrono::steady_clock::now();
  std::optional<Run> run;
  run.emplace(std::move(setup));
  const Ending ending = run->execute();
  {
    os::SinkScope scope(ending.continueAt);
    awaitReportOut(10s);
  }
  if (ending.raised) out.raised = ending.raised->message;
  out.timedOut = ending.timedOut;
  out.results = run->tree().takeResults();
  out.credentials = run->secrets()->size();
  run.reset();  // what a reader still holds ends with the run
  out.ended = std::chrono::steady_clock::now();
  out.console = console->get();
  out.log = log->get();
  return out;
}

// A log as runs compare: the lines without their prefix (time, place).
std::string linesOf(const std::string& log) {
  std::string out;
  for (std::size_t at = 0; at < log.size();) {
    auto end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    const auto release = line.find("[release]");
    out += (release == std::string::npos ? line : line.substr(release)) + "\n";
    at = end + 1;
  }
  return out;
}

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
