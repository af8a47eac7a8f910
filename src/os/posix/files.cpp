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

namespace {

// Writes every piece to `fd` (one write each); false and `error` set at the
// first that fails, the pieces after it dropped.
bool writePieces(int fd, const std::string& name, const Producer& produce, std::string& error) {
  bool failed = false;
  auto writeAll = [&](std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = "write " + name + ": " + reason(errno);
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
  return !failed;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel's own rule for following a symbolic link (fs.protected_symlinks):
// in a folder that is sticky and world-writable (/tmp) only a link owned by
// the follower or by the folder's owner is followed; anywhere else any is.
bool mayFollow(const std::string& link, const struct stat& linkStat) {
  struct stat folder {};
  if (::stat(folderOf(link).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid || linkStat.st_uid == 0;
}

// How a document goes to its path: a regular file (or none yet) is replaced
// in one step; a FIFO or a character device (a terminal, /dev/null) is
// written straight, as is a file reached through /proc's links to open
// files (/dev/stdout), at its end; anything else is refused.
struct Target {
  enum How { Replace, Straight, Refused } how = Replace;
  std::string path;  // the file itself, every link followed
  bool fifo = false;
  bool append = false;
};

Target targetOf(const std::string& path, std::string& error) {
  std::string p = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return {Target::Replace, p};
      error = "stat " + p + ": " + reason(errno);
      return {Target::Refused, p};
    }
    if (S_ISLNK(st.st_mode)) {
      if (!mayFollow(p, st)) {
        error = p + ": a symbolic link of another user in a shared folder: not followed";
        return {Target::Refused, p};
      }
      if (p.rfind("/proc/", 0) == 0) {
        // a link to an open file: only the kernel can follow it
        struct stat to {};
        if (::stat(p.c_str(), &to) != 0) {
          error = "stat " + p + ": " + reason(errno);
          return {Target::Refused, p};
        }
        if (S_ISFIFO(to.st_mode) || S_ISCHR(to.st_mode) || S_ISREG(to.st_mode))
          return {Target::Straight, p, S_ISFIFO(to.st_mode), S_ISREG(to.st_mode)};
        st = to;  // refused below
      } else {
        char buf[4096];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
          error = "readlink " + p + ": " + reason(n < 0 ? errno : ENAMETOOLONG);
          return {Target::Refused, p};
        }
        const std::string to(buf, static_cast<size_t>(n));
        p = to.front() == '/' ? to : folderOf(p) + "/" + to;
        continue;
      }
    }
    if (S_ISREG(st.st_mode)) return {Target::Replace, p};
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return {Target::Straight, p, S_ISFIFO(st.st_mode)};
    const char* what = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "not a regular file";
    error = p + ": " + what + ", not written";
    return {Target::Refused, p};
  }
  error = path + ": " + reason(ELOOP);
  return {Target::Refused, path};
}

bool writeStraight(const Target& t, const Producer& produce, std::string& error) {
  // A FIFO is opened without waiting for a reader: with none, the write fails.
  const int fd = ::open(t.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (t.fifo ? O_NONBLOCK : 0) |
                                            (t.append ? O_APPEND : 0));
  if (fd < 0) {
    error = "open " + t.path + ": " + (t.fifo && errno == ENXIO ? std::string("no reader on FIFO") : reason(errno));
    return false;
  }
  if (t.fifo) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // then written as any file
  const bool written = writePieces(fd, t.path, produce, error);
  if (::close(fd) != 0 && written) {
    error = "close " + t.path + ": " + reason(errno);
    return false;
  }
  return written;
}

}  // namespace

bool replaceFile(const std::string& path, const Producer& produce, std::string& error) {
  const Target target = targetOf(path, error);
  if (target.how == Target::Refused) return false;
  if (target.how == Target::Straight) return writeStraight(target, produce, error);
  // Replaced in the folder of the file itself: a symbolic link to it stays
  // a link to the new file.
  const std::string& file = target.path;
  const std::string tmp = file + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "open " + tmp + ": " + reason(errno);
    return false;
  }
  if (!writePieces(fd, tmp, produce, error)) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::close(fd) != 0) {
    error = "close " + tmp + ": " + reason(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    error = "rename " + tmp + " " + file + ": " + reason(errno);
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
