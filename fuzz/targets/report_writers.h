#pragma once
// Fuzz target report_writers: what a peer's text (a box name, a service's
// error text, an address) can do to the machine-readable outputs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/html_report.h"
#include "report/writers.h"

#include "common.h"

namespace vantor::fuzz {

// One metrics sample line: name, then {label="value",...} with only the
// escapes \\ \" \n inside values, then a space and a value. False when the
// line does not have that shape.
inline bool sampleLineWellFormed(std::string_view line) {
  size_t i = line.find('{');
  if (i == std::string_view::npos) return line.find(' ') != std::string_view::npos;
  ++i;
  while (i < line.size() && line[i] != '}') {
    const size_t eq = line.find("=\"", i);
    if (eq == std::string_view::npos) return false;
    for (size_t k = i; k < eq; ++k) {
      const char c = line[k];
      if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (k > i && c >= '0' && c <= '9'))) return false;
    }
    i = eq + 2;
    for (;; ++i) {
      if (i >= line.size()) return false;
      if (line[i] == '"') break;
      if (line[i] == '\\') {
        if (i + 1 >= line.size() || std::string_view("\\\"n").find(line[i + 1]) == std::string_view::npos) return false;
        ++i;
      }
    }
    ++i;  // past the closing quote
    if (i < line.size() && line[i] == ',') ++i;
  }
  return i + 1 < line.size() && line[i] == '}' && line[i + 1] == ' ';
}

// Input: up to four texts separated by 0xff bytes (label, detail, box code,
// address); they become a failed and a passed check of a cluster box.
//  - the JSON document parses and counts the checks it was given;
//  - every metrics line is a comment or a well-formed sample, no label value
//    spills onto a line of its own;
//  - the HTML text of any peer text holds no < > " ' and no & that does not
//    start one of the entities the escaping writes;
//  - the page holds exactly one script element, the page's own.
inline void reportWriters(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(4);
  size_t part = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xff && part < 3) {
      ++part;
      continue;
    }
    parts[part].push_back(static_cast<char>(data[i]));
  }
  report::RunInfo info;
  info.version = "0.0.0";
  info.mode = "cluster";
  info.httpsHost = parts[3];
  info.failure = parts[1].empty() ? std::nullopt : std::optional<std::string>(parts[1]);
  results::RunResults results;
  for (int n = 0; n < 2; ++n) {
    results::CheckRecord c;
    c.box = parts[2];
    c.section = "services";
    c.label = parts[0];
    c.address = parts[3];
    c.verdict = n == 0 ? results::Verdict::Failed : results::Verdict::Passed;
    if (n == 0) {
      c.kind = results::FailureKind::Down;
      c.detail = parts[1];
    }
    c.elapsedMs = 1;
    c.line = parts[0] + "\t" + parts[1];
    c.index = results.checks.size() + 1;
    results.checks.push_back(c);
  }
  results.failed = results.passed = 1;
  results.boxes.push_back({parts[2], true, false});

  const std::string json = report::jsonReport(info, results);
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  check(!doc.is_discarded(), "the JSON document does not parse: " + show(json));
  check(doc["boxes"].size() == 1 && doc["boxes"][0]["checks"].size() == 2, "the JSON lost a check: " + show(json));

  const std::string metrics = report::metricsReport(info, results);
  check(!metrics.empty() && metrics.back() == '\n', "the metrics do not end with a line feed");
  size_t samples = 0;
  for (size_t at = 0; at < metrics.size();) {
    const size_t end = metrics.find('\n', at);
    const std::string_view line = std::string_view(metrics).substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    ++samples;
    check(sampleLineWellFormed(line), "a malformed metrics line: " + show(line));
  }
  // up 2, failure kind 1, duration 2, by verdict 3, the box's state 3, the
  // box 3, the run 5
  check(samples == 2 + 1 + 2 + 3 + 3 + 3 + 5, "the metrics hold " + std::to_string(samples) + " samples, not 19");

  for (const auto& text : parts) {
    const std::string html = report::htmlText(nullptr, text);
    check(html.find_first_of("<>\"'") == std::string::npos, "HTML text with markup: " + show(html));
    for (size_t amp = html.find('&'); amp != std::string::npos; amp = html.find('&', amp + 1)) {
      const std::string_view rest = std::string_view(html).substr(amp);
      bool entity = false;
      for (std::string_view e : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"}) entity = entity || rest.substr(0, e.size()) == e;
      check(entity, "a bare & in HTML text: " + show(html));
    }
  }
  const std::string page = report::htmlReport(info, results, "fuzz");
  size_t scripts = 0;
  for (size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) ++scripts;
  check(scripts == 1, "the page holds " + std::to_string(scripts) + " script elements");
}

}  // namespace vantor::fuzz
