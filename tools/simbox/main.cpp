// vantor-simbox: plays a box, its room server and a management API on
// loopback, as a scenario file describes. See README.md next to this file.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "certs.h"
#include "request_log.h"
#include "scenario.h"
#include "servers.h"

namespace {

namespace fs = std::filesystem;

// Turns the command line into a running set of servers, then serves until a signal or the end of
// the lifetime. The order in run() matters: certificates and log exist before the listeners, every
// port is bound before the scenario learns the numbers, and the scenario is resolved before a
// listener starts. The JSON line with the ports comes last, so whoever reads it can connect at
// once. A bad option or an exception ends the program with a message and status 2.
struct Options {
  std::string scenario;
  std::string workdir;
  std::string requests_log;
  std::string ca_dir;
  double lifetime = 600;
  long latency_ms = 0;
};

const char* const kUsage =
    "usage: vantor-simbox --scenario FILE.json [--workdir DIR] [--lifetime SECONDS] "
    "[--requests-log FILE] [--ca-dir DIR] [--latency-ms N]\n";

[[noreturn]] void usage_error(const std::string& what) {
  std::cerr << "vantor-simbox: " << what << "\n" << kUsage;
  std::exit(2);
}

// Takes "--name value" and "--name=value". The split is at the first '=', so a value may contain
// more of them. A repeated option overrides the earlier one.
Options parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      usage_error("missing value for " + arg);
    }
    if (arg == "--scenario") {
      o.scenario = value;
    } else if (arg == "--workdir") {
      o.workdir = value;
    } else if (arg == "--ca-dir") {
      o.ca_dir = value;
    } else if (arg == "--requests-log") {
      o.requests_log = value;
    } else if (arg == "--lifetime") {
      char* end = nullptr;
      o.lifetime = std::strtod(value.c_str(), &end);
      // Written as !(x > 0) so that NaN is refused too; *end catches trailing text such as "30s".
      if (value.empty() || *end || !(o.lifetime > 0) || o.lifetime > 86400)
        usage_error("--lifetime wants seconds between 0 and 86400");
    } else if (arg == "--latency-ms") {
      char* end = nullptr;
      o.latency_ms = std::strtol(value.c_str(), &end, 10);
      // strtol() clamps a number too large for long, which then fails the range check.
      if (value.empty() || *end || o.latency_ms < 0 || o.latency_ms > 60000)
        usage_error("--latency-ms wants milliseconds between 0 and 60000");
    } else {
      usage_error("unknown option " + arg);
    }
  }
  if (o.scenario.empty()) usage_error("--scenario is required");
  return o;
}

// Removes the temporary work directory this run made, whatever way it ends.
struct TempDir {
  // Stays empty when the user named a --workdir, so that directory is never removed.
  std::string path;
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

int run(const Options& opt, TempDir& temp) {
  simbox::Scenario scenario = simbox::Scenario::load(opt.scenario);

  std::string workdir = opt.workdir;
  if (workdir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "vantor-simbox-XXXXXX").string();
    // mkdtemp() replaces the X's in place, so pattern holds the real name afterwards. It is given
    // to temp only on success.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    workdir = temp.path = pattern;
  } else {
    fs::create_directories(workdir);
    workdir = fs::absolute(workdir).string();
  }
  const simbox::CertSet certs = simbox::CertSet::generate(workdir, opt.ca_dir);
  simbox::RequestLog log;
  if (!opt.requests_log.empty()) log.open(opt.requests_log);

  // Only this thread runs the context, so handlers never run at the same time.
  boost::asio::io_context ioc(1);
  simbox::Env env{ioc, scenario, log, certs, std::chrono::milliseconds(opt.latency_ms)};

  // Ports of "closed" servers are released at once; binding them last keeps
  // the system from handing the same number to one of our own listeners.
  std::map<std::string, std::unique_ptr<simbox::Listener>> listeners;
  for (bool closed_pass : {false, true}) {
    for (const auto& def : scenario.servers()) {
      if ((def.kind == "closed") != closed_pass) continue;
      const bool http_side = def.kind == "http" || def.kind == "https" || def.kind == "proxy";
      listeners[def.name] = http_side ? simbox::make_http_listener(env, def) : simbox::make_peer_listener(env, def);
    }
  }
  std::map<std::string, unsigned short> ports;
  nlohmann::ordered_json ready_ports = nlohmann::ordered_json::object();
  // Goes through the scenario again to list the ports in its order; the listeners map is sorted by
  // name.
  for (const auto& def : scenario.servers()) {
    ports[def.name] = listeners.at(def.name)->port();
    ready_ports[def.name] = ports[def.name];
  }
  scenario.resolve(ports);
  for (auto& [name, listener] : listeners) listener->start();

  boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&ioc](const boost::system::error_code& ec, int) {
    // An error means the wait was cancelled, not that a signal came.
    if (!ec) ioc.stop();
  });
  boost::asio::steady_timer lifetime(
      ioc, std::chrono::milliseconds(static_cast<long long>(opt.lifetime * 1000)));
  lifetime.async_wait([&ioc](const boost::system::error_code& ec) {
    if (!ec) ioc.stop();
  });

  nlohmann::ordered_json ready = {{"ports", ready_ports}, {"ca", certs.ca_path}, {"workdir", workdir}};
  // endl flushes, so a parent process reading through a pipe gets the line before run() blocks.
  std::cout << ready.dump() << std::endl;

  ioc.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const Options opt = parse_args(argc, argv);
  // Declared outside the try block, so the directory is removed after an exception too. The
  // std::exit() calls in parse_args(), which skip destructors, come before it exists.
  TempDir temp;
  try {
    return run(opt, temp);
  } catch (const std::exception& e) {
    std::cerr << "vantor-simbox: " << e.what() << std::endl;
    return 2;
  }
}
