// The stdout section: @@after / @@within in the transcript parser, the
// check of the lines read against it (text and gaps between lines), and the
// time each line is taken to have arrived.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "case_file.h"
#include "process.h"

namespace vantor::e2e {
namespace {

std::vector<Item> parse(const std::vector<std::string>& lines) {
  return parseTranscript(lines, Substitutions{});
}

// The CaseError `lines` give, or "" when they parse.
std::string errorOf(const std::vector<std::string>& lines) {
  try {
    parse(lines);
  } catch (const CaseError& e) {
    return e.what();
  }
  return "";
}

// The platform marks of this run and of the other one (Linux unless
// VANTOR_E2E_PLATFORM says windows).
const std::string kMine = onWindows() ? "@@windows " : "@@linux ";
const std::string kOther = onWindows() ? "@@linux " : "@@windows ";

TEST(RunnerTranscript, GapBoundsGoOnTheLineBelowThem) {
  struct Case {
    std::vector<std::string> transcript;
    size_t item;       // the one item with bounds
    const char* line;  // its line
    std::optional<double> after, within;
    bool pattern = false;
  };
  const Case cases[] = {
      {{"a", "@@after 3", "b", "c"}, 1, "b", 3, std::nullopt},
      {{"a", "@@within 0.5", "b", "c"}, 1, "b", std::nullopt, 0.5},
      {{"a", "@@after 3", "@@within 10", "b"}, 1, "b", 3, 10},
      {{"a", "@@within 10", "@@after 3", "b"}, 1, "b", 3, 10},
      {{"a", "@@after 2.25", "@@within 2.25", "b"}, 1, "b", 2.25, 2.25},
      {{"a", "@@after 0", "b"}, 1, "b", 0, std::nullopt},
      {{"a", "@@after  1.5 ", "b"}, 1, "b", 1.5, std::nullopt},
      {{"a", "@@after 007", "b"}, 1, "b", 7, std::nullopt},
      {{"a", "@@after 1", "@@match", "b\\d+"}, 1, "b\\d+", 1, std::nullopt, true},
      {{"a", "@@within 4", "@@after 1", "@@match", "b.*"}, 1, "b.*", 1, 4, true},
      // a signal between the two lines: still the line above
      {{"a", "@@signal INT now", "@@after 2", "b"}, 2, "b", 2, std::nullopt},
      // after a block: the last line of it as it arrived
      {{"a", "@@unordered 2", "x", "y", "@@within 1", "b"}, 2, "b", std::nullopt, 1},
      {{"@@trace", "@@after 1", "b"}, 1, "b", 1, std::nullopt},
      {{"a", "@@repeat 2", "r", "@@after 1", "b"}, 3, "b", 1, std::nullopt},
      // the line of this platform
      {{"a", "@@after 3", kOther + "o", kMine + "m", "c"}, 1, "m", 3, std::nullopt},
      {{"a", kMine + "@@after 3", "b"}, 1, "b", 3, std::nullopt},
      {{"a", kOther + "@@after 3", "b"}, 1, "b", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string where = ::testing::PrintToString(c.transcript);
    const auto items = parse(c.transcript);
    ASSERT_LT(c.item, items.size()) << where;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      if (i != c.item) {
        EXPECT_FALSE(it.after || it.within) << where << ": item " << i;
        continue;
      }
      EXPECT_EQ(it.kind, Item::Line) << where;
      EXPECT_EQ(it.lines, std::vector<std::string>{c.line}) << where;
      EXPECT_EQ(it.after, c.after) << where;
      EXPECT_EQ(it.within, c.within) << where;
      EXPECT_EQ(it.pattern, c.pattern) << where;
    }
  }
}

TEST(RunnerTranscript, BadGapsAreCaseErrors) {
  struct Case {
    std::vector<std::string> transcript;
    const char* says;  // part of the message
  };
  const Case cases[] = {
      {{"a", "@@after -1", "b"}, "negative seconds in \"@@after -1\""},
      {{"a", "@@within -0.5", "b"}, "negative seconds"},
      {{"a", "@@after abc", "b"}, "not a number of seconds in \"@@after abc\""},
      {{"a", "@@within 1e3", "b"}, "not a number of seconds"},
      {{"a", "@@after .5", "b"}, "not a number of seconds"},
      {{"a", "@@after 3.", "b"}, "not a number of seconds"},
      {{"a", "@@after 3s", "b"}, "not a number of seconds"},
      {{"a", "@@after +3", "b"}, "not a number of seconds"},
      {{"a", "@@after 1,5", "b"}, "not a number of seconds"},
      {{"a", "@@within nan", "b"}, "not a number of seconds"},
      {{"a", "@@within inf", "b"}, "not a number of seconds"},
      {{"a", "@@after --1", "b"}, "not a number of seconds"},
      {{"a", "@@after", "b"}, "wants one number of seconds"},
      {{"a", "@@within 3 s", "b"}, "wants one number of seconds"},
      {{"a", "@@after 1", "@@after 2", "b"}, "a second @@after before the same line"},
      {{"a", "@@within 1", "@@after 0", "@@within 2", "b"}, "a second @@within"},
      {{"a", "@@after 5", "@@within 3", "b"}, "cannot both hold"},
      {{"a", "@@within 3", "@@after 5", "b"}, "cannot both hold"},
      // on a single line only: not before blocks or other directives
      {{"a", "@@after 1", "@@repeat 2", "b"},
       "@@after 1: goes right before a line (or @@match and its line), not before \"@@repeat 2\""},
      {{"a", "@@within 1", "@@unordered 2", "b", "c"}, "not before \"@@unordered 2\""},
      {{"a", "@@after 1", "@@within 2", "@@unordered 2", "b", "c"}, "@@after 1: goes right before"},
      {{"a", "@@after 1", "@@trace"}, "not before \"@@trace\""},
      {{"a", "@@after 1", "@@signal INT"}, "not before \"@@signal INT\""},
      {{"a", "@@after 1"}, "@@after 1: needs a line after it"},
      {{"a", "@@after 1", kOther + "b"}, "needs a line after it"},  // a line of the other platform
      // measured between lines: the first line has none before it
      {{"@@after 1", "a"}, "the first line has no line before it"},
      {{"@@signal INT now", "@@within 1", "a"}, "the first line has no line before it"},
  };
  for (const auto& c : cases) {
    const std::string why = errorOf(c.transcript);
    EXPECT_NE(why.find(c.says), std::string::npos)
        << ::testing::PrintToString(c.transcript) << " gave " << (why.empty() ? "no error" : why);
  }
}

TEST(RunnerTranscript, SecondsAsWrittenAndShown) {
  struct Case {
    const char* text;
    double seconds;
    const char* shown;
  };
  const Case cases[] = {
      {"3", 3, "3"},          {"0.5", 0.5, "0.5"}, {"0.50", 0.5, "0.5"},     {"10", 10, "10"},
      {"2.25", 2.25, "2.25"}, {"0", 0, "0"},       {"0.001", 0.001, "0.001"}};
  for (const auto& c : cases) {
    EXPECT_EQ(toSeconds(c.text, c.text), c.seconds) << c.text;
    EXPECT_EQ(secondsText(toSeconds(c.text, c.text)), c.shown) << c.text;
  }
}

// A line of output and when it was read, in milliseconds from any start.
struct Read {
  std::string text;
  double ms;
};

// Walks the transcript's lines and blocks over `output` as the runner does;
// the first mismatch, or nothing.
std::optional<std::string> check(const std::vector<std::string>& transcript,
                                 const std::vector<Read>& output) {
  const Clock::time_point zero{};
  std::vector<std::string> lines;
  std::vector<Clock::time_point> readAt;
  for (const auto& r : output) {
    lines.push_back(r.text);
    readAt.push_back(
        zero + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(r.ms)));
  }
  size_t pos = 0;
  for (const Item& item : parse(transcript)) {
    if (item.kind == Item::Signal) continue;
    if (pos + item.lines.size() > lines.size()) return "the output ended early";
    if (auto why = stepMismatch(item, lines, readAt, pos)) return why;
    pos += item.lines.size();
  }
  return std::nullopt;
}

TEST(RunnerTranscript, GapsBetweenLines) {
  struct Case {
    const char* name;
    std::vector<std::string> transcript;
    std::vector<Read> output;
    const char* why;  // nullptr: holds
  };
  const Case cases[] = {
      {"long enough", {"a", "@@after 3", "b"}, {{"a", 0}, {"b", 3500}}, nullptr},
      {"at least, the bound itself", {"a", "@@after 3", "b"}, {{"a", 100}, {"b", 3100}}, nullptr},
      {"too short",
       {"a", "@@after 3", "b"},
       {{"a", 0}, {"b", 20}},
       "line 2 came 0.02 s after line 1; expected at least 3 s"},
      {"soon enough", {"a", "@@within 0.5", "b"}, {{"a", 0}, {"b", 499}}, nullptr},
      {"at most, the bound itself", {"a", "@@within 1", "b"}, {{"a", 0}, {"b", 1000}}, nullptr},
      {"too long",
       {"a", "@@within 0.5", "b"},
       {{"a", 0}, {"b", 1200}},
       "line 2 came 1.2 s after line 1; expected at most 0.5 s"},
      {"both, inside", {"a", "@@after 1", "@@within 2", "b"}, {{"a", 0}, {"b", 1500}}, nullptr},
      {"both, too short",
       {"a", "@@within 2", "@@after 1", "b"},
       {{"a", 0}, {"b", 500}},
       "line 2 came 0.5 s after line 1; expected at least 1 s"},
      {"both, too long",
       {"a", "@@after 1", "@@within 2", "b"},
       {{"a", 0}, {"b", 2500}},
       "line 2 came 2.5 s after line 1; expected at most 2 s"},
      // from the line before, not from the start nor from the first line
      {"from the line before, not the first",
       {"a", "b", "@@after 3", "c"},
       {{"a", 0}, {"b", 5000}, {"c", 5100}},
       "line 3 came 0.1 s after line 2; expected at least 3 s"},
      {"late since the start, soon after the line before",
       {"a", "b", "@@within 1", "c"},
       {{"a", 0}, {"b", 5000}, {"c", 5500}},
       nullptr},
      {"lines of one read arrive together",
       {"a", "@@after 0.01", "b"},
       {{"a", 700}, {"b", 700}},
       "line 2 came 0 s after line 1; expected at least 0.01 s"},
      {"within 0: the same read", {"a", "@@within 0", "b"}, {{"a", 700}, {"b", 700}}, nullptr},
      {"a signal in between", {"a", "@@signal INT now", "@@after 1", "b"}, {{"a", 0}, {"b", 1000}}, nullptr},
      {"a pattern with a gap", {"a", "@@after 1", "@@match", "b\\d"}, {{"a", 0}, {"b7", 1500}}, nullptr},
      {"a pattern too soon",
       {"a", "@@after 1", "@@match", "b\\d"},
       {{"a", 0}, {"b7", 400}},
       "line 2 came 0.4 s after line 1; expected at least 1 s"},
      // after an unordered block: its last line as it arrived (x)
      {"after a block",
       {"a", "@@unordered 2", "x", "y", "@@after 1", "b"},
       {{"a", 0}, {"y", 100}, {"x", 200}, {"b", 1200}},
       nullptr},
      {"after a block, too soon",
       {"a", "@@unordered 2", "x", "y", "@@after 1", "b"},
       {{"a", 0}, {"y", 100}, {"x", 400}, {"b", 1300}},
       "line 4 came 0.9 s after line 3; expected at least 1 s"},
      // the text first: a wrong line is reported as such, whatever its time
      {"wrong text in time",
       {"a", "@@after 3", "b"},
       {{"a", 0}, {"c", 10}},
       "line 2 differs: expected \"b\", got \"c\""},
      // never rounded onto the bound it broke
      {"just short",
       {"a", "@@after 3", "b"},
       {{"a", 0}, {"b", 2999.6}},
       "line 2 came 2.999 s after line 1; expected at least 3 s"},
      {"just long",
       {"a", "@@within 10", "b"},
       {{"a", 0}, {"b", 10000.2}},
       "line 2 came 10.001 s after line 1; expected at most 10 s"},
      {"only the marked line", {"a", "@@within 1", "b", "c"}, {{"a", 0}, {"b", 500}, {"c", 9000}}, nullptr},
  };
  for (const auto& c : cases) {
    const auto why = check(c.transcript, c.output);
    if (c.why)
      EXPECT_EQ(why.value_or("holds"), c.why) << c.name;
    else
      EXPECT_FALSE(why) << c.name << ": " << *why;
  }
}

// A line's time is that of the read that completed it: the lines of one
// chunk share it, a line split over two reads takes the second.
TEST(RunnerTranscript, LinesTakeTheTimeOfTheReadThatCompletedThem) {
  struct Chunk {
    const char* bytes;
    int ms;
    bool end = false;  // the read that found the end of the output
  };
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<std::pair<std::string, int>> lines;
  };
  const Case cases[] = {
      {"one chunk", {{"a\nb\nc\n", 5}}, {{"a", 5}, {"b", 5}, {"c", 5}}},
      {"one per read", {{"a\n", 5}, {"b\n", 9}}, {{"a", 5}, {"b", 9}}},
      {"split over two reads", {{"a\nb", 5}, {"b\nc\n", 9}}, {{"a", 5}, {"bb", 9}, {"c", 9}}},
      {"a line break alone", {{"a", 5}, {"", 7}, {"\n", 9}}, {{"a", 9}}},
      {"unended last line at the end", {{"a\nb", 5}, {"", 9, true}}, {{"a", 5}, {"b", 9}}},
  };
  for (const auto& c : cases) {
    Child child;
    for (const auto& chunk : c.chunks) {
      child.out += chunk.bytes;
      child.lastOutRead = Clock::time_point{} + std::chrono::milliseconds(chunk.ms);
      child.outEof = chunk.end;
      child.splitOutput();
    }
    ASSERT_EQ(child.lineReadAt.size(), child.lines.size()) << c.name;
    std::vector<std::pair<std::string, int>> got;
    for (size_t i = 0; i < child.lines.size(); ++i) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(child.lineReadAt[i].time_since_epoch());
      got.emplace_back(child.lines[i], static_cast<int>(ms.count()));
    }
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

}  // namespace
}  // namespace vantor::e2e
