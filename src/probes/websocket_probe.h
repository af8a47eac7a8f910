#pragma once
// The WebSocket probes: echo over a dialled connection, and the hold test.
// Each reports to `events` as it goes. A failed dial or the echo's verdict,
// reported once, is the probe's result: the report shows its line and keeps
// its record then. Nothing is handed back: the verdict comes before the
// probe is over (it still closes its connection, reads it to its end and
// logs how that ended), and its line must not wait for that.
#include <memory>
#include <string>
#include <vector>

#include "probes/net.h"
#include "probes/settings.h"
#include "results/check_result.h"

namespace vantor::probes {

// The echo probe of a discovered WebSocket address; nothing for no address.
void CheckWebsocketConnection(const Net& net, const Settings& cfg, const std::string& addr,
                              const std::shared_ptr<results::ProbeEvents>& events);
// Echo and hold probes of a configured "host:port" (path: PathPrefix + "/gate/ws").
void CheckWebsocketConnectionByAddress(const Net& net, const Settings& cfg, const std::string& websocketAddr,
                                       const std::shared_ptr<results::ProbeEvents>& events);
void CheckWebsocketConnectionByAddressNoEcho(const Net& net, const Settings& cfg, const std::string& websocketAddr,
                                             const std::shared_ptr<results::ProbeEvents>& events);

// Host and path that CheckWebsocketConnection dials for a discovered address.
struct WsTarget {
  std::string host;  // with port; "443" added after a bare ':'
  std::string path;
};
WsTarget splitDiscoveredWsAddr(const std::string& addr);

}  // namespace vantor::probes
