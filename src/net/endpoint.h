#pragma once
// Network addresses as the configuration and the peers write them.
#include <string>
#include <string_view>

namespace vantor::platform {

// Whether `s` has the form host[:port] that an address handed over by a peer
// must have before it is dialled: a host name (letters, digits, '-', '_',
// '.'), an IPv4 address or a bracketed IPv6 address, then optionally ':' and
// up to five digits (an empty port takes the default). Nothing else: no user
// info, path, scheme, blank or second port.
bool isHostPort(std::string_view s);
// "wss://host/path": a '/' goes between host and a path that lacks it.
std::string wssUrlText(std::string_view host, std::string_view path);

}  // namespace vantor::platform
