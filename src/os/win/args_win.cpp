#include "os/args.h"
#include "os/win/wide.h"

#include <shellapi.h>
#include <windows.h>

namespace vantor::os {

std::vector<std::string> commandLine(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace vantor::os
