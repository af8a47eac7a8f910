#pragma once
// The two runs: configuration -> checks -> results -> report. Each takes the
// configuration record, hands the checks what they need, and passes every
// result to the report the moment it is in.
#include <cstddef>
#include <string>
#include <vector>

#include "probes/net.h"
#include "config/config.h"

namespace vantor::run {

// How a run goes beyond what the configuration says (the command line).
struct RunOptions {
  // Cluster mode: only these boxes are checked (all when empty); the box
  // list is read and shown whole.
  std::vector<std::string> boxes;
  // Cluster mode: boxes whose sections run at the same time.
  std::size_t boxesAtOnce = 16;
  // The network the checks use, and their waits.
  probes::Net net;
};

// How a box run ended.
enum class RunEnd {
  Done,         // every check ran
  RestApiDown,  // the REST API did not answer: nothing after it could be checked
  Nothing,      // the test type names no test
};

// Box mode: the full report ("ALL") or one probe ("WEBSOCKET", "BINARY").
RunEnd CheckBoxInfo(const config::ServerConfigRecord& c, const RunOptions& run);
// Cluster mode. Returns the selected box codes (RunOptions::boxes) that the
// box list does not hold (none when the list could not be read).
std::vector<std::string> CheckClusterInfo(const config::ServerConfigRecord& c, const RunOptions& run);

// The sixteen service lines of a box whose API answers at `hosts`.
void PrintBoxAllServiceStatus(const probes::Net& net, const std::string& hosts, bool isCertified);

}  // namespace vantor::run
