#pragma once
// UTF-8 (the program's text) to UTF-16 (the system's) and back; the
// system's error texts in the program's style.
#include <windows.h>

#include <string>
#include <string_view>

#include "util/text.h"

namespace vantor::os {

inline std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The system's text for an error code (looked up in `module` first when one
// is given) as one line: the final ".\r\n" dropped and the first letter
// lowered like every other message, unless it starts an acronym ("HTTP ...").
// Empty when the system has no text for it.
inline std::string systemErrorText(DWORD error, HMODULE module = nullptr, DWORD language = 0) {
  wchar_t* text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  const DWORD n = FormatMessageW(flags, module, error, language, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string s = n && text ? narrow(std::wstring_view(text, n)) : std::string();
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' ')) s.pop_back();
  return util::lowerFirst(std::move(s), /*keepAcronyms=*/true);
}

}  // namespace vantor::os
