// The command line: what each option sets, and that every bad one ends with
// status 3 and a line naming it, never with a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

namespace vantor::app {
namespace {

ParseResult parse(std::vector<std::string> args) {
  args.insert(args.begin(), "vantor-diag");
  return parseOptions(args);
}

TEST(Options, NoneKeepTheConsoleTool) {
  const auto r = parse({});
  ASSERT_TRUE(r.options);
  EXPECT_EQ(r.options->configPath, "./config/config.json");
  EXPECT_FALSE(r.options->endWithChecks());
  EXPECT_FALSE(r.options->jsonPath);
  EXPECT_TRUE(r.options->boxes.empty());
}

TEST(Options, EachOptionSetsItsField) {
  const auto r = parse({"--config", "配置/盒子.json", "--json", "-", "--metrics", "m.prom", "--why", "--box", "B1",
                        "--box", "B 2", "--jobs", "3", "--timeout", "1.5", "--log-dir", "日志/box-07", "--summary-line"});
  ASSERT_TRUE(r.options) << r.err;
  const Options& o = *r.options;
  EXPECT_EQ(o.configPath, "配置/盒子.json");
  EXPECT_EQ(o.jsonPath, "-");
  EXPECT_EQ(o.metricsPath, "m.prom");
  EXPECT_TRUE(o.why);
  EXPECT_EQ(o.boxes, (std::vector<std::string>{"B1", "B 2"}));
  EXPECT_EQ(o.jobs, 3u);
  EXPECT_EQ(o.timeoutSeconds, 1.5);
  EXPECT_EQ(o.logDir, "日志/box-07");
  EXPECT_TRUE(o.summaryLine);
  EXPECT_TRUE(o.endWithChecks());  // a bound implies ending with the checks
  EXPECT_FALSE(o.noWait);
}

// The help says 1 to 256: both ends are taken, one past either is not.
TEST(Options, JobsTakeOneToTwoHundredFiftySix) {
  for (const char* jobs : {"1", "256"}) {
    const auto r = parse({"--jobs", jobs});
    ASSERT_TRUE(r.options) << jobs << ": " << r.err;
    EXPECT_EQ(r.options->jobs, std::stoul(jobs));
  }
  for (const char* jobs : {"0", "257"}) {
    const auto r = parse({"--jobs", jobs});
    EXPECT_FALSE(r.options) << jobs;
    EXPECT_EQ(r.exitStatus, 3) << jobs;
  }
}

TEST(Options, PluginAndNoWaitEndWithTheChecks) {
  EXPECT_TRUE(parse({"--plugin"}).options->endWithChecks());
  EXPECT_TRUE(parse({"--no-wait"}).options->endWithChecks());
}

TEST(Options, BadOnesEndWithStatusThreeNamingThem) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"stray", "--frobnicate"}, "--frobnicate"},  // a bare word beside it does not excuse it
      {{"--jobs", "0"}, "--jobs"},
      {{"--jobs", "many"}, "--jobs"},
      {{"--timeout", "0"}, "--timeout"},
      {{"--timeout", "-1"}, "--timeout"},
      {{"--timeout", "2s"}, "--timeout"},
      {{"--timeout", "nan"}, "--timeout"},
      {{"--config"}, "--config"},
      {{"--log-dir", ""}, "--log-dir"},
      {{"--log-dir"}, "--log-dir"},
      {{"--json"}, "--json"},
      {{"--json", "-", "--plugin"}, "--json -"},
      {{"--metrics", "-", "--html", "-"}, "--metrics -"},
      // a label the program sets, not a label name, not a pair
      {{"--metrics-label", "box=B1"}, "--metrics-label"},
      {{"--metrics-label", "instance=x"}, "--metrics-label"},
      {{"--metrics-label", "1site=x"}, "--metrics-label"},
      {{"--metrics-label", "__name__=x"}, "--metrics-label"},
      {{"--metrics-label", "site-name=x"}, "--metrics-label"},
      {{"--metrics-label", "site"}, "--metrics-label"},
  };
  for (const auto& [args, named] : cases) {
    const auto r = parse(args);
    EXPECT_FALSE(r.options) << args[0];
    EXPECT_EQ(r.exitStatus, 3) << args[0];
    EXPECT_TRUE(r.out.empty()) << args[0];
    const auto firstLine = r.err.substr(0, r.err.find('\n'));
    EXPECT_NE(firstLine.find(named), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1).rfind("Usage: vantor-diag [OPTIONS]", 0), 0u) << r.err;
  }
}

TEST(Options, MetricsLabelsKeepTheirOrderAndValues) {
  const auto r = parse({"--metrics-label", "site=north", "--metrics-label", "rack_2=a=b c"});
  ASSERT_TRUE(r.options) << r.err;
  const std::vector<std::pair<std::string, std::string>> expected = {{"site", "north"}, {"rack_2", "a=b c"}};
  EXPECT_EQ(r.options->metricLabels, expected);
}

// A bare word (a file dropped onto the program) is no option: the run goes
// on as without it, and one notice names what was ignored.
TEST(Options, BareWordsAreIgnoredWithOneNotice) {
  const auto r = parse({"C:\\Users\\op\\Desktop\\box report.txt", "--why", "second\x1b[2J"});
  ASSERT_TRUE(r.options);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(r.options->why);
  EXPECT_EQ(r.options->configPath, "./config/config.json");
  EXPECT_EQ(r.err,
            "vantor-diag: ignoring \"C:\\Users\\op\\Desktop\\box report.txt\" \"second?[2J\": the program takes "
            "options only\n");
  // An option's value is not a bare word.
  const auto withValue = parse({"--config", "other.json"});
  ASSERT_TRUE(withValue.options);
  EXPECT_EQ(withValue.options->configPath, "other.json");
  EXPECT_TRUE(withValue.err.empty());
}

TEST(Options, HelpAndVersionEndWithStatusZero) {
  const auto help = parse({"--help"});
  EXPECT_FALSE(help.options);
  EXPECT_EQ(help.exitStatus, 0);
  for (const char* part : {"--config", "--json", "--metrics", "--no-wait", "--plugin", "--why", "--timeout", "--box",
                           "--jobs", "--version", "Exit status", "Examples"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  const auto v = parse({"--version"});
  EXPECT_EQ(v.exitStatus, 0);
  EXPECT_EQ(v.out, std::string("vantor-diag ") + version() + "\n");
}

}  // namespace
}  // namespace vantor::app
