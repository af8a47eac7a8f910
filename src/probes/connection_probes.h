#pragma once
// The WebSocket, binary and UDP probes. Each returns its result and reports
// its progress to `events` as it goes (the report words it); none prints.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "probes/net.h"
#include "results/check_result.h"
#include "probes/settings.h"
#include "util/failure.h"

namespace vantor::probes {

// Room server addresses from the management API; empty when discovery failed.
std::string getWebsocketAddr(const Net& net, const Settings& cfg);
std::string getBinaryAddr(const Net& net, const Settings& cfg);

// The echo probe of a discovered WebSocket address; nullopt for no address.
std::optional<results::CheckResult> CheckWebsocketConnection(const Net& net, const Settings& cfg, const std::string& addr,
                                                    const std::shared_ptr<results::ProbeEvents>& events);
// Echo and hold probes of a configured "host:port" (path: PathPrefix + "/gate/ws").
std::optional<results::CheckResult> CheckWebsocketConnectionByAddress(const Net& net, const Settings& cfg, const std::string& websocketAddr,
                                                             const std::shared_ptr<results::ProbeEvents>& events);
std::optional<results::CheckResult> CheckWebsocketConnectionByAddressNoEcho(const Net& net, const Settings& cfg,
                                                                   const std::string& websocketAddr,
                                                                   const std::shared_ptr<results::ProbeEvents>& events);

std::optional<results::CheckResult> CheckBinaryConnection(const Net& net, const std::string& binaryAddr,
                                                 const std::shared_ptr<results::ProbeEvents>& events);
std::optional<results::CheckResult> CheckBinaryConnectionByAddr(const Net& net, const std::string& binaryAddr,
                                                       const std::shared_ptr<results::ProbeEvents>& events);
std::optional<results::CheckResult> CheckBinaryConnectionByAddrNoEcho(const Net& net, const std::string& binaryAddr,
                                                             const std::shared_ptr<results::ProbeEvents>& events);

// The UDP step of the box report: the box's media addresses, each joined
// with `udpPort`. A malformed answer raises a Failure, except an element
// that is not text: the elements before it are kept, and the failure comes
// back in `bad` for the caller to raise once their probes have started.
struct UdpAddressList {
  bool fetched = false;  // false: the request failed, or "ret" is absent or not 0
  std::vector<std::string> addrs;
  std::optional<Failure> bad;
};
UdpAddressList GetUdpAddresses(const Net& net, const Settings& cfg, long long udpPort);
// One probe; `events.verdict` gets its line's result (none when the send failed).
results::CheckResult sendUdpPing(const Net& net, const std::string& serverAddr, results::ProbeEvents& events);
// sendUdpPing for every address, a bounded number at a time; returns when all
// are done. The verdicts come in the order the probes finish.
std::vector<results::CheckResult> probeUdpAddresses(const Net& net, const std::vector<std::string>& addrs, results::ProbeEvents& events);

// Host and path that CheckWebsocketConnection dials for a discovered address.
struct WsTarget {
  std::string host;  // with port; "443" added after a bare ':'
  std::string path;
};
WsTarget splitDiscoveredWsAddr(const std::string& addr);

}  // namespace vantor::probes
