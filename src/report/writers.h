#pragma once
// The run for machines: one JSON document, the Prometheus text format (for
// node_exporter's textfile collector), the monitoring-plugin lines and exit
// status. All read the results of the run's tree (report/run_tree.h).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/mask.h"

#include "results/records.h"

namespace vantor::report {

struct RunInfo {
  std::string version;
  std::string mode;      // "box" or "cluster"
  std::string testType;  // box mode: "ALL", "WEBSOCKET", "BINARY"
  std::chrono::system_clock::time_point started, ended;
  std::string httpHost, httpsHost;     // as configured
  bool timedOut = false;               // the run's time-out passed
  std::optional<std::string> failure;  // the run could not be made: why
  std::vector<std::string> trace;      // where a raised failure came from
  // Cluster mode with --box: the boxes the run is about. The status, its
  // counts and the plugin's lines count only their checks and the
  // cluster's own (management hosts, session, box list).
  std::vector<std::string> boxes;
  std::optional<std::string> outputError;  // a document could not be written: why
  // The metrics' identity of the run: the box (box mode) or the management
  // host (cluster mode), then the operator's own label pairs.
  std::string identity;
  std::vector<std::pair<std::string, std::string>> metricLabels;
  // The run's credentials: every document hides them (none: only those
  // that stand as a credential).
  util::SecretsPtr secrets;
};

// "2026-12-18T01:02:03.456Z"
std::string rfc3339(std::chrono::system_clock::time_point t);
// Whole seconds since the epoch as "2027-01-17T12:00:00Z".
std::string rfc3339Seconds(long long unixSeconds);

// Where a writer puts its text, a piece at a time (a file, as it comes).
using Put = std::function<void(std::string_view)>;

// Small texts gathered into pieces of a useful size for a Put.
class Pieces {
 public:
  explicit Pieces(const Put& put) : put_(put) {}
  ~Pieces();
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  Pieces& operator+=(std::string_view s);
  void flush();

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  const Put& put_;
  std::string buf_;
};

void jsonReport(const RunInfo& info, const results::RunResults& results, const Put& put);
std::string jsonReport(const RunInfo& info, const results::RunResults& results);  // the same, as one text
void metricsReport(const RunInfo& info, const results::RunResults& results, const Put& put);
std::string metricsReport(const RunInfo& info, const results::RunResults& results);  // the same, as one text
// The status line, then one line per failed check (at most kPluginLines
// in all, the last one saying how many more failed). No peer text can put a
// '|' (the start of the performance data) into a line.
inline constexpr std::size_t kPluginLines = 50;
std::vector<std::string> pluginReport(const RunInfo& info, const results::RunResults& results);

// The monitoring-plugin status: 0 every check passed, 2 at least one failed,
// 3 the run could not be made, checked nothing, or a document could not be
// written. Counts only the checks in scope (RunInfo::boxes).
int exitStatus(const RunInfo& info, const results::RunResults& results);
// The results the status speaks of: with --box, the selected boxes' checks
// and the cluster's own.
results::RunResults inScope(const RunInfo& info, const results::RunResults& results);
// The checks of each box, in report order, found in one walk of the run.
class ChecksByBox {
 public:
  explicit ChecksByBox(const results::RunResults& results);
  // A box's checks, read out of the run's list.
  std::vector<results::CheckRecord> of(const std::string& code) const;
  // Their places in the run's list.
  const std::vector<std::size_t>& positions(const std::string& code) const;

 private:
  const results::RunResults& results_;
  std::unordered_map<std::string, std::vector<std::size_t>> byCode_;
};

// "ok", "critical", "unknown" for 0, 2, 3.
const char* statusWord(int status);

}  // namespace vantor::report
