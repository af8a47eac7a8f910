#pragma once
#include <initializer_list>
#include <optional>
#include <string>

namespace vantor::platform {

struct ProxyAddress {
  std::string host;  // no brackets around an IPv6 literal
  std::string port;
};

// Accepts "host", "host:port", "[v6]:port", with or without "http://",
// user info and a trailing path; the port defaults to 80.
std::optional<ProxyAddress> parseProxy(std::string value);

// NO_PROXY: comma list; "*" matches everything; an entry matches the host
// itself or, for names, any sub-domain (a leading dot is optional); an entry
// with ":port" applies to that port only. Case-insensitive.
bool noProxyMatches(const std::string& list, const std::string& host, const std::string& port);

// The proxy the default profile uses for a request to host:port, from
// https_proxy / HTTPS_PROXY (http_proxy / HTTP_PROXY when !https), lower case
// first as curl does, honouring no_proxy / NO_PROXY. nullopt: go direct.
std::optional<ProxyAddress> proxyFor(bool https, const std::string& host, const std::string& port);

// The first of the variables that is set and not empty.
std::string firstEnv(std::initializer_list<const char*> names);

}  // namespace vantor::platform
