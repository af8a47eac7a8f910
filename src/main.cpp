#include <exception>
#include <string>

#include "config/config.h"
#include "log/log.h"
#include "platform/connection_limit.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "platform/stacktrace.h"
#include "report/console_report.h"
#include "run/background.h"
#include "run/runs.h"
#include "support/failure.h"
#include "support/mask.h"
#include "support/text.h"

namespace {

constexpr size_t kTraceLimit = 1 << 20;  // the trace buffer holds 1 MiB

void waitAndReport() {
  vantor::report::signalReceived(vantor::platform::waitForSignal());
  // The report's last lines may wait on a probe's reader that is ending.
  vantor::run::awaitReportOut(std::chrono::seconds(2));
}

// A failure the checks do not handle: its message and where it came from,
// then the report stays on screen until the operator ends the program.
// Checks still running (after it in the report) end with their connections.
void reportFailure(const std::string& message, std::string trace) {
  vantor::platform::stopConnections();
  vantor::platform::printLine(message);
  if (trace.size() > kTraceLimit) trace.resize(kTraceLimit);
  // Line by line: a line break inside a printed line is made visible.
  for (const auto& line : vantor::support::splitAll(trace, '\n')) vantor::platform::printLine(line);
  waitAndReport();
}

}  // namespace

int main() {
  using namespace vantor;
  platform::prepareSignals();
  // A server can echo a credential back anywhere (a box name, a message):
  // no console line shows one in the clear.
  // Every console line: credentials hidden first, then whatever a peer's
  // text holds made visible instead of reaching the terminal raw.
  platform::setLineFilter([](std::string_view line) { return support::visible(support::mask(line)); });
  try {
    config::Init("./config/config.json");
    const auto& c = config::ServerConfig;
    (void)log::Init(c.LogLevel, c.LogPath, "vantor", config::LogFlag, c.LogOutToStd);
    if (c.IsCluster)
      run::CheckClusterInfo(c);
    else
      run::CheckBoxInfo(c);
  } catch (const Failure& f) {
    reportFailure(f.what(), f.trace());
    platform::exitProcess(0);
  } catch (const std::exception& e) {
    reportFailure(e.what(), platform::stackTrace());
    platform::exitProcess(0);
  }
  waitAndReport();
  platform::exitProcess(0);
}
