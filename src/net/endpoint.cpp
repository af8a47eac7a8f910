#include "net/endpoint.h"

#include "util/text.h"

namespace vantor::platform {

bool isHostPort(std::string_view s) {
  std::string_view host = s, port;
  if (!s.empty() && s.front() == '[') {
    const size_t close = s.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    const std::string_view inside = s.substr(1, close - 1);
    if (inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
    if (inside.find(':') == std::string_view::npos) return false;
    const std::string_view rest = s.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
    if (!rest.empty() && port.find(':') != std::string_view::npos) return false;
  } else {
    const size_t colon = s.find(':');
    if (colon != std::string_view::npos) {
      host = s.substr(0, colon);
      port = s.substr(colon + 1);
    }
    if (host.empty()) return false;
    for (char c : host) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
      if (!ok) return false;
    }
  }
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  return port.empty() || std::stoul(std::string(port)) <= 65535;
}

std::string wssUrlText(std::string_view host, std::string_view path) {
  std::string out = "wss://";
  out += host;
  if (!path.empty() && path[0] != '/') out += '/';
  out += util::escapePath(path);
  return out;
}

}  // namespace vantor::platform
