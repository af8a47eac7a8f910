// The metrics section: the strict reading of an exposition and the matching
// of expectation lines against its samples.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "metrics.h"

namespace vantor::e2e {
namespace {

// Joins the errors, one per line, so that a failed expectation shows what the parser objected to.
std::string errorsOf(const Exposition& x) {
  std::string s;
  for (const auto& e : x.errors) s += e + "\n";
  return s;
}

// Each text must parse without an error and give exactly the stated number of samples; comments
// and blank lines add none.
TEST(RunnerMetrics, ValidExpositionsParse) {
  struct Case {
    const char* text;
    size_t samples;
  };
  // Every line with a value is a sample of its own, so the histogram's two buckets, sum and count
  // make 4. A word that merely begins with HELP or TYPE leaves the line a plain comment.
  const Case cases[] = {
      {"", 0},
      {"# just a comment\n\n", 0},
      {"# HELP up Whether the box answered.\n# TYPE up gauge\nup 1\n", 1},
      {"up{box=\"a\"} 1\nup{box=\"b\"} 0\n", 2},
      {"x{} 1\n", 1},
      {"x{a=\"1\",} 2\n", 1},                                      // a trailing comma
      {"  x { a = \"1\" , b=\"2\" }   3   1700000000000  \n", 1},  // blanks between tokens
      {"x{a=\"1\"}4\n", 1},
      {"x 1 -5\n", 1},
      {"x NaN\ny +Inf\nz -Inf\nw -1.5e-3\nv .5\nu 7.\n", 6},
      {"# TYPE h histogram\nh_bucket{le=\"1\"} 0\nh_bucket{le=\"+Inf\"} 2\nh_sum 3\nh_count 2\n", 4},
      {"# TYPE s summary\ns{quantile=\"0.5\"} 1\ns_sum 3\ns_count 2\n", 3},
      {"a{x=\"1\"} 1\nb{x=\"1\"} 1\n", 2},  // the same labels on two metrics
      {"# HELP a one \\\\ two\\nthree\n# TYPE a counter\na 1\n", 1},
      {"# TYPEs and HELPers are mere words here\n# HELPING\n", 0},
  };
  // EXPECT lets the remaining rows run after a failure, and the streamed text tells which row it
  // was.
  for (const auto& c : cases) {
    const Exposition x = parseExposition(c.text);
    EXPECT_TRUE(x.errors.empty()) << c.text << "\n" << errorsOf(x);
    EXPECT_EQ(x.samples.size(), c.samples) << c.text;
  }
}

// Two layers of escaping meet here: the C++ literal C:\\\\dir is C:\\dir in the exposition and
// C:\dir once parsed.
TEST(RunnerMetrics, LabelValuesAreUnescaped) {
  const Exposition x = parseExposition("m{path=\"C:\\\\dir\",q=\"say \\\"hi\\\"\",nl=\"a\\nb\",u=\"状态\"} 2.5 17\n");
  ASSERT_TRUE(x.errors.empty()) << errorsOf(x);
  // An ASSERT, because samples[0] below needs the sample to exist.
  ASSERT_EQ(x.samples.size(), 1u);
  const Sample& s = x.samples[0];
  EXPECT_EQ(s.name, "m");
  EXPECT_EQ(s.labels.at("path"), "C:\\dir");
  EXPECT_EQ(s.labels.at("q"), "say \"hi\"");
  EXPECT_EQ(s.labels.at("nl"), "a\nb");
  EXPECT_EQ(s.labels.at("u"), "状态");
  EXPECT_EQ(s.value, 2.5);
  // The way back: sampleText escapes the values again, puts the labels in name order (nl, path, q,
  // u) whatever order they were written in, and leaves out the timestamp 17.
  EXPECT_EQ(sampleText(s), "m{nl=\"a\\nb\",path=\"C:\\\\dir\",q=\"say \\\"hi\\\"\",u=\"状态\"} 2.5");
}

TEST(RunnerMetrics, NaNAndInfinities) {
  const Exposition x = parseExposition("a NaN\nb +Inf\nc -Inf\nd +2\n");
  ASSERT_TRUE(x.errors.empty()) << errorsOf(x);
  ASSERT_EQ(x.samples.size(), 4u);
  // NaN is unequal even to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(x.samples[0].value));
  EXPECT_EQ(x.samples[1].value, INFINITY);
  EXPECT_EQ(x.samples[2].value, -INFINITY);
  EXPECT_EQ(x.samples[3].value, 2);
}

TEST(RunnerMetrics, FaultsAreErrors) {
  struct Case {
    const char* text;
    const char* error;  // text the first error holds
  };
  // Duplicates are found whatever the label order, and a TYPE line for h is late once h_bucket has
  // appeared. Numbers are read strictly: inf without a sign, hexadecimal, and 1e999, which
  // overflows a double, are all refused.
  const Case cases[] = {
      {"m{a=\"1\",b=\"2\"} 1\nm{b=\"2\",a=\"1\"} 2\n", "line 2: the same labels as line 1"},
      {"m 1\nm 2\n", "line 2: the same labels as line 1"},
      {"m 1\n# TYPE m gauge\n", "line 2: the TYPE line of m comes after its sample on line 1"},
      {"h_bucket{le=\"1\"} 1\n# TYPE h histogram\n", "the TYPE line of h comes after its sample"},
      {"s_count 1\n# TYPE s summary\n", "the TYPE line of s comes after its sample"},
      {"# TYPE m gauge\n# TYPE m gauge\nm 1\n", "line 2: a second TYPE line for m"},
      {"# HELP m a\n# HELP m b\n", "line 2: a second HELP line for m"},
      {"# TYPE m countr\n", "unknown metric type \"countr\""},
      {"# TYPE m\n", "unknown metric type \"\""},
      {"# TYPE m gauge extra\n", "unexpected text"},
      {"# TYPE\n", "TYPE without a metric name"},
      {"# HELP m a\\tb\n", "bad escape in the HELP text"},
      {"m{a=\"x\\ty\"} 1\n", "bad escape \\t in the value of label a"},
      {"m{a=\"x\\\\\\y\"} 1\n", "bad escape \\y"},
      {"m{a=\"x\\\"} 1\n", "the value of label a does not end on its line"},
      {"m{a=\"x\ny\"} 1\n", "line 1: the value of label a does not end on its line"},
      {"m{a=\"x\"y\"} 1\n", "no , or } after the value of label a"},
      {"m{a=x} 1\n", "the value of label a is not quoted"},
      {"m{a=\"1\",a=\"2\"} 1\n", "label a twice"},
      {"m{__name__=\"x\"} 1\n", "__name__ is reserved"},
      {"m{1a=\"x\"} 1\n", "not a label name"},
      {"m{a:b=\"x\"} 1\n", "no = after label a"},
      {"1m 1\n", "not a metric name"},
      {"m-x 1\n", "not a metric name"},
      {"m{a=\"1\"}\n", "no value"},
      {"m one\n", "not a value: \"one\""},
      {"m 1,5\n", "not a value"},
      {"m inf\n", "not a value"},
      {"m 0x10\n", "not a value"},
      {"m 1e999\n", "not a value"},
      {"m 1 1.5\n", "not a timestamp"},
      {"m 1 2 3\n", "unexpected text"},
      {"m 1\r\n", "a carriage return"},
      {"m 1", "the last line does not end with a line feed"},
  };
  for (const auto& c : cases) {
    const Exposition x = parseExposition(c.text);
    // Guards errors[0] below; a text that parses without errors ends the whole test at that row.
    ASSERT_FALSE(x.errors.empty()) << c.text;
    // Looks for a part of the message, and only in the first error, so a row may cause further
    // errors.
    EXPECT_NE(x.errors[0].find(c.error), std::string::npos) << c.text << "\n" << errorsOf(x);
  }
}

TEST(RunnerMetrics, EveryBadLineIsReported) {
  const Exposition x = parseExposition("a 1\nb x\nc 1\nd{ 1\ne 2\n");
  ASSERT_EQ(x.errors.size(), 2u) << errorsOf(x);
  EXPECT_EQ(x.errors[0].rfind("line 2:", 0), 0u);
  EXPECT_EQ(x.errors[1].rfind("line 4:", 0), 0u);
  EXPECT_EQ(x.samples.size(), 3u);
}

TEST(RunnerMetrics, Expectations) {
  const Exposition x = parseExposition(
      "# TYPE req counter\n"
      "req{code=\"200\",path=\"/a\"} 3\n"
      "req{code=\"500\",path=\"/a \\\"q\\\"\"} 1\n"
      "req{code=\"200\",path=\"C:\\\\x\"} 0\n"
      "up NaN\n"
      "temp -Inf\n");
  ASSERT_TRUE(x.errors.empty()) << errorsOf(x);
  struct Case {
    const char* line;
    bool holds;
  };
  // An expectation names only some labels, and one sample that fits both labels and value is
  // enough: "req 1" holds through the code 500 sample. Labels and value must meet in the same
  // sample, so code 200 with path /a is not 0, although another code 200 sample is. "!" wants no
  // sample with those labels, and count compares how many there are.
  const Case cases[] = {
      {"req{code=\"200\"} 3", true},
      {"req{code=\"200\"} 1", false},
      {"req{path=\"/a\",code=\"200\"} 3", true},  // labels in any order
      {"req{code=\"200\",path=\"/a\"} 0", false},
      {"req{code=\"200\"} 3.0", true},  // compared as numbers
      {"req{code=\"200\"} 3e0", true},
      {"req{code=\"200\"} *", true},
      {"req{code=\"404\"} *", false},
      {"req{code=\"200\",extra=\"x\"} *", false},
      {"req 1", true},
      {"req 2", false},
      {"req{path=\"/a \\\"q\\\"\"} 1", true},
      {"req{path=\"/a \\\"q\"} 1", false},
      {"req{path=\"C:\\\\x\"} 0", true},
      {"!req{code=\"404\"}", true},
      {"!req{code=\"500\"}", false},
      {"!req{code=\"500\",path=\"/a\"}", true},
      {"!req", false},
      {"!nothing", true},
      {"req count 3", true},
      {"req count 2", false},
      {"req{code=\"200\"} count 2", true},
      {"req{code=\"200\"} count 3", false},
      {"nothing count 0", true},
      {"nothing *", false},
      {"up NaN", true},
      {"up 0", false},
      {"temp -Inf", true},
      {"temp +Inf", false},
      {"  req 3  ", true},
      {"req{code=\"200\"} 2..4", true},  // a range holds both ends
      {"req{code=\"200\"} 3..3", true},
      {"req{path=\"/a\"} 0..2.5", false},
      {"req{code=\"200\"} 3.5..9", false},
      {"temp -Inf..0", true},
      {"up 0..1", false},  // NaN is in no range
  };
  for (const auto& c : cases) EXPECT_EQ(holds(parseMetricExpectation(c.line), x.samples), c.holds) << c.line;
}

TEST(RunnerMetrics, BadExpectationsAreCaseErrors) {
  // These have to fail while being parsed, before any sample is looked at: a selector without a
  // value, "!" with one, an unfinished count, text left over, and ranges that are reversed, open
  // at an end or bounded by NaN.
  const char* lines[] = {
      "req{code=\"200\"}", "req", "!req 1", "!req{a=\"1\"} *", "req count", "req count x", "req count 1 2",
      "req{code=200} 1", "req{a=\"\\t\"} 1", "req 1 2", "req abc", "req{a=\"1\" 1", "1req 1", "",
      "req 3..1", "req 1..", "req ..2", "req 1..x", "req NaN..1",
  };
  for (const char* line : lines) EXPECT_THROW(parseMetricExpectation(line), CaseError) << line;
}

// ${days:N}: now plus N days in seconds since the epoch, for values that
// move with the clock (a certificate made at the start of the case).
TEST(RunnerMetrics, DaysAheadSubstitution) {
  Substitutions subst;
  // Whole seconds, the unit the substitution gives.
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  // The clock may tick between the calls, so each result is held between bounds from before and
  // after instead of being compared with one value.
  const long long before = now();
  const long long in30 = std::stoll(subst("${days:30}"));
  const long long yesterday = std::stoll(subst("${days:-1}"));
  const long long half = std::stoll(subst("${days:0.5}"));
  const long long after = now();
  // A day is 86400 seconds, so 30 days add 2592000 and the half day below adds 43200.
  EXPECT_GE(in30, before + 30 * 86400);
  EXPECT_LE(in30, after + 30 * 86400);
  EXPECT_GE(yesterday, before - 86400);
  EXPECT_LE(yesterday, after - 86400);
  EXPECT_GE(half, before + 43200);
  EXPECT_LE(half, after + 43200);
  // A count needs a digit before its decimal point, and exponents are not taken.
  for (const char* bad : {"${days:}", "${days:x}", "${days:1e3}", "${days:.5}"})
    EXPECT_THROW(subst(bad), CaseError) << bad;
}

TEST(RunnerMetrics, Section) {
  Substitutions subst;
  subst.workdir = "/w";
  // The first line that is neither blank nor a comment names the file, with its outer blanks
  // removed; the lines after it are expectations.
  const MetricsSection m = parseMetricsSection(
      {"# the file first", "", "  out/metrics.prom  ", "up{dir=\"${workdir}\"} 1", "@@windows !up", "@@linux up count 1",
       "# a comment", "!down"},
      subst);
  EXPECT_EQ(m.file, "out/metrics.prom");
  // Five lines follow the file name; one is a comment and one is marked for the other platform,
  // which leaves three.
  ASSERT_EQ(m.expectations.size(), 3u);
  EXPECT_EQ(m.expectations[0].labels.at("dir"), "/w");
  // Count shows that the @@linux line was the one kept; the @@windows line would have given
  // HasNot.
  EXPECT_EQ(m.expectations[1].kind, MetricExpectation::Count);
  EXPECT_EQ(m.expectations[2].kind, MetricExpectation::HasNot);
  EXPECT_THROW(parseMetricsSection({"", "# only a comment"}, subst), CaseError);
  // A lone "up" has no value, and the error from reading that expectation comes out of the section
  // parser.
  EXPECT_THROW(parseMetricsSection({"m.prom", "up"}, subst), CaseError);
}

}  // namespace
}  // namespace vantor::e2e
