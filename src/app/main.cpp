#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "app/options.h"
#include "probes/net.h"
#include "os/system_network.h"
#include "config/config.h"
#include "log/log.h"
#include "os/args.h"
#include "net/connection_limit.h"
#include "os/console.h"
#include "os/memory.h"
#include "util/workers.h"
#include "os/files.h"
#include "os/signals.h"
#include "os/stacktrace.h"
#include "report/console_report.h"
#include "report/html_report.h"
#include "results/records.h"
#include "results/run_tree.h"
#include "report/writers.h"
#include "run/background.h"
#include "run/run_bound.h"
#include "run/run.h"
#include "run/runs.h"
#include "util/failure.h"
#include "util/mask.h"
#include "util/text.h"

namespace {

using namespace vantor;

// `signals` took them from before the run's files were written: one that
// came meanwhile ends the wait at once.
void waitAndReport(os::SignalHold& signals) {
  report::signalReceived(signals.wait());
  // The report's last lines may wait on a probe's reader that is ending.
  run::awaitReportOut(std::chrono::seconds(2));
}

// host[:port] of a URL: who a run's metrics are about.
std::string authorityOf(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  const auto end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The credentials a console line hides: those of the run whose place the
// writing thread writes into.
std::string consoleLine(std::string_view line) {
  const util::Secrets* secrets = nullptr;
  if (auto place = results::currentPlace()) secrets = place->tree().options().secrets.get();
  return util::visible(util::mask(line, secrets));
}

class Program {
 public:
  explicit Program(app::Options o) : opt_(std::move(o)) {}

  [[noreturn]] void run() {
    if (opt_.documentOnStdout()) os::setConsoleTarget(os::ConsoleTarget::Stderr);
    if (opt_.plugin) os::setConsoleTarget(os::ConsoleTarget::Nowhere);
    // A bounded run ends within its bound and a short grace, whether the
    // console takes its text or not.
    if (opt_.endWithChecks()) os::setConsoleGrace(std::chrono::seconds(2));
    info_.version = app::version();
    info_.started = std::chrono::system_clock::now();

    run::RunSetup setup;
    // The configuration's errors are the run's first lines.
    const std::vector<std::string> configErrors = config::Init(opt_.configPath, setup.config);
    setup.console = [](std::string_view text) { os::writeStdoutNow(text); };
    setup.tree = results::RunTree::Options{.showWhy = opt_.why, .keepRecords = keepsRecords(), .log = log::processSink()};
    setup.boxes = opt_.boxes;
    setup.boxesAtOnce = opt_.jobs;
    // A monitoring system gives a check 60 s by default: a plugin run
    // without a bound of its own ends before that.
    setup.boundSeconds = opt_.timeoutSeconds;
    if (opt_.plugin && !setup.boundSeconds) setup.boundSeconds = app::kPluginTimeoutSeconds;
    run_ = std::make_unique<run::Run>(std::move(setup));
    os::setSink(run_->root());
    info_.secrets = run_->secrets();
    const config::ServerConfigRecord& c = run_->config();

    for (const std::string& e : configErrors) os::printLine(e);
    const std::optional<std::string> configError =
        configErrors.empty() ? std::nullopt : std::optional<std::string>(configErrors.front());
    info_.mode = c.IsCluster ? "cluster" : "box";
    if (!c.IsCluster) info_.testType = c.TestType;
    info_.httpHost = c.HttpHost;
    info_.httpsHost = c.HttpsHost;
    info_.identity = authorityOf(!c.HttpsHost.empty() ? c.HttpsHost : c.HttpHost);
    info_.metricLabels = opt_.metricLabels;
    if (c.IsCluster) info_.boxes = opt_.boxes;
    if (configError && opt_.endWithChecks()) {
      info_.failure = *configError;
      finish(3);
    }
    // Refused before anything is dialled, and ended as a run that could
    // not be made: the plugin line, the documents, the line on standard error.
    if (opt_.endWithChecks() && !c.IsCluster && !c.Echo && (c.TestType == "WEBSOCKET" || c.TestType == "BINARY")) {
      info_.failure =
          "a hold test (Echo false) keeps its connection until it is ended; "
          "run it without --no-wait, --plugin and --timeout";
      finish(3);
    }
    (void)log::Init(c.LogLevel, opt_.logDir.value_or(c.LogPath), "vantor", config::LogFlag, c.LogOutToStd);
    // A log folder given on the command line is one the operator wants a
    // log in: a run without it is one that could not be made.
    if (opt_.logDir) {
      if (const auto why = log::fileLoggerError()) {
        info_.failure = "--log-dir " + *opt_.logDir + ": " + *why;
        if (opt_.endWithChecks()) finish(3);
        os::printLine("vantor-diag: " + *info_.failure);
      }
    }

    const run::Ending ending = run_->execute();
    // What follows the report (a signal's line) goes where it ended.
    os::setSink(ending.continueAt);
    if (ending.raised) {
      info_.failure = ending.raised->message;
      info_.trace = ending.raised->trace;
    } else if (!ending.unknownBoxes.empty()) {
      unknownBoxesChosen(ending.unknownBoxes);
    }
    if (opt_.endWithChecks()) {
      if (ending.raised) finish(3);
      run::awaitReportOut(std::chrono::seconds(2));
      finish(ending.end == run::RunEnd::Nothing ? 3 : -1);
    }
    // Nothing else can be checked without the REST API; the report stays on
    // screen until the operator ends the program (no signal is taken).
    if (!ending.raised && ending.end == run::RunEnd::RestApiDown) {
      writeFiles();
      os::blockForever();
    }
    // The report is out: the operator may end the program now, but the
    // files are written first.
    os::SignalHold signals;
    writeFiles();
    waitAndReport(signals);
    os::exitProcess(0);
  }

 private:
  // --box named a code the box list does not hold: the run cannot say
  // what was asked of it. The boxes it knows were checked; it ends now, with
  // status 3, in every mode.
  [[noreturn]] void unknownBoxesChosen(const std::vector<std::string>& codes) {
    std::string list;
    for (const auto& code : codes) list += (list.empty() ? "" : ", ") + code;
    info_.failure = "--box " + list + ": not in the cluster's box list";
    run::awaitReportOut(std::chrono::seconds(2));
    os::drainConsole(os::consoleGrace());
    os::writeNow(os::Stream::Err, "vantor-diag: " + util::visible(*info_.failure) + "\n");
    failureSaid_ = true;
    finish(3);
  }

  // The machine-readable outputs of the run so far. The files are written
  // first, each as it is made; what goes to standard output or error (a
  // document, why a file could not be written) follows the console text
  // still queued, which gets its grace first.
  void writeFiles() {
    if (!opt_.jsonPath && !opt_.metricsPath && !opt_.htmlPath && !opt_.summaryLine) {
      endInfo();
      return;  // no document
    }
    writeFiles(run_->tree().takeResults());  // nothing reads them after
  }
  void writeFiles(const results::RunResults& run) {
    endInfo();
    // A box the box list names twice is in the documents once (two series
    // of one identity are dropped by a monitoring system).
    std::optional<results::RunResults> firstOnly;
    if (!run.repeats.empty()) firstOnly = results::firstOccurrences(run);
    const results::RunResults& results = firstOnly ? *firstOnly : run;
    struct Document {
      const std::optional<std::string>& path;
      const char* option;
      os::Producer produce;
    };
    const Document documents[] = {
        {opt_.jsonPath, "--json", [&](const auto& put) { report::jsonReport(info_, results, put); }},
        {opt_.metricsPath, "--metrics", [&](const auto& put) { report::metricsReport(info_, results, put); }},
        {opt_.htmlPath, "--html", [&](const auto& put) { put(report::htmlReport(info_, results, nonce())); }},
    };
    std::string toStderr;
    bool toStdout = false;
    for (const auto& d : documents) {
      if (!d.path) continue;
      if (*d.path == "-") {
        toStdout = true;
        continue;
      }
      std::string error;
      if (!os::replaceFile(*d.path, d.produce, error)) {
        toStderr += std::string("vantor-diag: ") + d.option + ": " + error + "\n";
        if (!info_.outputError) info_.outputError = std::string(d.option) + ": " + error;
      }
    }
    // --summary-line: the status line, for a journal (after why a file
    // could not be written, which it counts)
    if (opt_.summaryLine) toStderr += "vantor-diag: " + report::pluginReport(info_, results).front() + "\n";
    if (!toStdout && toStderr.empty()) return;
    os::drainConsole(os::consoleGrace());
    for (const auto& d : documents)
      if (d.path && *d.path == "-") d.produce([](std::string_view piece) { os::writeNow(os::Stream::Out, piece); });
    if (!toStderr.empty()) os::writeNow(os::Stream::Err, toStderr);
  }

  void endInfo() {
    info_.ended = std::chrono::system_clock::now();
    info_.timedOut = run_->tree().timedOut();
  }

  // Whether anything after the checks reads their records: a document, the
  // plugin lines, a run scoped to some boxes. Otherwise the exit status
  // needs only their counts.
  bool keepsRecords() const {
    return opt_.jsonPath || opt_.metricsPath || opt_.htmlPath || opt_.plugin || opt_.summaryLine || !opt_.boxes.empty();
  }

  // A fresh value for the page's one script (its Content-Security-Policy
  // lets nothing else run).
  static std::string nonce() {
    std::random_device random;
    std::string out;
    for (int i = 0; i < 4; ++i) {
      char buf[9];
      std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(random()));
      out += buf;
    }
    return out;
  }

  // Ends the run with the monitoring-plugin status (`status` -1: from the
  // checks).
  [[noreturn]] void finish(int status) {
    // The exit status alone needs the counts; the documents, the plugin
    // lines and a run scoped to some boxes read the records.
    const results::RunResults results = keepsRecords() ? run_->tree().takeResults() : run_->tree().results(false);
    writeFiles(results);
    if (status < 0) status = report::exitStatus(info_, results);
    if (opt_.plugin) {
      std::string text;
      for (const auto& line : report::pluginReport(info_, results)) text += line + "\n";
      os::drainConsole(os::consoleGrace());
      os::writeNow(os::Stream::Out, text);
    }
    if (info_.outputError) status = 3;
    // Where the console goes nowhere (a timer, cron), standard error still
    // says why the run could not be made: one line, after the report.
    if (info_.failure && !failureSaid_) {
      std::string why = util::mask(*info_.failure, run_->secrets());
      for (char& ch : why)
        if (ch == '\n') ch = ' ';
      os::drainConsole(os::consoleGrace());
      os::writeNow(os::Stream::Err, "vantor-diag: the run could not be made: " + util::visible(why) + "\n");
    }
    os::exitProcess(status);
  }

  app::Options opt_;
  bool failureSaid_ = false;  // standard error already named the failure
  report::RunInfo info_;
  std::unique_ptr<run::Run> run_;  // never destroyed: run() ends the process
};

}  // namespace

int main(int argc, char** argv) {
  using namespace vantor;
  os::shareHeapsBetweenThreads();
  util::setWorkerTasksBeforeEnd(os::workerTasksBeforeEnd());
  os::prepareSignals();
  setTraceCapture(&os::stackTrace);
  // A server can echo a credential back anywhere (a box name, a message):
  // no console line shows one in the clear.
  // Every console line: credentials hidden first, then whatever a peer's
  // text holds made visible instead of reaching the terminal raw.
  os::setLineFilter(&consoleLine);
  auto parsed = app::parseOptions(os::commandLine(argc, argv));
  if (!parsed.options) {
    if (!parsed.out.empty()) os::writeNow(os::Stream::Out, parsed.out);
    if (!parsed.err.empty()) os::writeNow(os::Stream::Err, parsed.err);
    os::exitProcess(parsed.exitStatus);
  }
  if (!parsed.err.empty()) os::writeNow(os::Stream::Err, parsed.err);  // a notice: the run goes on
  Program(std::move(*parsed.options)).run();
}
