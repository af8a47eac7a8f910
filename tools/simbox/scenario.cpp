/*
 * Turns a JSON scenario into server definitions and an ordered route table, then picks the route
 * that answers a request. The work is split because ports are not known at first: load checks the
 * servers and keeps the document, resolve takes the name-to-port map, fills in placeholders and
 * parses the routes, and match searches the result. Before resolve there are no routes to match.
 * Bad input ends in an exception, and match changes state, since it uses up a route's remaining
 * count.
 */
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace simbox {

using nlohmann::json;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 may be.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Throws for an unknown name, so a misspelt placeholder stops resolve instead of yielding port 0.
unsigned short port_of(const std::string& name, const std::map<std::string, unsigned short>& ports) {
  auto it = ports.find(name);
  if (it == ports.end()) fail("unknown server \"" + name + "\" in ${port:...}");
  return it->second;
}

// A JSON string that is exactly ${num:port:NAME} becomes the port as a number,
// so a scenario can put a port where the box answers with a number.
void substitute_tree(json& j, const std::map<std::string, unsigned short>& ports) {
  // Works in place and recursively on values; object keys stay as written, apart from the repeat
  // form.
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    static const std::string num = "${num:port:";
    // The first closing brace must also be the last character. "${num:port:a}${port:b}" therefore
    // goes to substitute, which keeps the num part as text.
    if (s.size() > num.size() && s.compare(0, num.size(), num) == 0 && s.back() == '}' &&
        s.find('}') == s.size() - 1) {
      // For "${num:port:api}", 15 characters with a prefix of 11, this cuts out 3 characters,
      // "api". The reference s points into j, but the port is computed before j is overwritten.
      j = port_of(s.substr(num.size(), s.size() - num.size() - 1), ports);
    } else {
      j = substitute(s, ports);
    }
  } else if (j.is_object() && j.size() == 1 && j.begin().key().rfind("${repeat:", 0) == 0 &&
             j.begin().key().back() == '}') {
    // {"${repeat:N}": V} becomes a list of N copies of V, for long lists.
    const std::string key = j.begin().key();
    // The prefix has 9 characters and the closing brace is one more, so "${repeat:12}" gives
    // substr(9, 2), "12".
    const std::string digits = key.substr(9, key.size() - 10);
    // Six digits at most keep std::stoi from overflowing and cap the list at 999999 entries.
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
      fail("bad count in \"" + key + "\"");
    // Copied out first, because assigning the array to j destroys the object that holds it.
    // Placeholders are filled in once, before the copies are made; a count of 0 leaves an empty
    // list.
    json value = j.begin().value();
    substitute_tree(value, ports);
    j = json::array();
    for (int i = std::stoi(digits); i > 0; --i) j.push_back(value);
  } else if (j.is_structured()) {
    for (auto& item : j) substitute_tree(item, ports);
  }
}

// Only an absent key gives the fallback; a key that is present with null or a number is an error.
std::string text_member(const json& o, const char* key, const std::string& fallback = {}) {
  if (!o.contains(key)) return fallback;
  const json& v = o.at(key);
  if (!v.is_string()) fail(std::string("\"") + key + "\" must be a text");
  return v.get<std::string>();
}

// nlohmann::json keeps object keys sorted, so the headers come out in name order, not in the order
// of the scenario text.
Headers header_map(const json& o, const char* key, bool lower_names) {
  Headers out;
  if (!o.contains(key)) return out;
  const json& m = o.at(key);
  if (!m.is_object()) fail(std::string("\"") + key + "\" must be an object");
  for (auto& [name, value] : m.items()) {
    if (!value.is_string()) fail(std::string("values of \"") + key + "\" must be texts");
    out.emplace_back(lower_names ? lower(name) : name, value.get<std::string>());
  }
  return out;
}

const std::set<std::string> kActions = {"respond", "close",   "drop-mid-body", "head-then-stall", "delay",
                                        "redirect", "gzip",   "silent",        "reset",           "trickle",
                                        "endless",  "huge-header", "garbage",     "trickle-body"};

// Runs after substitution, so the texts checked and stored here already hold real ports.
Route parse_route(const json& r, const std::set<std::string>& names) {
  if (!r.is_object()) fail("every route must be an object");
  Route route;
  route.server = text_member(r, "server", "*");
  if (route.server != "*" && !names.count(route.server))
    fail("route names unknown server \"" + route.server + "\"");
  route.path = text_member(r, "path");
  if (route.path.empty()) fail("every route needs a \"path\"");
  if (r.contains("query")) route.query = text_member(r, "query");
  if (r.contains("query_contains")) route.query_contains = text_member(r, "query_contains");
  route.header_match = header_map(r, "header", true);
  if (r.contains("status")) {
    if (!r.at("status").is_number_integer()) fail("\"status\" must be a number");
    route.status = r.at("status").get<int>();
    route.status_given = true;
    if (route.status < 100 || route.status > 999) fail("\"status\" out of range");
  }
  if (r.contains("reason")) route.reason = text_member(r, "reason");
  route.headers = header_map(r, "headers", false);
  // "json" wins over "body", which is then not even looked at. Presence is what counts: a null
  // value gives the body "null".
  if (r.contains("json")) {
    route.body = r.at("json").dump();
    route.body_is_json = true;
  } else {
    route.body = text_member(r, "body");
  }
  route.action = text_member(r, "action", "respond");
  if (!kActions.count(route.action)) fail("unknown route action \"" + route.action + "\"");
  if (r.contains("delay_ms")) route.delay_ms = r.at("delay_ms").get<int>();
  route.redirect_to = text_member(r, "redirect_to");
  if (route.action == "redirect" && route.redirect_to.empty())
    fail("a redirect route needs \"redirect_to\"");
  if (r.contains("times")) route.times = r.at("times").get<long>();
  return route;
}

// All conditions given must hold. An absent query accepts any query, while "" accepts only an
// empty one, with or without a "?" in the target.
bool matches(const Route& route, const std::string& server, std::string_view path,
             std::string_view query, const HeaderLookup& header) {
  if (route.server != "*" && route.server != server) return false;
  if (route.path != path) return false;
  if (route.query && *route.query != query) return false;
  if (route.query_contains && query.find(*route.query_contains) == std::string_view::npos)
    return false;
  // Names were put in lower case by parse_route, so the lookup is asked in lower case; values must
  // be equal in full, case included.
  for (const auto& [name, value] : route.header_match) {
    auto got = header(name);
    if (!got || *got != value) return false;
  }
  return true;
}

}  // namespace

// A single pass from left to right; inserted text is not scanned again. In "a${host}b", start is 1
// and end is 7, the key is the 4 characters from 3, and pos moves on to 8, leaving "b" for the
// final append. An unclosed "${" ends the loop and is copied as it stands.
std::string substitute(std::string_view text, const std::map<std::string, unsigned short>& ports) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find("${", pos);
    if (start == std::string_view::npos) break;
    size_t end = text.find('}', start);
    if (end == std::string_view::npos) break;
    std::string_view key = text.substr(start + 2, end - start - 2);
    out.append(text.substr(pos, start - pos));
    if (key == "host") {
      out += kLoopback;
    } else if (key.substr(0, 5) == "port:") {
      out += std::to_string(port_of(std::string(key.substr(5)), ports));
    } else {
      out.append(text.substr(start, end + 1 - start));  // not ours: keep as written
    }
    pos = end + 1;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

Scenario Scenario::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read scenario " + path);
  std::stringstream text;
  text << in.rdbuf();
  Scenario sc;
  try {
    sc.doc_ = json::parse(text.str());
  } catch (const json::exception& e) {
    fail("scenario " + path + " is not valid JSON: " + e.what());
  }
  if (!sc.doc_.is_object()) fail("scenario must be a JSON object");
  // A missing list counts as empty, so a scenario without servers loads.
  const json servers = sc.doc_.value("servers", json::array());
  if (!servers.is_array()) fail("\"servers\" must be an array");

  static const std::map<std::string, std::string> default_mode = {
      {"wss", "echo"}, {"binary", "echo"}, {"udp", "echo"}, {"proxy", "tunnel"}, {"tcp", "silent"}};
  std::set<std::string> names;
  for (const json& s : servers) {
    if (!s.is_object()) fail("every server must be an object");
    ServerDef def;
    def.name = text_member(s, "name");
    def.kind = text_member(s, "kind");
    if (def.name.empty()) fail("every server needs a \"name\"");
    // Names must be unique because ports are looked up by server name and routes refer to servers
    // by it.
    if (!names.insert(def.name).second) fail("server name \"" + def.name + "\" used twice");
    static const std::set<std::string> kinds = {"http",  "https", "wss",    "binary",    "udp",
                                                "proxy", "tcp",   "closed", "blackhole"};
    if (!kinds.count(def.kind)) fail("server \"" + def.name + "\": unknown kind \"" + def.kind + "\"");
    def.cert = text_member(s, "cert", "good");
    const std::string clientCert = text_member(s, "clientcert");
    if (!clientCert.empty() && (clientCert != "request" || def.kind != "https"))
      fail("server \"" + def.name + "\": \"clientcert\" is only \"request\", on an https server");
    def.askClientCert = clientCert == "request";
    auto dm = default_mode.find(def.kind);
    // Kinds without a default get an empty mode. The mode's spelling is not checked here;
    // make_peer_listener does that for wss, binary, udp and tcp.
    def.mode = text_member(s, "mode", dm == default_mode.end() ? "" : dm->second);
    sc.servers_.push_back(def);
  }
  return sc;
}

// Substitutes in a copy, so doc_ keeps its placeholders and a second call with other ports starts
// afresh, with every "times" count restored. Pointers handed out by match earlier do not survive
// such a call.
void Scenario::resolve(const std::map<std::string, unsigned short>& ports) {
  json routes = doc_.value("routes", json::array());
  if (!routes.is_array()) fail("\"routes\" must be an array");
  substitute_tree(routes, ports);
  std::set<std::string> names;
  for (const auto& s : servers_) names.insert(s.name);
  routes_.clear();
  for (const json& r : routes) routes_.push_back(parse_route(r, names));
}

// The first fitting route in scenario order wins, so specific routes belong before general ones.
// The pointer refers into routes_.
const Route* Scenario::match(const std::string& server, std::string_view target,
                             const HeaderLookup& header) {
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  for (Route& route : routes_) {
    // A used-up route is passed over and a later one can take its place: with "times" 2, the third
    // request falls through. A route without "times" never runs out.
    if (route.times && *route.times <= 0) continue;
    if (!matches(route, server, path, query, header)) continue;
    if (route.times) --*route.times;
    return &route;
  }
  return nullptr;
}

}  // namespace simbox
