// Files and the local clock on Windows. Paths are UTF-8 in the program and
// UTF-16 for the system, so a folder with a Chinese name works.
#include "platform/files.h"
#include "platform/win/wide.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <string>

namespace vantor::platform {

namespace {


// The reasons an operator meets most read the same as on Linux; the rest
// come from the system, first letter lowered like every other message.
std::string reason(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return "no such file or directory";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_SHARING_VIOLATION: return "the file is in use by another process";
    case ERROR_DIRECTORY: return "is a directory";
    default: break;
  }
  std::string r = systemErrorText(err, nullptr, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  return r.empty() ? "system error " + std::to_string(err) : r;
}

}  // namespace

std::optional<std::string> readFile(const std::string& path, std::string& error) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "open " + path + ": " + reason(GetLastError());
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      error = "read " + path + ": " + reason(GetLastError());
      CloseHandle(h);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  CloseHandle(h);
  return data;
}

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, std::string& error) {
  // The C runtime's descriptor keeps the class the same on both systems;
  // _O_APPEND moves to the end before every write, _O_BINARY keeps "\n".
  int fd = _wopen(widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    DWORD err = GetLastError();
    if (err == ERROR_SUCCESS) err = ERROR_ACCESS_DENIED;
    error = "open " + path + ": " + reason(err);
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
    const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
    int n = _write(fd_, p, chunk);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void AppendFile::close() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
}

LocalTime localNow() {
  FILETIME utc{}, local{};
  GetSystemTimePreciseAsFileTime(&utc);
  FileTimeToLocalFileTime(&utc, &local);
  SYSTEMTIME st{};
  FileTimeToSystemTime(&local, &st);
  ULARGE_INTEGER ticks{};
  ticks.LowPart = local.dwLowDateTime;
  ticks.HighPart = local.dwHighDateTime;
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.microsecond = static_cast<int>((ticks.QuadPart % 10000000ULL) / 10ULL);  // 100 ns ticks
  return t;
}

}  // namespace vantor::platform
