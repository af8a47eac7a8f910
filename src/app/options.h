#pragma once
// The command line. Without options the program is the field engineer's
// console tool: the report on screen until Ctrl+C. The options add the
// faces a scheduler or a monitoring system needs.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantor::app {

// The run's bound with --plugin when --timeout does not give one: under the
// 60 s a monitoring system gives a check by default.
inline constexpr double kPluginTimeoutSeconds = 50;

struct Options {
  std::string configPath = "./config/config.json";
  std::optional<std::string> jsonPath;     // "-": standard output
  std::optional<std::string> metricsPath;  // Prometheus text format
  std::optional<std::string> htmlPath;     // one self-contained page
  bool noWait = false;                     // end with the checks, exit status 0/2/3
  bool plugin = false;                     // monitoring-plugin lines only (implies noWait)
  bool why = false;                        // the reason under each failed line
  std::optional<double> timeoutSeconds;    // a bound for the whole run (implies noWait)
  std::vector<std::string> boxes;          // cluster mode: only these boxes
  std::optional<std::size_t> jobs;         // cluster mode: boxes at once
  std::vector<std::pair<std::string, std::string>> metricLabels;  // --metrics-label NAME=VALUE
  std::optional<std::string> logDir;       // the log folder, over the configuration's LogPath
  bool summaryLine = false;                // one status line on standard error once the checks end

  bool endWithChecks() const { return noWait || plugin || timeoutSeconds.has_value(); }
  // A document goes to standard output: the report goes to standard error.
  bool documentOnStdout() const { return jsonPath == "-" || metricsPath == "-" || htmlPath == "-"; }
};

struct ParseResult {
  std::optional<Options> options;  // set: run
  int exitStatus = 0;              // otherwise: end with this status ...
  std::string out;                 // ... after writing this to standard output (help, version)
  std::string err;                 // ... and this to standard error (a bad option); with options: a notice
};

// `args`: the program's name, then its arguments (UTF-8).
ParseResult parseOptions(const std::vector<std::string>& args);

const char* version();

}  // namespace vantor::app
