// What the documents call a check: its identity from what it is, and the
// same words, with the same values, in the JSON and in the metrics.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "report/identities.h"
#include "report/writers.h"

namespace vantor::report {
namespace {

results::CheckRecord record(std::string box, std::string section, std::string label, std::string address = "",
                            results::Verdict v = results::Verdict::Passed) {
  results::CheckRecord c;
  c.box = std::move(box);
  c.section = std::move(section);
  c.label = std::move(label);
  c.address = std::move(address);
  c.verdict = v;
  if (v == results::Verdict::Failed) {
    c.kind = results::FailureKind::Refused;
    c.detail = "connection refused";
  }
  return c;
}

results::CheckRecord classed(results::CheckRecord c, results::NetClass netClass) {
  c.netClass = netClass;
  return c;
}

results::NetClass classNamed(const std::string& name) {
  for (auto c : {results::NetClass::Inner, results::NetClass::Outer, results::NetClass::Private})
    if (name == results::netClassName(c)) return c;
  return results::NetClass::None;
}

// A check made once per network class is named without it, and its class
// is the record's own, whatever word the console shows for it; a check
// without one (a box code or a service that merely ends in a class word
// included) is named as it is.
TEST(CheckIdentity, FromWhatTheCheckIs) {
  const struct {
    const char* section;
    const char* label;
    const char* check;
    const char* netClass;
  } cases[] = {
      {"hosts", "http inner", "http host", "inner"},
      {"hosts", "https inner", "https host", "inner"},
      {"hosts", "http outer", "http host", "outer"},
      {"hosts", "https outer", "https host", "outer"},
      {"hosts", "http private", "http host", "private"},
      {"hosts", "https private", "https host", "private"},
      {"addresses", "websocket 内网", "websocket", "inner"},
      {"addresses", "websocket 公网", "websocket", "outer"},
      {"addresses", "websocket 专网", "websocket", "private"},
      {"addresses", "binary 内网", "binary", "inner"},
      {"addresses", "binary 外网", "binary", "outer"},
      {"addresses", "binary 专网", "binary", "private"},
      // no class
      {"hosts", "http host", "http host", ""},
      {"hosts", "rest api", "rest api", ""},
      {"addresses", "websocket", "websocket", ""},
      {"addresses", "udp", "udp", ""},
      {"services", "mcu redis", "mcu redis", ""},
      {"boxes", "websocket 公网", "websocket 公网", ""},  // a box called so
      {"services", "http outer", "http outer", ""},
  };
  for (const auto& c : cases) {
    const CheckIdentity id = checkIdentity(classed(record("B1", c.section, c.label), classNamed(c.netClass)));
    EXPECT_EQ(id.check, c.check) << c.section << " / " << c.label;
    EXPECT_EQ(id.netClass, c.netClass) << c.section << " / " << c.label;
  }
}

using Labels = std::map<std::string, std::string>;

// The samples of one family: each one's labels (the run's identity left
// out) and its value. (Label values here hold no escapes.)
std::vector<std::pair<Labels, std::string>> samplesOf(const std::string& text, const std::string& family) {
  std::vector<std::pair<Labels, std::string>> out;
  const std::regex line("^" + family + "\\{([^}]*)\\} (\\S+)$");
  const std::regex pair("([a-z_]+)=\"([^\"]*)\"");
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string l = text.substr(at, end - at);
    at = end + 1;
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    Labels labels;
    const std::string inside = m[1];
    for (std::sregex_iterator p(inside.begin(), inside.end(), pair), e; p != e; ++p)
      if ((*p)[1] != "vantor") labels[(*p)[1]] = (*p)[2];
    out.emplace_back(labels, m[2]);
  }
  return out;
}

// What the metrics call a JSON check: the same words, the same values.
Labels labelsOf(const nlohmann::json& c, const std::string& box) {
  return {{"box", box},
          {"section", c["section"]},
          {"check", c["check"]},
          {"class", c.value("class", "")},
          {"address", c.value("address", "")},
          {"occurrence", std::to_string(c["occurrence"].get<int>())}};
}

// A cluster run with a class on its hosts and probes, a label twice in a
// section (the second rtsp), the same check in two boxes, a box's row in
// the box list and checks not reached: every check of the JSON, made or
// not, is the series of the same identity in the metrics, and its duration
// the same time.
TEST(CheckIdentity, TheSameInTheJsonAndInTheMetrics) {
  results::RunResults run;
  run.boxes = {{"B1", true, true}, {"B2", true, true}};
  std::vector<results::CheckRecord> checks = {
      record("", "cluster", "cluster https host", "https://m:443"),
      record("", "boxes", "B1"),
      record("", "boxes", "B2"),
      record("B1", "services", "rtsp", "https://b1/s?service=rtsp"),
      record("B1", "services", "rtsp", "https://b1/s?service=rtsp", results::Verdict::Failed),
      classed(record("B1", "hosts", "http inner", "http://10.0.0.1"), results::NetClass::Inner),
      classed(record("B1", "hosts", "https outer", "https://1.2.3.4"), results::NetClass::Outer),
      classed(record("B1", "addresses", "websocket 公网", "1.2.3.4/gate/ws", results::Verdict::Failed),
              results::NetClass::Outer),
      classed(record("B1", "addresses", "binary 外网", "1.2.3.4:9000"), results::NetClass::Outer),
      record("B2", "services", "rtsp", "https://b2/s?service=rtsp"),
  };
  long long ms = 5;
  for (auto& c : checks) {
    c.elapsedMs = ms++;
    c.index = run.checks.size() + 1;
    run.add(c);
  }
  results::CheckRecord planned = record("B2", "services", "rtsp");
  planned.verdict = results::Verdict::NotRun;
  planned.kind = results::FailureKind::NotReached;
  run.notReached = {planned, classed(record("B2", "addresses", "websocket 专网"), results::NetClass::Private)};
  run.notReached[1].verdict = results::Verdict::NotRun;
  run.notReached[1].kind = results::FailureKind::NotReached;

  RunInfo info;
  info.version = "2.0.0";
  info.mode = "cluster";
  const auto doc = nlohmann::json::parse(jsonReport(info, run));
  const std::string text = metricsReport(info, run);
  const auto ups = samplesOf(text, "vantor_check_up");
  const auto durations = samplesOf(text, "vantor_check_duration_seconds");
  auto find = [](const auto& samples, const Labels& want) -> const std::string* {
    for (const auto& [labels, value] : samples)
      if (labels == want) return &value;
    return nullptr;
  };
  std::size_t seen = 0;
  auto same = [&](const nlohmann::json& c, const std::string& box) {
    ++seen;
    const Labels want = labelsOf(c, box);
    const std::string* up = find(ups, want);
    ASSERT_NE(up, nullptr) << "no vantor_check_up for " << c.dump() << "\n" << text;
    if (c.contains("verdict")) {
      EXPECT_EQ(*up, c["verdict"] == "passed" ? "1" : "0") << c.dump();
      const std::string* took = find(durations, want);
      ASSERT_NE(took, nullptr) << c.dump();
      EXPECT_DOUBLE_EQ(std::stod(*took), c["duration_seconds"].get<double>()) << c.dump();
      EXPECT_DOUBLE_EQ(c["duration_seconds"].get<double>(), c["elapsed_ms"].get<double>() / 1000) << c.dump();
    } else {
      EXPECT_EQ(*up, "0") << c.dump();
    }
  };
  for (const auto& c : doc["checks"]) same(c, c["section"] == "boxes" ? c["check"].get<std::string>() : "");
  for (const auto& b : doc["boxes"])
    for (const auto& c : b["checks"]) same(c, b["code"]);
  for (const auto& c : doc["not_reached"]) same(c, c.value("box", ""));
  EXPECT_EQ(seen, ups.size());
  EXPECT_EQ(seen, checks.size() + run.notReached.size());

  // the second rtsp of B1, the not-reached one after B2's rtsp, the classes
  EXPECT_EQ(doc["boxes"][0]["checks"][1]["occurrence"], 2);
  EXPECT_EQ(doc["not_reached"][0]["occurrence"], 2);
  EXPECT_EQ(doc["boxes"][0]["checks"][4]["check"], "websocket");
  EXPECT_EQ(doc["boxes"][0]["checks"][4]["class"], "outer");
  EXPECT_EQ(doc["not_reached"][1]["class"], "private");
  EXPECT_FALSE(doc["boxes"][0]["checks"][0].contains("class"));
}

}  // namespace
}  // namespace vantor::report
