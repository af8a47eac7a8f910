#pragma once
// Runs against a real vantor-simbox, as the program makes them: what the
// two-run tests and the many-runs benchmark share.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/log.h"
#include "os/console.h"
#include "process.h"
#include "results/run_tree.h"
#include "run/background.h"
#include "run/run.h"

namespace vantor::run {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A healthy box over plain HTTP (hosts, REST API, services, ports, a
// binary and two UDP echoes; no WebSocket address, which fails the same way
// in every run), a box whose service answers have the wrong shape (a run of
// it raises a failure), and a blackhole: a listener whose backlog is full, so every
// connect to it waits for its bound.
inline constexpr const char* kScenario = R"({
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
// network, bound, credentials and log (and a console, unless without).
inline Outcome runBox(const std::string& host, std::optional<double> bound, bool withConsole = true) {
  RunSetup setup;
  setup.config.HttpHost = host;
  setup.config.HttpsHost = host;
  setup.config.TestType = "ALL";
  setup.config.AccessKey = "ak";
  setup.config.SecretKey = "sk-of-each-run";
  setup.boundSeconds = bound;
  auto console = std::make_shared<Text>();
  auto log = std::make_shared<Text>();
  if (withConsole) setup.console = [console](std::string_view text) { console->add(text); };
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

// A log as runs compare: its lines without their prefix (time, place),
// sorted (checks that run at the same time log as they go).
inline std::string linesOf(const std::string& log) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size();) {
    auto end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    const auto release = line.find("[release]");
    lines.push_back(release == std::string::npos ? line : line.substr(release));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace vantor::run
