#pragma once
// The "metrics" section: a file in the Prometheus text exposition format
// (version 0.0.4), read strictly, and the samples a case expects in it.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "case_file.h"
#include "common.h"

namespace vantor::e2e {

struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;  // values unescaped
  double value = 0;
  std::string valueText;  // as written
  size_t line = 0;        // 1-based
};

struct Exposition {
  std::vector<Sample> samples;
  std::vector<std::string> errors;  // "line N: why: text", every one found
};

// Lines are `# HELP name text`, `# TYPE name type`, other comments, blank
// lines, and samples `name{label="value",...} VALUE [TIMESTAMP]`. Besides
// the syntax: a metric's TYPE comes once and before its samples, no two
// samples of one name have the same labels, and the text ends with a line
// feed (an empty text is an exposition without samples).
Exposition parseExposition(const std::string& text);

// One expectation line of the section:
//   name{l1="v1",...} VALUE   a sample of `name` whose labels include these, with this value (`*`: any,
//                             `LOW..HIGH`: from LOW to HIGH, both included)
//   !name{...}                no sample of `name` has these labels
//   name{...} count N         exactly N samples of `name` have these labels
// The labels are optional and escaped as in the file.
struct MetricExpectation {
  enum Kind { Has, HasNot, Count };
  Kind kind = Has;
  std::string name;
  std::map<std::string, std::string> labels;
  std::optional<double> value;  // Has; none for `*`; the low end of a range
  std::optional<double> high;   // Has, a range: its high end
  size_t count = 0;             // Count
  std::string text;             // as written, for messages
};

// A mistake in the line throws CaseError.
MetricExpectation parseMetricExpectation(const std::string& line);
bool holds(const MetricExpectation& e, const std::vector<Sample>& samples);

struct MetricsSection {
  std::string file;  // relative to the working directory
  std::vector<MetricExpectation> expectations;
};

// The first line names the file, the others are expectations; blank lines
// and lines starting with `#` are skipped, `@@linux ` / `@@windows ` mark
// lines for one platform.
MetricsSection parseMetricsSection(const std::vector<std::string>& lines, const Substitutions& subst);

// `name{label="value",...} VALUE`, escaped as in the file.
std::string sampleText(const Sample& s);

}  // namespace vantor::e2e
