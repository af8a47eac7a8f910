#include "log/log.h"

#include <cstdio>
#include <vector>

#include "os/console.h"
#include "util/failure.h"
#include "util/mask.h"
#include "util/text.h"

namespace vantor::log {

namespace {

constexpr const char* kRollOverFailed = "open new logger file faild";

std::function<os::LocalTime()>& clock() {
  static auto* c = new std::function<os::LocalTime()>(os::localNow);
  return *c;
}

std::shared_ptr<Sink>& theProcessSink() {
  // Never destroyed: threads may log while main is already on its way out.
  static auto* sink = new std::shared_ptr<Sink>(std::make_shared<Sink>());
  return *sink;
}

Sink& currentLogSink() {
  if (auto place = os::currentSink())
    if (Sink* s = place->logSink()) return *s;
  return *theProcessSink();
}

std::optional<int> levelOf(const std::string& name) {
  std::string l = util::asciiLower(name);
  if (l == "debug") return debugLevel;
  if (l == "release") return releaseLevel;
  if (l == "error") return errorLevel;
  if (l == "fatal") return fatalLevel;
  return std::nullopt;
}

}  // namespace

// Works on the text alone and does not look at the file system, so symbolic links are not
// followed. "logs//a/../b" becomes "logs/b", and "/../x" becomes "/x".
std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string elem = path.substr(i, j - i);
    if (elem.empty() || elem == ".") {
      // drop
    } else if (elem == "..") {
      // A ".." removes the element before it. With nothing left to remove, it is kept in a
      // relative path and dropped in a rooted one, since the root has no parent.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
    } else {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string logFilePath(const std::string& pathname, const std::string& filename, const os::LocalTime& t) {
  char name[64];
  std::snprintf(name, sizeof name, "_%d-%02d-%02d.log", t.year, t.month, t.day);
  return cleanPath(pathname + "/" + filename + name);
}

void LineWriter::output(const std::source_location& loc, const std::string& message) {
  os::LocalTime t = clock()();
  std::string line;
  line.reserve(message.size() + 96);
  char buf[64];
  if (flag_ & Ldate) {
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d ", t.year, t.month, t.day);
    line += buf;
  }
  if (flag_ & (Ltime | Lmicroseconds)) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    line += buf;
    if (flag_ & Lmicroseconds) {
      std::snprintf(buf, sizeof buf, ".%06d", t.microsecond);
      line += buf;
    }
    line += ' ';
  }
  if (flag_ & (Lshortfile | Llongfile)) {
    std::string file = loc.file_name();
    if (flag_ & Lshortfile) {
      auto slash = file.rfind('/');
      if (slash != std::string::npos) file = file.substr(slash + 1);
    }
    line += file;
    line += ':';
    line += std::to_string(loc.line());
    line += ": ";
  }
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(mutex_);
  if (file_) {
    file_->write(line);
  } else if (capture_) {
    capture_(line);
  } else {
    os::writeStdout(line);
  }
}

void Logger::Close() {
  // The writer holds a plain pointer to the file, so it is dropped before the file object is. No
  // lock is taken here, because doPrintf calls this with fileMutex held and std::mutex must not be
  // locked twice by one thread.
  if (baseFile) baseFile->close();
  baseLogger.reset();
  baseFile.reset();
}

void Logger::doPrintf(int msgLevel, std::string_view printLevel, const FormatLoc& f,
                      std::initializer_list<util::Arg> a, const util::Secrets* secrets) {
  if (msgLevel < level) return;
  std::unique_lock<std::mutex> lock;
  if (fileMutex) {
    lock = std::unique_lock<std::mutex>(*fileMutex);
    os::LocalTime now = clock()();
    if (now.day != lastDay) {
      std::string path = logFilePath(pathName, fileName, now);
      lastDay = now.day;
      Close();
      std::string error;
      auto file = os::AppendFile::open(path, error);
      if (!file) {
        rollOverUnreported = true;
        throw Failure(kRollOverFailed);
      }
      rollOverUnreported = false;
      baseFile = std::move(file);
      baseLogger = std::make_unique<LineWriter>(baseFile.get(), flag);
    }
  }
  if (!baseLogger) throw Failure(rollOverUnreported ? kRollOverFailed : "logger closed");
  std::string fmt(printLevel);
  fmt += f.fmt;
  // One log line per call, whatever the values hold: a peer's line breaks
  // and control characters are written as visible escapes. A message that
  // ends with a line break (an answer body) ends its line there.
  std::string message = util::mask(util::format(fmt, a), secrets);
  if (!message.empty() && message.back() == '\n') message.pop_back();
  baseLogger->output(f.loc, util::visible(message));
}

std::unique_ptr<Logger> New(const std::string& strLevel, const std::string& pathname,
                            const std::string& filename, int flag, std::string& error) {
  auto level = levelOf(strLevel);
  if (!level) {
    error = "unknown level: " + strLevel;
    return nullptr;
  }
  auto logger = std::make_unique<Logger>();
  logger->level = *level;
  if (!pathname.empty()) {
    os::LocalTime now = clock()();
    logger->fileName = filename;
    logger->pathName = pathname;
    std::string path = logFilePath(pathname, filename, now);
    logger->lastDay = now.day;
    auto file = os::AppendFile::open(path, error);
    if (!file) return nullptr;
    logger->baseFile = std::move(file);
    logger->baseLogger = std::make_unique<LineWriter>(logger->baseFile.get(), flag);
    logger->fileMutex = std::make_unique<std::mutex>();
    logger->flag = flag;
  } else {
    logger->baseLogger = std::make_unique<LineWriter>(nullptr, flag);
  }
  return logger;
}

Sink::~Sink() = default;

std::shared_ptr<Sink> Sink::capture(LineWriter::Capture capture, int flag) {
  auto sink = std::make_shared<Sink>();
  auto logger = std::make_unique<Logger>();
  logger->baseLogger = std::make_unique<LineWriter>(std::move(capture), flag);
  sink->std_ = std::move(logger);
  return sink;
}

std::optional<std::string> Sink::open(const std::string& strLevel, const std::string& pathname,
                                      const std::string& filename, int flag, const std::string& outToStd) {
  std::optional<std::string> lastError;
  std::lock_guard lock(m_);
  fileLoggerError_.reset();
  if (!pathname.empty()) {
    std::string error;
    auto l = New(strLevel, pathname, filename, flag, error);
    lastError = l ? std::nullopt : std::optional<std::string>(error);
    fileLoggerError_ = lastError;
    if (file_) replaced_.push_back(std::move(file_));
    file_ = std::move(l);
  }
  if (outToStd == "true") {
    std::string error;
    auto l = New(strLevel, "", "", flag, error);
    lastError = l ? std::nullopt : std::optional<std::string>(error);
    if (std_) replaced_.push_back(std::move(std_));
    std_ = std::move(l);
  }
  return lastError;
}

std::optional<std::string> Sink::fileLoggerError() const {
  std::lock_guard lock(m_);
  return fileLoggerError_;
}

void Sink::setSecrets(util::SecretsPtr s) {
  std::lock_guard lock(m_);
  secrets_ = std::move(s);
}

util::SecretsPtr Sink::secrets() const {
  std::lock_guard lock(m_);
  return secrets_;
}

void Sink::release(const FormatLoc& f, std::initializer_list<util::Arg> a) {
  Logger *std = nullptr, *file = nullptr;
  util::SecretsPtr s;
  {
    std::lock_guard lock(m_);
    std = std_.get();
    file = file_.get();
    s = secrets_;
  }
  if (std) std->doPrintf(releaseLevel, "[release] ", f, a, s.get());
  if (file) file->doPrintf(releaseLevel, "[release] ", f, a, s.get());
}

void Sink::failureReported() {
  std::lock_guard lock(m_);
  for (Logger* l : {std_.get(), file_.get()}) {
    if (!l || !l->fileMutex) continue;
    std::lock_guard fileLock(*l->fileMutex);
    l->rollOverUnreported = false;
  }
}

const std::shared_ptr<Sink>& processSink() { return theProcessSink(); }

std::optional<std::string> Init(const std::string& strLevel, const std::string& pathname,
                                const std::string& filename, int flag, const std::string& outToStd) {
  return theProcessSink()->open(strLevel, pathname, filename, flag, outToStd);
}

std::optional<std::string> fileLoggerError() { return theProcessSink()->fileLoggerError(); }

void releaseWith(const FormatLoc& f, std::initializer_list<util::Arg> a) { currentLogSink().release(f, a); }

void failureReported() { theProcessSink()->failureReported(); }

void setClockForTest(std::function<os::LocalTime()> c) { clock() = std::move(c); }

void resetForTest() {
  theProcessSink() = std::make_shared<Sink>();
  clock() = os::localNow;
}

}  // namespace vantor::log
