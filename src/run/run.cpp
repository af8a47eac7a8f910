#include "run/run.h"

#include <stdexcept>

#include "log/log.h"
#include "os/console.h"
#include "os/stacktrace.h"
#include "run/background.h"
#include "run/run_bound.h"
#include "util/failure.h"
#include "util/text.h"

namespace vantor::run {

namespace {

constexpr std::size_t kTraceLimit = 1 << 20;  // a trace is kept up to 1 MiB

}  // namespace

Run::Run(RunSetup setup) : setup_(std::move(setup)) {
  // Its configured secret key, and all it learns, are hidden in all it
  // writes: its console lines, its log, its documents.
  secrets_->remember(setup_.config.SecretKey);
  setup_.tree.secrets = secrets_;
  if (setup_.tree.log) setup_.tree.log->setSecrets(secrets_);
  auto console = setup_.console ? std::move(setup_.console) : results::RunTree::Out([](std::string_view) {});
  tree_ = std::make_shared<results::RunTree>(std::move(console), setup_.tree);
  root_ = tree_->root();
}

Run::~Run() { network_.stop(); }

Ending Run::execute() {
  if (executed_) throw std::logic_error("a run is executed once");
  executed_ = true;
  Ending ending;
  os::SinkScope scope(root_);
  RunOptions options;
  options.net.network = &network_;
  options.net.secrets = secrets_;
  options.boxes = setup_.boxes;
  if (setup_.boxesAtOnce) options.boxesAtOnce = *setup_.boxesAtOnce;
  const config::ServerConfigRecord& c = setup_.config;
  try {
    RunBound bound(setup_.boundSeconds, *tree_, [this] { network_.stop(net::NetFailure::TimedOut); });
    if (c.IsCluster)
      ending.unknownBoxes = CheckClusterInfo(c, options);
    else
      ending.end = CheckBoxInfo(c, options);
    bound.end();
  } catch (const Failure& f) {
    reportRaised(f.what(), f.trace(), f.sequel(), ending);
  } catch (const std::exception& e) {
    reportRaised(e.what(), os::stackTrace(), {}, ending);
  }
  ending.timedOut = tree_->timedOut();
  ending.continueAt = results::currentPlace();
  return ending;
}

// Reported in the place it was raised in (the calling thread's), which ends
// the report. Checks still running (after it in the report) end with their
// connections; what the failure leaves to finish (probes started before it)
// reports after it, and the connections end after that.
void Run::reportRaised(const std::string& message, std::string trace, const std::function<void()>& sequel,
                       Ending& ending) {
  if (!sequel) network_.stop();
  (setup_.tree.log ? *setup_.tree.log : *log::processSink()).failureReported();
  markRaised(os::currentSink());
  os::printLine(message);
  if (trace.size() > kTraceLimit) trace.resize(kTraceLimit);
  Raised raised{message, {}};
  // Line by line: a line break inside a printed line is made visible.
  for (const auto& line : util::splitAll(trace, '\n')) {
    os::printLine(line);
    if (!line.empty()) raised.trace.push_back(line);
  }
  if (sequel) {
    sequel();
    network_.stop();
  }
  ending.raised = std::move(raised);
}

}  // namespace vantor::run
