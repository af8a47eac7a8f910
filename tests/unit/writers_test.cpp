// The machine-readable outputs of a run: what a peer's text can do to them,
// which samples the metrics hold, the monitoring-plugin lines and statuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "report/html_report.h"
#include "report/writers.h"
#include "util/mask.h"

namespace vantor::report {
namespace {

results::FailureKind kindNamed(const std::string& name) {
  using results::FailureKind;
  for (int k = 0; k <= static_cast<int>(results::kLastFailureKind); ++k)
    if (results::failureKindName(static_cast<FailureKind>(k)) == name) return static_cast<FailureKind>(k);
  ADD_FAILURE() << "no failure kind is named " << name;
  return FailureKind::None;
}

results::CheckRecord check(std::string label, results::Verdict v, std::string box = "", std::string kind = "", std::string detail = "") {
  results::CheckRecord c;
  c.box = std::move(box);
  c.section = "services";
  c.label = std::move(label);
  c.address = "https://box:8443/x";
  c.verdict = v;
  c.kind = kindNamed(kind);
  c.detail = std::move(detail);
  c.elapsedMs = 12;
  return c;
}

// A box's row in the cluster's box list.
results::CheckRecord boxRow(const std::string& code, bool online) {
  results::CheckRecord c = check(code, online ? results::Verdict::Passed : results::Verdict::Failed, "", online ? "" : "offline", "");
  c.section = "boxes";
  c.address.clear();
  return c;
}

results::RunResults resultsOf(std::vector<results::CheckRecord> checks) {
  results::RunResults r;
  for (auto& c : checks) {
    c.index = r.checks.size() + 1;
    if (c.verdict == results::Verdict::Passed) ++r.passed;
    if (c.verdict == results::Verdict::Failed) ++r.failed;
    if (c.verdict == results::Verdict::NotRun) ++r.notRun;
    // a box's row comes with the box it lists, as the run records them
    if (c.section == "boxes" && c.label != "box list")
      r.boxes.push_back({c.label, true, c.verdict == results::Verdict::Passed});
    r.checks.push_back(std::move(c));
  }
  return r;
}

// A run with fixed times: it starts at 2026-12-18T01:00:00.123Z and ends 2.5 seconds later, at
// 1797555602.623 in epoch seconds. The expected durations and time stamps in the tests below
// follow from these two values.
RunInfo boxInfo() {
  RunInfo info;
  info.version = "1.2.3";
  info.mode = "box";
  info.testType = "ALL";
  info.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797555600123));
  info.ended = info.started + std::chrono::milliseconds(2500);
  return info;
}

TEST(Rfc3339, UtcWithMilliseconds) {
  EXPECT_EQ(rfc3339(std::chrono::system_clock::time_point(std::chrono::milliseconds(1797555600123))),
            "2026-12-18T01:00:00.123Z");
  // The epoch itself still prints three digits of milliseconds.
  EXPECT_EQ(rfc3339(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

TEST(Rfc3339, WholeSecondsPastTheYear2038) {
  const struct {
    long long unix;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1800000000, "2027-01-15T08:00:00Z"},
      {2147483648, "2038-01-19T03:14:08Z"},  // past a 32-bit time_t
      {4102444799, "2099-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339Seconds(c.unix), c.text) << c.unix;
}

// The certificate's end of validity goes out where a peer presented one,
// and nowhere else: no series and no JSON field for a check without it.
TEST(CertificateExpiry, InMetricsAndJsonOnlyWhereAPeerPresentedOne) {
  results::CheckRecord tls = check("https host", results::Verdict::Passed);
  tls.certNotAfter = 1800000000;
  results::CheckRecord plain = check("http host", results::Verdict::Passed);
  const auto results = resultsOf({tls, plain});
  const std::string text = metricsReport(boxInfo(), results);
  EXPECT_NE(text.find("vantor_check_certificate_expiry_timestamp_seconds{vantor=\"\",box=\"\",section=\"services\",check=\"https host\",class=\"\",address=\"https://box:8443/x\",occurrence=\"1\"} 1800000000\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("vantor_check_certificate_expiry_timestamp_seconds{vantor=\"\",box=\"\",section=\"services\",check=\"http host\""),
            std::string::npos)
      << text;
  const auto doc = nlohmann::json::parse(jsonReport(boxInfo(), results));
  // under the metrics' word, and under the names the document first gave it
  for (const char* name : {"certificate_expiry", "certificate_not_after"}) {
    EXPECT_EQ(doc["checks"][0][name], "2027-01-15T08:00:00Z") << name;
    EXPECT_EQ(doc["checks"][0][std::string(name) + "_unix"], 1800000000) << name;
    EXPECT_FALSE(doc["checks"][1].contains(name)) << name;
    EXPECT_FALSE(doc["checks"][1].contains(std::string(name) + "_unix")) << name;
  }
}

// A peer's text with quotes, backslashes, control characters, bytes that are
// not UTF-8 and an echoed credential: the document still parses, holds the
// text (the credential masked, broken bytes replaced) and nothing else.
TEST(JsonReport, PeerTextCannotBreakTheDocument) {
  const std::string hostile = std::string("a\"b\\c\nd\x01\x1b[2J \xff\xfe end sk-writers-secret");
  RunInfo info = boxInfo();
  info.secrets = std::make_shared<util::Secrets>();
  info.secrets->remember("sk-writers-secret");
  info.failure = hostile;
  auto results = resultsOf({check(hostile, results::Verdict::Failed, "", "down", hostile)});
  const std::string text = jsonReport(info, results);
  EXPECT_EQ(text.find("sk-writers-secret"), std::string::npos);
  const auto doc = nlohmann::json::parse(text);  // throws when broken
  const std::string label = doc["checks"][0]["check"];
  EXPECT_EQ(label.substr(0, 12), "a\"b\\c\nd\x01\x1b[2J");
  EXPECT_NE(label.find("end ***"), std::string::npos);
  EXPECT_EQ(doc["failure"]["message"], label);
  EXPECT_EQ(doc["summary"]["failed"], 1);
}

TEST(JsonReport, ClusterBoxesHoldTheirOwnChecks) {
  RunInfo info = boxInfo();
  info.mode = "cluster";
  info.testType.clear();
  auto results = resultsOf({check("B1", results::Verdict::Passed), check("rtsp", results::Verdict::Passed, "B1"),
                            check("rtsp", results::Verdict::Failed, "B2", "refused", "connection refused"),
                            check("http outer", results::Verdict::NotRun, "B2")});
  results.boxes = {{"B1", true, true}, {"B2", true, false}};
  const auto doc = nlohmann::json::parse(jsonReport(info, results));
  ASSERT_EQ(doc["checks"].size(), 1u);
  ASSERT_EQ(doc["boxes"].size(), 2u);
  EXPECT_EQ(doc["boxes"][0]["checks"].size(), 1u);
  EXPECT_EQ(doc["boxes"][1]["online"], false);
  EXPECT_EQ(doc["boxes"][1]["checks"][0]["kind"], "refused");
  EXPECT_FALSE(doc["boxes"][1]["checks"][1].contains("kind"));
  EXPECT_FALSE(doc.contains("test_type"));
  EXPECT_EQ(doc["summary"], nlohmann::json::parse(R"({"total":4,"passed":2,"failed":1,"not_run":1})"));
  // every check in a box names it; each box has the page's verdict
  EXPECT_EQ(doc["boxes"][1]["checks"][0]["box"], "B2");
  EXPECT_FALSE(doc["checks"][0].contains("box"));
  EXPECT_EQ(doc["boxes"][0]["verdict"], "passed");
  EXPECT_EQ(doc["boxes"][1]["verdict"], "unreachable");
}

// The document is written a member at a time: whatever the run holds, it is
// the one a dump of the whole document would give (same layout, byte for
// byte).
TEST(JsonReport, WrittenInPiecesAsTheWholeDocumentWouldRead) {
  RunInfo cluster = boxInfo();
  cluster.mode = "cluster";
  cluster.testType.clear();
  cluster.failure = "box list: \xff broken";
  cluster.trace = {"at one", "at two"};
  auto clusterRun = resultsOf({check("B1", results::Verdict::Passed), check("rtsp", results::Verdict::Passed, "B1"),
                               check("rtsp", results::Verdict::Failed, "B2", "refused", "connection refused")});
  clusterRun.boxes = {{"B1", true, true}, {"B2", true, false}, {"B1", true, true}, {"B3", false, false}};
  results::CheckRecord planned;
  planned.box = "B3";
  planned.section = "services";
  planned.label = "live";
  clusterRun.notReached = {planned, planned};
  auto listedOnly = resultsOf({});
  listedOnly.boxes = {{"B9", true, true}};
  const struct {
    const char* name;
    RunInfo info;
    results::RunResults results;
  } cases[] = {
      {"box, no check", boxInfo(), resultsOf({})},
      {"box", boxInfo(), resultsOf({check("a", results::Verdict::Passed), check("b", results::Verdict::NotRun)})},
      {"cluster with boxes, repeats, not reached and a failure", cluster, clusterRun},
      {"cluster, a box without checks", cluster, listedOnly},
      {"cluster, no box", cluster, resultsOf({check("box list", results::Verdict::Failed, "", "down", "d")})},
  };
  for (const auto& c : cases) {
    const std::string text = jsonReport(c.info, c.results);
    EXPECT_EQ(text, nlohmann::ordered_json::parse(text).dump(2) + "\n") << c.name;
  }
}

// What a reader needs without computing it: the status and exit status the
// run ends with, its duration, and the time stamps in epoch seconds (jq's
// date functions reject fractional RFC 3339 stamps).
TEST(JsonReport, StatusDurationAndEpochSeconds) {
  struct Case {
    const char* name;
    std::vector<results::CheckRecord> checks;
    std::optional<std::string> outputError;
    const char* status;
    int exitStatus;
  };
  const std::vector<Case> cases = {
      {"passed", {check("a", results::Verdict::Passed)}, std::nullopt, "ok", 0},
      {"a check failed", {check("a", results::Verdict::Failed, "", "down", "d")}, std::nullopt, "critical", 2},
      {"a document not written", {check("a", results::Verdict::Passed)}, "--html: no space left", "unknown", 3},
  };
  for (const auto& c : cases) {
    RunInfo info = boxInfo();
    info.outputError = c.outputError;
    const auto doc = nlohmann::json::parse(jsonReport(info, resultsOf(c.checks)));
    EXPECT_EQ(doc["status"], c.status) << c.name;
    EXPECT_EQ(doc["exit_status"], c.exitStatus) << c.name;
    EXPECT_DOUBLE_EQ(doc["started_unix"].get<double>(), 1797555600.123) << c.name;
    EXPECT_DOUBLE_EQ(doc["ended_unix"].get<double>(), 1797555602.623) << c.name;
    EXPECT_DOUBLE_EQ(doc["duration_seconds"].get<double>(), 2.5) << c.name;
  }
}

// Label sets stay unique where the report repeats a name, label values are
// escaped as the text format requires, and checks not run have no sample.
TEST(MetricsReport, UniqueEscapedLabelSets) {
  auto results = resultsOf({check("rtsp", results::Verdict::Passed), check("rtsp", results::Verdict::Failed, "", "down", "x"),
                            check("q\"b\\n\nl", results::Verdict::Passed), check("http outer", results::Verdict::NotRun)});
  const std::string text = metricsReport(boxInfo(), results);
  std::set<std::string> upSamples;
  size_t ups = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the file ends with a line feed";
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("vantor_check_up{", 0) != 0) continue;
    ++ups;
    EXPECT_TRUE(upSamples.insert(line.substr(0, line.rfind(' '))).second) << "repeated label set: " << line;
  }
  EXPECT_EQ(ups, 3u);
  EXPECT_NE(text.find("check=\"rtsp\",class=\"\",address=\"https://box:8443/x\",occurrence=\"1\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("check=\"rtsp\",class=\"\",address=\"https://box:8443/x\",occurrence=\"2\"} 0\n"), std::string::npos);
  // the line feed is made visible first, then every backslash escaped
  EXPECT_NE(text.find("check=\"q\\\"b\\\\n\\\\nl\""), std::string::npos) << text;
  EXPECT_EQ(text.find("http outer"), std::string::npos);
  EXPECT_NE(text.find("vantor_checks{vantor=\"\",verdict=\"not-run\"} 1\n"), std::string::npos);
  // durations in seconds: the checks took 12 ms
  EXPECT_NE(text.find("vantor_check_duration_seconds{vantor=\"\",box=\"\",section=\"services\",check=\"rtsp\",class=\"\",address=\"https://box:8443/x\",occurrence=\"1\"} 0.012\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("vantor_last_run_timestamp_seconds{vantor=\"\"} 1797555602.623\n"), std::string::npos);
}

// A check not reached after a failure shares its label with one made before
// it (the second rtsp): its series is the second occurrence, never the
// first one's label set again.
TEST(MetricsReport, NotReachedChecksCountOnAfterTheChecksMade) {
  auto results = resultsOf({check("rtsp", results::Verdict::Passed)});
  results::CheckRecord later = check("rtsp", results::Verdict::NotRun);
  later.kind = results::FailureKind::NotReached;
  results.notReached.push_back(later);
  const std::string text = metricsReport(boxInfo(), results);
  EXPECT_NE(text.find("check=\"rtsp\",class=\"\",address=\"https://box:8443/x\",occurrence=\"1\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("check=\"rtsp\",class=\"\",address=\"https://box:8443/x\",occurrence=\"2\"} 0\n"), std::string::npos) << text;
}

// A listed box's row is the box's own (box="B1"); the box list's fetch is
// the cluster's own check, never a box named "box list". With --box, the
// fetch still counts and an unselected box has no verdict series.
TEST(MetricsReport, BoxRowsAndTheBoxListFetch) {
  results::CheckRecord fetch = check("box list", results::Verdict::Failed, "", "fetch-failed", "500");
  fetch.section = "boxes";
  const auto results = resultsOf({boxRow("B1", true), boxRow("B2", false), fetch});
  RunInfo info = boxInfo();
  info.mode = "cluster";
  std::string text = metricsReport(info, results);
  EXPECT_NE(text.find("vantor_check_up{vantor=\"\",box=\"B1\",section=\"boxes\",check=\"B1\""), std::string::npos) << text;
  EXPECT_NE(text.find("vantor_check_up{vantor=\"\",box=\"\",section=\"boxes\",check=\"box list\""), std::string::npos) << text;
  EXPECT_EQ(text.find("box=\"box list\""), std::string::npos) << text;
  EXPECT_NE(text.find("vantor_box_up{vantor=\"\",box=\"B1\"}"), std::string::npos) << text;

  info.boxes = {"B2"};
  text = metricsReport(info, results);
  EXPECT_EQ(text.find("vantor_box_up{vantor=\"\",box=\"B1\"}"), std::string::npos) << text;
  EXPECT_NE(text.find("vantor_box_up{vantor=\"\",box=\"B2\"} 0"), std::string::npos) << text;
  EXPECT_NE(text.find("vantor_box_online{vantor=\"\",box=\"B1\"} 1"), std::string::npos) << text;
  const results::RunResults scoped = inScope(info, results);
  ASSERT_EQ(scoped.checks.size(), 2u);
  EXPECT_EQ(scoped.checks[0].label, "B2");
  EXPECT_EQ(scoped.checks[1].label, "box list");
}

// An address comes from the box: a quote, a backslash or a line feed in it
// is escaped like any label value (a malformed file is dropped whole).
TEST(MetricsReport, AddressLabelEscaped) {
  const struct {
    const char* address;
    const char* label;
  } cases[] = {
      {"https://h/\"x", "address=\"https://h/\\\"x\""},
      {"C:\\box", "address=\"C:\\\\box\""},
      {"a\nb", "address=\"a\\\\nb\""},
  };
  for (const auto& c : cases) {
    results::CheckRecord r = check("rtsp", results::Verdict::Passed);
    r.address = c.address;
    const std::string text = metricsReport(boxInfo(), resultsOf({r}));
    EXPECT_NE(text.find(c.label), std::string::npos) << c.address << "\n" << text;
  }
}

TEST(PluginReport, StatusLinesAndExitStatuses) {
  struct Case {
    const char* name;
    std::vector<results::CheckRecord> checks;
    std::optional<std::string> failure;
    int status;
    std::string first;
    size_t lines;
  };
  const std::vector<Case> cases = {
      {"all passed", {check("a", results::Verdict::Passed), check("b", results::Verdict::Passed), check("c", results::Verdict::NotRun)},
       std::nullopt, 0, "VANTOR OK - 2 checks passed | passed=2 failed=0;0;0 not_run=1 duration=2.500s", 1},
      {"failures, the first three named",
       {check("a", results::Verdict::Failed, "", "down", "d"), check("b", results::Verdict::Failed, "B7", "refused", "r"),
        check("c", results::Verdict::Passed), check("d", results::Verdict::Failed, "", "down", "d"),
        check("e", results::Verdict::Failed, "", "down", "d")},
       std::nullopt, 2,
       "VANTOR CRITICAL - 4 of 5 checks failed: a, box B7 b, d, ... | passed=1 failed=4;0;0 not_run=0 "
       "duration=2.500s",
       5},
      {"a failure raised", {check("a", results::Verdict::Passed)}, "interface conversion: bad\nanswer", 3,
       "VANTOR UNKNOWN - interface conversion: bad\\nanswer | passed=1 failed=0;0;0 not_run=0 duration=2.500s", 1},
      {"nothing checked", {check("a", results::Verdict::NotRun)}, std::nullopt, 3,
       "VANTOR UNKNOWN - no check was made | passed=0 failed=0;0;0 not_run=1 duration=2.500s", 1},
      // a peer's '|' would start the performance data early
      {"a '|' in a box name", {check("up", results::Verdict::Failed, "BOX|7 down=1;2;3", "down", "d|x")}, std::nullopt, 2,
       "VANTOR CRITICAL - 1 of 1 checks failed: box BOX/7 down=1;2;3 up | passed=0 failed=1;0;0 not_run=0 "
       "duration=2.500s",
       2},
      {"a document not written", {check("a", results::Verdict::Passed)}, std::nullopt, 3,
       "VANTOR UNKNOWN - --metrics: open /missing/x.prom: no such file or directory | passed=1 failed=0;0;0 "
       "not_run=0 duration=2.500s",
       1},
      // --box B1: the other box's offline row and checks do not count
      {"--box of a healthy box beside an offline one",
       {check("cluster https host", results::Verdict::Passed), boxRow("B1", true), boxRow("B2", false),
        check("rtsp", results::Verdict::Passed, "B1"), check("rtsp", results::Verdict::Failed, "B2", "refused", "r")},
       std::nullopt, 0, "VANTOR OK - 3 checks passed | passed=3 failed=0;0;0 not_run=0 duration=2.500s", 1},
  };
  for (const auto& c : cases) {
    RunInfo info = boxInfo();
    info.failure = c.failure;
    if (std::string(c.name) == "a document not written")
      info.outputError = "--metrics: open /missing/x.prom: no such file or directory";
    if (std::string(c.name).rfind("--box", 0) == 0) {
      info.mode = "cluster";
      info.boxes = {"B1"};
    }
    const auto results = resultsOf(c.checks);
    EXPECT_EQ(exitStatus(info, results), c.status) << c.name;
    const auto lines = pluginReport(info, results);
    ASSERT_EQ(lines.size(), c.lines) << c.name;
    EXPECT_EQ(lines[0], c.first) << c.name;
  }
  const auto lines = pluginReport(boxInfo(), resultsOf({check("b", results::Verdict::Failed, "B7", "refused", "r")}));
  EXPECT_EQ(lines[1], "box B7: b (https://box:8443/x): refused: r");
  // The status word always agrees with the exit status.
  for (const auto& c : cases) {
    RunInfo info = boxInfo();
    info.failure = c.failure;
    const int status = exitStatus(info, resultsOf(c.checks));
    const std::string word = status == 0 ? "VANTOR OK" : status == 2 ? "VANTOR CRITICAL" : "VANTOR UNKNOWN";
    EXPECT_EQ(pluginReport(info, resultsOf(c.checks))[0].rfind(word, 0), 0u) << c.name;
  }
}

// Long output stops at a bound: the last line says how many more failed.
TEST(PluginReport, LongOutputIsCapped) {
  struct Case {
    std::size_t failed;
    std::size_t lines;
    std::string last;
  };
  const Case cases[] = {
      {kPluginLines - 1, kPluginLines, "c48: down: d"},  // every failure fits
      {kPluginLines, kPluginLines, "... and 2 more failed checks"},
      {500, kPluginLines, "... and 452 more failed checks"},
  };
  for (const auto& c : cases) {
    std::vector<results::CheckRecord> checks;
    for (std::size_t i = 0; i < c.failed; ++i) {
      results::CheckRecord r = check("c" + std::to_string(i), results::Verdict::Failed, "", "down", "d");
      r.address.clear();
      checks.push_back(r);
    }
    const auto lines = pluginReport(boxInfo(), resultsOf(checks));
    EXPECT_EQ(lines.size(), c.lines) << c.failed;
    EXPECT_EQ(lines.back(), c.last) << c.failed;
  }
}

TEST(HtmlReport, PeerTextIsTextAndOnlyThePagesScriptRuns) {
  RunInfo info = boxInfo();
  info.secrets = std::make_shared<util::Secrets>();
  info.secrets->remember("sk-html-secret");
  info.mode = "cluster";
  const std::string evil = "<img src=x onerror=\"alert(1)\"></script><script>alert(2)</script>'&sk-html-secret";
  auto results = resultsOf({check(evil, results::Verdict::Failed, "", "down", evil), check("rtsp", results::Verdict::Passed, evil)});
  results.boxes = {{evil, true, true}};
  const std::string page = htmlReport(info, results, "n0nce");
  EXPECT_EQ(page.find("sk-html-secret"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&#39;&amp;***"), std::string::npos);
  size_t scripts = 0;
  for (size_t at = 0; (at = page.find("<script", at)) != std::string::npos; ++at) ++scripts;
  EXPECT_EQ(scripts, 1u);
  EXPECT_NE(page.find("<script nonce=\"n0nce\">"), std::string::npos);
  EXPECT_NE(page.find("script-src 'nonce-n0nce'"), std::string::npos);
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  for (const char* fetch : {"src=\"", "url(", "@import"}) EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  // links only within the page (the list of failures to their rows)
  for (size_t at = 0; (at = page.find("href=", at)) != std::string::npos; ++at)
    EXPECT_EQ(page.compare(at, 8, "href=\"#c"), 0) << page.substr(at, 40);
}

TEST(HtmlReport, ABoxTileTakesItsWorstResult) {
  struct Case {
    const char* name;
    std::vector<results::CheckRecord> checks;
    BoxState state;
  };
  results::CheckRecord config = check("box configuration", results::Verdict::Failed, "B", "fetch-failed", "closed");
  config.section = "configuration";
  const std::vector<Case> cases = {
      {"every check passed, some not run", {check("a", results::Verdict::Passed, "B"), check("b", results::Verdict::NotRun, "B")},
       BoxState::AllPassed},
      {"one failed", {check("a", results::Verdict::Passed, "B"), check("b", results::Verdict::Failed, "B", "refused", "r")},
       BoxState::SomeFailed},
      {"none passed", {check("a", results::Verdict::Failed, "B", "refused", "r"), check("b", results::Verdict::NotRun, "B")},
       BoxState::Unreachable},
      {"configuration not read", {config}, BoxState::NotChecked},
      {"no checks (another box's only)", {check("a", results::Verdict::Failed, "C", "refused", "r")}, BoxState::NotChecked},
  };
  for (const auto& c : cases) EXPECT_EQ(boxState(ChecksByBox(resultsOf(c.checks)).of("B")), c.state) << c.name;
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The three state samples of a box, the one it is in 1.
std::vector<std::string> stateSamples(const std::string& box, const std::string& state) {
  std::vector<std::string> out;
  for (const char* s : {"up", "degraded", "down"})
    out.push_back("vantor_box_state{vantor=\"\",box=\"" + box + "\",state=\"" + s + "\"} " + (s == state ? "1" : "0"));
  return out;
}

// A box run's box: up, degraded or down, the same word in the JSON and
// in the metrics.
TEST(BoxState, ABoxRunsBox) {
  results::CheckRecord restApi = check("rest api", results::Verdict::Failed, "", "bad-answer", "500");
  restApi.section = "hosts";
  results::CheckRecord planned = check("rtsp", results::Verdict::NotRun, "", "not-reached");
  const struct {
    const char* name;
    std::vector<results::CheckRecord> checks;
    std::vector<results::CheckRecord> notReached;
    std::optional<std::string> failure;
    const char* state;
  } cases[] = {
      {"every check made passed, one not run", {check("a", results::Verdict::Passed), check("b", results::Verdict::NotRun)}, {}, {}, "up"},
      {"one failed", {check("a", results::Verdict::Passed), check("b", results::Verdict::Failed, "", "down", "d")}, {}, {}, "degraded"},
      {"the REST API down, the hosts up", {check("http host", results::Verdict::Passed), restApi}, {}, {}, "down"},
      {"a check not reached", {check("a", results::Verdict::Passed)}, {planned}, {}, "down"},
      {"none passed", {check("a", results::Verdict::Failed, "", "refused", "r"), check("b", results::Verdict::NotRun)}, {}, {}, "down"},
      {"nothing checked", {}, {}, {}, "down"},
      {"the run could not be made", {check("a", results::Verdict::Passed)}, {}, "configuration unusable", "down"},
  };
  for (const auto& c : cases) {
    RunInfo info = boxInfo();
    info.failure = c.failure;
    auto results = resultsOf(c.checks);
    results.notReached = c.notReached;
    EXPECT_EQ(nlohmann::json::parse(jsonReport(info, results))["box_state"], c.state) << c.name;
    EXPECT_EQ(linesStarting(metricsReport(info, results), "vantor_box_state{"), stateSamples("", c.state)) << c.name;
  }
}

// A cluster's boxes, each with its own state; with --box, only the
// selected ones have one.
TEST(BoxState, EachBoxOfACluster) {
  results::CheckRecord config = check("box configuration", results::Verdict::Failed, "B4", "fetch-failed", "closed");
  config.section = "configuration";
  results::CheckRecord planned = check("rtsp", results::Verdict::NotRun, "B6", "not-reached");
  auto results = resultsOf({check("cluster https host", results::Verdict::Passed), boxRow("B1", true), boxRow("B2", true),
                            boxRow("B3", false), boxRow("B4", true), boxRow("B5", true), boxRow("B6", true),
                            check("rtsp", results::Verdict::Passed, "B1"), check("rtsp", results::Verdict::NotRun, "B1"),
                            check("rtsp", results::Verdict::Passed, "B2"),
                            check("live", results::Verdict::Failed, "B2", "refused", "r"),
                            check("rtsp", results::Verdict::Passed, "B3"), config,
                            check("rtsp", results::Verdict::Failed, "B5", "refused", "r"),
                            check("rtsp", results::Verdict::Passed, "B6")});
  results.notReached = {planned};
  const struct {
    const char* box;
    const char* state;
  } expected[] = {{"B1", "up"}, {"B2", "degraded"}, {"B3", "down"}, {"B4", "down"}, {"B5", "down"}, {"B6", "down"}};
  RunInfo info = boxInfo();
  info.mode = "cluster";
  const auto doc = nlohmann::json::parse(jsonReport(info, results));
  EXPECT_FALSE(doc.contains("box_state"));
  std::vector<std::string> samples;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(doc["boxes"][i]["code"], expected[i].box);
    EXPECT_EQ(doc["boxes"][i]["state"], expected[i].state) << expected[i].box;
    for (auto& line : stateSamples(expected[i].box, expected[i].state)) samples.push_back(line);
  }
  EXPECT_EQ(linesStarting(metricsReport(info, results), "vantor_box_state{"), samples);

  info.boxes = {"B2"};
  const auto some = nlohmann::json::parse(jsonReport(info, results));
  EXPECT_FALSE(some["boxes"][0].contains("state"));
  EXPECT_EQ(some["boxes"][1]["state"], "degraded");
  EXPECT_EQ(linesStarting(metricsReport(info, results), "vantor_box_state{"), stateSamples("B2", "degraded"));

  // a run that could not be made leaves no box it could vouch for
  info.boxes.clear();
  info.failure = "a failure raised";
  for (const auto& line : linesStarting(metricsReport(info, results), "vantor_box_state{"))
    EXPECT_EQ(line.substr(line.size() - 1), line.find("state=\"down\"") != std::string::npos ? "1" : "0") << line;
}

// An operator's --metrics-label value is text like any other: a quote or a
// backslash in it is escaped in every series it labels.
TEST(MetricsReport, OperatorLabelValuesEscaped) {
  RunInfo info = boxInfo();
  info.metricLabels = {{"site", "north \"2\""}, {"share", "C:\\metrics"}};
  const std::string text = metricsReport(info, resultsOf({check("rtsp", results::Verdict::Passed)}));
  const std::string run = "vantor=\"\",site=\"north \\\"2\\\"\",share=\"C:\\\\metrics\"";
  EXPECT_NE(text.find("vantor_checks{" + run + ",verdict=\"passed\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("vantor_check_up{" + run + ",box=\"\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"2\"\""), std::string::npos) << "an unescaped quote ends the value early:\n" << text;
}

}  // namespace
}  // namespace vantor::report
