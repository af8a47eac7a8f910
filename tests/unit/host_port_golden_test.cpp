// How today's address parsers read hostile text, kept as a golden file
// (golden/host-port-parsers.txt): the peer-address check, the discovered
// WebSocket address's split, and what each probe then dials, seen through a
// scripted network. A change to any of them shows here line by line; a
// deliberate one is recorded with VANTOR_UPDATE_GOLDEN=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>

#include "probes/connection_probes.h"
#include "scripted_network.h"
#include "net/endpoint.h"
#include "util/text.h"

namespace vantor::probes {
namespace {

using test_support::ScriptedNetwork;
using test_support::scriptedNet;

const char* const kInputs[] = {
    "", ":", ":443", "box", "box:", "box:8443", "box:8443/", "box:8443/ws", "box:8443/ws/deeper", "box:/ws",
    "box:8443?x=1", "box:8443#f", "box:0", "box:65535", "box:65536", "box:99999", "box:-1", "box:+1", "box:08443",
    "box: 8443", "box :8443", "bo x:8443", "box:8443 ", "box\t:8443", "box:8443\n", "user@box:8443",
    "user:pw@box:8443", "%62ox:8443", "box%3A8443", "1.2.3.4:80", "999.1.1.1:80", "::1", "[::1]", "[::1]:8443",
    "[::1]:", "[::1", "::1]:8443", "[fe80::1%eth0]:80", "::ffff:1.2.3.4:80", "box:8443:1", "[::1]:8443/ws",
    "xn--bx-mia.example:443", "BOX.Example:443", "box.:443", ".box:443", "box..example:443",
    "a-very-long-label-of-sixty-four-characters-xxxxxxxxxxxxxxxxxxxxxxx.example:443",
};

std::string shown(const std::string& s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '\n') out += "\\n";
    else if (ch == '\t') out += "\\t";
    else if (ch == '"' || ch == '\\') out += std::string("\\") + static_cast<char>(ch);
    else out += static_cast<char>(ch);
  }
  return out + "\"";
}

// Keeps the probe's result: what its failed dial or its verdict carried.
class Told : public results::ProbeEvents {
 public:
  void dialFailed(const results::CheckResult& r) override { result = r; }
  void verdict(const results::CheckResult& r) override { result = r; }
  std::optional<results::CheckResult> result;
};

// What a probe of `input` asked of the network (its first step), or how it
// ended without asking.
std::string firstStep(const std::function<void(const Net&, const std::shared_ptr<Told>&)>& probe) {
  ScriptedNetwork network;
  auto told = std::make_shared<Told>();
  probe(scriptedNet(network), told);
  const auto asked = network.asked();
  if (!asked.empty()) return asked[0];
  if (!told->result) return "no probe";
  return std::string("not dialled (") + std::string(results::failureKindName(told->result->kind)) + ")";
}

std::string table() {
  std::ostringstream out;
  for (const char* in : kInputs) {
    const std::string input = in;
    const WsTarget t = splitDiscoveredWsAddr(input);
    out << shown(input) << "\n";
    out << "  host-port check: " << (net::isHostPort(input) ? "yes" : "no") << "\n";
    out << "  discovered websocket: host " << shown(t.host) << " path " << shown(t.path) << "\n";
    out << "  websocket (discovered): " << firstStep([&](const Net& net, const std::shared_ptr<Told>& told) {
      CheckWebsocketConnection(net, Settings{}, input, told);
    }) << "\n";
    out << "  websocket (configured): " << firstStep([&](const Net& net, const std::shared_ptr<Told>& told) {
      CheckWebsocketConnectionByAddress(net, Settings{}, input, told);
    }) << "\n";
    out << "  binary: " << firstStep([&](const Net& net, const std::shared_ptr<Told>& told) {
      CheckBinaryConnectionByAddr(net, input, told);
    }) << "\n";
    out << "  udp: " << firstStep([&](const Net& net, const std::shared_ptr<Told>& told) {
      sendUdpPing(net, input, *told);
    }) << "\n";
  }
  return out.str();
}

TEST(HostPortParsers, ReadHostileTextAsTheGoldenFileSays) {
  const std::string path = std::string(VANTOR_SOURCE_DIR) + "/tests/unit/golden/host-port-parsers.txt";
  const std::string now = table();
  if (const char* update = std::getenv("VANTOR_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << now;
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no " << path << " (VANTOR_UPDATE_GOLDEN=1 writes it)";
  std::stringstream golden;
  golden << in.rdbuf();
  if (golden.str() == now) return;
  // the first lines that differ, with the input they belong to
  std::istringstream a(golden.str()), b(now);
  std::string la, lb, input;
  std::string differences;
  for (int line = 1, shownCount = 0; shownCount < 10; ++line) {
    const bool moreGolden = static_cast<bool>(std::getline(a, la));
    const bool moreNow = static_cast<bool>(std::getline(b, lb));
    if (!moreGolden && !moreNow) break;
    if (!la.empty() && la[0] == '"') input = la;
    if (la != lb) {
      differences += "line " + std::to_string(line) + " (" + input + ")\n  golden: " + la + "\n  now:    " + lb + "\n";
      ++shownCount;
    }
    la.clear();
    lb.clear();
  }
  ADD_FAILURE() << "the parsers read some input differently from " << path << ":\n" << differences;
}

}  // namespace
}  // namespace vantor::probes
