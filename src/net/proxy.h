#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::net {

struct ProxyAddress {
  std::string scheme = "http";  // lower case, as the value named it ("http" when it named none)
  std::string host;             // no brackets around an IPv6 literal
  std::string port;
  // From the value's user info, percent-decoded. Never put into a message.
  bool hasCredentials = false;
  std::string user;
  std::string password;
};

// Accepts "host", "host:port", "[v6]:port", with or without "scheme://",
// user info ("user:password@", percent-encoded) and a trailing path. The
// port defaults by scheme: 80 for http, 443 for https, 1080 for socks.
// Any scheme is kept as named; whether a client can speak it is for the
// client to say (proxySchemeRefusal).
std::optional<ProxyAddress> parseProxy(std::string value);

// NO_PROXY: list of entries separated by commas (or blanks); "*" matches
// everything. Host names match an entry naming the host itself or a parent
// domain ("example.com", ".example.com" and "*.example.com" all cover
// api.example.com); trailing dots are ignored. IP addresses match an equal
// address or a CIDR block ("10.0.0.0/8", "fd00::/8") of their family, never
// a name. An entry with ":port" ("[v6]:port" for IPv6) applies to that port
// only. Case-insensitive. Names are never resolved.
bool noProxyMatches(const std::string& list, const std::string& host, const std::string& port);

// The proxy the default profile uses for a request to host:port, from
// https_proxy / HTTPS_PROXY (http_proxy / HTTP_PROXY when !https), lower case
// first as curl does, honouring no_proxy / NO_PROXY (lower case first too).
// nullopt: go direct. Every client of both backends chooses through here.
std::optional<ProxyAddress> proxyFor(bool https, const std::string& host, const std::string& port);

// "" when a client that speaks the schemes in `usable` can use the proxy,
// else the reason it cannot, e.g. proxy scheme "socks5" is not supported.
std::string proxySchemeRefusal(const ProxyAddress& proxy, std::initializer_list<std::string_view> usable);

// The value of a Proxy-Authorization header for the proxy's credentials:
// "Basic " and base64 of "user:password".
std::string basicProxyAuthorization(const ProxyAddress& proxy);

// The first of the variables that is set and not empty.
std::string firstEnv(std::initializer_list<const char*> names);

}  // namespace vantor::net
