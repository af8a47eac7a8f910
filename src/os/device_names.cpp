// Which Windows paths are devices: the same answer on every system, so that
// it can be tested anywhere.
#include <cctype>
#include <string>

#include "os/files.h"

namespace vantor::os {

bool isWindowsDeviceName(std::string_view path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
  const size_t slash = path.find_last_of("\\/:");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // the name before any extension, without the spaces Windows ignores there
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "NUL" || upper == "CON" || upper == "AUX" || upper == "PRN" || upper == "CONIN$" ||
      upper == "CONOUT$")
    return true;
  return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace vantor::os
