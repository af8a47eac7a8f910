/*
 * Drives the process-wide logger through Init and Release and reads back the files it wrote in a
 * temporary directory. A replaceable clock decides the file name and the moment of roll-over, so
 * days pass without waiting. The tests cover path cleaning, line format, escaping, level filtering
 * and failed starts, then what callers see when the next day's file cannot be opened. That failure
 * has two stages, divided by failureReported: first the roll-over error, afterwards "logger
 * closed" until a later day's file opens.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <regex>
#include <thread>
#include <sstream>

#include "log/log.h"
#include "util/failure.h"
#include "util/mask.h"

#include "../support/temp_dir.h"

namespace fs = std::filesystem;
using namespace vantor;

namespace {

using test_support::TempDir;

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison.
std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

os::LocalTime at(int y, int mo, int d, int h = 12, int mi = 0, int s = 0, int us = 0) {
  return os::LocalTime{y, mo, d, h, mi, s, us};
}

// Logger state outlives a test, so it is reset after each one. GoogleTest runs TearDown even when
// an ASSERT has ended the body early.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { log::resetForTest(); }
};

}  // namespace

TEST(LogPath, FileNamesAndLexicalCleaning) {
  struct Case { const char* dir; const char* out; };
  // Cleaning works on the text alone: x/.. cancels out though no such directory need exist, a
  // leading .. is kept, and a backslash is not treated as a separator.
  const Case cases[] = {
      {"logs", "logs/vantor_2026-05-07.log"},
      {"./logs/", "logs/vantor_2026-05-07.log"},
      {"/var//log/./x/../y", "/var/log/y/vantor_2026-05-07.log"},
      {"..", "../vantor_2026-05-07.log"},
      {"C:\\logs", "C:\\logs/vantor_2026-05-07.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::logFilePath(c.dir, "vantor", at(2026, 5, 7)), c.out) << c.dir;
}

TEST_F(LogTest, LineFormatNamesTheCallerAndMasksCredentials) {
  TempDir dir("vantor-log-");
  log::setClockForTest([] { return at(2026, 12, 7, 9, 5, 3, 42); });
  ASSERT_FALSE(log::Init("Release", dir.path().string(), "vantor", 13, "false"));
  // Must stay directly above the Release call: a line put between them, even a comment, makes the
  // expected line number wrong.
  int line = __LINE__ + 1;
  log::Release("url:%v, status:%v", "https://h/x?secret_key=abc&a=1", "500 Internal Server Error");
  std::string text = readAll(dir.path() / "vantor_2026-12-07.log");
  // Pins zero padding, with 42 microseconds printed as .000042, and masking that replaces only the
  // value of secret_key and keeps a=1.
  std::string expected = "2026/12/07 09:05:03.000042 " + std::string(__FILE__) + ":" + std::to_string(line) +
                         ": [release] url:https://h/x?secret_key=***&a=1, status:500 Internal Server Error\n";
  EXPECT_EQ(text, expected);
}

// A message's last line break ends its log line; every other one, and any
// other control character, stays escaped (one call, one line).
TEST_F(LogTest, AMessageEndingWithALineBreakEndsItsLineThere) {
  struct Case { const char* body; const char* line; };
  const Case cases[] = {
      {"{\"ret\":0}\n", "body:{\"ret\":0}\n"},
      {"{\"ret\":0}", "body:{\"ret\":0}\n"},
      {"a\nb\n", "body:a\\nb\n"},
      {"a\n\n", "body:a\\n\n"},
      {"a\r\n", "body:a\\r\n"},
      {"\n", "body:\n"},
  };
  for (const auto& c : cases) {
    TempDir dir("vantor-log-");
    log::setClockForTest([] { return at(2026, 12, 7); });
    // Init returns an error, so false means success. With 0 where other tests pass 13, the line
    // starts at the level tag, without time or caller.
    ASSERT_FALSE(log::Init("Release", dir.path().string(), "vantor", 0, "false"));
    log::Release("body:%v", c.body);
    EXPECT_EQ(readAll(dir.path() / "vantor_2026-12-07.log"), std::string("[release] ") + c.line) << c.body;
    // Lets the next row start from a clean logger. TearDown resets once more after the last row,
    // so resetting twice in a row has to work.
    log::resetForTest();
  }
}

TEST_F(LogTest, LevelsAboveReleaseWriteNothing) {
  for (const char* level : {"error", "FATAL"}) {
    TempDir dir("vantor-log-");
    ASSERT_FALSE(log::Init(level, dir.path().string(), "vantor", 13, "false"));
    log::Release("hello");
    // No clock is set, so the file name depends on the real date and the whole directory is
    // scanned. Both an empty file and no file at all pass.
    for (auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(fs::file_size(e.path()), 0u) << level;
    log::resetForTest();
  }
}

TEST_F(LogTest, UnknownLevelAndMissingDirectory) {
  TempDir dir("vantor-log-");
  auto err = log::Init("", dir.path().string(), "vantor", 13, "true");
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "unknown level: ");
  err = log::Init("Loud", dir.path().string(), "vantor", 13, "false");
  EXPECT_EQ(*err, "unknown level: Loud");
  // After a failed Init, logging is silently dropped: it neither throws nor creates a file, as the
  // empty directory shows.
  log::Release("nothing anywhere");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  err = log::Init("release", (dir.path() / "missing").string(), "vantor", 13, "false");
  EXPECT_TRUE(err);
  log::Release("still nothing");  // no file logger: no failure either
}

TEST_F(LogTest, AppendsAndRollsOverOnANewDayOfTheMonth) {
  TempDir dir("vantor-log-");
  os::LocalTime now = at(2026, 1, 5, 23, 59, 59);
  // Captures now by reference, so each assignment below moves the logger's time.
  log::setClockForTest([&] { return now; });
  {
    // The enclosing block closes the stream, and so flushes this line, before Init opens the same
    // file.
    std::ofstream pre(dir.path() / "vantor_2026-01-05.log");
    pre << "earlier line\n";
  }
  ASSERT_FALSE(log::Init("debug", dir.path().string(), "vantor", 13, "false"));
  log::Release("before midnight");
  // Only the day number is compared: 5 January to 5 February does not roll over, 6 February does.
  now = at(2026, 2, 5, 0, 0, 1);  // a month later, same day of the month: same file
  log::Release("same day number");
  now = at(2026, 2, 6, 0, 0, 1);
  log::Release("after midnight");
  std::string first = readAll(dir.path() / "vantor_2026-01-05.log");
  // Finding the text at position 0 proves that Init appended to the existing file instead of
  // truncating it.
  EXPECT_EQ(first.rfind("earlier line\n", 0), 0u);
  EXPECT_NE(first.find("before midnight"), std::string::npos);
  EXPECT_NE(first.find("same day number"), std::string::npos);
  EXPECT_EQ(first.find("after midnight"), std::string::npos);
  EXPECT_NE(readAll(dir.path() / "vantor_2026-02-06.log").find("after midnight"), std::string::npos);
}

TEST_F(LogTest, FailedRollOverThenLoggerClosed) {
  TempDir dir("vantor-log-");
  os::LocalTime now = at(2026, 3, 1);
  log::setClockForTest([&] { return now; });
  ASSERT_FALSE(log::Init("release", dir.path().string(), "vantor", 13, "false"));
  // A directory that already has the log file's name makes the open fail.
  fs::create_directory(dir.path() / "vantor_2026-03-02.log");  // the next day's file cannot be opened
  now = at(2026, 3, 2);
  try {
    log::Release("x");
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "open new logger file faild");
  }
  // Moves the logger to its second stage: the next call on the same day raises "logger closed"
  // instead of the roll-over error.
  log::failureReported();
  try {
    log::Release("y");
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "logger closed");
  }
  // A new day brings another attempt to open a file, and success ends the closed state.
  now = at(2026, 3, 3);
  EXPECT_NO_THROW(log::Release("z"));
  EXPECT_NE(readAll(dir.path() / "vantor_2026-03-03.log").find("[release] z"), std::string::npos);
}

// Checks run at the same time: the one first in report order may log after
// another one found the day's file unopenable. Until the failure has been
// reported, every call raises the roll-over's failure, so the report shows
// the failure the sequential run shows, whichever check logged first.
TEST_F(LogTest, AFailedRollOverIsWhatEveryCheckLoggingAtOnceRaises) {
  TempDir dir("vantor-log-");
  os::LocalTime now = at(2026, 3, 1);
  log::setClockForTest([&] { return now; });
  ASSERT_FALSE(log::Init("release", dir.path().string(), "vantor", 13, "false"));
  fs::create_directory(dir.path() / "vantor_2026-03-02.log");
  now = at(2026, 3, 2);
  // Holds each thread until both have arrived, so that their Release calls come close together.
  // The clock was moved before the threads start, so they only read now.
  std::latch start(2);
  // Each thread writes only its own slot and the slots are read after both joins, so no lock is
  // needed. A slot left empty means that call raised nothing.
  std::string raised[2];
  auto check = [&](int i) {
    start.arrive_and_wait();
    // The failure must be caught inside the thread, since an exception leaving a thread function
    // terminates the program.
    try {
      log::Release("check %v", i);
    } catch (const Failure& f) {
      raised[i] = f.what();
    }
  };
  std::thread a(check, 0), b(check, 1);
  a.join();
  b.join();
  EXPECT_EQ(raised[0], "open new logger file faild");
  EXPECT_EQ(raised[1], "open new logger file faild");
  // Called only after both joins; any earlier, a thread still logging could get "logger closed"
  // instead.
  log::failureReported();
  try {
    log::Release("after the report");
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "logger closed");
  }
}
