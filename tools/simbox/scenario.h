#pragma once
// Scenario file: the servers to open and the routes the HTTP servers play.
// No networking here, so this part stays cheap to compile.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace simbox {

inline constexpr const char* kLoopback = "127.0.0.1";

struct ServerDef {
  std::string name;
  std::string kind;  // http, https, wss, binary, udp, proxy, tcp, closed, blackhole
  std::string cert;  // https, wss
  std::string mode;  // wss, binary, udp, proxy, tcp
  bool askClientCert = false;  // https: the handshake asks for a client certificate (none required)
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Route {
  std::string server = "*";
  std::string path;
  std::optional<std::string> query;           // raw query text, exact
  std::optional<std::string> query_contains;  // substring of the raw query
  Headers header_match;                       // names in lower case, values exact

  int status = 200;
  bool status_given = false;
  std::optional<std::string> reason;
  Headers headers;
  std::string body;
  bool body_is_json = false;

  std::string action = "respond";
  int delay_ms = 0;  // delay; trickle: the pause between bytes (0: one second)
  std::string redirect_to;
  std::optional<long> times;  // remaining uses when limited
};

// Looks up a request header by lower-case name.
using HeaderLookup = std::function<std::optional<std::string>(std::string_view)>;

class Scenario {
 public:
  // Reads the file and its server list; routes wait for resolve().
  static Scenario load(const std::string& path);

  const std::vector<ServerDef>& servers() const { return servers_; }

  // Substitutes ${port:NAME}, ${num:port:NAME} and ${host} everywhere, then
  // reads the routes. Throws on an unknown server name or a bad route.
  void resolve(const std::map<std::string, unsigned short>& ports);

  // First route for this request, counting one use of a limited route;
  // nullptr when none matches.
  const Route* match(const std::string& server, std::string_view target,
                     const HeaderLookup& header);

 private:
  nlohmann::json doc_;
  std::vector<ServerDef> servers_;
  std::vector<Route> routes_;
};

// Replaces ${port:NAME} and ${host} in one text.
std::string substitute(std::string_view text, const std::map<std::string, unsigned short>& ports);

std::string lower(std::string_view s);

}  // namespace simbox
