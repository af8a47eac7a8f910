// Proxy selection from the environment, shared by every backend.
// Asio first: on Windows it must see winsock2.h before anything pulls in windows.h.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include "net/proxy.h"
#include "net/http_common.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vantor::net {
namespace {

bool allOf(const std::string& s, const char* set) { return !s.empty() && s.find_first_not_of(set) == std::string::npos; }

// An IP literal; nullopt when `text` is none.
std::optional<boost::asio::ip::address> parseIp(const std::string& text) {
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return a;
}

// Whether `host` lies in `block` ("addr" or "addr/bits") of the same family.
// No prefix length, or one of 0, means the whole address (as libcurl reads it).
bool inBlock(const boost::asio::ip::address& host, const std::string& block) {
  namespace ip = boost::asio::ip;
  std::string addr = block;
  unsigned bits = 0;
  if (auto slash = block.find('/'); slash != std::string::npos) {
    std::string b = block.substr(slash + 1);
    if (!allOf(b, "0123456789") || b.size() > 3) return false;
    bits = static_cast<unsigned>(std::stoul(b));
    addr = block.substr(0, slash);
  }
  const auto net = parseIp(addr);
  if (!net || net->is_v4() != host.is_v4()) return false;
  const unsigned width = host.is_v4() ? 32 : 128;
  if (bits > width) return false;
  if (bits == 0) bits = width;
  // Both addresses as networks of the block's length: the same network
  // when the host lies in the block.
  if (host.is_v4())
    return ip::network_v4(host.to_v4(), bits).canonical() == ip::network_v4(net->to_v4(), bits).canonical();
  // The bytes only: a zone ("%eth0") does not take an address out of its block.
  const ip::address_v6 h(host.to_v6().to_bytes()), b(net->to_v6().to_bytes());
  return ip::network_v6(h, bits).canonical() == ip::network_v6(b, bits).canonical();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%40" -> "@"; a '%' not followed by two hex digits stays as it is.
std::string percentDecoded(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string base64(std::string_view in) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kDigits[(v >> shift) & 63]);
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string defaultPort(const std::string& scheme) {
  if (scheme == "https") return "443";
  if (scheme.rfind("socks", 0) == 0) return "1080";
  return "80";
}

}  // namespace

std::string firstEnv(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto v = envValue(name); v && !v->empty()) return *v;
  }
  return {};
}

std::optional<ProxyAddress> parseProxy(std::string value) {
  value = trimBlanks(value);
  ProxyAddress p;
  if (auto scheme = value.find("://"); scheme != std::string::npos) {
    p.scheme = asciiLower(value.substr(0, scheme));
    value = value.substr(scheme + 3);
  }
  // The authority ends where a path, query or fragment begins; the user
  // info ends at its last '@' (an unencoded '@' in a password still works).
  if (auto end = value.find_first_of("/?#"); end != std::string::npos) value.resize(end);
  if (auto at = value.rfind('@'); at != std::string::npos) {
    const std::string info = value.substr(0, at);
    value = value.substr(at + 1);
    const auto colon = info.find(':');
    p.hasCredentials = true;
    p.user = percentDecoded(info.substr(0, colon));
    if (colon != std::string::npos) p.password = percentDecoded(info.substr(colon + 1));
  }
  if (value.empty()) return std::nullopt;
  p.host = value;
  if (value.front() == '[') {
    auto close = value.find(']');
    if (close == std::string::npos) return std::nullopt;
    p.host = value.substr(1, close - 1);
    if (close + 1 < value.size() && value[close + 1] == ':') p.port = value.substr(close + 2);
  } else if (auto colon = value.rfind(':'); colon != std::string::npos) {
    p.host = value.substr(0, colon);
    p.port = value.substr(colon + 1);
  }
  if (p.port.empty()) p.port = defaultPort(p.scheme);
  if (p.host.empty()) return std::nullopt;
  return p;
}

bool noProxyMatches(const std::string& list, const std::string& rawHost, const std::string& port) {
  std::string host = asciiLower(rawHost);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.pop_back();
  const std::optional<boost::asio::ip::address> hostIp = parseIp(host);

  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find_first_of(", \t", start);
    if (end == std::string::npos) end = list.size();
    std::string entry = asciiLower(list.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;

    std::string entryPort;
    if (entry.front() == '[') {  // [v6], [v6]:port, [v6]/bits
      auto close = entry.find(']');
      if (close == std::string::npos) continue;
      std::string rest = entry.substr(close + 1);
      if (rest.size() > 1 && rest.front() == ':') entryPort = rest.substr(1);
      entry = entry.substr(1, close - 1) + (rest.size() > 1 && rest.front() == '/' ? rest : "");
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {  // name:port or v4:port
      auto colon = entry.find(':');
      entryPort = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }  // more colons: a bare IPv6 address or block
    if (!entryPort.empty() && entryPort != port) continue;

    if (hostIp) {
      if (inBlock(*hostIp, entry)) return true;
      continue;
    }
    if (parseIp(entry.substr(0, entry.find('/')))) continue;  // addresses never match names
    while (!entry.empty() && entry.back() == '.') entry.pop_back();
    if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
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
  if (noProxyMatches(firstEnv({"no_proxy", "NO_PROXY"}), host, port)) return std::nullopt;
  return parseProxy(value);
}

std::string proxySchemeRefusal(const ProxyAddress& proxy, std::initializer_list<std::string_view> usable) {
  if (std::find(usable.begin(), usable.end(), proxy.scheme) != usable.end()) return {};
  return "proxy scheme \"" + proxy.scheme + "\" is not supported";
}

std::string basicProxyAuthorization(const ProxyAddress& proxy) {
  return "Basic " + base64(proxy.user + ":" + proxy.password);
}

}  // namespace vantor::net
