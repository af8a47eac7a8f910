// Console output on Windows. A real console gets UTF-16 through
// WriteConsoleW, so Chinese shows correctly whatever the console's code page
// (and without changing the code page for the processes that come after us);
// a pipe or a file gets the UTF-8 bytes exactly as written, with no CRLF
// translation.
#include "os/console.h"
#include "os/win/wide.h"

#include <windows.h>

#include <mutex>
#include <string>

namespace vantor::os {

namespace {
std::mutex gWriteMutex;  // one line at a time, whichever thread writes it
}  // namespace

void writeNow(Stream stream, std::string_view text) {
  HANDLE out = GetStdHandle(stream == Stream::Err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::lock_guard lock(gWriteMutex);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    const std::wstring wide = widen(text);
    const wchar_t* p = wide.data();
    size_t left = wide.size();
    while (left > 0) {
      DWORD chunk = static_cast<DWORD>(left > 16384 ? 16384 : left), written = 0;
      if (!WriteConsoleW(out, p, chunk, &written, nullptr) || written == 0) return;
      p += written;
      left -= written;
    }
    return;
  }
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(left > (1u << 30) ? (1u << 30) : left), written = 0;
    if (!WriteFile(out, p, chunk, &written, nullptr) || written == 0) return;  // nobody reads us any more
    p += written;
    left -= written;
  }
}

}  // namespace vantor::os
