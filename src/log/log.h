#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "os/files.h"
#include "util/format.h"
#include "util/mask.h"

namespace vantor::log {

inline constexpr int debugLevel = 0;
inline constexpr int releaseLevel = 1;
inline constexpr int errorLevel = 2;
inline constexpr int fatalLevel = 3;

// Flag bits of the line prefix.
inline constexpr int Ldate = 1;
inline constexpr int Ltime = 2;
inline constexpr int Lmicroseconds = 4;
inline constexpr int Llongfile = 8;
inline constexpr int Lshortfile = 16;

// A format text together with the place of the statement that logs it, so the
// line names the caller and not the logger.
struct FormatLoc {
  std::string_view fmt;
  std::source_location loc;
  template <class S, class = std::enable_if_t<std::is_convertible_v<const S&, std::string_view>>>
  FormatLoc(const S& s, std::source_location l = std::source_location::current()) : fmt(s), loc(l) {}
};

// Where a line goes: standard output, a file or a capture. Formats the
// prefix and writes each line whole with one write.
class LineWriter {
 public:
  using Capture = std::function<void(std::string_view line)>;
  LineWriter(os::AppendFile* file, int flag) : file_(file), flag_(flag) {}
  LineWriter(Capture capture, int flag) : file_(nullptr), flag_(flag), capture_(std::move(capture)) {}
  void output(const std::source_location& loc, const std::string& message);

 private:
  os::AppendFile* file_;  // nullptr: standard output (or the capture)
  int flag_;
  Capture capture_;
  std::mutex mutex_;
};

class Logger {
 public:
  int level = releaseLevel;
  std::unique_ptr<LineWriter> baseLogger;
  std::unique_ptr<os::AppendFile> baseFile;
  std::unique_ptr<std::mutex> fileMutex;
  std::string fileName;
  std::string pathName;
  int lastDay = 0;
  int flag = 0;
  // The day's file could not be opened and no failure report has said so
  // yet: every call raises that failure, not "logger closed", so that checks
  // logging at the same time all carry it and the report shows it whichever
  // of them logged first.
  bool rollOverUnreported = false;

  void Close();
  void doPrintf(int level, std::string_view printLevel, const FormatLoc& f,
                std::initializer_list<util::Arg> a, const util::Secrets* secrets);
};

// A new logger; nullptr and the error when the level is unknown or the file
// cannot be opened.
std::unique_ptr<Logger> New(const std::string& strLevel, const std::string& pathname,
                            const std::string& filename, int flag, std::string& error);

// Where one run's log lines go: the daily file and standard output as its
// configuration asks (a console run), a capture (a test, a debug answer),
// or nowhere; with the credentials the lines hide (the run's).
//
// A line finds its run's sink through the thread's place in the run's
// tree (os::ConsoleSink::logSink); a line written outside any run goes to
// the process's sink, the one Init sets up.
class Sink {
 public:
  Sink() = default;  // nowhere
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink();

  // Lines to `capture` (each with its prefix, as a file would hold it).
  static std::shared_ptr<Sink> capture(LineWriter::Capture capture, int flag = 0);

  // Replaces the loggers: the file logger (when pathname is not empty) and
  // the console logger (when outToStd is exactly "true"). Returns the
  // error of the last logger made.
  std::optional<std::string> open(const std::string& strLevel, const std::string& pathname,
                                  const std::string& filename, int flag, const std::string& outToStd);
  // Why the last open made no file logger although it was given a folder
  // (the level, or the file that could not be opened); none when it made one.
  std::optional<std::string> fileLoggerError() const;
  // The credentials the lines hide (besides those standing as one, which
  // are always hidden).
  void setSecrets(util::SecretsPtr secrets);
  // A failure report has been made: a roll-over that failed before it is
  // known from now on, and the closed logger says so ("logger closed").
  void failureReported();

  void release(const FormatLoc& f, std::initializer_list<util::Arg> a);

 private:
  util::SecretsPtr secrets() const;
  mutable std::mutex m_;  // the loggers and the secrets as they are replaced
  // Kept until the sink goes: a thread that logs holds its run's place, and
  // so its sink. The process's sink is never destroyed.
  std::unique_ptr<Logger> std_, file_;
  std::vector<std::unique_ptr<Logger>> replaced_;  // a thread may still be in one
  std::optional<std::string> fileLoggerError_;
  util::SecretsPtr secrets_;
};

// The process's sink: lines outside every run, and the console program's
// one run.
const std::shared_ptr<Sink>& processSink();

// The process's sink, set up (Sink::open).
std::optional<std::string> Init(const std::string& strLevel, const std::string& pathname,
                                const std::string& filename, int flag, const std::string& outToStd);
// Of the process's sink.
std::optional<std::string> fileLoggerError();

void releaseWith(const FormatLoc& f, std::initializer_list<util::Arg> a);

template <class... A>
void Release(FormatLoc f, const A&... a) {
  releaseWith(f, {util::Arg(a)...});
}

// "<pathname>/<filename>_Y-MM-DD.log", cleaned lexically.
std::string logFilePath(const std::string& pathname, const std::string& filename, const os::LocalTime& t);
std::string cleanPath(const std::string& path);

// Of the process's sink.
void failureReported();

// Tests replace the clock to cross midnight, and reset the module.
void setClockForTest(std::function<os::LocalTime()> clock);
void resetForTest();

}  // namespace vantor::log
