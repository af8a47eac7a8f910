#pragma once
// The WebSocket probes: echo over a dialled connection, and the hold test.
// Each returns its result and reports its progress to `events` as it goes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "probes/net.h"
#include "probes/settings.h"
#include "results/check_result.h"

namespace vantor::probes {

// The echo probe of a discovered WebSocket address; nullopt for no address.
std::optional<results::CheckResult> CheckWebsocketConnection(const Net& net, const Settings& cfg, const std::string& addr,
                                                    const std::shared_ptr<results::ProbeEvents>& events);
// Echo and hold probes of a configured "host:port" (path: PathPrefix + "/gate/ws").
std::optional<results::CheckResult> CheckWebsocketConnectionByAddress(const Net& net, const Settings& cfg, const std::string& websocketAddr,
                                                             const std::shared_ptr<results::ProbeEvents>& events);
std::optional<results::CheckResult> CheckWebsocketConnectionByAddressNoEcho(const Net& net, const Settings& cfg,
                                                                   const std::string& websocketAddr,
                                                                   const std::shared_ptr<results::ProbeEvents>& events);


// Host and path that CheckWebsocketConnection dials for a discovered address.
struct WsTarget {
  std::string host;  // with port; "443" added after a bare ':'
  std::string path;
};
WsTarget splitDiscoveredWsAddr(const std::string& addr);

}  // namespace vantor::probes
