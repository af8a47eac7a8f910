#include "os/files.h"
#include "util/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>
#include <unistd.h>

namespace vantor::os {

namespace {
// "open x: no such file or directory": the reason in lower case, as the rest
// of the program's messages.
std::string reason(int err) {
  return util::lowerFirst(std::strerror(err), /*keepAcronyms=*/true);
}
}  // namespace

std::optional<std::string> readFile(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "open " + path + ": " + reason(errno);
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "read " + path + ": " + reason(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "open " + path + ": " + reason(errno);
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() { close(); }

void AppendFile::write(const std::string& text) {
  if (fd_ < 0) return;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(static_cast<int>(fd_), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void AppendFile::close() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
  fd_ = -1;
}

bool replaceFile(const std::string& path, const std::string& text, std::string& error) {
  return replaceFile(path, [&text](const auto& put) { put(text); }, error);
}

bool replaceFile(const std::string& path, const Producer& produce, std::string& error) {
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "open " + tmp + ": " + reason(errno);
    return false;
  }
  bool failed = false;
  auto writeAll = [&](std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = "write " + tmp + ": " + reason(errno);
        failed = true;
        return;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  };
  produce([&](std::string_view piece) {
    if (!failed) writeAll(piece);
  });
  if (failed) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::close(fd) != 0) {
    error = "close " + tmp + ": " + reason(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "rename " + tmp + " " + path + ": " + reason(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

LocalTime localNow() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.microsecond = static_cast<int>(tv.tv_usec);
  return t;
}

}  // namespace vantor::os
