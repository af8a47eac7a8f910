// Stack trace on Windows: the return addresses of the calling thread's
// frames, each as module+offset, which a map file or a debugger turns into
// a function and line. The release .exe carries no debug information to read.
#include "os/stacktrace.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace vantor::os {

std::string stackTrace(unsigned skip) {
  void* frames[62];  // the most RtlCaptureStackBackTrace takes on older systems
  // +1: this function itself
  const USHORT count = RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), 62, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < count; ++i) {
    HMODULE module = nullptr;
    std::string where = "??";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(frames[i]), &module)) {
      wchar_t path[MAX_PATH];
      DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
      std::wstring wide(path, n);
      auto slash = wide.find_last_of(L"\\/");
      if (slash != std::wstring::npos) wide = wide.substr(slash + 1);
      std::string name;
      for (wchar_t c : wide) name.push_back(c < 128 ? static_cast<char>(c) : '?');
      char offset[32];
      std::snprintf(offset, sizeof offset, "+0x%llx",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i]) -
                                                    reinterpret_cast<uintptr_t>(module)));
      where = name + offset;
    }
    char line[96];
    std::snprintf(line, sizeof line, "%2u# 0x%016llx in ", static_cast<unsigned>(i),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i])));
    out += line + where + "\n";
  }
  return out;
}

}  // namespace vantor::os
