// stdout-unread and ends-within: what the case file may say with them and
// what it is refused for, and a child whose standard output nobody reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "case_file.h"
#include "process.h"

namespace vantor::e2e {
namespace {

using namespace std::chrono_literals;

std::optional<UnreadStdout> parse(const std::string& text, bool jsonFromStdout = false) {
  return parseUnreadStdout(parseCase(text), jsonFromStdout);
}

// The CaseError the case file gives, or "" when it parses.
std::string errorOf(const std::string& text, bool jsonFromStdout = false) {
  try {
    parse(text, jsonFromStdout);
  } catch (const CaseError& e) {
    return e.what();
  }
  return "";
}

TEST(RunnerUnreadStdout, Sections) {
  struct Case {
    const char* text;
    bool unread;
    std::optional<double> endsWithin;
  };
  const Case cases[] = {
      {"=== args\n--no-wait\n", false, std::nullopt},
      {"=== stdout-unread\n", true, std::nullopt},
      {"=== stdout-unread\n\n\n=== exit\n2\n", true, std::nullopt},
      {"=== stdout-unread\n# the report runs past the pipe\n=== args\n--no-wait\n", true, std::nullopt},
      {"=== stdout-unread  \n", true, std::nullopt},
      {"=== stdout-unread\n=== ends-within\n5\n", true, 5},
      {"=== stdout-unread\n=== ends-within\n0.5\n", true, 0.5},
      {"=== stdout-unread\n=== ends-within\n  2.25 \n\n", true, 2.25},
      {"=== stdout-unread\n=== ends-within\n# wide: the pipe fills in well under a second\n10\n", true, 10},
      {"=== ends-within\n7\n=== stdout-unread\n", true, 7},  // in either order
      {"=== stdout-unread\n=== ends-within\n60\n", true, 60},  // the default timeout itself
      {"=== stdout-unread\n=== timeout\n120\n=== ends-within\n90\n", true, 90},
      // the sections that work as usual beside it
      {"=== stdout-unread\n=== json\nrun.json\n/summary/failed = 0\n=== stderr\n=== exit\n0\n", true, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<UnreadStdout> got;
    ASSERT_NO_THROW(got = parse(c.text)) << c.text;
    EXPECT_EQ(got.has_value(), c.unread) << c.text;
    if (got) {
      EXPECT_EQ(got->endsWithin, c.endsWithin) << c.text;
    }
  }
}

TEST(RunnerUnreadStdout, BadSectionsAreCaseErrors) {
  struct Case {
    const char* text;
    const char* says;  // part of the message
    bool jsonFromStdout = false;
  };
  const Case cases[] = {
      {"=== stdout-unread\nyes\n", "stdout-unread takes no lines, it is a flag: \"yes\""},
      {"=== stdout-unread\n\n0\n", "stdout-unread takes no lines"},
      {"=== stdout-unread\n=== stdout\nline\n",
       "stdout-unread leaves standard output unread: the case cannot have a stdout section"},
      {"=== stdout\n=== stdout-unread\n", "cannot have a stdout section"},  // an empty one too
      {"=== stdout-unread\n=== json\n-\n", "json - cannot read the document from it", true},
      {"=== stdout-unread\n=== stdout-unread\n", "section stdout-unread appears twice"},
      {"=== ends-within\n5\n", "ends-within bounds a program whose standard output is left unread: it needs stdout-unread"},
      {"=== stdout\na\n=== ends-within\n5\n", "it needs stdout-unread"},
      {"=== stdout-unread\n=== ends-within\n", "ends-within wants one line"},
      {"=== stdout-unread\n=== ends-within\n3\n4\n", "ends-within wants one line"},
      {"=== stdout-unread\n=== ends-within\n-1\n", "negative seconds in \"ends-within -1\""},
      {"=== stdout-unread\n=== ends-within\n3s\n", "not a number of seconds in \"ends-within 3s\""},
      {"=== stdout-unread\n=== ends-within\n1e3\n", "not a number of seconds"},
      {"=== stdout-unread\n=== ends-within\n.5\n", "not a number of seconds"},
      {"=== stdout-unread\n=== ends-within\n3 4\n", "not a number of seconds"},
      {"=== stdout-unread\n=== ends-within\n0\n", "ends-within 0: no program ends at its start"},
      {"=== stdout-unread\n=== ends-within\n0.000\n", "no program ends at its start"},
      {"=== stdout-unread\n=== ends-within\n60.5\n",
       "ends-within 60.5 is longer than the case timeout (60 s), which ends the case first"},
      {"=== stdout-unread\n=== timeout\n10\n=== ends-within\n30\n", "longer than the case timeout (10 s)"},
  };
  for (const auto& c : cases) {
    const std::string why = errorOf(c.text, c.jsonFromStdout);
    EXPECT_NE(why.find(c.says), std::string::npos) << c.text << " gave " << (why.empty() ? "no error" : why);
  }
}

// A child that writes more than its standard output pipe holds cannot end
// while nobody reads that pipe; once it is emptied, it ends. Standard error
// is read all along, and what stood in the pipe is not kept.
TEST(RunnerUnreadStdout, AChildWhoseOutputNobodyReads) {
  Child child;
  child.readOut = false;
  child.start({"/bin/sh", "-c", "echo before >&2; head -c 200000 /dev/zero; echo after >&2"}, baseEnvironment(),
              "/");
  const long capacity = child.pipeCapacity();
  ASSERT_GT(capacity, 0);
  ASSERT_LT(capacity, 200000);
  // Until the pipe is (all but a page) full: the child has written and is
  // now held up by its own writes.
  for (int i = 0; i < 2000 && child.unreadBytes() < capacity - 4096; ++i) child.pump(10ms);
  ASSERT_GE(child.unreadBytes(), capacity - 4096) << "the pipe did not fill: was it read?";
  for (int i = 0; i < 2000 && child.err.find('\n') == std::string::npos; ++i) child.pump(10ms);
  EXPECT_EQ(child.err, "before\n");
  EXPECT_FALSE(child.checkExited()) << child.describeEnd();
  EXPECT_TRUE(child.out.empty());
  EXPECT_TRUE(child.lines.empty());

  child.discardOutput(20s);
  EXPECT_TRUE(child.outEof);
  for (int i = 0; i < 2000 && !(child.errEof && child.checkExited()); ++i) child.pump(10ms);
  EXPECT_EQ(child.err, "before\nafter\n");
  EXPECT_EQ(child.describeEnd(), "exited with status 0");
  EXPECT_TRUE(child.out.empty());
}

}  // namespace
}  // namespace vantor::e2e
