#include "net/endpoint.h"

#include <boost/url/parse.hpp>

#include "util/text.h"

namespace vantor::net {

bool isHostPort(std::string_view s) {
  // The authority grammar reads the form; the rest of the rule narrows it:
  // no user info, a host name of letters, digits, '-', '_' and '.' (nothing
  // percent-encoded), an IPv4 or a bracketed IPv6 address (no zone, no future
  // form), and at most five digits of port up to 65535 (none, or an empty
  // one, takes the default).
  const auto authority = boost::urls::parse_authority(s);
  if (!authority || authority->has_userinfo()) return false;
  switch (authority->host_type()) {
    case boost::urls::host_type::name: {
      const std::string_view host = authority->encoded_host();
      if (host.empty()) return false;
      for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
      }
      break;
    }
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
      break;
    default:
      return false;
  }
  const std::string_view port = authority->port();
  if (port.size() > 5) return false;
  return port.empty() || std::stoul(std::string(port)) <= 65535;
}

std::string wssUrlText(std::string_view host, std::string_view path) {
  std::string out = "wss://";
  out += host;
  if (!path.empty() && path[0] != '/') out += '/';
  out += util::escapePath(path);
  return out;
}

// Splits "host:port" / "[v6]:port"; on failure returns the reason in the
// wording of the error messages ("missing port in address", ...).
std::optional<HostPort> splitHostPort(const std::string& target, std::string& reason) {
  if (target.empty()) {
    reason = "missing address";
    return std::nullopt;
  }
  const std::string prefix = "address " + target + ": ";
  HostPort hp;
  std::string::size_type colon;
  if (target.front() == '[') {
    auto close = target.find(']');
    if (close == std::string::npos) {
      reason = prefix + "missing ']' in address";
      return std::nullopt;
    }
    if (close + 1 == target.size()) {
      reason = prefix + "missing port in address";
      return std::nullopt;
    }
    if (target[close + 1] != ':') {
      reason = prefix + "unexpected character after ']' in address";
      return std::nullopt;
    }
    hp.host = target.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = target.rfind(':');
    if (colon == std::string::npos) {
      reason = prefix + "missing port in address";
      return std::nullopt;
    }
    hp.host = target.substr(0, colon);
    if (hp.host.find(':') != std::string::npos) {
      reason = prefix + "too many colons in address";
      return std::nullopt;
    }
  }
  hp.port = target.substr(colon + 1);
  if (hp.port.empty()) hp.port.assign(1, '0');  // not = "0": GCC 12 warns falsely on that (-Wrestrict)
  return hp;
}

HostPort webSocketHostPort(const std::string& hostport) {
  HostPort hp;
  std::string& host = hp.host;
  std::string& port = hp.port;
  if (!hostport.empty() && hostport[0] == '[') {
    auto close = hostport.find(']');
    if (close != std::string::npos) {
      host = hostport.substr(1, close - 1);
      port = close + 1 < hostport.size() && hostport[close + 1] == ':' ? hostport.substr(close + 2) : "";
      if (port.empty()) port = "443";
      return hp;
    }
  }
  auto colon = hostport.rfind(':');
  if (colon == std::string::npos) {
    host = hostport;
    port = "443";
  } else {
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
    if (port.empty()) port = "443";
  }
  return hp;
}

}  // namespace vantor::net
