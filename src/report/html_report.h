#pragma once
// The run as one self-contained HTML page (--html): inline CSS, SVG and a
// few lines of script, nothing fetched. Box mode shows the report's sections
// as tables; cluster mode the management API's state, then one tile per box
// coloured by its worst result, each opening to the box's checks.
#include <string>

#include "report/writers.h"

namespace vantor::report {

// `nonce`: the one script's CSP nonce (the page allows no other script).
std::string htmlReport(const RunInfo& info, const results::RunResults& results, const std::string& nonce);

// What a cluster box's tile says of it.
enum class BoxState { AllPassed, SomeFailed, Unreachable, NotChecked };
BoxState boxState(const std::vector<results::CheckRecord>& checks);  // a box's checks (ChecksByBox)
// "passed", "failed", "unreachable", "not-checked"
const char* boxVerdictName(BoxState state);

// Text made safe for HTML: credentials masked, control characters made
// visible, and & < > " ' escaped.
std::string htmlText(const util::Secrets* secrets, const std::string& s);

}  // namespace vantor::report
