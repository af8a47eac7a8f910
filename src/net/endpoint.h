#pragma once
// Network addresses as the configuration and the peers write them.
#include <optional>
#include <string>
#include <string_view>

namespace vantor::net {

struct HostPort {
  std::string host;  // no brackets around an IPv6 literal
  std::string port;
};

// A TCP or UDP dial's target, "host:port" or "[v6]:port": an empty port is
// port 0 (which the dial then refuses). nullopt when the target has no port
// or too many colons, with the reason in `reason` ("address T: missing port
// in address", ...).
std::optional<HostPort> splitHostPort(const std::string& target, std::string& reason);
// A WebSocket dial's host and port: "host", "host:" and "[v6]" dial 443.
HostPort webSocketHostPort(const std::string& hostport);


// Whether `s` has the form host[:port] that an address handed over by a peer
// must have before it is dialled: a host name (letters, digits, '-', '_',
// '.'), an IPv4 address or a bracketed IPv6 address, then optionally ':' and
// up to five digits (an empty port takes the default). Nothing else: no user
// info, path, scheme, blank or second port.
bool isHostPort(std::string_view s);
// "wss://host/path": a '/' goes between host and a path that lacks it.
std::string wssUrlText(std::string_view host, std::string_view path);

}  // namespace vantor::net
