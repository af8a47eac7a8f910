#pragma once
// The UDP probes of the box's media addresses.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "probes/net.h"
#include "probes/settings.h"
#include "results/check_result.h"
#include "util/failure.h"

namespace vantor::probes {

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
// One probe: `events.verdict` gets its result, the report's line and record
// (none when the send failed: the log alone says so). Nothing is handed
// back: the socket is closed, and a read the wait ended logged, after it.
void sendUdpPing(const Net& net, const std::string& serverAddr, results::ProbeEvents& events);
// sendUdpPing for every address, a bounded number at a time; returns when all
// are done. The verdicts come in the order the probes finish.
void probeUdpAddresses(const Net& net, const std::vector<std::string>& addrs, results::ProbeEvents& events);

}  // namespace vantor::probes
