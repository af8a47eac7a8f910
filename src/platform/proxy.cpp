// Proxy selection from the environment, shared by every backend.
#include "platform/proxy.h"
#include "platform/http_common.h"

#include <algorithm>
#include <cstdlib>

namespace vantor::platform {
namespace {

// An empty string fails, so a caller need not test for it separately.
bool allOf(const std::string& s, const char* set) { return !s.empty() && s.find_first_not_of(set) == std::string::npos; }

bool isIpv4(const std::string& host) {
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t dot = host.find('.', i);
    if (dot == std::string::npos) dot = host.size();
    std::string part = host.substr(i, dot - i);
    if (part.empty() || part.size() > 3 || !allOf(part, "0123456789") || std::stoi(part) > 255) return false;
    ++parts;
    i = dot + 1;
  }
  return parts == 4;
}

// An IPv4 dotted quad or an IPv6 literal; names never match by sub-domain
// against these.
bool isIpLiteral(const std::string& host) {
  if (host.find(':') != std::string::npos) return allOf(host, "0123456789abcdefABCDEF:.%");
  return isIpv4(host);
}

}  // namespace

std::string firstEnv(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

std::optional<ProxyAddress> parseProxy(std::string value) {
  value = trimBlanks(value);
  if (auto scheme = value.find("://"); scheme != std::string::npos) value = value.substr(scheme + 3);
  if (auto slash = value.find('/'); slash != std::string::npos) value = value.substr(0, slash);
  if (auto at = value.rfind('@'); at != std::string::npos) value = value.substr(at + 1);
  if (value.empty()) return std::nullopt;
  ProxyAddress p{value, "80"};
  if (value.front() == '[') {
    auto close = value.find(']');
    if (close == std::string::npos) return std::nullopt;
    p.host = value.substr(1, close - 1);
    if (close + 1 < value.size() && value[close + 1] == ':') p.port = value.substr(close + 2);
  } else if (auto colon = value.rfind(':'); colon != std::string::npos) {
    p.host = value.substr(0, colon);
    p.port = value.substr(colon + 1);
  }
  if (p.port.empty()) p.port = "80";
  if (p.host.empty()) return std::nullopt;
  return p;
}

bool noProxyMatches(const std::string& list, const std::string& rawHost, const std::string& port) {
  const std::string host = asciiLower(rawHost);
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = asciiLower(trimBlanks(list.substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;

    std::string entryPort;
    if (entry.front() == '[') {  // [v6] or [v6]:port
      auto close = entry.find(']');
      if (close == std::string::npos) continue;
      if (close + 1 < entry.size() && entry[close + 1] == ':') entryPort = entry.substr(close + 2);
      entry = entry.substr(1, close - 1);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {  // name:port or v4:port
      auto colon = entry.find(':');
      entryPort = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }  // more colons: a bare IPv6 address
    if (!entryPort.empty() && entryPort != port) continue;

    if (isIpLiteral(host) || isIpLiteral(entry)) {
      if (host == entry) return true;
      continue;
    }
    if (entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry) return true;
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

// Same precedence as curl: lower-case first.
std::optional<ProxyAddress> proxyFor(bool https, const std::string& host, const std::string& port) {
  std::string value = https ? firstEnv({"https_proxy", "HTTPS_PROXY"}) : firstEnv({"http_proxy", "HTTP_PROXY"});
  if (value.empty()) return std::nullopt;
  // Checked before parsing, so an exempt host goes direct whatever the proxy value holds.
  if (noProxyMatches(firstEnv({"no_proxy", "NO_PROXY"}), host, port)) return std::nullopt;
  return parseProxy(value);
}

}  // namespace vantor::platform
