#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::os {

// Reads a whole file. On failure returns std::nullopt and sets `error` to a
// message naming the path and the reason.
std::optional<std::string> readFile(const std::string& path, std::string& error);

// A file opened for appending: created with rw-rw-rw- (less the umask) when
// absent, never truncated, every write at the end.
class AppendFile {
 public:
  // nullptr and `error` set when the file cannot be opened.
  static std::unique_ptr<AppendFile> open(const std::string& path, std::string& error);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  void write(const std::string& text);  // one write; errors are ignored
  void close();

 private:
  explicit AppendFile(std::intptr_t fd) : fd_(fd) {}
  std::intptr_t fd_ = -1;  // a descriptor on Linux, a HANDLE on Windows
};

// Replaces `path` with `text` as one step: written to a temporary file in
// the same folder, then renamed over it, so a reader sees the old file or
// the whole new one. False and `error` set on failure (nothing is left
// behind).
bool replaceFile(const std::string& path, const std::string& text, std::string& error);

// The same for a text `produce` hands to its argument a piece at a time:
// each piece is written as it comes (one write each: gather small ones
// first), so a long document is never held whole. After a failed write the
// pieces that follow are dropped.
using Producer = std::function<void(const std::function<void(std::string_view)>& put)>;
bool replaceFile(const std::string& path, const Producer& produce, std::string& error);

// Whether a Windows path names a device rather than a file: a reserved
// name as its last part (NUL, CON, AUX, PRN, COM1-COM9, LPT1-LPT9, CONIN$,
// CONOUT$; in any letter case, with or without an extension) or a path in
// the device namespace ("\\.\COM10"). The Windows replaceFile writes such
// a target straight.
bool isWindowsDeviceName(std::string_view path);

struct LocalTime {
  int year = 0, month = 0, day = 0;  // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;
};

// The local date and time now.
LocalTime localNow();

}  // namespace vantor::os
