// Files and the local clock on Windows. Paths are UTF-8 in the program and
// UTF-16 for the system, so a folder with a Chinese name works.
#include "os/files.h"
#include "os/win/wide.h"

#include <windows.h>

#include <string>

namespace vantor::os {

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
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "the file is in use by another program";
    case ERROR_DIRECTORY: return "is a directory";
    default: break;
  }
  std::string r = systemErrorText(err, nullptr, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  return r.empty() ? "system error " + std::to_string(err) : r;
}

// The path as the system takes it whatever its length: absolute and
// normalised (GetFullPathNameW, relative to the working folder as before),
// with the "\\?\" prefix that lifts the 260-character limit. Device
// paths ("\\.\NUL") and prefixed ones stay as they are; a path the
// system cannot make absolute goes as given.
std::wstring systemPath(const std::string& path) {
  const std::wstring wide = widen(path);
  if (wide.empty()) return wide;
  // Asked with no buffer it gives the size the path needs, its null included.
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

}  // namespace

std::optional<std::string> readFile(const std::string& path, std::string& error) {
  HANDLE h = CreateFileW(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
  // Append access alone: the system puts every write at the end of the file
  // as one step, so two programs writing the same daily log never overwrite
  // each other's lines (the C runtime's append mode seeks, then writes).
  // Shared so that another instance, or a reader, can open it meanwhile.
  HANDLE h = CreateFileW(systemPath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "open " + path + ": " + reason(GetLastError());
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(reinterpret_cast<std::intptr_t>(h)));
}

AppendFile::~AppendFile() { close(); }

void AppendFile::write(const std::string& text) {
  if (fd_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(fd_);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!WriteFile(h, p, chunk, &n, nullptr) || n == 0) return;
    p += n;
    left -= n;
  }
}

void AppendFile::close() {
  if (fd_ != -1) CloseHandle(reinterpret_cast<HANDLE>(fd_));
  fd_ = -1;
}

namespace {

// Whether a rename over `path` that failed with "access denied" failed
// because another program holds the file open (a metrics agent, a virus
// scanner or a browser may, for a moment). Opening it for deleting tells:
// refused by sharing, or allowed (the holder shares delete, and the rename
// is still refused), it is held; refused otherwise, or read-only, it is a
// real permission problem.
bool inUseElsewhere(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool file = GetFileInformationByHandle(h, &info) &&
                    !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
  CloseHandle(h);
  return file;
}

bool held(const std::wstring& path, DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
         (err == ERROR_ACCESS_DENIED && inUseElsewhere(path));
}

// How long a held target is tried again before the write is given up.
constexpr DWORD kHeldRetryMs = 2000;
constexpr DWORD kHeldRetryStepMs = 50;

}  // namespace

bool replaceFile(const std::string& path, const std::string& text, std::string& error) {
  return replaceFile(path, [&text](const auto& put) { put(text); }, error);
}

namespace {

// Writes every piece to `h`; false and `error` set at the first write that
// fails, the pieces after it dropped.
bool writePieces(HANDLE h, const std::string& name, const Producer& produce, std::string& error) {
  bool failed = false;
  produce([&](std::string_view piece) {
    while (!failed && !piece.empty()) {
      const DWORD chunk = piece.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(piece.size());
      DWORD n = 0;
      if (!WriteFile(h, piece.data(), chunk, &n, nullptr) || n == 0) {
        error = "write " + name + ": " + reason(GetLastError());
        failed = true;
        return;
      }
      piece.remove_prefix(n);
    }
  });
  return !failed;
}

// A device (NUL, CON, a port, a \\.\ path) takes the document as it is
// written: there is nothing to replace.
bool writeToDevice(const std::string& path, const Producer& produce, std::string& error) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "open " + path + ": " + reason(GetLastError());
    return false;
  }
  const bool written = writePieces(h, path, produce, error);
  CloseHandle(h);
  return written;
}

}  // namespace

bool replaceFile(const std::string& path, const Producer& produce, std::string& error) {
  if (isWindowsDeviceName(path)) return writeToDevice(path, produce, error);
  const std::string tmp = path + ".tmp-" + std::to_string(GetCurrentProcessId());
  const std::wstring wtmp = systemPath(tmp);
  const std::wstring wpath = systemPath(path);
  // Readers may look at the new file while it is written, and it may be
  // renamed while they do.
  HANDLE h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "open " + tmp + ": " + reason(GetLastError());
    return false;
  }
  const bool written = writePieces(h, tmp, produce, error);
  CloseHandle(h);
  if (!written) {
    DeleteFileW(wtmp.c_str());
    return false;
  }
  // A target another program holds open is tried again for a while: most
  // holders let go within moments.
  const ULONGLONG until = GetTickCount64() + kHeldRetryMs;
  for (;;) {
    if (MoveFileExW(wtmp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD err = GetLastError();
    const bool inUse = held(wpath, err);
    if (!inUse || GetTickCount64() >= until) {
      // a holder is the target's, not the temporary file's
      error = inUse ? "replace " + path + ": " + reason(ERROR_SHARING_VIOLATION)
                    : "rename " + tmp + " " + path + ": " + reason(err);
      DeleteFileW(wtmp.c_str());
      return false;
    }
    Sleep(kHeldRetryStepMs);
  }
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

}  // namespace vantor::os
