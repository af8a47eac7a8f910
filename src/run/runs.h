#pragma once
// The two runs: configuration -> checks -> results -> report. Each takes the
// configuration record, hands the checks what they need, and passes every
// result to the report the moment it is in.
#include <string>

#include "config/config.h"

namespace vantor::run {

// Box mode: the full report ("ALL") or one probe ("WEBSOCKET", "BINARY").
void CheckBoxInfo(const config::ServerConfigRecord& c);
// Cluster mode.
void CheckClusterInfo(const config::ServerConfigRecord& c);

// The sixteen service lines of a box whose API answers at `hosts`.
void PrintBoxAllServiceStatus(const std::string& hosts, bool isCertified);

}  // namespace vantor::run
